/*
 * Decides which storage type a cell may take, given its present value and whether its row already
 * exists. A SET value passes the 1..5 test first, then the change rule, which is skipped while the
 * row is being created.
 */
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/integer.h"

namespace tessal {

namespace {

bool is_storage_type(long v) { return v >= storageType_other && v <= storageType_readOnly; }

bool is_fixed(long v) { return v == storageType_permanent || v == storageType_readOnly; }

}  // namespace

StorageType::StorageType(const Oidx& o, int v) : MibLeaf(o, READCREATE, new SnmpInt32(v), VMODE_DEFAULT) {}

MibEntry* StorageType::clone() { return new StorageType(*this); }

bool StorageType::change_allowed(long current, long requested) {
  // From permanent (4) only 4 is accepted; from nonVolatile (3), 2 passes and 4 does not.
  if (is_fixed(current)) return requested == current;
  return !is_fixed(requested);
}

bool StorageType::row_exists() const {
  // A cell outside a row, or in a row without a status column, counts as existing, so the change
  // rule applies to it.
  if (!my_row) return true;
  return !my_row->has_status() || my_row->get_status() != rowEmpty;
}

int StorageType::value_ok(const Vbx& vb) {
  const SnmpInt32* v = tc::int32_of(vb);
  if (!v || !is_storage_type(v->get_value())) return 0;
  if (valid() && row_exists() && !change_allowed(get_state(), v->get_value())) return 0;
  return 1;
}

int StorageType::row_is_volatile() { return get_state() <= storageType_volatile ? 1 : 0; }

long StorageType::get_state() { return tc::int32_value(value); }

void StorageType::set_state(long s) {
  if (is_storage_type(s)) set_value(static_cast<unsigned long>(s));
}

}  // namespace tessal
