// tessal-agent's notification log read and configured with Net-SNMP's tools:
// a log created by snmpset records every coldStart the agent sends to the
// snmptrapd destinations, keeps within nlmConfigGlobalEntryLimit (oldest out,
// counted as bumped) and ages its entries out after nlmConfigGlobalAgeOut.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"

namespace tessal::interop {
namespace {

constexpr const char* kColdStart = ".1.3.6.1.6.3.1.1.5.1";
constexpr const char* kGlobalEntryLimit = ".1.3.6.1.2.1.92.1.1.1.0";
constexpr const char* kGlobalAgeOut = ".1.3.6.1.2.1.92.1.1.2.0";
constexpr const char* kGlobalLogged = ".1.3.6.1.2.1.92.1.2.1.0";
constexpr const char* kGlobalBumped = ".1.3.6.1.2.1.92.1.2.2.0";
constexpr const char* kConfigEntry = ".1.3.6.1.2.1.92.1.1.3.1";
constexpr const char* kStatsEntry = ".1.3.6.1.2.1.92.1.2.3.1";
constexpr const char* kLogEntry = ".1.3.6.1.2.1.92.1.3.1.1";
constexpr const char* kVariableTable = ".1.3.6.1.2.1.92.1.3.2";
// The log "ops" as an index (length, then octets) and the filter profile
// "all" with the subtree 1.3 in snmpNotifyFilterTable.
constexpr const char* kOps = ".3.111.112.115";
constexpr const char* kFilterAllStatus = ".1.3.6.1.6.3.13.1.3.1.5.3.97.108.108.1.3";

std::string dest(const UdpAddress& to, const std::string& version) {
  const std::string ip = IpAddress(to).get_printable();
  const std::string host = to.get_ip_version() == IpAddress::version_ipv6 ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(to.get_port()) + ":" + version;
}

// "Hex-STRING: 7F 00 00 01 1F 90" for a transport address as snmpwalk prints it.
std::string hex_of(const UdpAddress& a) {
  const OctetStr octets = a.get_transport_octets();
  std::string out;
  static const char* digits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < octets.len(); ++i) {
    out += digits[octets[i] >> 4];
    out += digits[octets[i] & 15];
    out += ' ';
  }
  return out;
}

class AgentNotificationLog : public ::testing::Test {
 protected:
  std::vector<PrintedVar> walk(const std::string& oid) {
    const ProgramResult r = tools.run("snmpwalk", {"-v2c", "-c", "admin"}, {oid});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Only instances below `oid`: an empty subtree prints one exception
    // line for `oid` itself.
    std::vector<PrintedVar> vars;
    for (const PrintedVar& v : parse_vars(r.output)) {
      if (v.oid.rfind(oid + ".", 0) == 0) vars.push_back(v);
    }
    return vars;
  }
  std::string get(const std::string& oid) {
    const ProgramResult r = tools.run("snmpget", {"-v2c", "-c", "admin"}, {oid});
    const std::vector<PrintedVar> vars = parse_vars(r.output);
    return vars.size() == 1 ? vars[0].type + ": " + vars[0].value : r.output;
  }
  int set(const std::vector<std::string>& triples) {
    const ProgramResult r = tools.run("snmpset", {"-v2c", "-c", "admin"}, triples);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.exit_code;
  }

  TempDir dir;
  AgentProcess agent;
  NetSnmpTools tools;
};

TEST_F(AgentNotificationLog, EverySentNotificationIsLoggedWithinTheLimitsAndAgesOut) {
  ASSERT_EQ(NetSnmpTools::check("snmpwalk"), "");
  SnmptrapdPeer trapd;
  ASSERT_EQ(trapd.start({}, ""), "");

  // First run: the configuration, saved when the agent stops.
  ASSERT_EQ(agent.start(dir.file("cfg"), {"--community", "admin:rw"}), "");
  tools.set_target(agent.netsnmp_target());
  ASSERT_EQ(set({kFilterAllStatus, "i", "4"}), 0);
  ASSERT_EQ(set({std::string(kConfigEntry) + ".2" + kOps, "s", "all", std::string(kConfigEntry) + ".7" + kOps, "i",
                 "4"}),
            0);
  ASSERT_EQ(set({kGlobalEntryLimit, "u", "3", kGlobalAgeOut, "u", "1"}), 0);
  EXPECT_EQ(get(std::string(kConfigEntry) + ".5" + kOps), "INTEGER: 2");  // operational
  EXPECT_EQ(agent.stop(), 0);

  // Second run: the coldStart goes to four destinations, one log entry each.
  const UdpAddress v4 = trapd.address_v4();
  const UdpAddress v6 = trapd.address_v6();
  ASSERT_EQ(agent.start(dir.file("cfg"), {"--community", "admin:rw", "--trap-dest", dest(v4, "v2c"), "--trap-dest",
                                          dest(v4, "v1"), "--trap-dest", dest(v6, "v2c"), "--trap-dest",
                                          dest(v4, "v2c-inform")}),
            "");
  tools.set_target(agent.netsnmp_target());
  ASSERT_EQ(trapd.wait_for(4, std::chrono::milliseconds(20000)).size(), 4U) << trapd.log() << agent.log();
  const auto logged_at = std::chrono::steady_clock::now();

  EXPECT_EQ(get(kGlobalLogged), "Counter32: 4");
  EXPECT_EQ(get(kGlobalBumped), "Counter32: 1");
  EXPECT_EQ(get(std::string(kStatsEntry) + ".1" + kOps), "Counter32: 4");
  EXPECT_EQ(get(std::string(kStatsEntry) + ".2" + kOps), "Counter32: 1");

  // Entries 2 to 4 remain; entry 1 was the oldest and made room.
  std::map<std::string, std::vector<std::string>> columns;  // column sub-id -> values in row order
  std::set<std::string> rows;
  for (const PrintedVar& v : walk(kLogEntry)) {
    const std::string rest = v.oid.substr(std::string(kLogEntry).size() + 1);
    const std::string column = rest.substr(0, rest.find('.'));
    rows.insert(rest.substr(rest.find('.')));
    columns[column].push_back(v.type + ": " + v.value);
  }
  EXPECT_EQ(rows, (std::set<std::string>{std::string(kOps) + ".2", std::string(kOps) + ".3",
                                         std::string(kOps) + ".4"}));
  EXPECT_EQ(columns["9"], std::vector<std::string>(3, std::string("OID: ") + kColdStart));
  // The destinations reached (each of the four once, less the bumped one),
  // IPv4 ones in snmpUDPDomain, the IPv6 one in transportDomainUdpIpv6.
  ASSERT_EQ(columns["5"].size(), 3U);
  ASSERT_EQ(columns["6"].size(), 3U);
  int from_v4 = 0;
  int from_v6 = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string address = columns["5"][i].substr(columns["5"][i].find(": ") + 2);
    if (address == hex_of(v4)) {
      ++from_v4;
      EXPECT_EQ(columns["6"][i], "OID: .1.3.6.1.6.1.1");
    } else {
      ++from_v6;
      // snmpwalk prints 16 octets per line: the port is on the next one.
      EXPECT_EQ(hex_of(v6).rfind(address, 0), 0U) << address;
      EXPECT_GE(address.size(), 16U * 3);
      EXPECT_EQ(columns["6"][i], "OID: .1.3.6.1.2.1.100.1.2");
    }
  }
  EXPECT_GE(from_v4, 2);
  EXPECT_LE(from_v6, 1);
  EXPECT_EQ(columns["4"].size(), 3U);  // engine id
  // coldStart carries no bindings of its own: no variable rows.
  EXPECT_TRUE(walk(kVariableTable).empty());

  // With an age limit of one minute the entries go within the agent's
  // 10-second clean-up tick after that, although nothing more is sent.
  std::vector<PrintedVar> left = walk(kLogEntry);
  while (!left.empty() && std::chrono::steady_clock::now() - logged_at < std::chrono::seconds(100)) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    left = walk(kLogEntry);
  }
  const auto age = std::chrono::steady_clock::now() - logged_at;
  EXPECT_TRUE(left.empty());
  EXPECT_GE(age, std::chrono::seconds(55));
  EXPECT_EQ(get(kGlobalLogged), "Counter32: 4");
  EXPECT_EQ(get(kGlobalBumped), "Counter32: 1") << "aged-out entries are not bumped";
  EXPECT_EQ(agent.stop(), 0);
}

}  // namespace
}  // namespace tessal::interop
