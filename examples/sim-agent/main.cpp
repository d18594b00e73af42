// tessal-sim-agent: simulates a device. Started in configuration mode, it
// lets a manager load the device's data over SNMP (sysDescr, interface
// rows, ...) with any SET; once the manager writes tessalSimMode = 1 it
// serves that data as the device would, read-only where the device is.
//
//   tessal-sim-agent [PORT [DATA-DIR]]     (defaults 16171, sim-data/; port 0
//   lets the system choose, the ready line names it)
//
// Community "public" on 127.0.0.1. The data, mode included, is saved to
// DATA-DIR at stop and loaded at the next start.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/vendor/sim_mib.h"

using namespace tessal;

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// The simulated interfaces table (ifEntry): ifDescr, ifType and
// ifOperStatus as the device shows them (read-only), and a row status in
// column 100 through which a manager creates the rows in configuration mode.
SimMibTable* interfaces_table() {
  static constexpr index_info kIfIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  auto* table = new SimMibTable(Oidx("1.3.6.1.2.1.2.2.1"), kIfIndex, 1);
  table->add_col(new SimMibLeaf(Oidx("2"), READONLY, new OctetStr(""), VMODE_DEFAULT));
  table->add_col(new SimMibLeaf(Oidx("3"), READONLY, new SnmpInt32(1), VMODE_DEFAULT));
  table->add_col(new SimMibLeaf(Oidx("8"), READONLY, new SnmpInt32(1), VMODE_DEFAULT));
  table->add_col(new SimRowStatus(Oidx("100"), READCREATE));
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "16171";
  std::string data = argc > 2 ? argv[2] : "sim-data/";
  if (data.back() != '/') data += '/';
  std::error_code ec;
  std::filesystem::create_directories(data, ec);

  int status = 0;
  Snmpx session(status, UdpAddress(("127.0.0.1/" + port).c_str()));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id(("tessal-sim-" + port).c_str()), 1, status);

  SimMib mib{OctetStr(data.c_str())};
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new simSysGroup());
  auto* device = new MibGroup(Oidx("1.3.6.1.2.1.2"), "simInterfaces");
  device->add(interfaces_table());
  mib.add(device);
  mib.add(new tessal_simulation_mib(&mib));

  vacm.addNewView("full", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "managers", storageType_volatile);
  vacm.addNewAccessEntry("managers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "full", "full", "full", storageType_volatile);

  // A new device starts in configuration mode; stored data brings back the
  // mode it was saved in.
  tessalSimMode::instance->set_state(2);
  mib.init();
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("tessal-sim-agent listening on 127.0.0.1:%u (%s mode)\n",
              static_cast<unsigned>(session.get_listen_address().get_port()),
              SimMibLeaf::get_config_mode() ? "configuration" : "normal");
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.delete_thread_pool();
  return mib.save_all() ? 0 : 1;
}
