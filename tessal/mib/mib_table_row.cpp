/*
 * Stores a row's cells as tagged words, each either a pointer to a cell object or a bare value
 * whose metadata comes from the same position in a template row. Rows built from a template start
 * mostly bare, and reads, writes and OID comparisons work on either form. Asking for a cell object
 * converts that slot once, while structural changes first convert the whole row and drop the
 * template. A position and an object pointer track the status cell, and both must follow every
 * move of the cells. Status reads load the slot atomically, so a small status can change beside
 * them in one store.
 */
#include "tessal/mib/mib_table_row.h"

#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "tessal/mib/column_cells.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {

namespace {

// Three-way comparison of the concatenation a.b.c with `o`, without
// building it: the cell OIDs of a row are table OID, column, index.
int compare_joined(const Oid& a, const Oid& b, const Oid& c, const Oid& o) {
  // The position runs on across all three parts. With a = 1.3, b = 2 and c = 5, comparing against
  // 1.3.2 matches three sub-identifiers, then finds `o` exhausted and gives 1; against 1.3.2.5.1
  // everything matches but `o` is longer, so the result is -1.
  const unsigned olen = o.len();
  const uint32_t* od = o.data();
  unsigned pos = 0;
  for (const Oid* part : {&a, &b, &c}) {
    const uint32_t* d = part->data();
    for (unsigned k = 0, n = part->len(); k < n; ++k, ++pos) {
      if (pos >= olen) return 1;
      if (d[k] != od[pos]) return d[k] < od[pos] ? -1 : 1;
    }
  }
  return pos < olen ? -1 : 0;
}

const Oid& empty_oid() {
  static const Oid empty;
  return empty;
}

const Oidx& empty_oidx() {
  static const Oidx empty;
  return empty;
}

// The values a slot holds itself, shared (read only) by every row.
const SnmpInt32& small_int(std::uintptr_t v) {
  // Indexed directly by the slot's number, so this needs an entry for each value from 0 to
  // kSmallMax; raising that limit means extending the list.
  static const SnmpInt32 values[] = {0, 1, 2, 3, 4, 5, 6, 7};
  return values[v];
}

}  // namespace

// ---- Slots ------------------------------------------------------------------------

const SnmpSyntax* MibTableRow::bare_value(Slot s) {
  // The shift drops the three flag bits and leaves the number. The other form masks the same bits
  // off a pointer, so an owned value's address must have its three low bits clear.
  if (small(s)) return &small_int(s >> kSmallShift);
  return reinterpret_cast<const SnmpSyntax*>(s & ~kBareBits);
}

// Clones even a number held in the slot, because bare_value then returns an object shared by all
// rows that no caller may own or change.
SnmpSyntax* MibTableRow::copy_value(Slot s) {
  const SnmpSyntax* value = bare_value(s);
  return value ? value->clone() : nullptr;
}

// A valid 4 becomes (4 << 3) | 4 | 2 | 1 = 39, and 37 when not valid. A 9, a negative number or
// another type stays on the heap with only the flags added to its pointer. A null value gives a
// bare slot without a value.
MibTableRow::Slot MibTableRow::make_bare(SnmpSyntax* value, bool valid) {
  const Slot flags = kBare | (valid ? kBareValid : 0);
  // Exactly SnmpInt32: a subclass may carry more than the number.
  if (value && typeid(*value) == typeid(SnmpInt32)) {
    const auto* number = static_cast<const SnmpInt32*>(value);
    if (number->valid() && number->get_value() >= 0 && number->get_value() <= kSmallMax) {
      const Slot packed = (static_cast<Slot>(number->get_value()) << kSmallShift) | kBareSmall | flags;
      delete value;
      return packed;
    }
  }
  return reinterpret_cast<Slot>(value) | flags;
}

// Acquire pairs with the release in store: a reader that sees an object pointer also sees the
// object as it was completed before publication.
MibTableRow::Slot MibTableRow::load(int n) const {
  return std::atomic_ref<Slot>(slots[n]).load(std::memory_order_acquire);
}

void MibTableRow::store(int n, Slot s) const { std::atomic_ref<Slot>(slots[n]).store(s, std::memory_order_release); }

// ---- Construction -------------------------------------------------------------------

MibTableRow::MibTableRow() = default;

MibTableRow::MibTableRow(const Oidx& b) : base(std::make_shared<const Oidx>(b)) {}

MibTableRow::MibTableRow(const MibTableRow& other) : index(other.index), base(other.base) { copy_cells(other); }

// Each column takes one of three ways: a bare status, a bare value, or a cloned object when the
// column cannot describe its cells. Position n here must stay position n in the template, since a
// bare cell finds its class, OID and access there.
MibTableRow::MibTableRow(const MibTableRow& templ, FromTemplate) : base(templ.base), columns(&templ) {
  slots = std::make_unique<Slot[]>(templ.count);
  for (unsigned n = 0; n < templ.count; ++n) {
    const MibLeaf* column = object(templ.slots[n]);
    const bool is_status = column == templ.row_status;
    count = n + 1;
    if (is_status) status_at = static_cast<int>(n);
    if (is_status && describes_its_status_cells(*templ.row_status)) {
      // What a clone of the status column holds: 0, not valid.
      slots[n] = make_bare(new SnmpInt32(rowEmpty), false);
      continue;
    }
    if (!is_status && describes_its_cells(*column)) {
      // As copy_cells would set it: a read-create cell without a default
      // starts without a valid value.
      const bool valid = column->valid() && !(column->get_access() == READCREATE && !column->has_default());
      slots[n] = make_bare(column->value ? column->value->clone() : nullptr, valid);
      continue;
    }
    MibLeaf* cell = copy_cell(templ, static_cast<int>(n));
    slots[n] = reinterpret_cast<Slot>(cell);
    cell->set_reference_to_row(this);
    if (is_status)
      row_status = static_cast<snmpRowStatus*>(cell);
    else if (cell->get_access() == READCREATE && !cell->has_default())
      cell->set_validity(0);
  }
}

MibTableRow& MibTableRow::operator=(const MibTableRow& other) {
  // Freeing the slots first would destroy the source of a self-assignment.
  if (this == &other) return *this;
  index = other.index;
  // copy_cells replaces the slot array without deleting what its pointers refer to, so the old
  // cells must go first. copy_state_from comes last because copy_cells resets the status and
  // clears the validity of some read-create cells.
  free_slots();
  copy_cells(other);
  copy_state_from(other);
  return *this;
}

// The slots are plain integers to the smart pointer, which would release the array but none of the
// cells.
MibTableRow::~MibTableRow() { free_slots(); }

MibLeaf* MibTableRow::clone_sharing_monitor(MibLeaf* cell) {
  auto* copy = static_cast<MibLeaf*>(cell->clone());
  // Cells are never locked on their own (the table's monitor guards them),
  // so a column's cells share one monitor instead of each holding a mutex
  // and two condition variables.
  copy->ThreadManager::operator=(*cell);
  return copy;
}

// The clone brings the template column's own value, which is deleted before `value` takes its
// place. The owner's slot is left alone: a caller that passes the slot's own value must overwrite
// that slot, as get_nth does.
MibLeaf* MibTableRow::object_for_bare(const MibTableRow& owner, int n, SnmpSyntax* value) {
  MibLeaf* copy = clone_sharing_monitor(object(owner.columns->slots[n]));
  delete copy->value;
  copy->value = value;
  copy->validity = (owner.slots[n] & kBareValid) ? 1 : 0;
  return copy;
}

MibLeaf* MibTableRow::copy_cell(const MibTableRow& source, int n) {
  const Slot s = source.slots[n];
  if (!bare(s)) return clone_sharing_monitor(object(s));
  // A copied status starts at 0, as the clone of a status object does.
  if (n == source.status_at) return clone_sharing_monitor(object(source.columns->slots[n]));
  return object_for_bare(source, n, copy_value(s));
}

void MibTableRow::copy_cells(const MibTableRow& other) {
  // Every copied cell becomes an object, so the new row depends on no template, even when `other`
  // does.
  columns = nullptr;
  row_status = nullptr;
  status_at = -1;
  slots = std::make_unique<Slot[]>(other.count);
  count = 0;
  for (unsigned n = 0; n < other.count; ++n) {
    MibLeaf* copy = copy_cell(other, static_cast<int>(n));
    copy->set_reference_to_row(this);
    slots[n] = reinterpret_cast<Slot>(copy);
    count = n + 1;
    if (static_cast<int>(n) == other.status_at) {
      row_status = static_cast<snmpRowStatus*>(copy);
      status_at = static_cast<int>(n);
      continue;
    }
    if (copy->get_access() == READCREATE && !copy->has_default()) copy->set_validity(0);
  }
}

void MibTableRow::free_slot(int n) {
  const Slot s = slots[n];
  if (bare(s))
    delete owned_value(s);
  else
    delete object(s);
  // Leaves an empty bare slot, so a second release of the same position deletes nothing.
  slots[n] = make_bare(nullptr, false);
}

void MibTableRow::free_slots() {
  for (unsigned n = 0; n < count; ++n) free_slot(static_cast<int>(n));
  slots.reset();
  count = 0;
  row_status = nullptr;
  status_at = -1;
}

void MibTableRow::find_status() { status_at = row_status ? index_of(row_status) : -1; }

// Accepts n from 0 to count, where count appends. The slots move as words, so cell objects keep
// their addresses, but the caller must recompute status_at.
void MibTableRow::insert_slot(int n, Slot s) {
  auto grown = std::make_unique<Slot[]>(count + 1);
  for (int k = 0; k < n; ++k) grown[k] = slots[k];
  grown[n] = s;
  for (unsigned k = static_cast<unsigned>(n); k < count; ++k) grown[k + 1] = slots[k];
  slots = std::move(grown);
  ++count;
}

MibLeaf* MibTableRow::get_nth(int n) const {
  if (n < 0 || static_cast<unsigned>(n) >= count) return nullptr;
  const Slot s = slots[n];
  if (!bare(s)) return object(s);
  // The object takes the bare value over (a value in the slot is copied).
  MibLeaf* cell = object_for_bare(*this, n, small(s) ? copy_value(s) : owned_value(s));
  cell->set_reference_to_row(const_cast<MibTableRow*>(this));
  if (n == status_at) row_status = static_cast<snmpRowStatus*>(cell);
  // Published whole and after the object is complete, for get_status.
  store(n, reinterpret_cast<Slot>(cell));
  return cell;
}

snmpRowStatus* MibTableRow::get_row_status() const {
  // row_status stays null while the status is bare; get_nth sets it as it builds the object.
  if (status_at >= 0 && bare(slots[status_at])) (void)get_nth(status_at);
  return row_status;
}

bool MibTableRow::read_status(long& v) const {
  if (status_at < 0) return false;
  // Loaded once, so that every test below judges the same word even if the slot is replaced
  // meanwhile. The validity bit is not consulted: a new row's status reads as 0 although it is not
  // valid.
  const Slot s = load(status_at);
  if (bare(s) && small(s)) {
    v = static_cast<long>(s >> kSmallShift);
    return true;
  }
  const SnmpSyntax* value = bare(s) ? bare_value(s) : object(s)->get_value_object();
  if (!value) return false;
  // As MibLeaf::get_value(long&) reads it.
  Vb vb;
  vb.set_value(*value);
  return vb.get_value(v) == SNMP_CLASS_SUCCESS;
}

long MibTableRow::get_status() const {
  long v = rowEmpty;
  return read_status(v) ? v : rowEmpty;
}

void MibTableRow::set_status(long status) {
  if (status_at < 0) return;
  if (!bare(slots[status_at])) {
    row_status->set_value(static_cast<unsigned long>(status));
    return;
  }
  // As MibLeaf::set_value(unsigned long): an Integer32, valid.
  set_value(status_at, SnmpInt32(static_cast<int32_t>(status)));
}

bool MibTableRow::is_status_cell(const MibLeaf* cell) const {
  return cell && status_at >= 0 && !bare(slots[status_at]) && object(slots[status_at]) == cell;
}

void MibTableRow::detach_from_template() {
  // Building an object needs the template column, so `columns` can be cleared only after the last
  // cell is converted.
  for (unsigned n = 0; n < count; ++n) (void)get_nth(static_cast<int>(n));
  columns = nullptr;
}

int MibTableRow::index_of(MibLeaf* cell) const {
  for (unsigned n = 0; n < count; ++n)
    if (!bare(slots[n]) && object(slots[n]) == cell) return static_cast<int>(n);
  return -1;
}

const MibLeaf* MibTableRow::column_of(int n) const {
  const Slot s = slots[n];
  return bare(s) ? object(columns->slots[n]) : object(s);
}

bool MibTableRow::is_bare(int n) const { return bare(slots[n]); }

bool MibTableRow::cell_valid(int n) const {
  const Slot s = slots[n];
  return bare(s) ? (s & kBareValid) != 0 : object(s)->valid() != 0;
}

const SnmpSyntax* MibTableRow::cell_value(int n) const {
  const Slot s = slots[n];
  return bare(s) ? bare_value(s) : object(s)->get_value_object();
}

Oidx MibTableRow::cell_oid(int n) const {
  const Slot s = slots[n];
  if (!bare(s)) return object(s)->get_oid();
  // Joins table OID, column and index: 1.3.9, 2 and 5 give 1.3.9.2.5. The template column must
  // already refer to its table, as that pointer is followed unchecked.
  Oidx full(*static_cast<const MibEntry*>(column_of(n)->get_reference_to_table())->key());
  full += *column_of(n)->key();
  full += index;
  return full;
}

void MibTableRow::set_value(int n, const SnmpSyntax& v) {
  const Slot s = slots[n];
  if (!bare(s)) {
    object(s)->set_value(v);
    return;
  }
  // Copied first: `v` may be the current value itself. One store, so
  // that a status of 0..7 changes under readers of get_status.
  SnmpSyntax* old = owned_value(s);
  store(n, make_bare(v.clone(), true));
  delete old;
}

int MibTableRow::set_value(int n, const Vbx& vb) {
  const Slot s = slots[n];
  if (!bare(s)) return object(s)->set_value(vb);
  const SnmpSyntax* current = bare_value(s);
  // The current value supplies the expected syntax, or NULL when there is none. A refused binding
  // returns here with the cell unchanged.
  const int status = MibLeaf::check_binding(vb, cell_oid(n), current ? current->get_syntax() : sNMP_SYNTAX_NULL);
  if (status != SNMP_ERROR_SUCCESS) return status;
  set_value(n, *vb.get_value());
  return SNMP_ERROR_SUCCESS;
}

const Oidx& MibTableRow::get_base() const { return base ? *base : empty_oidx(); }

void MibTableRow::set_index(const Oidx& i) { index = i; }

// Allocates a new OID instead of changing the shared one, so other rows built from the same
// template keep their base.
void MibTableRow::set_base(const Oidx& b) { base = std::make_shared<const Oidx>(b); }

MibLeaf* MibTableRow::add(MibLeaf* cell) {
  // The scan below treats every slot as an object pointer, and an insertion would shift bare cells
  // away from their template positions. The row owns `cell` from here on and deletes it with the
  // others.
  detach_from_template();
  // After the last cell that does not sort above it (cells arrive in
  // column order, so this scans from the end).
  int n = static_cast<int>(count);
  while (n > 0 && *cell < *object(slots[n - 1])) --n;
  insert_slot(n, reinterpret_cast<Slot>(cell));
  cell->set_reference_to_row(this);
  // An insertion at or before the status moves it: a status at 2 is at 3 after a cell goes in at
  // 1.
  find_status();
  return cell;
}

snmpRowStatus* MibTableRow::add(snmpRowStatus* status) {
  add(static_cast<MibLeaf*>(status));
  // The first add searched for the previous status object, so the position must be found again
  // once the new one is recorded.
  row_status = status;
  find_status();
  return status;
}

int MibTableRow::remove(int n) {
  if (n < 0 || static_cast<unsigned>(n) >= count) return 0;
  detach_from_template();
  // Must precede free_slot, or row_status would point to a deleted object. find_status then yields
  // -1 for a removed status, or the shifted position of one that remains.
  if (object(slots[n]) == row_status) row_status = nullptr;
  free_slot(n);
  for (unsigned k = static_cast<unsigned>(n) + 1; k < count; ++k) slots[k - 1] = slots[k];
  --count;
  find_status();
  return 1;
}

void MibTableRow::replace_element(unsigned n, MibLeaf* cell) {
  if (n >= count) return;
  detach_from_template();
  if (object(slots[n]) == row_status) row_status = nullptr;
  // Putting a cell back in its own place must not delete it. The new cell is not recorded as
  // status, so replacing the status cell leaves the row without one.
  if (object(slots[n]) != cell) free_slot(static_cast<int>(n));
  slots[n] = reinterpret_cast<Slot>(cell);
  cell->set_reference_to_row(this);
  find_status();
}

int MibTableRow::compare_cell_oid(int n, const Oid& o) const {
  const Slot s = slots[n];
  if (bare(s)) {
    const MibLeaf* column = column_of(n);
    return compare_joined(*static_cast<const MibEntry*>(column->get_reference_to_table())->key(), *column->key(),
                          index, o);
  }
  const MibLeaf* cell = object(s);
  const MibTable* table = cell->get_reference_to_table();
  const MibTableRow* owner = cell->get_reference_to_row();
  // A cell not yet attached to both a table and a row has only its own key to compare. An attached
  // one uses the index of the row it refers to, which need not be this row.
  if (!table || !owner) return compare_joined(*cell->key(), empty_oid(), empty_oid(), o);
  return compare_joined(*table->key(), *cell->key(), owner->index, o);
}

bool MibTableRow::cell_named_by(int n, const Oid& column, const MibTable* table) const {
  const MibLeaf* cell = column_of(n);
  if (cell->get_reference_to_table() != table || *cell->key() != column) return false;
  return bare(slots[n]) || cell->get_reference_to_row() == this;
}

int MibTableRow::index_of(const Oidx& o) const {
  const int n = size();
  // Relies on the cells being in column order, so the first and last bound the row's OIDs and a
  // foreign OID costs at most two comparisons.
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = 0; i < n; ++i)
    if (compare_cell_oid(i, o) == 0) return i;
  return -1;
}

// For columns 2 and 5 and an OID naming column 3 with the same index, this gives position 1,
// index_of_lower gives 0 and index_of gives -1. Column 9 gives -1 from all three, even though
// lower cells exist.
int MibTableRow::index_of_upper(const Oidx& o) const {
  const int n = size();
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = 0; i < n; ++i)
    if (compare_cell_oid(i, o) >= 0) return i;
  return -1;
}

int MibTableRow::index_of_lower(const Oidx& o) const {
  const int n = size();
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = n - 1; i >= 0; --i)
    if (compare_cell_oid(i, o) <= 0) return i;
  return -1;
}

// Finding the position changes nothing, but a bare match is then converted to an object, so the
// caller needs the table's monitor.
MibLeaf* MibTableRow::get_element(const Oidx& o) const {
  const int i = index_of(o);
  return i >= 0 ? get_nth(i) : nullptr;
}

void MibTableRow::get_vblist(Vbx* vbs, int n, int null_volatile) const {
  if (!vbs) return;
  for (int i = 0; i < size() && i < n; ++i) {
    const Slot s = slots[i];
    if (bare(s)) {
      // What MibLeaf::get_value() gives for the cell.
      vbs[i] = Vbx(cell_oid(i));
      if (const SnmpSyntax* value = bare_value(s)) vbs[i].set_value(*value);
    } else {
      vbs[i] = object(s)->get_value();
    }
    // Done after the value is filled in, for both forms of cell; the binding keeps its OID and
    // loses only the value.
    if (null_volatile && column_of(i)->is_volatile()) vbs[i].set_null();
  }
}

void MibTableRow::set_access(mib_access a) {
  // A bare cell takes its access from the template column, which other rows may use too, so each
  // cell needs its own object before the change.
  detach_from_template();
  for (int i = 0; i < size(); ++i) object(slots[i])->set_access(a);
}

void MibTableRow::read_only() { set_access(READONLY); }

void MibTableRow::set_reference_to_table(MibTable* t) {
  detach_from_template();
  for (int i = 0; i < size(); ++i) object(slots[i])->set_reference_to_table(t);
}

// Bare cells are skipped and stay bare: get_nth sets the row when it creates their objects.
void MibTableRow::set_reference_to_row() {
  for (int i = 0; i < size(); ++i)
    if (!bare(slots[i])) object(slots[i])->set_reference_to_row(this);
}

void MibTableRow::copy_state_from(const MibTableRow& source) {
  for (int i = 0; i < size() && i < source.size(); ++i) {
    const bool valid = source.cell_valid(i);
    // Only the status needs its value carried over, since copy_cells restarts it at 0. This comes
    // before the validity is applied, because set_value on a bare cell marks it valid.
    if (i == status_at && i == source.status_at && source.cell_value(i)) set_value(i, *source.cell_value(i));
    if (bare(slots[i])) {
      // Swaps the validity bit alone, keeping the number or pointer: 39, a valid 4, becomes 37
      // when the source cell is not valid.
      slots[i] = (slots[i] & ~kBareValid) | (valid ? kBareValid : 0);
      continue;
    }
    object(slots[i])->set_validity(valid ? 1 : 0);
  }
}

}  // namespace tessal
