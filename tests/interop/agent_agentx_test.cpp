// tessal-agent --agentx-master hosting Net-SNMP's snmpd as an AgentX
// subagent (snmpd -X, no UDP port): the subagent's host MIB is served
// beside the agent's own objects, which the subagent cannot take over; a
// stalled subagent costs only its bindings (genErr, at once after its
// first timeout) while other managers are served; a subagent killed in
// the middle of a walk leaves a walk that goes on through the agent's own
// objects, and its registrations go with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"
#include "tessal/core/oidx.h"

namespace tessal::interop {
namespace {

const char* const kSysDescr = ".1.3.6.1.2.1.1.1.0";
const char* const kHrSystemUptime = ".1.3.6.1.2.1.25.1.1.0";
const char* const kHrSystem = ".1.3.6.1.2.1.25.1";
const char* const kHost = ".1.3.6.1.2.1.25";
const char* const kHrSWRun = ".1.3.6.1.2.1.25.4";
// NET-SNMP-AGENT-MIB nsDebugDumpPdu.0: enabled(1) or disabled(2), writable.
const char* const kDumpPdu = ".1.3.6.1.4.1.8072.1.7.1.3.0";
const char* const kDebugEnabled = ".1.3.6.1.4.1.8072.1.7.1.1.0";
// The agent's own snmpEngineID, after everything the subagent serves.
const char* const kSnmpEngineId = ".1.3.6.1.6.3.10.2.1.1.0";
const char* const kSnmpEngineGroup = ".1.3.6.1.6.3.10.2.1";

bool in_subtree(const std::string& oid, const std::string& prefix) { return oid.rfind(prefix + ".", 0) == 0; }

// True when every OID with a value comes after the one before it (the
// walk's closing endOfMibView repeats the last OID).
bool increasing(const std::vector<PrintedVar>& vars) {
  Oidx last;
  for (const PrintedVar& v : vars) {
    if (v.type.empty()) continue;
    const Oidx oid(v.oid.substr(1).c_str());
    if (!(last < oid)) return false;
    last = oid;
  }
  return true;
}

class AgentAgentx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = new std::string(NetSnmpTools::check("snmpwalk"));
    dir_ = new TempDir();
    agent_ = new AgentProcess();
    if (error_->empty() && find_program("snmpd").empty()) *error_ = missing_program_message("snmpd", "snmpd");
    if (error_->empty())
      *error_ = agent_->start(dir_->file("cfg"),
                              {"--community", "public:ro", "--community", "private:rw", "--agentx-master", socket_path()});
    tools_ = new NetSnmpTools(agent_->netsnmp_target());
  }
  static void TearDownTestSuite() {
    if (agent_ != nullptr && agent_->running()) {
      EXPECT_EQ(agent_->stop(), 0) << agent_->log();
    }
    delete tools_;
    delete agent_;
    delete dir_;
    delete error_;
  }
  void SetUp() override {
    ASSERT_TRUE(error_->empty()) << *error_;
    ASSERT_EQ(start_subagent(), "");
  }
  void TearDown() override {
    if (subagent_.running()) ::kill(subagent_.pid(), SIGCONT);
    subagent_.stop();
    EXPECT_TRUE(agent_->running()) << "the agent stopped:\n" << agent_->log();
  }

  static std::string socket_path() { return dir_->file("agentx.sock"); }

  // snmpd as a subagent of the agent, confined to a directory of its own,
  // with no UDP port; ready once its host MIB answers through the agent.
  std::string start_subagent() {
    const std::string conf = subagent_dir_.file("subagent.conf");
    write_file(conf, "agentXSocket " + socket_path() + "\nagentXTimeout 5\nagentXRetries 0\n");
    if (!subagent_.start({find_program("snmpd"), "-f", "-Lo", "-X", "-C", "-c", conf},
                         netsnmp_environment(subagent_dir_.path()),
                         subagent_dir_.file("subagent-" + std::to_string(++subagent_starts_) + ".log")))
      return "cannot start snmpd -X";
    // snmpd registers its modules one by one: ready once both modules the
    // tests read from are there.
    for (int i = 0; i < 100; ++i) {
      const auto vars = parse_vars(get({kHrSystemUptime, kDumpPdu}).output);
      if (vars.size() == 2 && vars[0].type == "Timeticks" && vars[1].type == "INTEGER") return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the subagent's objects did not appear; agent log:\n" + agent_->log();
  }

  static ProgramResult get(const std::vector<std::string>& oids, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-v2c", "-c", "public"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tools_->run("snmpget", args, oids);
  }
  static ProgramResult walk(const std::string& tool, const std::string& from) {
    return tools_->run(tool, {"-v2c", "-c", "public", "-Cc"}, {from});
  }

  PeerProcess subagent_;
  TempDir subagent_dir_;
  int subagent_starts_ = 0;

  static std::string* error_;
  static TempDir* dir_;
  static AgentProcess* agent_;
  static NetSnmpTools* tools_;
};

std::string* AgentAgentx::error_ = nullptr;
TempDir* AgentAgentx::dir_ = nullptr;
AgentProcess* AgentAgentx::agent_ = nullptr;
NetSnmpTools* AgentAgentx::tools_ = nullptr;

TEST_F(AgentAgentx, ServesTheSubagentsObjectsBesideItsOwn) {
  const ProgramResult both = get({kSysDescr, kHrSystemUptime});
  const auto vars = parse_vars(both.output);
  ASSERT_EQ(vars.size(), 2u) << both.output;
  // sysDescr stays the agent's: snmpd registers its system group too, and
  // the agent refuses to give its own objects away.
  EXPECT_EQ(vars[0].value, "\"Tessal SNMP agent\"");
  EXPECT_EQ(vars[1].type, "Timeticks");

  // GETNEXT and GETBULK walks of the subagent's hrSystem group agree, in
  // order, inside the group; GETNEXT from just before the host MIB enters it.
  const auto next = parse_vars(walk("snmpwalk", kHrSystem).output);
  const auto bulk = parse_vars(walk("snmpbulkwalk", kHrSystem).output);
  ASSERT_GE(next.size(), 5u);
  ASSERT_EQ(bulk.size(), next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    EXPECT_TRUE(in_subtree(next[i].oid, kHrSystem)) << next[i].oid;
    EXPECT_EQ(bulk[i].oid, next[i].oid);
  }
  EXPECT_TRUE(increasing(next));
  const auto first = parse_vars(tools_->run("snmpgetnext", {"-v2c", "-c", "public"}, {".1.3.6.1.2.1.24.99"}).output);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(in_subtree(first[0].oid, kHost)) << first[0].oid;
}

TEST_F(AgentAgentx, SetsReachTheSubagentWithItsVerdicts) {
  const auto set = [](const char* community, const char* type, const char* value) {
    return tools_->run("snmpset", {"-v2c", "-c", community}, {kDumpPdu, type, value}).output;
  };
  EXPECT_EQ(parse_vars(set("private", "i", "1")).size(), 1u);
  auto now = parse_vars(get({kDumpPdu}, {"-c", "private"}).output);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].value, "1");
  // The subagent's own refusals come back as they are.
  EXPECT_NE(set("private", "i", "7").find("wrongValue"), std::string::npos);
  EXPECT_NE(set("private", "s", "x").find("wrongType"), std::string::npos);
  // The agent's access control comes first: a SET with the read-only
  // community is not answered, and the subagent never sees it.
  const std::string refused = set("public", "i", "2");
  EXPECT_NE(refused.find("Timeout"), std::string::npos) << refused;
  now = parse_vars(get({kDumpPdu}).output);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].value, "1");
  EXPECT_EQ(parse_vars(set("private", "i", "2")).size(), 1u);
  now = parse_vars(get({kDumpPdu}).output);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].value, "2");
}

// The bindings one subagent owns reach it as one transaction: a SET of two
// of its objects changes both, or (one refused) neither.
TEST_F(AgentAgentx, ASetOfSeveralBindingsIsOneTransactionWithTheSubagent) {
  const auto set = [](std::vector<std::string> triples) {
    return tools_->run("snmpset", {"-v2c", "-c", "private"}, triples).output;
  };
  const auto dump_pdu = [] {
    const auto now = parse_vars(get({kDumpPdu}).output);
    return now.size() == 1 ? now[0].value : "(no answer)";
  };
  std::string out = set({kDumpPdu, "i", "1", kDebugEnabled, "i", "2"});
  ASSERT_EQ(parse_vars(out).size(), 2u) << out;
  EXPECT_EQ(dump_pdu(), "1");
  out = set({kDumpPdu, "i", "2", kDebugEnabled, "i", "7"});
  EXPECT_NE(out.find("wrongValue"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Failed object: ") + kDebugEnabled), std::string::npos) << out;
  EXPECT_EQ(dump_pdu(), "1");
  out = set({kDumpPdu, "i", "2", kDebugEnabled, "i", "2"});
  ASSERT_EQ(parse_vars(out).size(), 2u) << out;
  EXPECT_EQ(dump_pdu(), "2");
}

TEST_F(AgentAgentx, AStalledSubagentCostsItsBindingsGenErrOnly) {
  using std::chrono::steady_clock;
  ASSERT_EQ(::kill(subagent_.pid(), SIGSTOP), 0);
  // More managers asking the stalled subagent at once than the agent has
  // receiving threads (4) or workers (4). The agent waits its default 5 s
  // for the subagent; the managers longer.
  constexpr int kStalledManagers = 6;
  const auto started = steady_clock::now();
  std::vector<std::future<ProgramResult>> stalled;
  for (int i = 0; i < kStalledManagers; ++i)
    stalled.push_back(std::async(std::launch::async, [] { return get({kHrSystemUptime}, {"-t", "9", "-r", "0"}); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Meanwhile another manager's GETs and walks of the agent's own objects
  // are answered at once, well within the subagent's timeout.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto asked = steady_clock::now();
    const auto own = parse_vars(get({kSysDescr}, {"-t", "9", "-r", "0"}).output);
    EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(2));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].value, "\"Tessal SNMP agent\"");
    asked = steady_clock::now();
    // The engine group: its walk ends on the agent's own MPD statistics.
    const auto engine = parse_vars(
        tools_->run("snmpwalk", {"-v2c", "-c", "public", "-t", "9", "-r", "0"}, {kSnmpEngineGroup}).output);
    EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_EQ(engine.size(), 4u);
  }

  for (auto& f : stalled) {
    const ProgramResult r = f.get();
    EXPECT_NE(r.output.find("genError"), std::string::npos) << r.output;
  }
  // The first requests waited for the subagent's timeout; the ones that
  // queued behind them failed at once after it.
  const auto waited = steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(8));
  // The session is known to be stalled now: its bindings fail at once.
  const auto asked = steady_clock::now();
  const ProgramResult again = get({kHrSystemUptime}, {"-t", "9", "-r", "0"});
  EXPECT_NE(again.output.find("genError"), std::string::npos) << again.output;
  EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(2));

  ASSERT_EQ(::kill(subagent_.pid(), SIGCONT), 0);
  // Its late answers show it is back: it serves again.
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    const auto vars = parse_vars(get({kHrSystemUptime}).output);
    answered = vars.size() == 1 && vars[0].type == "Timeticks";
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(answered) << agent_->log();
}

TEST_F(AgentAgentx, ASubagentKilledMidWalkLeavesTheWalkGoingThroughTheAgentsObjects) {
  // A full walk of the host MIB first, to know where it ends.
  const auto full = parse_vars(walk("snmpwalk", kHost).output);
  ASSERT_GT(full.size(), 10u);

  // The walk of everything runs in a process of its own; the subagent is
  // killed once the walk has reached its running-software table.
  const std::string out = subagent_dir_.file("walk.out");
  PeerProcess walker;
  ASSERT_TRUE(walker.start({find_program("snmpwalk"), "-On", "-t", "3", "-r", "0", "-v2c", "-c", "public", "-Cc",
                            agent_->netsnmp_target(), ".1"},
                           netsnmp_environment(subagent_dir_.path()), out));
  ASSERT_TRUE(wait_for_text(out, kHrSWRun, std::chrono::seconds(30), &walker)) << read_file(out);
  ASSERT_EQ(::kill(subagent_.pid(), SIGKILL), 0);
  for (int i = 0; i < 600 && walker.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(walker.running());
  EXPECT_EQ(walker.exit_status(), 0) << read_file(out);

  const auto walked = parse_vars(read_file(out));
  EXPECT_TRUE(increasing(walked));
  std::string last_host;
  for (const PrintedVar& v : walked)
    if (in_subtree(v.oid, kHost)) last_host = v.oid;
  ASSERT_FALSE(last_host.empty());
  // Cut short inside the host MIB, then on through the agent's own objects.
  EXPECT_TRUE(Oidx(last_host.substr(1).c_str()) < Oidx(full.back().oid.substr(1).c_str())) << last_host;
  bool own_after = false;
  for (const PrintedVar& v : walked) own_after = own_after || v.oid == kSnmpEngineId;
  EXPECT_TRUE(own_after) << read_file(out);

  // Its registrations went with it.
  const auto gone = parse_vars(get({kHrSystemUptime}).output);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].value.rfind(kNoSuchObjectText, 0), 0u) << gone[0].value;
}

}  // namespace
}  // namespace tessal::interop
