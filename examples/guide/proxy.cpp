// A proxy: SNMPv2c requests with the community "public" are forwarded to
// the agent at 127.0.0.1:UPSTREAM_PORT (with the same community) and its
// answers returned; the community "local" reads this agent's own system
// group. Usage: proxy PORT UPSTREAM_PORT (PORT 0: any free port).
#include <tessal/tessal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// Maps `community` to the engine that answers it: this agent's own engine
// id, or the key of a proxied agent.
void community_row(const OctetStr& community, const OctetStr& engine_id) {
  snmpCommunityEntry* table = snmpCommunityEntry::instance;
  MibTableRow* row = table->add_row(admin_rows::name_index(community));
  table->set_row(row, community, community, engine_id, "", "", storageType_volatile, rowActive);
}

// The rows that send requests for `engine_id` to `upstream` over SNMPv2c.
void proxy_rows(const OctetStr& engine_id, const UdpAddress& upstream, const OctetStr& community) {
  // How requests come in and go out: SNMPv2c with the community's security name.
  for (const char* params : {"upstream-in", "upstream-out"})
    snmpTargetParamsEntry::instance->add_entry(params, kMPModelV2c, SNMP_SECURITY_MODEL_V2, community,
                                               SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  // Where they go: 1 s per attempt (in hundredths), one retry.
  MibTableRow* target = snmpTargetAddrEntry::instance->add_entry(
      "upstream", Oidx(oidSnmpUDPDomain), upstream.get_transport_octets(), "", "upstream-out");
  admin_rows::set_integer_at(target, target_addr_col::kTimeout, 100);
  admin_rows::set_integer_at(target, target_addr_col::kRetryCount, 1);
  // Which requests: reads (GET, GETNEXT, GETBULK) for that engine.
  snmpProxyEntry::instance->add_entry("upstream-read", kProxyTypeRead, engine_id, "", "upstream-in", "upstream", "");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: proxy PORT UPSTREAM_PORT\n");
    return 2;
  }
  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[1]))));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id("proxy"), 1, status);

  Mib mib;
  mib.set_persistent_objects_path(nullptr);
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new sysGroup("Proxy agent", Oidx("1.3.6.1.4.1.32473.20"), 72));
  mib.add(new snmp_target_mib());
  mib.add(new snmp_community_mib());  // after the target MIB, which it extends
  mib.add(new snmp_proxy_mib());
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "local", "readers", storageType_volatile);
  vacm.addNewAccessEntry("readers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "all", "", "", storageType_volatile);
  mib.init();

  // The proxied agent is known by a context engine id of our choosing: for
  // SNMPv3 managers it is the other agent's snmpEngineID, for SNMPv2c only a key.
  const OctetStr upstream_engine = v3MP::make_engine_id("upstream");
  const UdpAddress upstream(IpAddress("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[2])));
  community_row("local", engine.get_local_engine_id());
  community_row("public", upstream_engine);
  proxy_rows(upstream_engine, upstream, "public");
  mib.register_proxy(new TableProxyForwarder(upstream_engine, ProxyForwarder::ALL));

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("proxy listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.final_save();
}
