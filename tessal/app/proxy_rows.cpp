/*
 * Turns each proxy option into linked table rows and then registers a forwarder for its engine.
 * The rows refer to each other by name: a proxy row names the "-in" parameters and the target, and
 * the target names the "-out" parameters, so a changed suffix must change in both places. Whether
 * the credential matches a configured user decides between SNMPv3 and SNMPv2c throughout. The
 * tables are reached through their shared instance pointers, which must be set before add_proxies
 * runs.
 */
#include "tessal/app/proxy_rows.h"

#include <memory>
#include <string>

#include "tessal/agent/mib.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/proxy_forwarding.h"
#include "tessal/modules/proxy_mib.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal::app {

namespace {

constexpr int kProxyTimeout = 100;  // hundredths of a second
constexpr int kProxyRetries = 1;

OctetStr octets(const std::string &s) { return OctetStr(std::string_view(s)); }

// Null means that no user has this name; add_rows then treats the credential as a community. The
// pointer refers into options.users.
const UserSpec *user_named(const AgentOptions &options, const std::string &name) {
  for (const UserSpec &u : options.users) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

// Replaces the parameters row `name`.
void params_row(const std::string &name, int mpModel, int securityModel, const std::string &securityName,
                int securityLevel) {
  snmpTargetParamsEntry *params = snmpTargetParamsEntry::instance;
  params->remove_row(admin_rows::name_index(octets(name)));
  params->add_entry(octets(name), mpModel, securityModel, octets(securityName), securityLevel);
}

// Replaces the proxy row `name`.
void proxy_row(const std::string &name, int type, const ProxySpec &proxy) {
  snmpProxyEntry *table = snmpProxyEntry::instance;
  table->remove_row(admin_rows::name_index(octets(name)));
  table->add_entry(octets(name), type, proxy.engine_id, OctetStr(), octets(proxy.name + "-in"), octets(proxy.name),
                   OctetStr());
}

// Maps the community to the proxied engine, so that its requests are proxied.
void community_row(const ProxySpec &proxy) {
  snmpCommunityEntry *table = snmpCommunityEntry::instance;
  const Oidx index = admin_rows::name_index(octets(proxy.name));
  // Removed by name as well, because the stored row may hold a different community, which the loop
  // below would not match.
  table->remove_row(index);
  // A community means one engine: other rows for it (the trap community's,
  // say) would be found first whenever their names sort first.
  const std::unique_ptr<List<MibTableRow>> rows(table->get_rows_cloned(0));
  // The loop walks cloned rows, so removing rows from the table does not disturb the list being
  // read; the unique_ptr frees the list.
  for (ListCursor<MibTableRow> cur(rows.get()); const MibTableRow *row = cur.get(); cur.next()) {
    if (admin_rows::octets_at(row, community_col::kName) == octets(proxy.credential))
      table->remove_row(row->get_index());
  }
  MibTableRow *row = table->add_row(index);
  table->set_row(row, octets(proxy.credential), octets(proxy.credential), proxy.engine_id, OctetStr(), OctetStr(),
                 storageType_nonVolatile, rowActive);
}

void add_rows(const ProxySpec &proxy, const AgentOptions &options) {
  const UserSpec *user = user_named(options, proxy.credential);
  const int mpModel = user ? kMPModelV3 : kMPModelV2c;
  const int securityModel = user ? SNMP_SECURITY_MODEL_USM : SNMP_SECURITY_MODEL_V2;
  const int level = user ? user->security_level() : SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  params_row(proxy.name + "-out", mpModel, securityModel, proxy.credential, level);
  params_row(proxy.name + "-in", mpModel, securityModel, proxy.credential, level);

  const UdpAddress address(IpAddress(proxy.address.c_str()), proxy.port);
  const bool v6 = address.get_ip_version() == IpAddress::version_ipv6;
  snmpTargetAddrEntry::instance->remove_row(admin_rows::name_index(octets(proxy.name)));
  MibTableRow *target = snmpTargetAddrEntry::instance->add_entry(
      octets(proxy.name), Oidx(v6 ? oidTransportDomainUdpIpv6 : oidSnmpUDPDomain), address.get_transport_octets(),
      OctetStr(), octets(proxy.name + "-out"));
  // A manager waits for the proxied agent's answer: give up within 2 s so
  // its own retry is not answered late.
  admin_rows::set_integer_at(target, target_addr_col::kTimeout, kProxyTimeout);
  // Two tries of 100 hundredths of a second each make up the 2 s.
  admin_rows::set_integer_at(target, target_addr_col::kRetryCount, kProxyRetries);
  proxy_row(proxy.name + "-read", kProxyTypeRead, proxy);
  const std::string write_row = proxy.name + "-write";
  // Without write access the row is removed, not just left out, so that one stored by an earlier
  // run stops applying.
  if (proxy.writable)
    proxy_row(write_row, kProxyTypeWrite, proxy);
  else
    snmpProxyEntry::instance->remove_row(admin_rows::name_index(octets(write_row)));
  // Only a community needs mapping to the engine; with a user no community row is written.
  if (!user) community_row(proxy);
}

}  // namespace

void add_proxies(Mib &mib, const AgentOptions &options) {
  // With any of the four tables absent nothing is added, neither rows nor forwarders.
  if (!snmpProxyEntry::instance || !snmpTargetAddrEntry::instance || !snmpTargetParamsEntry::instance ||
      !snmpCommunityEntry::instance)
    return;
  for (const ProxySpec &proxy : options.proxies) {
    add_rows(proxy, options);
    // One forwarder per engine serves every row naming it.
    auto *forwarder = new TableProxyForwarder(proxy.engine_id, ProxyForwarder::ALL);
    // A refused forwarder is still owned here and must be deleted; the rows written for the proxy
    // stay in place.
    if (!mib.register_proxy(forwarder)) delete forwarder;
  }
}

}  // namespace tessal::app
