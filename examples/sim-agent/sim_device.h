// One simulated device of tessal-sim-agent: its own UDP port on 127.0.0.1,
// dispatcher (SimMib with a configuration mode of its own), access control,
// data directory and engine id. Several devices share the process's SNMPv3
// message processing and the threads that serve them (DevicePoller).
#pragma once

#include <string>

#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/vendor/sim_mib.h"

namespace tessal {

class v3MP;

class SimDevice {
 public:
  // Opens `port` (0: one the system chooses) and registers the simulated
  // system group, interfaces table and simulation MIB, stored under
  // `data_dir` (created when missing, ending in '/').
  SimDevice(int number, unsigned short port, const std::string& data_dir);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Whether the port could be opened.
  bool ok() const { return status == SNMP_CLASS_SUCCESS; }
  // Takes SNMPv3 message processing from `engine` (which outlives the
  // device) and loads the stored data. A new device starts in
  // configuration mode; a stored one in the mode it was saved in.
  void start(v3MP& engine);
  // Receives one waiting datagram and answers it on the calling thread.
  void serve_one();
  // Saves the device's data: whether that succeeded.
  bool save();

  int number() const { return number_; }
  int socket() const { return session.get_session_fds(); }
  unsigned short port() const { return session.get_listen_address().get_port(); }
  // What snmpEngineID shows: derived from the port, distinct per device.
  const OctetStr& engine_id() const { return engine_id_; }
  bool in_configuration_mode() const { return mib.get_config_mode() != 0; }

  // The engine id of the device on `port`.
  static OctetStr engine_id_for(unsigned short port);

 private:
  void register_objects();

  int number_;
  int status = SNMP_CLASS_SUCCESS;
  Snmpx session;
  OctetStr engine_id_;
  SimMib mib;
  RequestList requests;
  Vacm vacm;
};

}  // namespace tessal
