#include "sim_device.h"

#include <filesystem>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/v3_engine.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

std::string created_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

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

// snmpEngineID of the device: fixed, and read-only in every mode.
MibGroup* engine_group(const OctetStr& engine_id) {
  auto* group = new MibGroup(Oidx(oidSnmpEngine));
  group->add(new MibLeaf(Oidx(oidSnmpEngineID), READONLY, new OctetStr(engine_id)));
  return group;
}

}  // namespace

SimDevice::SimDevice(int number, unsigned short port, const std::string& data_dir)
    : number_(number),
      session(status, UdpAddress(("127.0.0.1/" + std::to_string(port)).c_str())),
      mib(OctetStr(created_dir(data_dir).c_str())),
      vacm(mib) {
  if (!ok()) return;
  engine_id_ = engine_id_for(this->port());
  // Before anything is registered: this device's objects switch modes on
  // their own, whatever the other devices do.
  mib.use_own_config_mode();
  requests.set_snmp(&session);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);
  register_objects();
}

OctetStr SimDevice::engine_id_for(unsigned short port) {
  return v3MP::make_engine_id(OctetStr(("tessal-sim-" + std::to_string(port)).c_str()));
}

void SimDevice::register_objects() {
  mib.add(new simSysGroup());
  auto* device = new MibGroup(Oidx("1.3.6.1.2.1.2"), "simInterfaces");
  device->add(interfaces_table());
  mib.add(device);
  mib.add(new tessal_simulation_mib(&mib));
  mib.add(engine_group(engine_id_));

  vacm.addNewView("full", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "managers", storageType_volatile);
  vacm.addNewAccessEntry("managers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "full", "full", "full", storageType_volatile);
}

void SimDevice::start(v3MP& engine) {
  requests.set_v3mp(&engine);
  if (auto* mode = dynamic_cast<tessalSimMode*>(mib.get(Oidx(oidTessalSimMode)))) mode->set_state(2);
  mib.init();
  // Every request is answered on the thread that received it (see
  // DevicePoller): a pool of workers per device would not let a thousand
  // devices fit in one process.
  mib.delete_thread_pool();
}

void SimDevice::serve_one() {
  if (Request* req = requests.receive(0)) mib.do_process_request(req);
}

bool SimDevice::save() { return mib.save_all() != 0; }

}  // namespace tessal
