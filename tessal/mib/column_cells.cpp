#include "tessal/mib/column_cells.h"

#include <mutex>
#include <typeindex>
#include <unordered_set>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_strings.h"

namespace tessal {

namespace {

struct Registry {
  std::mutex lock;
  // The string columns and StorageType differ from MibLeaf only in what a
  // SET accepts (StorageTable reads a bare storage cell's value itself).
  std::unordered_set<std::type_index> types{std::type_index(typeid(MibLeaf)), std::type_index(typeid(SnmpDisplayString)),
                                            std::type_index(typeid(SnmpAdminString)),
                                            std::type_index(typeid(OctetStrMinMax)), std::type_index(typeid(StorageType))};
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void add_column_described_class(const std::type_info& type) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  r.types.insert(std::type_index(type));
}

bool describes_its_cells(const MibLeaf& column) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.lock);
  return r.types.count(std::type_index(typeid(column))) != 0;
}

bool describes_its_status_cells(const snmpRowStatus& column) { return typeid(column) == typeid(snmpRowStatus); }

}  // namespace tessal
