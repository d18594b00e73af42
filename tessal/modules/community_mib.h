// SNMP-COMMUNITY-MIB (RFC 3584): the community table that maps SNMPv1/v2c
// communities to security names and contexts (and back for notifications),
// and the snmp_community_mib group with the built-in default community.
// Lookups walk copies of the active rows: O(rows).
#pragma once

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/target_addr_ext.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

inline constexpr const char* oidSnmpCommunityMIB = "1.3.6.1.6.3.18.1";
inline constexpr const char* oidSnmpCommunityEntry = "1.3.6.1.6.3.18.1.1.1";

// Positions of the cells in a snmpCommunityTable row.
namespace community_col {
constexpr int kName = 0;
constexpr int kSecurityName = 1;
constexpr int kContextEngineID = 2;
constexpr int kContextName = 3;
constexpr int kTransportTag = 4;
constexpr int kStorageType = 5;
constexpr int kStatus = 6;
}  // namespace community_col

// snmpCommunityEntry, index snmpCommunityIndex (1..32 octets, implied): one
// community and the security name, context and transport tag it stands for.
// Without an SNMPv3 engine at construction the table has no columns.
class snmpCommunityEntry : public StorageTable {
 public:
  // The table of the most recently built community MIB, or null.
  static snmpCommunityEntry* instance;

  snmpCommunityEntry();
  snmpCommunityEntry(const snmpCommunityEntry& other);
  ~snmpCommunityEntry() override;

  MibEntry* clone() override;
  // A row put in service with a context engine id of another engine, or a
  // transport tag that selects no target, is admitted with one warning.
  void row_activated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

  // Replaces the seven values of `row` in column order. No lock, no check.
  virtual void set_row(MibTableRow* row, const OctetStr& community, const OctetStr& securityName,
                       const OctetStr& contextEngineID, const OctetStr& contextName, const OctetStr& transportTag,
                       int storageType, int rowStatus);
  // The first active row (index order) whose community is `community`:
  // 1 with `community` replaced by its security name and the other three
  // set from the row; else 0 and nothing changed.
  virtual int get_v3_info(OctetStr& community, OctetStr& contextEngineID, OctetStr& contextName,
                          OctetStr& transportTag);
  // The first active row (index order) with this security name, context
  // engine id and context: 1 with `securityName` replaced by its community;
  // else 0 and nothing changed.
  virtual int get_community(OctetStr& securityName, const OctetStr& contextEngineID, const OctetStr& contextName);
};

// The SNMP-COMMUNITY-MIB group, saved as "snmpCommunityMIB": the community
// table and the target address extension table. Build it after the target
// MIB, whose address table the extension table follows.
class snmp_community_mib : public MibGroup {
 public:
  snmp_community_mib();

  // The built-in default community (get_default_community()) for requests
  // from 127.0.0.1 only: a community row with transport tag "access", the
  // target row "localAccess" that tag selects, and extension rows. Needs the
  // SNMPv3 engine, the community MIB and the target MIB; else does nothing.
  static void add_default_communities();
};

}  // namespace tessal
