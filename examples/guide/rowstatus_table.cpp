// A table whose rows managers create and destroy with RowStatus, kept on
// disk: every acknowledged SET is saved before its answer leaves, so even a
// killed agent restarts with it. Usage: rowstatus_table [PORT [DATA_DIR]].
#include <tessal/tessal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

constexpr int kNameColumn = 0;  // the template's first column

// guideJobEntry: jobs indexed by one number, with a name (2), a priority (3)
// and a RowStatus (4). A job goes in service only once it has a name.
class JobTable : public MibTable {
 public:
  JobTable() : MibTable("1.3.6.1.4.1.32473.20.3.1", 1) {
    add_col(new SnmpDisplayString("2", READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 32));
    add_col(new MibLeaf("3", READCREATE, new SnmpInt32(5), VMODE_DEFAULT));
    add_col(new snmpRowStatus("4", READCREATE));
  }

  // Asked when a manager sets the row active (or createAndGo): `values`
  // holds the row's columns as they would be after the SET.
  int ready_for_service(Vbx* values, int n) override {
    OctetStr name;
    return n > kNameColumn && values[kNameColumn].get_value(name) == SNMP_CLASS_SUCCESS && name.len() > 0;
  }
};
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 16161;
  // The persistence path is a prefix: the directory with a closing slash.
  const std::string dir = std::string(argc > 2 ? argv[2] : "rowstatus-data") + "/";
  std::filesystem::create_directories(dir);
  DefaultLog::log()->set_filter(ERROR_LOG, 15);  // a failed save or a damaged file
  DefaultLog::log()->set_filter(WARNING_LOG, 15);

  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(port)));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id("rowstatus-table"), 1, status);

  Mib mib(OctetStr(dir.c_str()));
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  // The group is the unit of persistence: its entries are saved in DIR/jobs.
  auto* group = new MibGroup("1.3.6.1.4.1.32473.20.3", "jobs");
  group->add(new JobTable());
  mib.add(group);

  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "private", "writers", storageType_volatile);
  vacm.addNewAccessEntry("writers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "all", "all", "", storageType_volatile);

  mib.init();  // loads what the last run saved
  mib.set_save_mode(SaveMode::write_through);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("rowstatus_table listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1))
      mib.process_request(req);
    else
      mib.cleanup();  // removes rows left notReady for too long
  }
  return mib.final_save() ? 0 : 1;
}
