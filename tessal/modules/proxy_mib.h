// SNMP-PROXY-MIB (RFC 3413): the proxy table that says which requests and
// notifications for other engines are forwarded where, and the
// snmp_proxy_mib group that registers it.
#pragma once

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

inline constexpr const char *oidSnmpProxyMIB = "1.3.6.1.6.3.14.1";
inline constexpr const char *oidSnmpProxyEntry = "1.3.6.1.6.3.14.1.2.1";

// Positions of the cells in a snmpProxyTable row.
namespace proxy_col {
constexpr int kType = 0;
constexpr int kContextEngineID = 1;
constexpr int kContextName = 2;
constexpr int kTargetParamsIn = 3;
constexpr int kSingleTargetOut = 4;
constexpr int kMultipleTargetOut = 5;
constexpr int kStorageType = 6;
constexpr int kRowStatus = 7;
}  // namespace proxy_col

// Values of snmpProxyType.
constexpr int kProxyTypeRead = 1;
constexpr int kProxyTypeWrite = 2;
constexpr int kProxyTypeTrap = 3;
constexpr int kProxyTypeInform = 4;

// snmpProxyEntry, index snmpProxyName (1..32 octets, implied): one rule
// selecting messages by type, context and incoming parameters, and the
// target (reads, writes) or target tag (notifications) they go to.
class snmpProxyEntry : public StorageTable {
 public:
  // The table of the most recently built proxy MIB, or null.
  static snmpProxyEntry *instance;

  snmpProxyEntry();
  snmpProxyEntry(const snmpProxyEntry &other);
  ~snmpProxyEntry() override;

  MibEntry *clone() override;

  // Replaces the eight values of `row` in column order. No lock, no check.
  virtual void set_row(MibTableRow *row, int type, const OctetStr &contextEngineID, const OctetStr &contextName,
                       const OctetStr &targetParamsIn, const OctetStr &singleTargetOut,
                       const OctetStr &multipleTargetOut, int storageType, int rowStatus);
  // A new active row `name` with the given values (storage nonVolatile),
  // or null (nothing changed) when `name` exists.
  MibTableRow *add_entry(const OctetStr &name, int type, const OctetStr &contextEngineID, const OctetStr &contextName,
                         const OctetStr &targetParamsIn, const OctetStr &singleTargetOut,
                         const OctetStr &multipleTargetOut);
};

// The SNMP-PROXY-MIB group, saved as "snmpProxyMIB": the proxy table.
class snmp_proxy_mib : public MibGroup {
 public:
  snmp_proxy_mib();
};

}  // namespace tessal
