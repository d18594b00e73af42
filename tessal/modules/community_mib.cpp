#include "tessal/modules/community_mib.h"

#include <memory>

#include "tessal/agent/default_community.h"
#include "tessal/mib/snmp_engine_id.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

snmpCommunityEntry* snmpCommunityEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// snmpCommunityIndex: 1..32 octets, implied length.
constexpr index_info kNameIndex[] = {{sNMP_SYNTAX_OCTETS, 1, 1, 32}};

// A community is an SNMP message field of its own: at least one octet (an
// empty one would admit messages that carry no community at all), at most
// what an SnmpAdminString holds.
constexpr unsigned kMinCommunity = 1;
constexpr unsigned kMaxCommunity = 255;

// The default rows (add_default_communities).
constexpr const char* kDefaultTag = "access";
constexpr const char* kLocalAccess = "localAccess";
constexpr const char* kLocalAccessAddress = "7F 00 00 01 00 A1";  // 127.0.0.1, port 161
constexpr int kLocalAccessTimeout = 1500;
constexpr int kLocalAccessRetries = 3;
constexpr int kLocalAccessMMS = 1500;

// Equal octet strings, in a time that depends on the lengths only: the
// community compared is a credential a sender may be guessing.
bool same_secret(const OctetStr& a, const OctetStr& b) {
  if (a.len() != b.len()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.len(); ++i) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// The notification originator's community lookup while a table exists.
int resolve_community(OctetStr& securityName, const OctetStr& engineId, const OctetStr& context) {
  snmpCommunityEntry* table = snmpCommunityEntry::instance;
  return table ? table->get_community(securityName, engineId, context) : 0;
}

// The row `index` of `table`, added when missing (a stored one is reused).
MibTableRow* row_for(MibTable& table, const Oidx& index) {
  MibTableRow* row = table.find_index(index);
  return row ? row : table.add_row(index);
}

}  // namespace

// ---- snmpCommunityEntry -----------------------------------------------------------------

snmpCommunityEntry::snmpCommunityEntry() : StorageTable(Oidx(oidSnmpCommunityEntry), kNameIndex, 1) {
  instance = this;
  NotificationOriginator::set_community_resolver(&resolve_community);
  if (!v3MP::I) {
    LOG_MESSAGE(ERROR_LOG | 0, "v3MP must be initialized before snmpCommunityTable");
    return;
  }
  add_col(new OctetStrMinMax(Oidx("2"), READCREATE, new OctetStr(), 0, kMinCommunity, kMaxCommunity));
  add_col(new SnmpAdminString(Oidx("3"), READCREATE, new OctetStr(), 0, 1, 32));
  add_col(new SnmpEngineID(Oidx("4"), READCREATE, new OctetStr(v3MP::I->get_local_engine_id()), VMODE_DEFAULT));
  // RFC 3584: SnmpAdminString (SIZE(0..32)); the empty default context
  // must be settable as well.
  add_col(new SnmpAdminString(Oidx("5"), READCREATE, new OctetStr(), VMODE_DEFAULT, 0, 32));
  add_col(new SnmpTagValue(Oidx("6")));
  add_storage_col(new StorageType(Oidx("7"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("8"), READCREATE));
}

// A copy is not the agent's table: it leaves `instance` alone.
snmpCommunityEntry::snmpCommunityEntry(const snmpCommunityEntry& other) : StorageTable(other) {}

snmpCommunityEntry::~snmpCommunityEntry() {
  if (instance != this) return;
  instance = nullptr;
  NotificationOriginator::set_community_resolver(nullptr);
}

MibEntry* snmpCommunityEntry::clone() { return new snmpCommunityEntry(*this); }

void snmpCommunityEntry::row_activated(MibTableRow* row, const Oidx& index, MibTable* source) {
  if (source || !row) return;
  const OctetStr engine = octets_at(row, community_col::kContextEngineID);
  if (v3MP::I && engine.len() > 0 && engine != v3MP::I->get_local_engine_id()) {
    LOG_MESSAGE(WARNING_LOG | 2,
                "snmpCommunityEntry: community row names another engine, its requests are proxied (row)(engine)",
                index_name(index).get_printable(), engine.get_printable_hex());
  }
  const OctetStr tag = octets_at(row, community_col::kTransportTag);
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  if (tag.len() == 0 || !targets) return;
  // The target table's lock is taken while this table's is held: nothing
  // locks the two the other way round.
  const std::unique_ptr<List<MibTableRow>> selected(targets->get_rows_cloned_for_tag(tag));
  if (selected->empty()) {
    LOG_MESSAGE(WARNING_LOG | 2,
                "snmpCommunityEntry: transport tag selects no target, with address validation on the community "
                "is accepted from nowhere (row)(tag)",
                index_name(index).get_printable(), tag.get_printable());
  }
}

void snmpCommunityEntry::set_row(MibTableRow* row, const OctetStr& community, const OctetStr& securityName,
                                 const OctetStr& contextEngineID, const OctetStr& contextName,
                                 const OctetStr& transportTag, int storageType, int rowStatus) {
  set_at(row, community_col::kName, community);
  set_at(row, community_col::kSecurityName, securityName);
  set_at(row, community_col::kContextEngineID, contextEngineID);
  set_at(row, community_col::kContextName, contextName);
  set_at(row, community_col::kTransportTag, transportTag);
  set_integer_at(row, community_col::kStorageType, storageType);
  set_integer_at(row, community_col::kStatus, rowStatus);
}

// Both lookups run for every SNMPv1/v2c request: they read the active rows in
// place under the table's monitor (held for the comparison and the copies of
// one row's values) instead of copying every row of the table first.
int snmpCommunityEntry::get_v3_info(OctetStr& community, OctetStr& contextEngineID, OctetStr& contextName,
                                    OctetStr& transportTag) {
  bool found = false;
  const OctetStr given = community;
  {
    ScopedLock lock(*this);
    for (OidListCursor<MibTableRow> cur(rows()); const MibTableRow* row = cur.get(); cur.next()) {
      if (!is_active(row) || !same_secret(octets_at(row, community_col::kName), given)) continue;
      community = octets_at(row, community_col::kSecurityName);
      contextEngineID = octets_at(row, community_col::kContextEngineID);
      contextName = octets_at(row, community_col::kContextName);
      transportTag = octets_at(row, community_col::kTransportTag);
      found = true;
      break;
    }
  }
  if (!found) return 0;
  LOG_MESSAGE(INFO_LOG | 2, "snmpCommunityEntry: found v3 info for (community)(security_name)(tag)",
              credential_tag(given), transportTag.get_printable());
  return 1;
}

int snmpCommunityEntry::get_community(OctetStr& securityName, const OctetStr& contextEngineID,
                                      const OctetStr& contextName) {
  OctetStr found_name;
  bool found = false;
  {
    ScopedLock lock(*this);
    for (OidListCursor<MibTableRow> cur(rows()); const MibTableRow* row = cur.get(); cur.next()) {
      if (!is_active(row) || octets_at(row, community_col::kSecurityName) != securityName ||
          octets_at(row, community_col::kContextEngineID) != contextEngineID ||
          octets_at(row, community_col::kContextName) != contextName) {
        continue;
      }
      found_name = octets_at(row, community_col::kName);
      found = true;
      break;
    }
  }
  if (!found) return 0;
  // A security name of a community row is often the community itself.
  LOG_MESSAGE(INFO_LOG | 2, "snmpCommunityEntry: found community for (sname)(context)",
              loggable_security_name(SNMP_SECURITY_MODEL_V2, securityName), contextName.get_printable());
  securityName = found_name;
  return 1;
}

// ---- snmp_community_mib -----------------------------------------------------------------

snmp_community_mib::snmp_community_mib() : MibGroup(Oidx(oidSnmpCommunityMIB), OctetStr("snmpCommunityMIB")) {
  add(new snmpCommunityEntry());
  add(new snmpTargetAddrExtEntry());
}

void snmp_community_mib::add_default_communities() {
  if (!v3MP::I) {
    LOG_MESSAGE(ERROR_LOG | 0, "v3MP must be initialized before snmpCommunityTable");
    return;
  }
  snmpCommunityEntry* communities = snmpCommunityEntry::instance;
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  snmpTargetAddrExtEntry* extensions = snmpTargetAddrExtEntry::instance;
  if (!communities || !targets || !extensions) return;

  const OctetStr community = get_default_community();
  // The community names its row: it must be a valid index and security name.
  if (community.len() == 0 || community.len() > 32) {
    LOG_MESSAGE(ERROR_LOG | 1, "snmp_community_mib: default community unusable as a row name (length)",
                community.len());
    return;
  }
  {
    ThreadSynchronize lock(*communities);
    MibTableRow* row = row_for(*communities, name_index(community));
    communities->set_row(row, community, community, v3MP::I->get_local_engine_id(), OctetStr(), OctetStr(kDefaultTag),
                         storageType_nonVolatile, rowActive);
  }
  // Target table first, then its extension table (which the listener fills).
  ThreadSynchronize target_lock(*targets);
  MibTableRow* target = row_for(*targets, name_index(OctetStr(kLocalAccess)));
  targets->set_row(target, Oidx(oidSnmpUDPDomain), OctetStr::from_hex_string(kLocalAccessAddress),
                   kLocalAccessTimeout, kLocalAccessRetries, OctetStr(kDefaultTag), OctetStr(kLocalAccess),
                   storageType_nonVolatile, rowActive);
  ThreadSynchronize ext_lock(*extensions);
  MibTableRow* ext = row_for(*extensions, Oidx::from_string(OctetStr(kLocalAccess), 1));
  extensions->set_row(ext, OctetStr::from_hex_string("FF FF FF FF FF FF"), kLocalAccessMMS);
}

}  // namespace tessal
