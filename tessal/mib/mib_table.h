// MibTable: the managed object for a conceptual table: a column template, rows
// in index order, index rules, GET/GETNEXT/SET and persistence. Lookups are O(log rows + columns).
#pragma once

#include <memory>

#include "tessal/core/list.h"
#include "tessal/core/oid_list.h"
#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/mib_table_voter.h"
#include "tessal/mib/row_status.h"
#include "tessal/threads/timer.h"

namespace tessal {

class Mib;
class Request;

// One component of a table index.
struct index_info {
  // Syntax of the component (sNMP_SYNTAX_*); for OCTET STRING and IpAddress
  // every sub-identifier must be below 256.
  int type;
  // Non-zero: IMPLIED, no length sub-identifier, takes the rest (last
  // component only).
  int implied;
  // min == max: a fixed number of sub-identifiers; otherwise the range of
  // the length sub-identifier that starts the component.
  int min;
  int max;
};

// Every standard table is a subclass that adds columns in its constructor
// and overrides hooks. The dispatcher holds the table's monitor around each
// request operation; find_succ, get_contents, get_rows_cloned and
// remove_unused_rows take it themselves.
class MibTable : public MibEntry, public MibTableVoter {
 public:
  // Life of the timer that drives the removal of rows left notReady.
  static constexpr int NOT_READY_ROW_LIFE = 300;

  // One component: any non-empty list of sub-identifiers (implied OID).
  explicit MibTable(const Oidx& oid);
  // An index of exactly `len` sub-identifiers; len 0: a length-prefixed OID.
  MibTable(const Oidx& oid, unsigned int len);
  MibTable(const Oidx& oid, unsigned int len, int);
  // `count` components described by `index` (copied).
  MibTable(const Oidx& oid, const index_info* index, unsigned int count);
  // Deep copy: template, index description, timer and every row with its
  // values and status.
  MibTable(const MibTable& other);
  MibTable& operator=(const MibTable&) = delete;
  // Deletes rows and template; listeners and voters are not deleted.
  ~MibTable() override;

  // ---- MibEntry slots overridden -------------------------------------------
  mib_type type() const override;
  MibEntry* clone() override;
  // The next accessible, valid cell after `o` (under the table's monitor);
  // empty when none.
  Oidx find_succ(const Oidx& o, Request* req = nullptr) override;
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;
  [[nodiscard]] int commit_set_request(Request* req, int index) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  [[nodiscard]] int undo_set_request(Request* req, int& index) override;
  void cleanup_set_request(Request* req, int& index) override;
  // One SEQUENCE holding one binding list per persistent row.
  [[nodiscard]] int serialize(char*& buf, int& len) override;
  [[nodiscard]] int deserialize(char* buf, int& len) override;
  int is_empty() const override;
  // The first OID after the table's subtree.
  Oidx* max_key() override;
  // Deletes all rows.
  void reset() override;

  // ---- Own virtual operations, in slot order (23 ...) ----------------------
  virtual void add_col(snmpRowStatus* col);
  virtual void add_col(MibLeaf* col);
  // Deletes template column n and puts `col` there.
  virtual void replace_col(unsigned int n, MibLeaf* col);
  // Hook for subclasses that rebuild their rows; nothing here.
  virtual void update(Request* req);
  // Commits binding i (one cell, or all bindings of a row to be created).
  [[nodiscard]] virtual int set_value(Request* req, int i);
  // Hook: 1 when a row with these values may be put in service.
  virtual int ready_for_service(Vbx* values, int n);
  // A new row from the template (row_added hooks), stored and returned.
  virtual MibTableRow* add_row(const Oidx& index);
  // A new row from the template whose non-volatile cells take `values`
  // (one per column; row_init hooks), stored and returned.
  virtual MibTableRow* init_row(const Oidx& index, Vbx* values);
  // Removes and deletes the row (row_delete hooks first), if it exists.
  virtual void remove_row(const Oidx& index);
  // Row hooks; `source` is null for the table's own hook and the calling
  // table for a listener's. Nothing here.
  virtual void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr);
  virtual void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr);
  virtual void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr);
  virtual void row_activated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr);
  virtual void row_deactivated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr);
  virtual Oidx get_next_avail_index() const;
  virtual int is_index_valid(const Oidx& index) const;
  // Copies the values of the rows with `status` (0: all; rows without a
  // status always match) into `contents`; allocates rows x cols arrays when
  // `contents` is null (the caller delete[]s each array and the outer one).
  virtual void get_contents(Vbx**& contents, int& rows, int& cols, int status);
  // A new list of the matching rows themselves: clear() it before deleting.
  virtual List<MibTableRow>* get_rows(int status);
  // A new list of copies of the matching rows whose index lies below
  // `prefix` (when given); the caller owns list and copies.
  virtual List<MibTableRow>* get_rows_cloned(const Oidx* prefix, int status);
  virtual List<MibTableRow>* get_rows_cloned(int status);
  virtual int size();
  virtual void add_voter(MibTableVoter* voter);
  virtual void remove_voter(MibTableVoter* voter);
  virtual void add_listener(MibTable* listener);
  virtual void remove_listener(MibTable* listener);
  // Deletes all rows.
  virtual void clear();
  // The template row.
  virtual MibTableRow* get_columns();
  // The cell with the smallest full OID greater than `o`, or null.
  virtual MibLeaf* find_next(const Oidx& o);
  virtual void reinit();

 protected:
  // 1 when `o` names a cell of a read-create column with a valid index;
  // else 0 and `error` notWritable (17) or noCreation (11).
  virtual int could_ever_be_managed(const Oidx& o, int& error);
  // Prepare of a binding naming a cell of a row that does not exist yet.
  [[nodiscard]] virtual int check_creation(Request* req, int& index);
  // 1 when the row with `values` (one per column) may be put in service.
  virtual int ready(Vbx* values, int n, MibTableRow* row);
  // required[p] for each template column; defaults[p] (when not null) the
  // template's value of every column that is not required.
  virtual void get_required_columns(int* required, Vbx* defaults);
  virtual int is_persistent(MibTableRow* row);

 public:
  // ---- Plain operations -------------------------------------------------------
  // `o` without the table OID and the column sub-identifier.
  Oidx index(const Oidx& o) const;
  // The first len(table OID) sub-identifiers of `o`.
  Oidx base(const Oidx& o) const;

  MibTableRow* find_index(const Oidx& index) const;
  // The cell whose full OID is `o`, or null.
  MibLeaf* find(const Oidx& o) const;
  // The cell with the greatest full OID below `o`, or null.
  MibLeaf* find_prev(const Oidx& o);
  // Cell `col` of the row at position `row` in index order (a walk), or null.
  MibLeaf* get(int col, int row) const;
  OidList<MibTableRow>* rows() { return &content; }
  // A new cursor on the listener tables; the caller deletes it.
  ListCursor<MibTable>* get_listeners() const;
  bool has_listeners() const { return !listeners.empty(); }
  // Calls the hook of `event` (ROW_EVENT_*) of this table (source null),
  // then of every listener table (source this), in list order.
  void fire_row_changed(int event, MibTableRow* row, const Oidx& index);

 protected:
  void init(const Oidx& oid, const index_info* index, unsigned int count);
  // The template column named by o[len(table OID)], or null.
  MibLeaf* get_generator(const Oidx& o) const;
  // The row's status; rowDestroy without a status column, row or value.
  int get_row_status(MibTableRow* row);
  // Commits `status` to the row's status cell; resourceUnavailable (13)
  // without a status column or row.
  int set_row_status(MibTableRow* row, int status);
  // The table's own vote, then every voter's; the first veto, or 0.
  int perform_voting(MibTableRow* row, int current_status, int requested_status);
  // Removes rows that stayed notReady across two expired scans of the timer.
  void remove_unused_rows();
  // Removes (without hooks) every row whose index is not in the ascending
  // list `keep`; empties `keep` and deletes its indexes.
  void remove_obsolete_rows(OrderedList<Oidx>& keep);

  friend class snmpRowStatus;
  friend class Mib;

  Oidx max_key_oid;  // first OID after the table's subtree
  MibTableRow columns;  // the template row
  OidList<MibTableRow> content;  // the rows, owned
  unsigned int index_len = 0;
  std::unique_ptr<index_info[]> index_struc;
  snmpRowStatus* row_status_col = nullptr;  // template status column, or null
  Timer timer;
  OrderedList<MibTableRow> notready_rows;  // not owned
  OrderedList<MibTableRow> to_be_removed;  // not owned; one SET request
  List<MibTable> listeners;  // not owned
  List<MibTableVoter> voters;  // not owned

 protected:
  // Holds the table's monitor for a scope, unless the calling thread holds
  // it already (a hook or the dispatcher), since monitors are not re-entrant.
  class ScopedLock {
   public:
    explicit ScopedLock(MibTable& table) : sync_(table.monitor()), taken_(!sync_.held_by_caller()) {
      if (taken_) sync_.lock();
    }
    ~ScopedLock() {
      if (taken_) sync_.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    Synchronized& sync_;
    bool taken_;
  };

 private:
  // Whether `o` is the full OID of a cell of the row with `idx` (table
  // prefix, one column sub-identifier, then exactly idx).
  bool names_row(const Oid& o, const Oidx& idx) const;
  // Position of the template column named by o[len(table OID)], or -1.
  int column_position(const Oid& o) const;
  // The row's bindings for the readiness test: cells without a valid value
  // give a binding that is not valid.
  void readiness_values(MibTableRow* row, Vbx* values) const;
  // Promotes a notReady row to notInService when it is ready; the result of
  // set_row_status, or 0 when nothing changed.
  int promote_when_ready(MibTableRow* row);
  // find_next of the cell at position p of `row` (OID `at`) when that is
  // the cell at p of a following row: true and `next` set (null past the
  // last row); false when find_next must decide.
  bool step_down_column(MibTableRow* row, int p, const Oidx& at, MibTableRow*& next,
                        OidListCursor<MibTableRow>& cursor, bool& on_cursor) const;
  // The row and position of the cell whose full OID is `o` (find), or false.
  bool locate(const Oidx& o, MibTableRow*& row, int& p) const;
  // The row and position of the cell find_next(o) gives, or false.
  bool locate_next(const Oidx& o, MibTableRow*& row, int& p) const;
  // locate_next for the step of a walk down a column: when `o` is the cell
  // of a column with a one sub-identifier OID in a row that is not the
  // last, its successor is the same column's cell in the next row. False
  // when that does not apply and locate_next must search.
  bool next_in_column(const Oidx& o, MibTableRow*& found, int& at) const;
  // Answers binding i from cell p of `row` as the cell's get_request does,
  // without building an object for a bare cell.
  static void answer_cell(Request* req, int i, MibTableRow* row, int p);
  // Gives the bare cells of every row their objects (the template changes).
  void detach_rows_from_template();
  // Unlinks and deletes a row (no hook) and forgets it in every row set.
  void drop_row(MibTableRow* row);
  // The request's status value for row `idx`; false when it sets none.
  bool requested_status_of(Request* req, const Oidx& idx, long& status, int& position) const;
  // Finishes binding i with an exception value (noSuchObject etc.).
  static void finish_exception(Request* req, int i, const Oidx& o, unsigned char syntax);

  // Starts the per-request row sets for `req`. A request that never reached
  // undo or cleanup leaves its sets behind: the rows it destroyed are
  // removed (its commit went through), the other sets are dropped.
  void begin_set_request(const Request* req);
  // The per-request row sets are done with.
  void end_set_request();

  // Removes the rows whose destroy the current SET request committed
  // (row_delete hooks first): the request has succeeded.
  void remove_destroyed_rows();

  // Rows created by the current SET request (removed again by undo).
  OrderedList<MibTableRow> created_rows;  // not owned
  // Rows whose destroy the current SET request committed: they stay, with
  // status destroy, until cleanup removes them or undo restores them.
  OrderedList<MibTableRow> destroyed_rows;  // not owned
  // The SET request the row sets belong to.
  const Request* set_request = nullptr;
  unsigned long set_transaction = 0;
};

}  // namespace tessal
