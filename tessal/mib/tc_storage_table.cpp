#include <vector>

#include "tessal/mib/tc_storage.h"

namespace tessal {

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

int StorageTable::is_persistent(MibTableRow* row) {
  StorageType* cell = get_storage_cell(row);
  return cell && cell->row_is_volatile() ? 0 : 1;
}

void StorageTable::reset() {
  // Collect first: removing a row while walking the row list would move the walk.
  std::vector<Oidx> doomed;
  OidListCursor<MibTableRow> cur(&content);
  for (; cur.get(); cur.next()) {
    StorageType* cell = get_storage_cell(cur.get());
    const long s = cell ? cell->get_state() : 0;
    if (s != storageType_permanent && s != storageType_readOnly) doomed.push_back(cur.get()->get_index());
  }
  for (const Oidx& index : doomed) remove_row(index);
}

}  // namespace tessal
