/*
 * Answers SNMP requests for a conceptual table and manages its rows. A request OID is split into a
 * row index, which finds the row in the ordered `content` list, and a column sub-identifier, which
 * gives the cell's position. GETNEXT takes two steps: find_succ finds the next cell that may be
 * served, and get_next_request then answers exactly that OID. New rows are built from the template
 * `columns`, so template changes first detach existing rows. `content` owns the rows, while the
 * other row sets only borrow them, so a row must leave those sets before it is deleted.
 */
#include "tessal/mib/mib_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tessal/mib/request.h"
#include "tessal/snmp/asn1.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The default index: any non-empty list of sub-identifiers.
constexpr index_info kAnyOidIndex{sNMP_SYNTAX_OID, 1, 0, 127};

// An index of exactly `len` sub-identifiers, or a length-prefixed OID.
index_info oid_index(unsigned int len) {
  // Unequal min and max make is_index_valid read a length sub-identifier first. Equal values mean
  // a fixed size with no length: oid_index(2) accepts 4.7 but not 2.4.7.
  if (len == 0) return index_info{sNMP_SYNTAX_OID, 0, 0, 127};
  return index_info{sNMP_SYNTAX_OID, 0, static_cast<int>(len), static_cast<int>(len)};
}

bool octet_valued(int type) { return type == sNMP_SYNTAX_OCTETS || type == sNMP_SYNTAX_IPADDR; }

// Whether sub-identifiers [from, to) of `o` are all below 256.
bool octets_in_range(const Oidx& o, unsigned long from, unsigned long to) {
  // The range is half open and an empty one passes. The caller must already have checked `to`
  // against the OID's length.
  for (unsigned long k = from; k < to; ++k)
    if (o[static_cast<unsigned>(k)] > 255) return false;
  return true;
}

// Whether a row's status matches a status filter (0 matches all; rows
// without a status object always match).
bool status_matches(const MibTableRow* row, int status) {
  // has_status is tested first, so get_status is not asked of a row without a status object.
  return !row->has_status() || status == 0 || row->get_status() == status;
}

}  // namespace

// ---- Construction -------------------------------------------------------------

MibTable::MibTable(const Oidx& o) : MibEntry(o, NOACCESS) { init(o, &kAnyOidIndex, 1); }

MibTable::MibTable(const Oidx& o, unsigned int len) : MibEntry(o, NOACCESS) {
  // A local description is enough because init copies it.
  const index_info description = oid_index(len);
  init(o, &description, 1);
}

// The unnamed int only selects this overload; its value is ignored.
MibTable::MibTable(const Oidx& o, unsigned int len, int) : MibTable(o, len) {}

MibTable::MibTable(const Oidx& o, const index_info* description, unsigned int count) : MibEntry(o, NOACCESS) {
  init(o, description, count);
}

// Listeners, voters and the per-request row sets are not copied, so the new table starts with none
// of them.
MibTable::MibTable(const MibTable& other)
    : MibEntry(other),
      MibTableVoter(other),
      max_key_oid(other.max_key_oid),
      columns(other.columns),
      index_len(other.index_len),
      index_struc(std::make_unique<index_info[]>(other.index_len)),
      timer(other.timer) {
  std::copy(other.index_struc.get(), other.index_struc.get() + index_len, index_struc.get());
  columns.copy_state_from(other.columns);
  columns.set_reference_to_table(this);
  // The status column is looked up in the new template; copying the other table's pointer would
  // tie this table to a leaf it does not own.
  row_status_col = columns.get_row_status();
  // The cursor wants a non-const list, hence the cast; the source rows are only read.
  for (OidListCursor<MibTableRow> cur(const_cast<OidList<MibTableRow>*>(&other.content)); cur.get(); cur.next()) {
    auto* copy = new MibTableRow(*cur.get());
    copy->copy_state_from(*cur.get());
    copy->set_reference_to_table(this);
    content.add(copy);
  }
}

MibTable::~MibTable() {
  // These lists do not own their rows.
  notready_rows.clear();
  to_be_removed.clear();
  created_rows.clear();
  destroyed_rows.clear();
  // Deleting a list that still holds elements deletes them too, which is why get_rows asks for
  // clear() first. Listeners and voters belong to others, so they are dropped here.
  listeners.clear();
  voters.clear();
  // clearAll deletes the rows, unlike clear. It comes after the borrowing sets are emptied, so
  // none of them is left with a dangling pointer.
  content.clearAll();
}

void MibTable::init(const Oidx& o, const index_info* description, unsigned int count) {
  set_oid(o);
  columns.set_base(o);
  row_status_col = nullptr;
  timer.set_life(NOT_READY_ROW_LIFE);
  // A null description gives zero components, and is_index_valid then accepts only the empty
  // index.
  index_len = description ? count : 0;
  index_struc = std::make_unique<index_info[]>(index_len);
  if (index_len) std::copy(description, description + index_len, index_struc.get());
  // This is an exclusive upper bound: for a table at 1.3.5 it is 1.3.6.
  max_key_oid = o.next_peer();
}

// ---- MibEntry slots -------------------------------------------------------------

mib_type MibTable::type() const { return MIB_TABLE; }

MibEntry* MibTable::clone() { return new MibTable(*this); }

int MibTable::is_empty() const { return content.empty() ? 1 : 0; }

Oidx* MibTable::max_key() { return &max_key_oid; }

void MibTable::reset() { clear(); }

// ---- Columns ----------------------------------------------------------------------

void MibTable::detach_rows_from_template() {
  // Bare cells are answered through the template's column, so this has to run before the template
  // is altered, while the old column still exists.
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) cur.get()->detach_from_template();
}

// The column is added to the template only. Rows may therefore have fewer cells than the template,
// and lookups check positions against row->size().
void MibTable::add_col(snmpRowStatus* col) {
  detach_rows_from_template();
  columns.add(col);
  col->set_reference_to_table(this);
  row_status_col = col;
}

// The overload is picked by the pointer's static type, so a status column must be passed as
// snmpRowStatus* to be recorded in row_status_col.
void MibTable::add_col(MibLeaf* col) {
  detach_rows_from_template();
  columns.add(col);
  col->set_reference_to_table(this);
}

void MibTable::replace_col(unsigned int n, MibLeaf* col) {
  // Without a column at n nothing happens, and `col` is not taken over.
  if (!columns.get_nth(static_cast<int>(n))) return;
  detach_rows_from_template();
  // This comparison must come before replace_element, which deletes the old column and would leave
  // row_status_col dangling.
  if (columns.get_nth(static_cast<int>(n)) == row_status_col) row_status_col = nullptr;
  columns.replace_element(n, col);
  col->set_reference_to_table(this);
}

// This is the live template, not a copy; changes made through the pointer bypass the detaching
// done by add_col and replace_col.
MibTableRow* MibTable::get_columns() { return &columns; }

// ---- Hooks ------------------------------------------------------------------------

void MibTable::update(Request*) {}
int MibTable::ready_for_service(Vbx*, int) { return 1; }
void MibTable::row_init(MibTableRow*, const Oidx&, MibTable*) {}
void MibTable::row_added(MibTableRow*, const Oidx&, MibTable*) {}
void MibTable::row_delete(MibTableRow*, const Oidx&, MibTable*) {}
void MibTable::row_activated(MibTableRow*, const Oidx&, MibTable*) {}
void MibTable::row_deactivated(MibTableRow*, const Oidx&, MibTable*) {}
void MibTable::reinit() {}
// By default serialize writes every row; a subclass returns 0 to leave a row out.
int MibTable::is_persistent(MibTableRow*) { return 1; }

// Hooks run synchronously in the caller's thread, with whatever monitor it holds. ScopedLock
// allows for this by not locking again when the thread already holds the monitor.
void MibTable::fire_row_changed(int event, MibTableRow* row, const Oidx& idx) {
  const auto deliver = [&](MibTable* table, MibTable* source) {
    switch (event) {
      case ROW_EVENT_ACTIVATED: table->row_activated(row, idx, source); break;
      case ROW_EVENT_DEACTIVATED: table->row_deactivated(row, idx, source); break;
      case ROW_EVENT_ADDED: table->row_added(row, idx, source); break;
      case ROW_EVENT_INIT: table->row_init(row, idx, source); break;
      case ROW_EVENT_DELETE: table->row_delete(row, idx, source); break;
      // An unknown event calls no hook.
      default: break;
    }
  };
  deliver(this, nullptr);
  for (ListCursor<MibTable> cur(&listeners); cur.get(); cur.next()) deliver(cur.get(), this);
}

ListCursor<MibTable>* MibTable::get_listeners() const { return new ListCursor<MibTable>(&listeners); }

void MibTable::add_voter(MibTableVoter* voter) { voters.add(voter); }
void MibTable::remove_voter(MibTableVoter* voter) { voters.remove(voter); }
void MibTable::add_listener(MibTable* listener) { listeners.add(listener); }
void MibTable::remove_listener(MibTable* listener) { listeners.remove(listener); }

// ---- OIDs -----------------------------------------------------------------------------

Oidx MibTable::index(const Oidx& o) const {
  // For a table OID of 9 sub-identifiers skip is 10, so a cell OID of length 12 yields its last
  // two as the index.
  const unsigned skip = oid.len() + 1;
  // An OID ending at the column or earlier has no index; returning here also keeps the unsigned
  // subtraction below from wrapping.
  if (o.len() <= skip) return Oidx();
  return Oidx(o.data() + skip, o.len() - skip);
}

Oidx MibTable::base(const Oidx& o) const { return Oidx(o.data(), std::min(o.len(), oid.len())); }

bool MibTable::names_row(const Oid& o, const Oidx& idx) const {
  const unsigned klen = oid.len();
  if (o.len() < klen || !oid.is_prefix_of(o)) return false;
  // The table OID or a bare column carries no index, so it can match only an empty one.
  if (o.len() <= klen + 1) return idx.empty();
  // Equal lengths are required before std::equal, which would otherwise read past the end of `o`
  // or accept a mere prefix.
  if (o.len() - klen - 1 != idx.len()) return false;
  return std::equal(idx.data(), idx.data() + idx.len(), o.data() + klen + 1);
}

int MibTable::column_position(const Oid& o) const {
  const unsigned klen = oid.len();
  // `o` must be strictly longer than the table OID, or o[klen] would not exist.
  if (o.len() <= klen || !oid.is_prefix_of(o)) return -1;
  const uint32_t column = o[klen];
  for (int p = 0; p < columns.size(); ++p) {
    // Columns whose relative OID has several sub-identifiers are passed over, so -1 does not prove
    // that no column matches; locate then falls back to index_of.
    const Oidx* col = columns.get_nth(p)->key();
    if (col->len() == 1 && (*col)[0] == column) return p;
  }
  return -1;
}

MibLeaf* MibTable::get_generator(const Oidx& o) const {
  const int p = column_position(o);
  return p >= 0 ? columns.get_nth(p) : nullptr;
}

// ---- Lookup ------------------------------------------------------------------------------

MibTableRow* MibTable::find_index(const Oidx& idx) const { return content.find(const_cast<Oidx*>(&idx)); }

// `row` and `p` are meaningful only on true; a failed search may already have changed them.
bool MibTable::locate(const Oidx& o, MibTableRow*& row, int& p) const {
  if (!oid.is_prefix_of(o)) return false;
  const Oidx idx = index(o);
  row = find_index(idx);
  if (!row) return false;
  // Rows are copies of the template: try the template's position of the
  // column first, which touches one cell instead of scanning the row.
  p = column_position(o);
  if (p >= 0 && p < row->size() &&
      (row->cell_named_by(p, *columns.get_nth(p)->key(), this) || row->compare_cell_oid(p, o) == 0))
    return true;
  // Scanning the row covers columns that column_position cannot match and rows whose cells do not
  // line up with the template.
  p = row->index_of(o);
  return p >= 0;
}

MibLeaf* MibTable::find(const Oidx& o) const {
  MibTableRow* row = nullptr;
  int p = -1;
  return locate(o, row, p) ? row->get_nth(p) : nullptr;
}

MibLeaf* MibTable::get(int col, int row) const {
  MibTableRow* r = content.getNth(row);
  return r ? r->get_nth(col) : nullptr;
}

int MibTable::size() { return content.size(); }

MibLeaf* MibTable::find_next(const Oidx& o) {
  MibTableRow* row = nullptr;
  int p = -1;
  return locate_next(o, row, p) ? row->get_nth(p) : nullptr;
}

// False means the shortcut does not apply, not that there is no successor; locate_next then does
// the full search.
bool MibTable::next_in_column(const Oidx& o, MibTableRow*& found, int& at) const {
  // column_position matches one-sub-identifier columns only; cells of such
  // columns sort by column first, so every cell of earlier columns lies
  // before `o` and the next row's cell of this column is the first after it.
  const int p = column_position(o);
  if (p < 0) return false;
  const Oidx idx = index(o);
  // An OID naming just the column is no cell, so there is no row to step from.
  if (idx.empty()) return false;
  MibTableRow* row = find_index(idx);
  if (!row || p >= row->size()) return false;
  // A cell named by the column (table OID, column, its row's index) is `o`
  // in the row found by o's index, and lies after `o` in every later row.
  const Oid& column = *columns.get_nth(p)->key();
  if (!row->cell_named_by(p, column, this) && row->compare_cell_oid(p, o) != 0) return false;
  MibTableRow* next = content.find_next(row->key());
  if (!next || p >= next->size()) return false;
  if (!next->cell_named_by(p, column, this) && next->compare_cell_oid(p, o) <= 0) return false;
  found = next;
  at = p;
  return true;
}

// Cells sort by column, then by row index, so the search picks the column first and the row
// second. With table T, columns 1 and 2 and rows 1 to 3, take T.1.3: the last row's T.1.3 is not
// after it but T.2.3 is, so column 2 is chosen and its first row gives T.2.1.
bool MibTable::locate_next(const Oidx& o, MibTableRow*& found, int& at) const {
  if (next_in_column(o, found, at)) return true;
  MibTableRow* first = content.first();
  if (!first || first->size() == 0) return false;
  // An OID before the whole table, such as the table OID itself, gets the very first cell.
  if (first->compare_cell_oid(0, o) > 0) {
    found = first;
    at = 0;
    return true;
  }
  // The column: the first whose last cell lies after o.
  MibTableRow* last = content.last();
  int col = -1;
  for (int p = 0; p < last->size(); ++p) {
    if (last->compare_cell_oid(p, o) > 0) {
      col = p;
      break;
    }
  }
  if (col < 0) return false;
  MibTableRow* row = first;
  const Oidx idx = index(o);
  // The index in `o` helps only when `o` lies inside the chosen column. If that column starts
  // after `o`, as in a move to the next column, the walk must begin at the first row.
  if (!idx.empty() && col < first->size() && first->compare_cell_oid(col, o) < 0) {
    if (MibTableRow* lower = content.find_lower(const_cast<Oidx*>(&idx))) row = lower;
  }
  // Usually this ends within a step or two; it goes on past rows that have no cell at `col`.
  for (; row; row = content.find_next(row->key())) {
    if (col < row->size() && row->compare_cell_oid(col, o) > 0) {
      found = row;
      at = col;
      return true;
    }
  }
  return false;
}

// Mirrors locate_next from the other end: the first row selects the column and the last row is the
// default start. With columns 1 and 2 and rows 1 to 3, the cell before T.2.1 is T.1.3.
MibLeaf* MibTable::find_prev(const Oidx& o) {
  MibTableRow* first = content.first();
  if (!first || first->size() == 0) return nullptr;
  // The column: the last whose first cell lies before o.
  int col = -1;
  for (int p = first->size() - 1; p >= 0; --p) {
    if (first->compare_cell_oid(p, o) < 0) {
      col = p;
      break;
    }
  }
  if (col < 0) return nullptr;
  MibTableRow* last = content.last();
  MibTableRow* row = last;
  const Oidx idx = index(o);
  // Only when the column's last cell is not below `o` does the index in `o` narrow the start;
  // otherwise that last cell is already the answer.
  if (!idx.empty() && col < last->size() && last->compare_cell_oid(col, o) >= 0) {
    if (MibTableRow* upper = content.find_upper(const_cast<Oidx*>(&idx))) row = upper;
  }
  for (; row; row = content.find_prev(row->key()))
    if (col < row->size() && row->compare_cell_oid(col, o) < 0) return row->get_nth(col);
  return nullptr;
}

bool MibTable::step_down_column(MibTableRow* row, int p, const Oidx& at, MibTableRow*& next,
                                OidListCursor<MibTableRow>& cursor, bool& on_cursor) const {
  // find_next(at) for `at` = the cell at position p of `row`, when it lies
  // in the same position of a following row: checked against the first and
  // last rows exactly as find_next decides.
  MibTableRow* first = content.first();
  MibTableRow* last = content.last();
  // In these cases find_next would return the first cell or nothing, so the decision is left to
  // it.
  if (!first || first->size() == 0 || first->compare_cell_oid(0, at) > 0) return false;
  int q = -1;
  // Picks the same column as locate_next. For a cell in the last row the result is a later column
  // or none, so q differs from p and the step is refused.
  for (int k = 0; k < last->size() && q < 0; ++k)
    if (last->compare_cell_oid(k, at) > 0) q = k;
  if (q != p || row->key()->empty() || row->column_of(p)->key()->len() != 1) return false;
  // The walk starts at `row` itself (find_lower of its own index).
  if (row != first && !(p < first->size() && first->compare_cell_oid(p, at) < 0)) return false;
  for (;;) {
    // The cursor can be used only while it stands on `row`. Once they differ it is given up, and
    // each further step searches by key.
    if (on_cursor && cursor.get() == row) {
      cursor.next();
      row = cursor.get();
    } else {
      on_cursor = false;
      row = content.find_next(row->key());
    }
    // A row without a cell at p is stepped over. Running out of rows still returns true, with
    // `next` null.
    if (!row || (p < row->size() && row->compare_cell_oid(p, at) > 0)) {
      next = row;
      return true;
    }
  }
}

// If column 1 is not accessible in a table with rows 1 to 3, the search from T steps through
// T.1.1, T.1.2 and T.1.3 by cursor; at the last row the step is refused and locate_next moves on
// to T.2.1.
Oidx MibTable::find_succ(const Oidx& o, Request*) {
  ScopedLock lock(*this);
  // Works on row positions, so that cells kept as bare values stay so.
  const auto served = [](const MibTableRow* r, int n) {
    // Both tests matter: a column without access hides all its cells, while an invalid value hides
    // just one.
    return r->column_of(n)->get_access() != NOACCESS && r->cell_valid(n);
  };
  MibTableRow* row = nullptr;
  int p = -1;
  bool found = locate_next(o, row, p);
  // Skipped cells: the search goes on from each skipped cell's OID. Down a
  // column it steps from row to row (with a cursor when the walk started at
  // the first row) instead of searching the tree again for every cell.
  OidListCursor<MibTableRow> cursor;
  bool on_cursor = false;
  while (found && !served(row, p)) {
    const Oidx at = row->cell_oid(p);
    // cursor.init starts at the first row, so it is of use only when the walk is there too.
    if (!on_cursor && row == content.first()) {
      cursor.init(&content);
      on_cursor = true;
    }
    MibTableRow* next = nullptr;
    if (step_down_column(row, p, at, next, cursor, on_cursor)) {
      row = next;
      found = next != nullptr;
      continue;
    }
    // locate_next may land on any row, so the cursor's position no longer counts.
    on_cursor = false;
    found = locate_next(at, row, p);
  }
  // The OID is returned by value, so it stays usable after the monitor is released, when the row
  // may go away.
  return found ? row->cell_oid(p) : Oidx();
}

// ---- GET and GETNEXT --------------------------------------------------------------------

void MibTable::finish_exception(Request* req, int i, const Oidx& o, unsigned char syntax) {
  Vbx vb(o);
  vb.set_exception_status(syntax);
  req->finish(i, vb);
}

void MibTable::answer_cell(Request* req, int i, MibTableRow* row, int p) {
  // A cell with its own object answers for itself, so a get_request overridden by a leaf subclass
  // is honoured. Bare cells take the branches below, which must stay in step with MibLeaf.
  if (!row->is_bare(p)) {
    row->get_nth(p)->get_request(req, i);
    return;
  }
  // What MibLeaf::get_request does for a cell of a table.
  if (row->column_of(p)->get_access() < READONLY) {
    req->error(i, SNMP_ERROR_NO_ACCESS);
  } else if (row->cell_valid(p)) {
    Vbx vb(row->cell_oid(p));
    if (const SnmpSyntax* value = row->cell_value(p)) vb.set_value(*value);
    req->finish(i, vb);
  } else {
    finish_exception(req, i, req->get_oid(i), sNMP_SYNTAX_NOSUCHINSTANCE);
  }
}

void MibTable::get_request(Request* req, int i) {
  if (!req) return;
  const Oidx o = req->get_oid(i);
  MibTableRow* row = nullptr;
  int p = -1;
  if (locate(o, row, p)) {
    // A column without access is reported as noSuchObject, as if it did not exist. It is tested
    // here because answer_cell would turn it into an error.
    if (row->column_of(p)->get_access() == NOACCESS)
      finish_exception(req, i, o, sNMP_SYNTAX_NOSUCHOBJECT);
    else
      answer_cell(req, i, row, p);
    return;
  }
  // Below a column (table OID, column, something more): no such instance.
  const bool below_column = o.len() > oid.len() + 1 && column_position(o) >= 0;
  // With no row 9, T.2.9 under an existing column 2 gives noSuchInstance; T.2 alone, or an unknown
  // column, gives noSuchObject.
  finish_exception(req, i, o, below_column ? sNMP_SYNTAX_NOSUCHINSTANCE : sNMP_SYNTAX_NOSUCHOBJECT);
}

void MibTable::get_next_request(Request* req, int i) {
  if (!req) return;
  const Oidx o = req->get_oid(i);
  MibTableRow* row = nullptr;
  int p = -1;
  // The OID has already been advanced by find_succ, so this is an exact lookup. A miss means the
  // cell has gone since, and is answered with endOfMibView.
  if (locate(o, row, p))
    answer_cell(req, i, row, p);
  else
    finish_exception(req, i, o, sNMP_SYNTAX_ENDOFMIBVIEW);
}

// ---- Rows ---------------------------------------------------------------------------------

MibTableRow* MibTable::add_row(const Oidx& idx) {
  // A row with that index is replaced, not leaked.
  if (find_index(idx)) remove_row(idx);
  auto* row = new MibTableRow(columns, MibTableRow::FromTemplate{});
  // The index is the row's key in `content`, so it has to be set before the row is added.
  row->set_index(idx);
  // The hooks run before the row is stored: they must use the row passed to them, since find_index
  // does not find it yet.
  fire_row_changed(ROW_EVENT_ADDED, row, idx);
  content.add(row);
  return row;
}

MibTableRow* MibTable::init_row(const Oidx& idx, Vbx* values) {
  // Replacing a row runs its delete hooks before the init hooks of the new one.
  if (find_index(idx)) remove_row(idx);
  auto* row = new MibTableRow(columns, MibTableRow::FromTemplate{});
  row->set_index(idx);
  if (values) {
    // `values` must hold at least one binding per template column, in column order; its length is
    // not checked.
    for (int p = 0; p < row->size(); ++p) {
      // A binding for another OID or of another syntax leaves the cell as it is.
      if (!row->column_of(p)->is_volatile()) (void)row->set_value(p, values[p]);
    }
  }
  fire_row_changed(ROW_EVENT_INIT, row, idx);
  content.add(row);
  return row;
}

void MibTable::remove_row(const Oidx& idx) {
  MibTableRow* row = find_index(idx);
  if (!row) return;
  // The hooks see the row while it is still stored and alive; drop_row then deletes it.
  fire_row_changed(ROW_EVENT_DELETE, row, idx);
  drop_row(row);
}

// Every set that may borrow the row is purged before the delete. The pointer is invalid
// afterwards, also for the caller.
void MibTable::drop_row(MibTableRow* row) {
  notready_rows.remove(row);
  to_be_removed.remove(row);
  created_rows.remove(row);
  destroyed_rows.remove(row);
  content.remove(row);
  delete row;
}

// No row_delete hooks run here, unlike remove_row; listeners are not told.
void MibTable::clear() {
  notready_rows.clear();
  to_be_removed.clear();
  created_rows.clear();
  destroyed_rows.clear();
  content.clearAll();
}

Oidx MibTable::get_next_avail_index() const {
  // Counting up from the greatest index gives an unused one without a search: after 4.7 comes 4.8.
  // Gaps lower down are not reused.
  if (MibTableRow* last = content.last()) {
    Oidx idx = last->get_index();
    if (idx.empty())
      idx += 1ul;
    else
      idx[idx.len() - 1] += 1;
    return idx;
  }
  Oidx idx;
  for (unsigned c = 0; c < index_len; ++c) {
    const index_info& part = index_struc[c];
    // An implied part has no length, so a single 1 is its smallest non-empty value.
    if (part.implied) {
      idx += 1ul;
      continue;
    }
    // A fixed part: its length in sub-identifiers; a length-prefixed part:
    // its shortest allowed length, followed by that many sub-identifiers.
    const int count = part.min == part.max ? part.max - 1 : part.min;
    idx += static_cast<unsigned long>(std::max(part.min, 0));
    for (int k = 0; k < count; ++k) idx += 1ul;
  }
  return idx;
}

// Walks the components with `pos` as the next unread sub-identifier; each component must fit in
// what is left.
int MibTable::is_index_valid(const Oidx& idx) const {
  const unsigned long len = idx.len();
  unsigned long pos = 0;
  unsigned c = 0;
  for (; c < index_len && pos < len; ++c) {
    const index_info& part = index_struc[c];
    const bool octets = octet_valued(part.type);
    if (part.implied) {
      // An implied part takes everything that remains, so nothing may follow it. The loop
      // condition ensures it gets at least one sub-identifier.
      if (c + 1 != index_len) return 0;
      if (octets && !octets_in_range(idx, pos, len)) return 0;
      pos = len;
      continue;
    }
    if (part.min == part.max) {
      if (part.max < 0 || pos + static_cast<unsigned long>(part.max) > len) return 0;
      if (octets && !octets_in_range(idx, pos, pos + static_cast<unsigned long>(part.max))) return 0;
      pos += static_cast<unsigned long>(part.max);
      continue;
    }
    const unsigned long n = idx[static_cast<unsigned>(pos)];
    if (static_cast<long long>(n) < part.min || static_cast<long long>(n) > part.max || pos + n + 1 > len) return 0;
    if (octets && !octets_in_range(idx, pos, pos + n + 1)) return 0;
    pos += n + 1;
  }
  // Both must be used up: leftover sub-identifiers and components never reached each make the
  // index invalid.
  return (pos == len && c == index_len) ? 1 : 0;
}

// ---- Contents ---------------------------------------------------------------------------------

void MibTable::get_contents(Vbx**& contents, int& nrows, int& ncols, int status) {
  ScopedLock lock(*this);
  if (!contents) {
    // Room is made for all rows, whatever the status filter. `nrows` is not reduced to the
    // matches, so arrays after the last match keep default bindings.
    nrows = content.size();
    ncols = columns.size();
    contents = new Vbx*[static_cast<std::size_t>(nrows)];
    for (int r = 0; r < nrows; ++r) contents[r] = new Vbx[static_cast<std::size_t>(ncols)];
  }
  int r = 0;
  // With an array supplied by the caller, `nrows` and `ncols` are its capacity on entry; matching
  // rows beyond `nrows` are left out.
  for (OidListCursor<MibTableRow> cur(&content); cur.get() && r < nrows; cur.next()) {
    if (!status_matches(cur.get(), status)) continue;
    cur.get()->get_vblist(contents[r++], ncols);
  }
}

List<MibTableRow>* MibTable::get_rows(int status) {
  // No monitor is taken here, and the list points at live rows, so the caller must keep them from
  // being removed while it uses the list.
  auto* list = new List<MibTableRow>();
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next())
    if (status_matches(cur.get(), status)) list->add(cur.get());
  return list;
}

List<MibTableRow>* MibTable::get_rows_cloned(const Oidx* prefix, int status) {
  ScopedLock lock(*this);
  auto* list = new List<MibTableRow>();
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    if (!status_matches(row, status)) continue;
    // The prefix is compared with the row's index alone, not with a full cell OID.
    if (prefix && !row->key()->in_subtree_of(*prefix)) continue;
    // Copies are made under the monitor, so the caller can use them after it is released, whatever
    // happens to the originals.
    list->add(new MibTableRow(*row));
  }
  return list;
}

List<MibTableRow>* MibTable::get_rows_cloned(int status) { return get_rows_cloned(nullptr, status); }

// ---- Persistence ----------------------------------------------------------------------------------

int MibTable::serialize(char*& buf, int& len) {
  ScopedLock lock(*this);
  std::vector<unsigned char> rows_encoded;
  std::vector<Vbx> values;
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    if (!is_persistent(row)) continue;
    // Starting from fresh bindings keeps values of the previous row from leaking into this one.
    values.assign(static_cast<std::size_t>(row->size()), Vbx());
    row->get_vblist(values.data(), row->size(), 0);
    unsigned char* encoded = nullptr;
    int n = 0;
    // One row that cannot be encoded fails the whole call; `buf` and `len` are then left
    // untouched.
    if (Vbx::to_asn1(values.data(), row->size(), encoded, n) != SNMP_CLASS_SUCCESS) return 0;
    // Frees the encoder's buffer at the end of each pass, even if the insert throws.
    const std::unique_ptr<unsigned char[]> holder(encoded);
    rows_encoded.insert(rows_encoded.end(), encoded, encoded + n);
  }
  const int body = static_cast<int>(rows_encoded.size());
  // The body's size must be known before the header is written. A tag and a minimal BER length for
  // an int-sized body take at most 1 + 5 bytes, so ten are enough.
  int room = body + 10;
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(room));
  auto* start = reinterpret_cast<unsigned char*>(block.get());
  unsigned char* after_header = asn_build_header(start, &room, sNMP_SYNTAX_SEQUENCE, body);
  if (!after_header) return 0;
  // For an empty table data() may be null, which memcpy must not be given even for zero bytes; the
  // result is then just an empty SEQUENCE.
  if (body) std::memcpy(after_header, rows_encoded.data(), rows_encoded.size());
  // The length used can be less than the block allocated: a 4-byte header and a 200-byte body give
  // 204 of 210.
  len = static_cast<int>(after_header - start) + body;
  // Ownership passes to the caller, who frees the block with delete[].
  buf = block.release();
  return 1;
}

}  // namespace tessal
