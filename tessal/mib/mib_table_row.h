// MibTableRow: one row of a table: its cells (one MibLeaf per column, in column
// order, owned) and its index. Cell lookups by OID are O(columns) and build no OID.
#pragma once

#include "tessal/core/array.h"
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

  MibLeaf* get_nth(int n) const { return row.getNth(n); }
  MibLeaf* first() const { return row.first(); }
  MibLeaf* last() const { return row.last(); }
  int size() const { return row.size(); }
  // Position by identity, -1 if absent.
  int index_of(MibLeaf* cell) const { return row.index(cell); }
  snmpRowStatus* get_row_status() const { return row_status; }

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

  // vbs[i] = cell i's binding for i below both size() and n; with
  // null_volatile set, volatile cells give a NULL value.
  void get_vblist(Vbx* vbs, int n, int null_volatile = 0) const;

  void set_access(mib_access access);
  // Every cell becomes READONLY.
  void read_only();

  Oidx get_index() const { return index; }
  Oidx* key() { return &index; }
  const Oidx* key() const { return &index; }
  const Oidx& get_base() const { return base; }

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

 private:
  Oidx index;
  Oidx base;
  OrderedArray<MibLeaf> row;  // the cells, owned
  snmpRowStatus* row_status = nullptr;  // one of the cells, or null
};

}  // namespace tessal
