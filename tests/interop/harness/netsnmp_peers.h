// Net-SNMP's snmpd and snmptrapd as test peers: generated configuration in a
// temporary directory, loopback addresses, ephemeral ports, stopped by pid.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "harness/peer_process.h"
#include "tessal/snmp/address.h"

namespace tessal::interop {

// One USM user as both sides name it: Tessal's protocol numbers and
// Net-SNMP's keywords ("" for none).
struct UsmUserSpec {
  std::string name;
  int auth = 1;  // Tessal auth protocol number (1 none)
  int priv = 1;  // Tessal priv protocol number (1 none)
  std::string auth_keyword;
  std::string priv_keyword;
  std::string auth_pass;
  std::string priv_pass;

  int security_level() const { return auth == 1 ? 1 : (priv == 1 ? 2 : 3); }
};

// The authentication and privacy protocols Net-SNMP 5.9 speaks, with the
// Tessal number of each; AES-192/256 are paired with the key extension that
// Net-SNMP uses.
struct ProtocolName {
  int number;
  const char* keyword;
};
const std::vector<ProtocolName>& netsnmp_auth_protocols();
const std::vector<ProtocolName>& netsnmp_priv_protocols();

// Every auth/priv pair (including noAuthNoPriv and authNoPriv) both sides
// support, one user each, named "<auth>_<priv>" in lower case.
std::vector<UsmUserSpec> netsnmp_user_matrix();

// What it takes to fail a test with a clear message when a peer is missing.
std::string missing_program_message(const std::string& program, const std::string& package);

class SnmpdPeer {
 public:
  // Starts snmpd on 127.0.0.1 and ::1 with the communities "public"
  // (read-only) and "private" (read-write) and the given users (read-write at
  // their own security level). "" on success, else what went wrong.
  std::string start(const std::vector<UsmUserSpec>& users);
  // Starts snmpd as above (no users) and as AgentX master on the Unix
  // socket `socket_path`, sending SNMPv2c notifications (its own and its
  // subagents') to `trap_sink` ("127.0.0.1:PORT") when given. A second
  // call after stop() restarts it (on new UDP ports).
  std::string start_agentx_master(const std::string& socket_path, const std::string& trap_sink = "");
  void stop() { process_.stop(); }

  UdpAddress address_v4() const { return UdpAddress(IpAddress("127.0.0.1"), port_v4_); }
  UdpAddress address_v6() const { return UdpAddress(IpAddress("::1"), port_v6_); }
  std::string log() const { return read_file(dir_.file("snmpd.log")); }
  bool running() { return process_.running(); }

 private:
  // Writes `config` and starts snmpd with it on two fresh loopback ports.
  std::string start_with(const std::string& config);

  TempDir dir_;
  PeerProcess process_;
  uint16_t port_v4_ = 0;
  uint16_t port_v6_ = 0;
};

// One notification as snmptrapd logged it.
struct ReceivedTrap {
  int version = -1;          // as snmptrapd prints it: 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
  std::string security;      // community or user name
  std::string enterprise;    // SNMPv1 only: ".1.3.6..."
  int generic = -1;          // SNMPv1 only
  int specific = -1;         // SNMPv1 only
  std::string agent_address; // SNMPv1 only
  // OID (".1.3.6...") and the value as printed ("INTEGER: 42").
  std::vector<std::pair<std::string, std::string>> bindings;

  // The printed value of the first binding with this OID, or "".
  std::string value_of(const std::string& oid) const;
};

class SnmptrapdPeer {
 public:
  // Starts snmptrapd on 127.0.0.1 and ::1, accepting the community "public"
  // and the given users, both for informs (snmptrapd's own engine) and for
  // traps from the engine `sender_engine_hex` (when not empty).
  std::string start(const std::vector<UsmUserSpec>& users, const std::string& sender_engine_hex);
  void stop() { process_.stop(); }

  UdpAddress address_v4() const { return UdpAddress(IpAddress("127.0.0.1"), port_v4_); }
  UdpAddress address_v6() const { return UdpAddress(IpAddress("::1"), port_v6_); }
  std::string log() const { return read_file(dir_.file("snmptrapd.log")); }

  // Everything received so far.
  std::vector<ReceivedTrap> received() const;
  // Waits until at least `count` notifications arrived (bounded).
  std::vector<ReceivedTrap> wait_for(std::size_t count, std::chrono::milliseconds timeout) const;
  // Runs `send` and returns the one notification logged for it; a test
  // failure (and an empty record) when none arrived within `timeout`.
  template <typename Send>
  ReceivedTrap deliver(Send&& send, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    const std::size_t before = received().size();
    send();
    const std::vector<ReceivedTrap> traps = wait_for(before + 1, timeout);
    EXPECT_EQ(traps.size(), before + 1) << log();
    return traps.size() > before ? traps[before] : ReceivedTrap{};
  }

 private:
  TempDir dir_;
  PeerProcess process_;
  uint16_t port_v4_ = 0;
  uint16_t port_v6_ = 0;
};

}  // namespace tessal::interop
