/*
 * Builds the table of proxy rules and the group that serves it. The constructor lays down eight
 * columns whose order fixes the cell positions named in proxy_col, and set_row and add_entry reach
 * the cells through those positions, so the three have to change together. Building the group
 * creates the table, which publishes itself through the static instance pointer until it is
 * destroyed.
 */
#include "tessal/modules/proxy_mib.h"

#include "tessal/mib/snmp_engine_id.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/modules/admin_rows.h"

namespace tessal {

snmpProxyEntry *snmpProxyEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// snmpProxyName: 1..32 octets, implied length.
constexpr index_info kNameIndex[] = {{sNMP_SYNTAX_OCTETS, 1, 1, 32}};

// The value columns take their default and cannot change while the row is
// in service.
constexpr int kValueMode = VMODE_DEFAULT | VMODE_LOCKED;

}  // namespace

// Columns 2 to 9 become cells 0 to 7, so a cell's position is its column number less 2: the row
// status, column 9, is cell kRowStatus = 7. A column inserted in the middle would shift the later
// cells away from proxy_col.
snmpProxyEntry::snmpProxyEntry() : StorageTable(Oidx(oidSnmpProxyEntry), kNameIndex, 1) {
  add_col(new SnmpInt32MinMax(Oidx("2"), READCREATE, kProxyTypeRead, kValueMode, kProxyTypeRead, kProxyTypeInform));
  add_col(new SnmpEngineID(Oidx("3"), READCREATE, new OctetStr(), kValueMode));
  add_col(new SnmpAdminString(Oidx("4"), READCREATE, new OctetStr(), kValueMode));
  add_col(new SnmpAdminString(Oidx("5"), READCREATE, new OctetStr(), kValueMode));
  add_col(new SnmpAdminString(Oidx("6"), READCREATE, new OctetStr(), kValueMode));
  add_col(new SnmpTagValue(Oidx("7"), READCREATE, new OctetStr(), kValueMode));
  add_storage_col(new StorageType(Oidx("8"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("9"), READCREATE));
  instance = this;
}

// A copy is not the agent's table: it leaves `instance` alone.
snmpProxyEntry::snmpProxyEntry(const snmpProxyEntry &other) : StorageTable(other) {}

snmpProxyEntry::~snmpProxyEntry() {
  // A newer table may have taken over the pointer, or this may be a copy that never held it; both
  // cases leave it alone.
  if (instance == this) instance = nullptr;
}

MibEntry *snmpProxyEntry::clone() { return new snmpProxyEntry(*this); }

void snmpProxyEntry::set_row(MibTableRow *row, int type, const OctetStr &contextEngineID, const OctetStr &contextName,
                             const OctetStr &targetParamsIn, const OctetStr &singleTargetOut,
                             const OctetStr &multipleTargetOut, int storageType, int rowStatus) {
  set_integer_at(row, proxy_col::kType, type);
  set_at(row, proxy_col::kContextEngineID, contextEngineID);
  set_at(row, proxy_col::kContextName, contextName);
  set_at(row, proxy_col::kTargetParamsIn, targetParamsIn);
  set_at(row, proxy_col::kSingleTargetOut, singleTargetOut);
  set_at(row, proxy_col::kMultipleTargetOut, multipleTargetOut);
  set_integer_at(row, proxy_col::kStorageType, storageType);
  // The status goes in last, after the values it puts in service.
  set_integer_at(row, proxy_col::kRowStatus, rowStatus);
}

MibTableRow *snmpProxyEntry::add_entry(const OctetStr &name, int type, const OctetStr &contextEngineID,
                                       const OctetStr &contextName, const OctetStr &targetParamsIn,
                                       const OctetStr &singleTargetOut, const OctetStr &multipleTargetOut) {
  // The lock spans the lookup and the insertion, so two callers with the same name cannot both
  // find it free and add it.
  ScopedLock lock(*this);
  const Oidx index = name_index(name);
  if (find_index(index)) return nullptr;
  MibTableRow *row = add_row(index);
  set_row(row, type, contextEngineID, contextName, targetParamsIn, singleTargetOut, multipleTargetOut,
          storageType_nonVolatile, rowActive);
  return row;
}

// ---- snmp_proxy_mib
// -----------------------------------------------------------------------

snmp_proxy_mib::snmp_proxy_mib() : MibGroup(Oidx(oidSnmpProxyMIB), OctetStr("snmpProxyMIB")) {
  add(new snmpProxyEntry());
}

}  // namespace tessal
