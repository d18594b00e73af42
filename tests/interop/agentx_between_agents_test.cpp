// Two tessal-agents joined by AgentX: one the master (--agentx-master), the
// other serving the demo table under it (--agentx-subagent). A manager's SET
// of several of the subagent's objects reaches it as one transaction, so it
// changes all of them or none.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"

namespace tessal::interop {
namespace {

constexpr const char* kName1 = ".1.3.6.1.4.1.32473.9.1.1.2.1";
constexpr const char* kGauge1 = ".1.3.6.1.4.1.32473.9.1.1.4.1";

class AgentxBetweenAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = NetSnmpTools::check("snmpset");
    ASSERT_TRUE(missing.empty()) << missing;
    const std::string socket = dir_.file("agentx.sock");
    ASSERT_EQ(master_.start(dir_.file("master"), {"--community", "private:rw", "--agentx-master", socket}), "");
    ASSERT_EQ(subagent_.start(dir_.file("sub"), {"--community", "private:rw", "--demo-table", "2",
                                                  "--agentx-subagent", socket}),
              "");
    tools_ = std::make_unique<NetSnmpTools>(master_.netsnmp_target());
    // The subagent registers once its session is open.
    for (int i = 0; i < 100 && name().find("No Such") != std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::string value_of(const char* oid) {
    const auto vars = parse_vars(tools_->run("snmpget", {"-v2c", "-c", "private"}, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "(no answer)";
  }
  std::string name() { return value_of(kName1); }
  std::string set(const std::vector<std::string>& triples) {
    return tools_->run("snmpset", {"-v2c", "-c", "private"}, triples).output;
  }

  TempDir dir_;
  AgentProcess master_;
  AgentProcess subagent_;
  std::unique_ptr<NetSnmpTools> tools_;
};

TEST_F(AgentxBetweenAgents, ASetOfTwoOfTheSubagentsObjectsChangesBothOrNeither) {
  const std::string before = name();
  ASSERT_EQ(before.find("No Such"), std::string::npos) << "the master does not serve the demo table: " << before
                                                       << "\n" << subagent_.log();
  std::string out = set({kName1, "s", "renamed", kGauge1, "u", "5"});
  ASSERT_EQ(parse_vars(out).size(), 2u) << out << "\n" << subagent_.log();
  EXPECT_EQ(name(), "\"renamed\"");
  EXPECT_EQ(value_of(kGauge1), "5");

  // A name longer than its 64 octets is refused; the Gauge32 beside it in
  // the same SET stays as it was.
  out = set({kGauge1, "u", "9", kName1, "s", std::string(65, 'x')});
  EXPECT_NE(out.find("wrongLength"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("Failed object: ") + kName1), std::string::npos) << out;
  EXPECT_EQ(value_of(kGauge1), "5");
  EXPECT_EQ(name(), "\"renamed\"");
}

}  // namespace
}  // namespace tessal::interop
