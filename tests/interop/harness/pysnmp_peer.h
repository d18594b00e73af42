// pysnmp (Debian python3-pysnmp4) as a test peer: tests/interop/pysnmp_peer.py
// run as an agent or a notification receiver on 127.0.0.1, stopped by pid.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "harness/netsnmp_peers.h"
#include "harness/peer_process.h"
#include "tessal/snmp/address.h"

namespace tessal::interop {

// A user as pysnmp_peer.py takes it: Tessal protocol numbers and the
// script's protocol keywords.
struct PysnmpUser {
  UsmUserSpec spec;
  std::string auth_keyword;  // none, md5, sha, sha224 ... sha512
  std::string priv_keyword;  // none, des, 3des, aes, aes192, aes256, aes192b, aes256b
};

// One notification the receiver printed.
struct PysnmpNotification {
  std::string security_name;
  // OID (dotted, no leading dot) and pysnmp's printed value.
  std::vector<std::pair<std::string, std::string>> bindings;
  std::string value_of(const std::string& oid) const;
};

class PysnmpPeer {
 public:
  // mode "agent" or "receiver". `sender_engine_hex`: for a receiver, the
  // engine id of the trap sender its users also belong to. "" on success.
  std::string start(const std::string& mode, const std::vector<PysnmpUser>& users,
                    const std::string& sender_engine_hex = "");
  void stop() { process_.stop(); }

  UdpAddress address() const { return UdpAddress(IpAddress("127.0.0.1"), port_); }
  std::string log() const { return read_file(dir_.file("pysnmp.log")); }
  std::vector<PysnmpNotification> received() const;
  std::vector<PysnmpNotification> wait_for(std::size_t count,
                                           std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  PeerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace tessal::interop
