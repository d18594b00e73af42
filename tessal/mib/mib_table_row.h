// MibTableRow: one row of a table: its cells (in column order, owned) and its
// index. Cell lookups by OID are O(columns) and build no OID. A cell of a
// column whose class is described by its template (column_cells.h), the
// status cell included, is kept as its value alone until something asks for
// the cell object.
#pragma once

#include <cstdint>
#include <memory>

#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"

namespace tessal {

class MibLeaf;
class MibTable;
class snmpRowStatus;

// Not a MibEntry. Rows are keyed by their index in the table's
// OidList<MibTableRow>, so the index must not change while a table holds the row.
class MibTableRow {
 public:
  MibTableRow();
  // The given base (the OID of the table's entry object), empty index.
  explicit MibTableRow(const Oidx& base);
  // Builds a row from a column template (or clones a row): each cell is
  // cloned; the status cell starts at 0; read-create cells without a
  // default are not valid.
  MibTableRow(const MibTableRow& other);
  // Copies the index and deep-copies the cells (their validity kept).
  MibTableRow& operator=(const MibTableRow& other);
  // Deletes the cells.
  virtual ~MibTableRow();

  // ---- Virtual operations, in slot order ----------------------------------
  virtual void set_index(const Oidx& index);

  // A new row built by copy construction.
  MibTableRow* clone() const { return new MibTableRow(*this); }

  // ---- Cells ------------------------------------------------------------------
  // Insert in column order and make this the cell's row; return the cell.
  MibLeaf* add(MibLeaf* cell);
  // As add(MibLeaf*), and the cell becomes the row's status.
  snmpRowStatus* add(snmpRowStatus* status);
  // Deletes the cell at position n: 1, or 0 when there is none.
  int remove(int n);
  // Deletes cell n and puts `cell` there (column order is not restored).
  void replace_element(unsigned n, MibLeaf* cell);

  // The cell object at position n (null when there is none). A cell held
  // as a bare value gets its object here, once, and keeps it: that changes
  // the row, so callers hold the table's monitor as for any other change.
  MibLeaf* get_nth(int n) const;
  MibLeaf* first() const { return get_nth(0); }
  MibLeaf* last() const { return get_nth(size() - 1); }
  int size() const { return static_cast<int>(count); }
  // Position by identity, -1 if absent.
  int index_of(MibLeaf* cell) const;
  // The status cell's object, or null when the row has no status cell. A
  // bare status gets its object here, as in get_nth: the caller holds the
  // table's monitor. Reads and plain writes of the status need no object:
  // has_status, get_status, set_status.
  snmpRowStatus* get_row_status() const;

  // ---- The row's status without its object ------------------------------------
  // These never create the status object, so they are safe where other
  // threads only read the row: a bare status of 0..7 is held in its slot,
  // which is read and written as a whole.
  bool has_status() const { return status_at >= 0; }
  // Position of the status cell, -1 when there is none.
  int status_position() const { return status_at; }
  // The status cell's value as MibLeaf::get_value(long&) reads it; false
  // without a status cell or without a value it can read.
  bool read_status(long& status) const;
  // snmpRowStatus::get() of the status cell: rowEmpty without one, or
  // without an integer value.
  long get_status() const;
  // MibLeaf::set_value(unsigned long) of the status cell (the object's own,
  // when it has one); nothing without a status cell.
  void set_status(long status);
  // Whether `cell` is the row's status object (false for a bare status).
  bool is_status_cell(const MibLeaf* cell) const;

  // ---- Cells read and written without their objects --------------------------
  // These never create a cell object. Precondition: 0 <= n < size().
  // The object that answers for cell n: the cell, or for a bare value its
  // template column (same class, OID sub-identifiers, access and mode).
  const MibLeaf* column_of(int n) const;
  // Whether cell n is a bare value (no cell object).
  bool is_bare(int n) const;
  // MibLeaf::valid() and get_value_object() of cell n.
  bool cell_valid(int n) const;
  const SnmpSyntax* cell_value(int n) const;
  // MibLeaf::get_oid() of cell n.
  Oidx cell_oid(int n) const;
  // MibLeaf::set_value(const SnmpSyntax&) of cell n.
  void set_value(int n, const SnmpSyntax& v);
  // MibLeaf::set_value(const Vbx&) of cell n: 0, wrongType (7) or badValue (3).
  int set_value(int n, const Vbx& vb);

  // Position of the cell whose full OID (MibLeaf::get_oid) is `o`; -1 when
  // there is none or `o` lies outside [first cell, last cell].
  int index_of(const Oidx& o) const;
  bool contains(const Oidx& o) const { return index_of(o) >= 0; }
  // Within the same range: first position whose cell OID is >= o / last
  // position whose cell OID is <= o; -1 if none.
  int index_of_upper(const Oidx& o) const;
  int index_of_lower(const Oidx& o) const;
  // The cell whose full OID is `o`, or null.
  MibLeaf* get_element(const Oidx& o) const;
  // Three-way comparison of cell n's full OID with `o`, without building
  // it (<0, 0, >0). Precondition: 0 <= n < size().
  int compare_cell_oid(int n, const Oid& o) const;
  // Whether cell n's full OID is `table`'s OID, `column` and this row's
  // index, decided without comparing the table's OID: so for a bare cell
  // whose template column is `column` of `table`, checked for a cell object
  // (replace_element may have put any cell there). Precondition: 0 <= n < size().
  bool cell_named_by(int n, const Oid& column, const MibTable* table) const;

  // vbs[i] = cell i's binding for i below both size() and n; with
  // null_volatile set, volatile cells give a NULL value.
  void get_vblist(Vbx* vbs, int n, int null_volatile = 0) const;

  void set_access(mib_access access);
  // Every cell becomes READONLY.
  void read_only();

  Oidx get_index() const { return index; }
  Oidx* key() { return &index; }
  const Oidx* key() const { return &index; }
  const Oidx& get_base() const;

  // Rows are ordered by index.
  bool operator<(const MibTableRow& other) const { return index < other.index; }
  bool operator>(const MibTableRow& other) const { return index > other.index; }
  bool operator==(const MibTableRow& other) const { return index == other.index; }

 protected:
  friend class MibTable;

  virtual void set_base(const Oidx& b);
  // Every cell's table becomes `t`.
  void set_reference_to_table(MibTable* t);
  // Every cell's row becomes this row.
  void set_reference_to_row();
  // Copies the status value and each cell's validity from `source`, which
  // must have the same cells (used when a table is copied).
  void copy_state_from(const MibTableRow& source);

  // A row of a table built from its template row `columns` (cell objects
  // only), which must outlive it: cells of columns that describe their
  // cells, and the status cell of a plain snmpRowStatus column, are bare
  // values.
  struct FromTemplate {};
  MibTableRow(const MibTableRow& columns, FromTemplate);
  // Gives every bare cell its object; the row then no longer needs its
  // template (before the template's columns change).
  void detach_from_template();

 private:
  // A cell: an owned MibLeaf*, or (low bit set) a bare value with the
  // validity in bit 1: with bit 2 clear an owned SnmpSyntax* (null: no
  // value), with bit 2 set an Integer32 of 0..kSmallMax in the bits above
  // (the status and storage types and most enumerations: no allocation, and
  // a change of value is one store).
  using Slot = std::uintptr_t;
  static constexpr Slot kBare = 1;
  static constexpr Slot kBareValid = 2;
  static constexpr Slot kBareSmall = 4;
  static constexpr Slot kBareBits = 7;
  static constexpr int kSmallShift = 3;
  static constexpr int32_t kSmallMax = 7;

  static bool bare(Slot s) { return (s & kBare) != 0; }
  static bool small(Slot s) { return (s & kBareSmall) != 0; }
  static MibLeaf* object(Slot s) { return reinterpret_cast<MibLeaf*>(s); }
  // The bare value of `s` (null: none); not owned by the caller.
  static const SnmpSyntax* bare_value(Slot s);
  // The value a bare slot owns (null for none and for a value in the slot).
  static SnmpSyntax* owned_value(Slot s) { return small(s) ? nullptr : reinterpret_cast<SnmpSyntax*>(s & ~kBareBits); }
  // A new copy of the bare value of `s` (null: none).
  static SnmpSyntax* copy_value(Slot s);
  // A bare slot for `value` (taken over; an Integer32 of 0..kSmallMax is
  // kept in the slot and `value` deleted).
  static Slot make_bare(SnmpSyntax* value, bool valid);
  // Slot n read and written as a whole: get_status and set_status run
  // beside readers that hold no lock.
  Slot load(int n) const;
  void store(int n, Slot s) const;
  // A clone of `cell` that shares its monitor.
  static MibLeaf* clone_sharing_monitor(MibLeaf* cell);
  // The object of bare cell n of `owner`: a clone of its template column
  // holding `value` (taken over) and the cell's validity. For the status
  // cell, the clone has value 0 as any new status would.
  static MibLeaf* object_for_bare(const MibTableRow& owner, int n, SnmpSyntax* value);
  // A new object for cell n of `source` (a clone of the cell, or of the
  // template column holding a copy of the bare value).
  static MibLeaf* copy_cell(const MibTableRow& source, int n);
  // status_at from row_status (after the cells moved).
  void find_status();
  // Releases whatever slot n holds.
  void free_slot(int n);
  // Deletes all cells.
  void free_slots();
  // Inserts a slot at position n.
  void insert_slot(int n, Slot s);
  // Copies the cells of `other` as objects (copy construction and assignment).
  void copy_cells(const MibTableRow& other);

  Oidx index;
  std::shared_ptr<const Oidx> base;  // shared by a template and its copies
  const MibTableRow* columns = nullptr;  // template of the bare cells; not owned
  mutable std::unique_ptr<Slot[]> slots;  // the cells, owned
  unsigned count = 0;
  int status_at = -1;  // position of the status cell, or -1
  mutable snmpRowStatus* row_status = nullptr;  // the status cell's object; null while bare or absent
};

}  // namespace tessal
