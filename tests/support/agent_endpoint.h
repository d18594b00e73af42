// Test helper: the agent's own session, request list and Mib, wired as an application does,
// and nothing more: what decides where the library's outgoing sessions bind (Mib::instance).
#pragma once

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"

namespace tessal::testing {

struct AgentEndpoint {
  // The session listens on `address` ("127.0.0.1/0", "[::1]/0"); `status`
  // tells whether it opened.
  explicit AgentEndpoint(const char* address = "127.0.0.1/0")
      : session(status, UdpAddress(address)), mib(OctetStr("")) {
    mib.set_persistent_objects_path(nullptr);
    list.set_snmp(&session);
    mib.set_request_list(&list);
  }

  int status = SNMP_CLASS_ERROR;
  Snmpx session;
  RequestList list;
  Mib mib;
};

}  // namespace tessal::testing
