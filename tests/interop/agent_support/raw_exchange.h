// Sends one encoded SNMP message to the agent from a fresh loopback socket
// and loads the first datagram that comes back, for tests that must craft
// what a manager would send (stale clocks, discovery probes).
#pragma once

#include <chrono>

#include "tessal/snmp/message.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal::interop {

// SNMP_CLASS_SUCCESS with `reply` loaded and `from` its sender, or the code
// of the step that failed (open, send, no answer within 5 s, receive, load).
inline int exchange_raw(const SnmpMessage& request, const UdpAddress& to, SnmpMessage& reply, UdpAddress& from) {
  UdpTransport socket;
  if (const int s = socket.open(UdpAddress("127.0.0.1:0")); s != SNMP_CLASS_SUCCESS) return s;
  if (const int s = socket.send_to(request.data(), request.len(), to); s != SNMP_CLASS_SUCCESS) return s;
  if (const int s = socket.wait_readable(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      s != SNMP_CLASS_SUCCESS)
    return s;
  unsigned char buf[UdpTransport::kReceiveBufferSize];
  int len = 0;
  if (const int s = socket.receive(buf, &len, from); s != SNMP_CLASS_SUCCESS) return s;
  return reply.load(buf, len);
}

}  // namespace tessal::interop
