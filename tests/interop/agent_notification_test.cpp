// tessal-agent's --trap-dest against Net-SNMP's snmptrapd: the coldStart the
// agent sends once it is ready reaches every destination in the form asked
// for (SNMPv1 trap, SNMPv2c trap and inform, SNMPv3 traps and informs, IPv4
// and IPv6), and bad --trap-dest values are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "harness/netsnmp_peers.h"

namespace tessal::interop {
namespace {

// Given both to snmptrapd and to the agent's --engine-id. The sender of an SNMPv3 trap is the
// authoritative engine, so the receiver needs user keys localized to exactly this id; with two
// different ids the v3 traps could not be verified.
constexpr const char* kEngineHex = "80007e3904aabbccddeeff0011";
constexpr const char* kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
constexpr const char* kColdStart = ".1.3.6.1.6.3.1.1.5.1";

// Picks users by the names that the v3 destinations and the expected senders below spell out. The
// same list configures the receiver and the agent, so a new v3 destination needs its user added
// here first.
std::vector<UsmUserSpec> users() {
  std::vector<UsmUserSpec> chosen;
  for (const UsmUserSpec& u : netsnmp_user_matrix()) {
    if (u.name == "sha_none" || u.name == "sha_aes" || u.name == "sha256_aes") chosen.push_back(u);
  }
  return chosen;
}

std::string dest(const UdpAddress& to, const std::string& version) {
  const std::string ip = IpAddress(to).get_printable();
  const std::string host = to.get_ip_version() == IpAddress::version_ipv6 ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(to.get_port()) + ":" + version;
}

TEST(AgentNotification, ColdStartReachesEveryTrapDestination) {
  SnmptrapdPeer trapd;
  ASSERT_EQ(trapd.start(users(), kEngineHex), "");
  TempDir dir;
  AgentProcess agent;
  std::vector<std::string> args = agent_user_options(users());
  args.insert(args.end(), {"--engine-id", kEngineHex, "--log-level", "1"});
  const UdpAddress v4 = trapd.address_v4();
  const UdpAddress v6 = trapd.address_v6();
  // Seven destinations, three of them informs. The counts 7, 14 and 3 and the sender list below
  // follow from this list and must change with it.
  for (const std::string& d : {dest(v4, "v1"), dest(v6, "v2c"), dest(v4, "v2c-inform"), dest(v4, "v3:sha_none"),
                               dest(v4, "v3-inform:sha_none"), dest(v6, "v3:sha_aes"),
                               dest(v4, "v3-inform:sha256_aes")}) {
    args.insert(args.end(), {"--trap-dest", d});
  }
  ASSERT_EQ(agent.start(dir.file("cfg"), args), "");
  const std::vector<ReceivedTrap> traps = trapd.wait_for(7, std::chrono::milliseconds(20000));
  ASSERT_EQ(traps.size(), 7U) << trapd.log() << agent.log();

  int v1 = 0;
  std::vector<std::string> v2_senders;
  for (const ReceivedTrap& t : traps) {
    // Version 0 on the wire is SNMPv1. Such a trap has generic and specific numbers instead of an
    // snmpTrapOID binding, so it is checked here and skips the checks below.
    if (t.version == 0) {
      ++v1;
      EXPECT_EQ(t.security, "public");
      EXPECT_EQ(t.generic, 0);  // coldStart
      EXPECT_EQ(t.specific, 0);
      EXPECT_EQ(t.enterprise, ".1.3.6.1.6.3.1.1.5");
      EXPECT_EQ(t.agent_address, "127.0.0.1");
      continue;
    }
    EXPECT_EQ(t.value_of(kSnmpTrapOid), std::string("OID: ") + kColdStart) << t.security;
    v2_senders.push_back(std::to_string(t.version) + ":" + t.security);
  }
  EXPECT_EQ(v1, 1);
  // Arrival order is not fixed, so the senders are sorted before comparing. Duplicates stay: the
  // v2c trap and the v2c inform both give "1:public", as wire version 1 is SNMPv2c.
  std::sort(v2_senders.begin(), v2_senders.end());
  EXPECT_EQ(v2_senders, (std::vector<std::string>{"1:public", "1:public", "3:sha256_aes", "3:sha_aes", "3:sha_none",
                                                  "3:sha_none"}));
  // Every inform was acknowledged: each one's logged status is 0. The agent
  // logs an inform once its acknowledgement is back, which may be after the
  // receiver has it: wait (boundedly) for all three lines.
  std::vector<std::string> informs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Each pass reads the whole log again, so lines from the pass before must go or they would
    // count twice.
    informs.clear();
    std::istringstream lines(agent.log());
    std::string line;
    while (std::getline(lines, line))
      if (line.find("NotificationGenerator: sent inform") != std::string::npos) informs.push_back(line);
    if (informs.size() >= 3 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The space is part of the comparison: a status such as 10 also ends in 0 but not in " 0".
  for (const std::string& line : informs) EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
  EXPECT_EQ(informs.size(), 3U) << agent.log();
  EXPECT_EQ(agent.stop(), 0);

  // The rows were saved: a second start without --trap-dest sends to them again.
  std::vector<std::string> restart_args = agent_user_options(users());
  restart_args.insert(restart_args.end(), {"--engine-id", kEngineHex});
  ASSERT_EQ(agent.start(dir.file("cfg"), restart_args), "");
  // The receiver kept running, so its count goes on: 7 from the first run plus 7 from this one.
  EXPECT_EQ(trapd.wait_for(14, std::chrono::milliseconds(20000)).size(), 14U) << trapd.log() << agent.log();
  EXPECT_EQ(agent.stop(), 0);
}

TEST(AgentNotification, BadTrapDestinationsAreRefused) {
  TempDir dir;
  // Among the cases are port 0, a host name instead of an address, IPv6 without brackets or
  // without the colon after them, v3 without a user or with one that was never configured, and a
  // surplus field after v2c.
  const std::vector<std::string> bad{"127.0.0.1:162",          "127.0.0.1:162:v4",     "127.0.0.1:0:v2c",
                                     "localhost:162:v2c",      "::1:162:v2c",          "[::1]162:v2c",
                                     "127.0.0.1:162:v3",       "127.0.0.1:162:v3:nobody", "127.0.0.1:162:v2c:x"};
  for (const std::string& value : bad) {
    SCOPED_TRACE(value);
    const ProgramResult r = run_program({agent_binary(), "--config-dir", dir.file("cfg"), "--trap-dest", value},
                                        agent_environment(dir.path()), dir.file("out"), std::chrono::seconds(20));
    // A value taken as valid would leave the agent running instead of exiting, so finishing within
    // the time limit is part of the check.
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("--trap-dest"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace tessal::interop
