// tessal-agent as an AgentX subagent of Net-SNMP's snmpd: managers reach the
// demo table through snmpd exactly as they reach it on the agent itself,
// SETs through the master create and destroy rows in the agent, the agent's
// notifications leave through the master, and a restarted master gets the
// registrations back without the agent being touched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"

namespace tessal::interop {
namespace {

const char* const kDemoTable = "1.3.6.1.4.1.32473.9";
const char* const kDemoName = "1.3.6.1.4.1.32473.9.1.1.2";
const char* const kDemoCounter = "1.3.6.1.4.1.32473.9.1.1.3";
const char* const kDemoGauge = "1.3.6.1.4.1.32473.9.1.1.4";
const char* const kDemoStatus = "1.3.6.1.4.1.32473.9.1.1.5";
const char* const kEnableAuthenTraps = "1.3.6.1.2.1.11.30.0";
const char* const kAuthenticationFailure = "OID: .1.3.6.1.6.3.1.1.5.5";
const char* const kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
constexpr int kDemoRows = 5;

std::string column(const char* col, int row) { return std::string(col) + "." + std::to_string(row); }

class AgentxSubagent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = new std::string(NetSnmpTools::check("snmpwalk"));
    dir_ = new TempDir();
    traps_ = new SnmptrapdPeer();
    snmpd_ = new SnmpdPeer();
    agent_ = new AgentProcess();
    master_ = new NetSnmpTools();
    direct_ = new NetSnmpTools();
    if (error_->empty()) *error_ = traps_->start({}, "");
    if (error_->empty()) *error_ = start_master();
    if (error_->empty())
      *error_ = agent_->start(dir_->file("cfg"), {"--demo-table", std::to_string(kDemoRows), "--community",
                                                  "admin:rw", "--agentx-subagent", socket_path()});
    direct_->set_target(agent_->netsnmp_target());
    if (error_->empty() && !wait_until_served(std::chrono::seconds(20)))
      *error_ = "the demo table never appeared at the master; agent log:\n" + agent_->log() + "\nsnmpd log:\n" +
                snmpd_->log();
  }
  static void TearDownTestSuite() {
    if (agent_->running()) {
      EXPECT_EQ(agent_->stop(), 0) << agent_->log();
    }
    delete agent_;
    delete snmpd_;
    delete traps_;
    delete master_;
    delete direct_;
    delete dir_;
    delete error_;
  }
  void SetUp() override {
    if (!error_->empty()) GTEST_FAIL() << *error_;
  }

  static std::string socket_path() { return dir_->file("master.sock"); }
  static std::string start_master() {
    const std::string sink = "127.0.0.1:" + std::to_string(traps_->address_v4().get_port());
    const std::string error = snmpd_->start_agentx_master(socket_path(), sink);
    master_->set_target("udp:127.0.0.1:" + std::to_string(snmpd_->address_v4().get_port()));
    return error;
  }
  // Polls the master until it answers for the first demo row (bounded).
  static bool wait_until_served(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto vars = parse_vars(master_->run("snmpget", {"-v2c", "-c", "public"}, {column(kDemoName, 1)}).output);
      if (vars.size() == 1 && vars[0].value == "\"row-1\"") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // The master serves "public", the agent itself "admin".
  static std::vector<PrintedVar> get(NetSnmpTools& tools, const std::vector<std::string>& oids) {
    const char* community = &tools == master_ ? "public" : "admin";
    return parse_vars(tools.run("snmpget", {"-v2c", "-c", community}, oids).output);
  }
  static ProgramResult set(const std::vector<std::string>& triples) {
    return master_->run("snmpset", {"-v2c", "-c", "private"}, triples);
  }

  static std::string* error_;
  static TempDir* dir_;
  static SnmptrapdPeer* traps_;
  static SnmpdPeer* snmpd_;
  static AgentProcess* agent_;
  static NetSnmpTools* master_;
  static NetSnmpTools* direct_;
};

std::string* AgentxSubagent::error_ = nullptr;
TempDir* AgentxSubagent::dir_ = nullptr;
SnmptrapdPeer* AgentxSubagent::traps_ = nullptr;
SnmpdPeer* AgentxSubagent::snmpd_ = nullptr;
AgentProcess* AgentxSubagent::agent_ = nullptr;
NetSnmpTools* AgentxSubagent::master_ = nullptr;
NetSnmpTools* AgentxSubagent::direct_ = nullptr;

void expect_same_vars(const std::vector<PrintedVar>& a, const std::vector<PrintedVar>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].oid, b[i].oid);
    EXPECT_EQ(a[i].type, b[i].type);
    EXPECT_EQ(a[i].value, b[i].value);
  }
}

// GetNext and GetBulk through the master walk the rows the agent serves,
// value for value, and stop at the end of the registered subtree.
TEST_F(AgentxSubagent, WalksThroughTheMasterReturnTheAgentsRows) {
  const auto direct = parse_vars(direct_->run("snmpwalk", {"-v2c", "-c", "admin"}, {kDemoTable}).output);
  ASSERT_EQ(direct.size(), static_cast<size_t>(4 * kDemoRows));
  EXPECT_EQ(direct[0].oid, "." + column(kDemoName, 1));
  EXPECT_EQ(direct[0].value, "\"row-1\"");

  const auto walked = parse_vars(master_->run("snmpwalk", {"-v2c", "-c", "public"}, {kDemoTable}).output);
  expect_same_vars(walked, direct);
  // Bulk rows of seven cross the columns' ends inside one answer.
  const auto bulk = parse_vars(master_->run("snmpbulkwalk", {"-v2c", "-c", "public", "-Cr7"}, {kDemoTable}).output);
  expect_same_vars(bulk, direct);
  // One non-repeater, two columns side by side for three rows.
  const auto rows = parse_vars(master_
                                   ->run("snmpbulkget", {"-v2c", "-c", "public", "-Cn1", "-Cr3"},
                                         {"1.3.6.1.2.1.1.3", kDemoName, kDemoGauge})
                                   .output);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1].oid, "." + column(kDemoName, 1));
  EXPECT_EQ(rows[2].oid, "." + column(kDemoGauge, 1));
  EXPECT_EQ(rows[6].oid, "." + column(kDemoGauge, 3));
  EXPECT_EQ(rows[6].value, "3");
}

TEST_F(AgentxSubagent, GetsThroughTheMasterAnswerValuesAndExceptions) {
  const auto vars = get(*master_, {column(kDemoName, 2), column(kDemoCounter, 3), column(kDemoName, 99)});
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].value, "\"row-2\"");
  EXPECT_EQ(vars[1].type, "Counter64");
  EXPECT_EQ(vars[1].value, "3000");
  EXPECT_EQ(vars[2].value, kNoSuchInstanceText);
}

TEST_F(AgentxSubagent, SetsThroughTheMasterCreateAndDestroyARowInTheAgent) {
  const ProgramResult created = set({column(kDemoStatus, 42), "i", "4", column(kDemoName, 42), "s", "via-master"});
  ASSERT_EQ(created.exit_code, 0) << created.output;
  // The row exists in the agent itself, not only in what the master says.
  auto vars = get(*direct_, {column(kDemoName, 42), column(kDemoStatus, 42)});
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].value, "\"via-master\"");
  EXPECT_EQ(vars[1].value, "1");
  vars = get(*master_, {column(kDemoName, 42)});
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].value, "\"via-master\"");

  const ProgramResult destroyed = set({column(kDemoStatus, 42), "i", "6"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.output;
  vars = get(*direct_, {column(kDemoName, 42)});
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].value, kNoSuchInstanceText);
}

// A refused binding fails the whole SET with the entry's own error and
// index, and the binding the agent accepted before it is undone.
TEST_F(AgentxSubagent, ARefusedSetReportsTheEntrysErrorAndChangesNothing) {
  struct Case {
    std::vector<std::string> triples;
    const char* reason;
    const char* failed_object;
  };
  const std::vector<Case> cases = {
      {{column(kDemoGauge, 1), "u", "77", column(kDemoName, 1), "i", "5"}, "wrongType", kDemoName},
      {{column(kDemoGauge, 2), "u", "77", column(kDemoCounter, 2), "u", "5"}, "notWritable", kDemoCounter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const ProgramResult r = set(c.triples);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.failed_object), std::string::npos) << r.output;
  }
  const auto gauges = get(*direct_, {column(kDemoGauge, 1), column(kDemoGauge, 2)});
  ASSERT_EQ(gauges.size(), 2u);
  EXPECT_EQ(gauges[0].value, "1");
  EXPECT_EQ(gauges[1].value, "2");
}

// Mib::notify of the agent reaches the master's trap sink as a Notify.
TEST_F(AgentxSubagent, TheAgentsNotificationsLeaveThroughTheMaster) {
  const ProgramResult enabled = direct_->run("snmpset", {"-v2c", "-c", "admin"}, {kEnableAuthenTraps, "i", "1"});
  ASSERT_EQ(enabled.exit_code, 0) << enabled.output;
  const ReceivedTrap trap = traps_->deliver([] {
    // A wrong community at the agent itself raises authenticationFailure.
    (void)direct_->run("snmpget", {"-v2c", "-c", "wrong-community", "-r", "0"}, {"1.3.6.1.2.1.1.1.0"});
  });
  EXPECT_EQ(trap.value_of(kSnmpTrapOid), kAuthenticationFailure) << traps_->log() << agent_->log();
  (void)direct_->run("snmpset", {"-v2c", "-c", "admin"}, {kEnableAuthenTraps, "i", "2"});
}

// Last: the master goes away and comes back on new ports; the agent
// connects again on its own and registers the table anew.
TEST_F(AgentxSubagent, ARestartedMasterGetsTheRegistrationsBack) {
  snmpd_->stop();
  ASSERT_EQ(start_master(), "");
  ASSERT_TRUE(wait_until_served(std::chrono::seconds(20))) << agent_->log() << "\nsnmpd:\n" << snmpd_->log();
  const auto walked = parse_vars(master_->run("snmpwalk", {"-v2c", "-c", "public"}, {kDemoName}).output);
  EXPECT_EQ(walked.size(), static_cast<size_t>(kDemoRows));
  EXPECT_TRUE(agent_->running());
}

}  // namespace
}  // namespace tessal::interop
