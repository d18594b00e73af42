// tessal-agent as a proxy in front of Net-SNMP's snmpd: SNMPv3 and SNMPv2c
// managers reach snmpd's MIB through the agent by snmpd's context engine
// id, writes pass only where a write row allows them, requests for an
// engine without forwarder are dropped and counted, and a silent proxied
// agent ends in genErr without holding up other requests.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {
namespace {

const char *const kSysDescr = "1.3.6.1.2.1.1.1.0";
const char *const kSysLocation = "1.3.6.1.2.1.1.6.0";
const char *const kProxyDrops = "1.3.6.1.2.1.11.32.0";
const char *const kSnmpEngineId = "1.3.6.1.6.3.10.2.1.1.0";
// No --proxy option names this engine id, while the next one is proxied to the socket that never
// answers.
const char *const kNoForwarderEngine = "800000000102030405";
const char *const kSilentEngine = "80000000010a0b0c0d";

// Every user has the same passphrases and protocols. The same spec goes to snmpd, the agent and
// the tools, so one name works on both sides of the proxy.
UsmUserSpec user(const char *name) {
  return UsmUserSpec{name, 3, 4, "SHA", "AES", "proxy-auth-pass", "proxy-priv-pass"};
}

// "80 00 1F 88 ..." (Hex-STRING output) as "80001f88...".
std::string hex_of(const std::string &printed) {
  // Expects the value without its type: the "e" of "Hex-STRING" is a hex digit too and would end
  // up in the result.
  std::string hex;
  for (const char c : printed)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  return hex;
}

std::string udp_target(uint16_t port) { return "udp:127.0.0.1:" + std::to_string(port); }

// One snmpd, one agent and one silent socket serve the whole suite. Tests therefore see each
// other's effects, such as a changed sysLocation or a raised drop counter, and compare with a
// value read beforehand instead of a fixed start value.
class AgentProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Holds the first setup error. Later steps run only while it is empty, but the objects are
    // still created, so that teardown and the per-test checks have something to work on.
    error_ = new std::string(NetSnmpTools::check("snmpget"));
    snmpd_ = new SnmpdPeer();
    if (error_->empty()) *error_ = snmpd_->start({user("writer"), user("reader")});
    direct_ = new NetSnmpTools(udp_target(snmpd_->address_v4().get_port()));
    int status = SNMP_CLASS_ERROR;
    // Port 0 lets the system choose a free port, which is read back below for the agent's --proxy
    // option.
    silent_ = new Snmp(status, UdpAddress("127.0.0.1/0"));  // bound, never answers
    if (error_->empty()) {
      // The engine id has to be known before the agent starts, because it is part of the --proxy
      // values. -Ox prints strings in hex, so hex_of gets digits even if the id happens to be
      // printable.
      const ProgramResult r = direct_->run("snmpget", {"-v2c", "-c", "public", "-Ox"}, {kSnmpEngineId});
      const auto vars = parse_vars(r.output);
      if (vars.size() == 1) *engine_ = hex_of(vars[0].value);
      if (engine_->empty()) *error_ = "cannot read snmpd's engine id: " + r.output;
    }
    dir_ = new TempDir();
    agent_ = new AgentProcess();
    if (error_->empty()) {
      const std::string snmpd_at = "127.0.0.1:" + std::to_string(snmpd_->address_v4().get_port());
      const std::string silent_at = "127.0.0.1:" + std::to_string(silent_->get_listen_address().get_port());
      std::vector<std::string> args = agent_user_options({user("writer"), user("reader")});
      // A --proxy value is a name, the context engine id, the address, the user or community and
      // an optional "rw"; only the writer's entry for snmpd has it. Several threads are needed for
      // the silent agent test, where one request waits while another is served.
      args.insert(args.end(), {"--community", "local:ro", "--threads", "4", "--proxy",
                               "w:" + *engine_ + ":" + snmpd_at + ":writer:rw", "--proxy",
                               "r:" + *engine_ + ":" + snmpd_at + ":reader", "--proxy",
                               "z:" + *engine_ + ":" + snmpd_at + ":public", "--proxy",
                               "s:" + std::string(kSilentEngine) + ":" + silent_at + ":writer"});
      *error_ = agent_->start(dir_->file("cfg"), args);
    }
    tools_ = new NetSnmpTools(agent_->netsnmp_target());
  }
  // The agent goes first, while its config directory and the peers it forwards to still exist.
  static void TearDownTestSuite() {
    if (agent_ != nullptr && agent_->running()) {
      EXPECT_EQ(agent_->stop(), 0) << agent_->log();
    }
    delete tools_;
    delete agent_;
    delete dir_;
    delete silent_;
    delete direct_;
    delete snmpd_;
    delete error_;
  }
  // A failed suite setup makes each test fail with the stored reason, and its body does not run.
  void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }
  // Checked after each test, so a crash is reported at the test that caused it and not at a later
  // one.
  void TearDown() override { ASSERT_TRUE(agent_->running()) << "the agent stopped:\n" << agent_->log(); }

  // A tool as `name` through the agent, addressing context engine `engine`.
  static ProgramResult via_agent(const std::string &tool, const char *name, const std::string &engine,
                                 const std::vector<std::string> &tail, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = v3_options(user(name));
    // -E sets the context engine id. Without it the tool would address the agent's own engine, and
    // the request would not be proxied.
    args.insert(args.end(), {"-E", "0x" + engine});
    args.insert(args.end(), extra.begin(), extra.end());
    return tools_->run(tool, args, tail);
  }
  // Anything but exactly one variable gives the raw output in parentheses, so a failed request
  // shows up in the comparison instead of passing as an empty value.
  static std::string value_of(const ProgramResult &r) {
    const auto v = parse_vars(r.output);
    return v.size() == 1 ? v[0].value : "(" + r.output + ")";
  }
  static std::string direct_get(const char *oid) {
    return value_of(direct_->run("snmpget", {"-v2c", "-c", "public"}, {oid}));
  }
  static long proxy_drops() {
    const std::string v = value_of(tools_->run("snmpget", {"-v2c", "-c", "local"}, {kProxyDrops}));
    // Failed output starts with "(", which atol turns into 0.
    return std::atol(v.c_str());
  }

  static std::string *error_;
  static std::string *engine_;
  static SnmpdPeer *snmpd_;
  static NetSnmpTools *direct_;
  static Snmp *silent_;
  static TempDir *dir_;
  static AgentProcess *agent_;
  static NetSnmpTools *tools_;
};

std::string *AgentProxy::error_ = nullptr;
// Allocated here and not in the suite setup, which only assigns to it and tests it for being
// empty.
std::string *AgentProxy::engine_ = new std::string();
SnmpdPeer *AgentProxy::snmpd_ = nullptr;
NetSnmpTools *AgentProxy::direct_ = nullptr;
Snmp *AgentProxy::silent_ = nullptr;
TempDir *AgentProxy::dir_ = nullptr;
AgentProcess *AgentProxy::agent_ = nullptr;
NetSnmpTools *AgentProxy::tools_ = nullptr;

TEST_F(AgentProxy, ManagersReadSnmpdsSysDescrThroughTheAgent) {
  const std::string direct = direct_get(kSysDescr);
  // A parenthesis marks a failed read; without this check two failures with equal text could pass
  // as equal values.
  ASSERT_EQ(direct.find('('), std::string::npos) << direct;
  const ProgramResult v3 = via_agent("snmpget", "reader", *engine_, {kSysDescr});
  EXPECT_EQ(value_of(v3), direct) << agent_->log();
  // The community is mapped to snmpd's engine, so its requests are proxied.
  const ProgramResult v2c = tools_->run("snmpget", {"-v2c", "-c", "public"}, {kSysDescr});
  EXPECT_EQ(value_of(v2c), direct) << agent_->log();
  // The agent's own community still reads the agent's own sysDescr.
  const ProgramResult own = tools_->run("snmpget", {"-v2c", "-c", "local"}, {kSysDescr});
  EXPECT_NE(value_of(own), direct);
}

TEST_F(AgentProxy, WritesAreForwardedOnlyWithAWriteRow) {
  const std::string before = direct_get(kSysLocation);
  const ProgramResult refused = via_agent("snmpset", "reader", *engine_, {kSysLocation, "s", "not-written"});
  EXPECT_NE(refused.exit_code, 0) << refused.output;
  // Read directly from snmpd: the tool's error alone would not prove that the write never got
  // there.
  EXPECT_EQ(direct_get(kSysLocation), before);

  const ProgramResult written = via_agent("snmpset", "writer", *engine_, {kSysLocation, "s", "through-the-proxy"});
  EXPECT_EQ(written.exit_code, 0) << written.output << agent_->log();
  EXPECT_EQ(direct_get(kSysLocation), "\"through-the-proxy\"");
}

TEST_F(AgentProxy, AnEngineWithoutForwarderGetsTheProxyDropsReport) {
  // The counter is shared by the suite, so only its growth counts.
  const long before = proxy_drops();
  const ProgramResult r = via_agent("snmpget", "reader", kNoForwarderEngine, {kSysDescr});
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find(direct_get(kSysDescr)), std::string::npos) << r.output;
  // One report per message: the tool's retry is counted too.
  EXPECT_GE(proxy_drops(), before + 1);
}

TEST_F(AgentProxy, ASilentAgentGivesGenErrWhileOtherRequestsAreServed) {
  const auto start = std::chrono::steady_clock::now();
  auto silent = std::async(std::launch::async, [] {
    // The tool waits 10 s without a retry, longer than the agent's own tries take, so the agent's
    // error arrives before the tool gives up. The 8 s limit at the end would also catch a tool
    // that timed out.
    return via_agent("snmpget", "writer", kSilentEngine, {kSysDescr}, {"-t", "10", "-r", "0"});
  });
  // While a worker waits for the silent agent, snmpd is still reached.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto other = std::chrono::steady_clock::now();
  EXPECT_EQ(value_of(via_agent("snmpget", "reader", *engine_, {kSysDescr})), direct_get(kSysDescr));
  // If this request had to queue behind the silent one, about 1.8 s of the two 1 s tries would
  // still be left, well over the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - other, std::chrono::seconds(1));
  const ProgramResult r = silent.get();
  EXPECT_NE(r.output.find("genError"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Failed object"), std::string::npos) << r.output;  // index 0: no object named
  // The target gives the agent 1 s and one retry.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// Lines of a walk without the subtrees that describe the tools' own
// sockets and processes or change by the second.
std::vector<std::string> stable_oids(const ProgramResult &walk) {
  // Keeps OID and type but no value, since counters and times differ between two walks. The dot
  // that ends each prefix matters: ".1.3.6.1.2.1.4." drops the ip subtree but not
  // ".1.3.6.1.2.1.47.".
  std::vector<std::string> oids;
  for (const PrintedVar &v : parse_vars(walk.output)) {
    bool changing = false;
    for (const char *prefix : {".1.3.6.1.2.1.4.", ".1.3.6.1.2.1.6.", ".1.3.6.1.2.1.7.", ".1.3.6.1.2.1.25.",
                               ".1.3.6.1.2.1.31.", ".1.3.6.1.2.1.2.", ".1.3.6.1.2.1.88.", ".1.3.6.1.4.1."})
      changing = changing || v.oid.rfind(prefix, 0) == 0;
    if (!changing) oids.push_back(v.oid + " " + v.type);
  }
  return oids;
}

TEST_F(AgentProxy, ABulkWalkThroughTheAgentEqualsTheDirectWalk) {
  // Both walks use the same user, so snmpd applies the same access rights to each.
  const ProgramResult direct = direct_->run("snmpbulkwalk", v3_options(user("reader")), {"1.3.6"});
  const ProgramResult proxied = via_agent("snmpbulkwalk", "reader", *engine_, {"1.3.6"});
  ASSERT_EQ(direct.exit_code, 0) << direct.output;
  ASSERT_EQ(proxied.exit_code, 0) << proxied.output << agent_->log();
  const auto expected = stable_oids(direct);
  // Two nearly empty walks would also be equal, so a minimum size is required first.
  EXPECT_GT(expected.size(), 50u);
  // Comparing the vectors also covers order: a lost, repeated or swapped row fails.
  EXPECT_EQ(stable_oids(proxied), expected);
}

}  // namespace
}  // namespace tessal::interop
