#include "tessal/app/community_rows.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tessal/agent/request_list.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/v3mp.h"

namespace tessal::app {

namespace {

OctetStr octets(const std::string& s) { return OctetStr(std::string_view(s)); }

// The transport address of `network` (port 0) and the mask of `prefix`
// bits over it (port bits 0: any source port).
bool network_octets(const CommunitySpec& spec, OctetStr& address, OctetStr& mask, bool& v6) {
  unsigned char bytes[16];
  v6 = spec.network.find(':') != std::string::npos;
  if (::inet_pton(v6 ? AF_INET6 : AF_INET, spec.network.c_str(), bytes) != 1) return false;
  const std::size_t n = v6 ? 16 : 4;
  std::string a(reinterpret_cast<const char*>(bytes), n);
  std::string m(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const int bits = spec.prefix - static_cast<int>(i * 8);
    m[i] = static_cast<char>(bits >= 8 ? 0xFF : bits <= 0 ? 0 : (0xFF << (8 - bits)) & 0xFF);
    a[i] = static_cast<char>(a[i] & m[i]);
  }
  a.append(2, '\0');
  m.append(2, '\0');
  address = octets(a);
  mask = octets(m);
  return true;
}

// The target row "community-src-N" that the tag of the same name selects.
bool add_source_row(const std::string& name, const CommunitySpec& spec) {
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  snmpTargetAddrExtEntry* extensions = snmpTargetAddrExtEntry::instance;
  OctetStr address;
  OctetStr mask;
  bool v6 = false;
  if (!targets || !extensions || !network_octets(spec, address, mask, v6)) return false;
  const OctetStr row_name = octets(name);
  const Oidx index = admin_rows::name_index(row_name);
  targets->remove_row(index);
  MibTableRow* row = targets->add_entry(row_name, Oidx(v6 ? oidTransportDomainUdpIpv6 : oidSnmpUDPDomain), address,
                                        row_name, OctetStr());
  if (!row) return false;
  MibTableRow* ext = extensions->find_index(index);
  if (!ext) return false;
  extensions->set_row(ext, mask, 484);
  return true;
}

void add_row(const std::string& community, const std::string& context, const std::string& tag) {
  snmpCommunityEntry* table = snmpCommunityEntry::instance;
  const OctetStr name = octets(community);
  const Oidx index = admin_rows::name_index(name);
  table->remove_row(index);
  MibTableRow* row = table->add_row(index);
  table->set_row(row, name, name, v3MP::I->get_local_engine_id(), octets(context), octets(tag), storageType_nonVolatile,
                 rowActive);
}

// Whether an active row (this run's or a stored one) names a transport tag:
// its restriction holds only with validation on.
bool any_row_restricted(snmpCommunityEntry& table) {
  const std::unique_ptr<List<MibTableRow>> rows(table.get_rows_cloned(rowActive));
  for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next()) {
    if (admin_rows::octets_at(cur.get(), community_col::kTransportTag).len() > 0) return true;
  }
  return false;
}

// The default engine id follows host and port, so stored rows may name the
// engine of an earlier run. This agent forwards nothing: a row can only
// mean its own engine.
void adopt_stored_rows(snmpCommunityEntry& table) {
  const OctetStr local = v3MP::I->get_local_engine_id();
  for (OidListCursor<MibTableRow> cur(table.rows()); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    if (admin_rows::octets_at(row, community_col::kContextEngineID) != local)
      admin_rows::set_at(row, community_col::kContextEngineID, local);
  }
}

}  // namespace

void add_community_rows(RequestList& requests, const AgentOptions& options) {
  if (!snmpCommunityEntry::instance || !v3MP::I) return;
  adopt_stored_rows(*snmpCommunityEntry::instance);
  bool trap_community_served = false;
  int n = 0;
  for (const CommunitySpec& c : options.communities) {
    ++n;
    std::string tag;
    if (!c.network.empty()) {
      tag = "community-src-" + std::to_string(n);
      // Without its target row the tag selects nothing: the community is
      // then refused from everywhere rather than accepted from anywhere.
      if (!add_source_row(tag, c)) std::fprintf(stderr, "tessal-agent: warning: cannot restrict community %d\n", n);
    }
    add_row(c.name, c.context, tag);
    trap_community_served = trap_community_served || c.name == options.trap_community;
  }
  if (!trap_community_served) add_row(options.trap_community, "", "");
  if (any_row_restricted(*snmpCommunityEntry::instance)) requests.set_address_validation(1);
}

}  // namespace tessal::app
