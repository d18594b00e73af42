// The first agent built from the classes underneath Agent: the same system
// group and scalar for the community "public" on 127.0.0.1, with the wiring
// that the later samples share. Usage: first_agent_classes [PORT] (0: any
// free port).
#include <tessal/tessal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 16161;
  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(port)));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id("first-agent-classes"), 1, status);

  Mib mib;
  mib.set_persistent_objects_path(nullptr);  // nothing to keep on disk
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new sysGroup("My first agent", Oidx("1.3.6.1.4.1.32473.20"), 72));
  mib.add(new MibLeaf("1.3.6.1.4.1.32473.20.1.0", READONLY, new OctetStr("hello, manager")));

  // "public" may read everything under 1.3.6.1 with SNMPv1 and SNMPv2c.
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  for (const int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
    vacm.addNewGroup(model, "public", "readers", storageType_volatile);
    vacm.addNewAccessEntry("readers", "", model, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, vacmContextMatch_exact, "all",
                           "", "", storageType_volatile);
  }

  mib.init();
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("first_agent_classes listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.final_save();
}
