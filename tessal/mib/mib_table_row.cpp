#include "tessal/mib/mib_table_row.h"

#include <cstdint>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"

namespace tessal {

namespace {

// Three-way comparison of the concatenation a.b.c with `o`, without
// building it: the cell OIDs of a row are table OID, column, index.
int compare_joined(const Oid& a, const Oid& b, const Oid& c, const Oid& o) {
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

}  // namespace

MibTableRow::MibTableRow() = default;

MibTableRow::MibTableRow(const Oidx& b) : base(b) {}

MibTableRow::MibTableRow(const MibTableRow& other) {
  for (int i = 0; i < other.row.size(); ++i) {
    MibLeaf* cell = other.row[i];
    auto* copy = static_cast<MibLeaf*>(cell->clone());
    // Cells are never locked on their own (the table's monitor guards
    // them), so a column's cells share one monitor instead of each holding
    // a mutex and two condition variables.
    copy->ThreadManager::operator=(*cell);
    if (cell == other.row_status) {
      add(static_cast<snmpRowStatus*>(copy));
      continue;
    }
    add(copy);
    if (copy->get_access() == READCREATE && !copy->has_default()) copy->set_validity(0);
  }
  base = other.base;
  index = other.index;
}

MibTableRow& MibTableRow::operator=(const MibTableRow& other) {
  if (this == &other) return *this;
  index = other.index;
  row = other.row;  // deep copy through clone()
  // The status clone is the cell at the source status's position.
  const int status_at = other.row_status ? other.row.index(other.row_status) : -1;
  row_status = status_at >= 0 ? static_cast<snmpRowStatus*>(row[status_at]) : nullptr;
  copy_state_from(other);
  set_reference_to_row();
  return *this;
}

MibTableRow::~MibTableRow() = default;

void MibTableRow::set_index(const Oidx& i) { index = i; }

void MibTableRow::set_base(const Oidx& b) { base = b; }

MibLeaf* MibTableRow::add(MibLeaf* cell) {
  row.add(cell);
  cell->set_reference_to_row(this);
  return cell;
}

snmpRowStatus* MibTableRow::add(snmpRowStatus* status) {
  add(static_cast<MibLeaf*>(status));
  row_status = status;
  return status;
}

int MibTableRow::remove(int n) {
  MibLeaf* cell = row.getNth(n);
  if (!cell) return 0;
  if (cell == row_status) row_status = nullptr;
  delete row.remove(static_cast<unsigned>(n));
  return 1;
}

void MibTableRow::replace_element(unsigned n, MibLeaf* cell) {
  if (row.getNth(static_cast<int>(n)) == row_status) row_status = nullptr;
  if (row.overwriteNth(static_cast<int>(n), cell)) cell->set_reference_to_row(this);
}

int MibTableRow::compare_cell_oid(int n, const Oid& o) const {
  const MibLeaf* cell = row[n];
  const MibTable* table = cell->get_reference_to_table();
  const MibTableRow* owner = cell->get_reference_to_row();
  if (!table || !owner) return compare_joined(*cell->key(), empty_oid(), empty_oid(), o);
  return compare_joined(*table->key(), *cell->key(), owner->index, o);
}

int MibTableRow::index_of(const Oidx& o) const {
  const int n = row.size();
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = 0; i < n; ++i)
    if (compare_cell_oid(i, o) == 0) return i;
  return -1;
}

int MibTableRow::index_of_upper(const Oidx& o) const {
  const int n = row.size();
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = 0; i < n; ++i)
    if (compare_cell_oid(i, o) >= 0) return i;
  return -1;
}

int MibTableRow::index_of_lower(const Oidx& o) const {
  const int n = row.size();
  if (n == 0 || compare_cell_oid(0, o) > 0 || compare_cell_oid(n - 1, o) < 0) return -1;
  for (int i = n - 1; i >= 0; --i)
    if (compare_cell_oid(i, o) <= 0) return i;
  return -1;
}

MibLeaf* MibTableRow::get_element(const Oidx& o) const {
  const int i = index_of(o);
  return i >= 0 ? row[i] : nullptr;
}

void MibTableRow::get_vblist(Vbx* vbs, int n, int null_volatile) const {
  if (!vbs) return;
  for (int i = 0; i < row.size() && i < n; ++i) {
    MibLeaf* cell = row[i];
    vbs[i] = cell->get_value();
    if (null_volatile && cell->is_volatile()) vbs[i].set_null();
  }
}

void MibTableRow::set_access(mib_access a) {
  for (int i = 0; i < row.size(); ++i) row[i]->set_access(a);
}

void MibTableRow::read_only() { set_access(READONLY); }

void MibTableRow::set_reference_to_table(MibTable* t) {
  for (int i = 0; i < row.size(); ++i) row[i]->set_reference_to_table(t);
}

void MibTableRow::set_reference_to_row() {
  for (int i = 0; i < row.size(); ++i) row[i]->set_reference_to_row(this);
}

void MibTableRow::copy_state_from(const MibTableRow& source) {
  for (int i = 0; i < row.size() && i < source.row.size(); ++i) {
    MibLeaf* cell = row[i];
    const MibLeaf* from = source.row[i];
    if (cell == row_status && from == source.row_status && from->get_value_object())
      cell->set_value(*from->get_value_object());
    cell->set_validity(from->valid());
  }
}

}  // namespace tessal
