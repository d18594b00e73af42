// tessal::Agent inside this process, driven by Net-SNMP's tools: the options
// give access, an application group added to the agent answers and is
// written, stop() and SIGTERM end run() cleanly, and a second Agent on the
// same configuration directory finds what the first one's SETs stored.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"
#include "tessal/agent/mib.h"
#include "tessal/app/agent.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/modules/vacm.h"

namespace tessal::interop {
namespace {

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";
constexpr const char* kAppGroup = "1.3.6.1.4.1.32473.10";
constexpr const char* kAppScalar = ".1.3.6.1.4.1.32473.10.1.0";
// run() notices a stop within its receive timeout (a second); far more
// than that means the stop was lost.
constexpr auto kStopWithin = std::chrono::seconds(5);

// The application's own objects: one writable string, saved under "app".
std::unique_ptr<MibGroup> app_group(const char* initial) {
  auto group = std::make_unique<MibGroup>(Oidx(kAppGroup), OctetStr("app"));
  group->add(new SnmpDisplayString(Oidx("1.3.6.1.4.1.32473.10.1.0"), READWRITE, new OctetStr(initial)));
  return group;
}

// An Agent whose run() goes on in a thread of this test.
class RunningAgent {
 public:
  explicit RunningAgent(const AgentOptions& options, const char* initial = "initial") : agent_(options) {
    agent_.add(app_group(initial));
  }
  ~RunningAgent() {
    if (result_.valid()) {
      agent_.stop();
      result_.wait();
    }
  }
  Agent& agent() { return agent_; }
  // "" when it started; else what went wrong.
  std::string start() {
    if (!agent_.ok()) return agent_.error();
    if (agent_.start() != kExitOk) return agent_.error();
    result_ = std::async(std::launch::async, [this] { return agent_.run(); });
    return "";
  }
  std::string target() const { return "udp:127.0.0.1:" + std::to_string(agent_.port()); }
  // The exit status of run() after it was asked to stop (-1: it did not stop in time).
  int wait_for_exit() {
    if (result_.wait_for(kStopWithin) != std::future_status::ready) return -1;
    return result_.get();
  }

 private:
  Agent agent_;
  std::future<int> result_;
};

class FacadeAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetSnmpTools::check("snmpget").empty()) << NetSnmpTools::check("snmpget");
    ASSERT_TRUE(dir_.valid());
    options_.address = "127.0.0.1";
    options_.port = 0;
    options_.config_dir = dir_.file("cfg");
    options_.threads = 2;
    options_.communities.push_back({"private", AccessMode::read_write});
    options_.communities.push_back({"reader", AccessMode::read_only});
  }
  static std::string get(NetSnmpTools& tools, const std::string& community, const std::string& oid) {
    const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", community}, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "";
  }

  TempDir dir_;
  AgentOptions options_;
};

TEST_F(FacadeAgent, AnswersWithItsOptionsAndKeepsSetsAcrossARestart) {
  {
    RunningAgent running(options_);
    ASSERT_EQ(running.start(), "");
    ASSERT_NE(running.agent().port(), 0);
    NetSnmpTools tools(running.target());
    EXPECT_EQ(get(tools, "reader", kSysDescr), "\"Tessal SNMP agent\"");
    EXPECT_EQ(get(tools, "reader", kAppScalar), "\"initial\"");
    // The read-only community may not write; the read-write one may.
    EXPECT_NE(tools.run("snmpset", {"-v2c", "-c", "reader"}, {kAppScalar, "s", "refused"}).exit_code, 0);
    const ProgramResult set =
        tools.run("snmpset", {"-v2c", "-c", "private"}, {kAppScalar, "s", "changed", kSysLocation, "s", "rack 7"});
    ASSERT_EQ(set.exit_code, 0) << set.output;
    EXPECT_EQ(get(tools, "reader", kAppScalar), "\"changed\"");
    // A community the options do not name gets no answer.
    EXPECT_EQ(get(tools, "unknown", kSysDescr), "");
    running.agent().stop();
    EXPECT_EQ(running.wait_for_exit(), kExitOk);
  }
  // A second agent in the same process and directory: the application's
  // value and the system group's both come back from the files.
  RunningAgent again(options_, "initial");
  ASSERT_EQ(again.start(), "");
  NetSnmpTools tools(again.target());
  EXPECT_EQ(get(tools, "reader", kAppScalar), "\"changed\"");
  EXPECT_EQ(get(tools, "reader", kSysLocation), "\"rack 7\"");
  again.agent().stop();
  EXPECT_EQ(again.wait_for_exit(), kExitOk);
}

TEST_F(FacadeAgent, ServesAnEntryAddedToTheContextOfACommunity) {
  CommunitySpec tenant("tenant", AccessMode::read_only);
  tenant.context = "tenant-a";
  options_.communities.push_back(tenant);
  Agent agent(options_);
  // An application's own group class, added without a cast to its base.
  struct TenantGroup : MibGroup {
    TenantGroup() : MibGroup(Oidx(kAppGroup)) {
      add(new SnmpDisplayString(Oidx("1.3.6.1.4.1.32473.10.1.0"), READONLY, new OctetStr("tenant's")));
    }
  };
  auto group = std::make_unique<TenantGroup>();
  ASSERT_NE(agent.add("tenant-a", std::move(group)), nullptr);
  ASSERT_EQ(agent.start(), kExitOk) << agent.error();
  auto result = std::async(std::launch::async, [&agent] { return agent.run(); });
  NetSnmpTools tools("udp:127.0.0.1:" + std::to_string(agent.port()));
  EXPECT_EQ(get(tools, "tenant", kAppScalar), "\"tenant's\"");
  // The default context has no such object.
  const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", "reader"}, {kAppScalar}).output);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].value, kNoSuchObjectText);
  agent.stop();
  ASSERT_EQ(result.wait_for(kStopWithin), std::future_status::ready);
  EXPECT_EQ(result.get(), kExitOk);
}

// SIGTERM stops run() like stop() does, and the application's own handler
// is back afterwards.
volatile std::sig_atomic_t app_handler_calls = 0;
extern "C" void app_handler(int) { app_handler_calls = app_handler_calls + 1; }

TEST_F(FacadeAgent, SigtermStopsRunAndTheApplicationsHandlerIsRestored) {
  struct sigaction mine {};
  mine.sa_handler = app_handler;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGTERM, &mine, &before), 0);

  {
    RunningAgent running(options_);
    ASSERT_EQ(running.start(), "");
    NetSnmpTools tools(running.target());
    // Answering means run() has installed its handlers.
    ASSERT_EQ(get(tools, "reader", kSysDescr), "\"Tessal SNMP agent\"");
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(running.wait_for_exit(), kExitOk);
    EXPECT_EQ(app_handler_calls, 0);
  }
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(app_handler_calls, 1);
  sigaction(SIGTERM, &before, nullptr);

  // The signal the first agent caught does not stop the next one.
  RunningAgent next(options_);
  ASSERT_EQ(next.start(), "");
  NetSnmpTools tools(next.target());
  EXPECT_EQ(get(tools, "reader", kSysDescr), "\"Tessal SNMP agent\"");
}

TEST_F(FacadeAgent, APortInUseIsReportedAndRunFailsAtOnce) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  socklen_t length = sizeof where;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&where), &length), 0);
  options_.port = ntohs(where.sin_port);

  Agent agent(options_);
  EXPECT_FALSE(agent.ok());
  EXPECT_EQ(agent.error(), "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": the port is in use");
  // Still usable for setting up, but nothing runs.
  EXPECT_NE(agent.add(app_group("x")), nullptr);
  EXPECT_EQ(agent.start(), kExitFailure);
  EXPECT_EQ(agent.run(), kExitFailure);
  ::close(taken);
}

}  // namespace
}  // namespace tessal::interop
