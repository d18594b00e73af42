#include <typeinfo>
#include <vector>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

// Whether cell `col` of `row` is a bare StorageType cell: its column is
// exactly StorageType, whose get_state is the value itself, so it is read
// without building the cell's object.
bool bare_storage_cell(const MibTableRow* row, unsigned int col) {
  if (!row || col >= static_cast<unsigned int>(row->size()) || !row->is_bare(static_cast<int>(col))) return false;
  const MibLeaf& column = *row->column_of(static_cast<int>(col));
  return typeid(column) == typeid(StorageType);
}

}  // namespace

StorageTable::StorageTable(const Oidx& o) : MibTable(o) {}

StorageTable::StorageTable(const Oidx& o, unsigned int len) : MibTable(o, len) {}

StorageTable::StorageTable(const Oidx& o, unsigned int len, int x) : MibTable(o, len, x) {}

StorageTable::StorageTable(const Oidx& o, const index_info* index, unsigned int count) : MibTable(o, index, count) {}

StorageTable::StorageTable(const StorageTable& other) : MibTable(other), storage_col(other.storage_col) {}

MibEntry* StorageTable::clone() { return new StorageTable(*this); }

void StorageTable::add_storage_col(StorageType* c) {
  storage_col = static_cast<unsigned int>(columns.size());
  add_col(c);
}

StorageType* StorageTable::get_storage_cell(MibTableRow* row) const {
  if (!row || storage_col >= static_cast<unsigned int>(row->size())) return nullptr;
  return dynamic_cast<StorageType*>(row->get_nth(static_cast<int>(storage_col)));
}

void StorageTable::set_storage_type(MibTableRow* row, int s) {
  if (StorageType* cell = get_storage_cell(row)) cell->set_state(s);
}

long StorageTable::storage_type_of(MibTableRow* row) const {
  if (bare_storage_cell(row, storage_col)) return tc::int32_value(row->cell_value(static_cast<int>(storage_col)));
  StorageType* cell = get_storage_cell(row);
  return cell ? cell->get_state() : 0;
}

int StorageTable::prepare_set_request(Request* req, int& i) {
  if (req) {
    MibLeaf* cell = find(req->get_oid(i));
    if (cell && storage_type_of(cell->get_reference_to_row()) == storageType_readOnly) return SNMP_ERROR_NOT_WRITEABLE;
  }
  return MibTable::prepare_set_request(req, i);
}

int StorageTable::is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& idx, int current, int requested) {
  // Only the table's own vote (table null) is about its rows' storage.
  if (!table && row && requested == rowDestroy && current != rowEmpty) {
    const long s = storage_type_of(row);
    if (s == storageType_permanent || s == storageType_readOnly) return SNMP_ERROR_INCONSIST_VAL;
  }
  return MibTable::is_transition_ok(table, row, idx, current, requested);
}

int StorageTable::is_persistent(MibTableRow* row) {
  // StorageType::row_is_volatile of a bare cell.
  if (bare_storage_cell(row, storage_col)) return storage_type_of(row) <= storageType_volatile ? 0 : 1;
  StorageType* cell = get_storage_cell(row);
  return cell && cell->row_is_volatile() ? 0 : 1;
}

void StorageTable::reset() {
  // Collect first: removing a row while walking the row list would move the walk.
  std::vector<Oidx> doomed;
  OidListCursor<MibTableRow> cur(&content);
  for (; cur.get(); cur.next()) {
    const long s = storage_type_of(cur.get());
    if (s != storageType_permanent && s != storageType_readOnly) doomed.push_back(cur.get()->get_index());
  }
  for (const Oidx& index : doomed) remove_row(index);
}

}  // namespace tessal
