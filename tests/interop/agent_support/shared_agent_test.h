// A GoogleTest suite whose tests all talk to one tessal-agent: started once
// before the first test with the arguments the suite names, checked to be
// still running after every test, stopped (with exit status 0) after the last.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"

namespace tessal::interop {

// Suite derives as `class X : public SharedAgentTest<X>` and provides
// `static std::vector<std::string> agent_args()`; it may name the Net-SNMP
// tool its tests need in `static constexpr const char* kTool`.
template <class Suite>
class SharedAgentTest : public ::testing::Test {
 protected:
  static constexpr const char* kTool = "snmpget";

  static void SetUpTestSuite() {
    error_ = new std::string(NetSnmpTools::check(Suite::kTool));
    dir_ = new TempDir();
    agent_ = new AgentProcess();
    if (error_->empty()) *error_ = agent_->start(dir_->file("cfg"), Suite::agent_args());
    tools_ = new NetSnmpTools(agent_->netsnmp_target());
  }
  static void TearDownTestSuite() {
    if (agent_->running()) {
      EXPECT_EQ(agent_->stop(), 0) << agent_->log();
    }
    delete tools_;
    delete agent_;
    delete dir_;
    delete error_;
  }
  void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }
  void TearDown() override { ASSERT_TRUE(agent_->running()) << "the agent stopped:\n" << agent_->log(); }

  inline static std::string* error_ = nullptr;
  inline static TempDir* dir_ = nullptr;
  inline static AgentProcess* agent_ = nullptr;
  inline static NetSnmpTools* tools_ = nullptr;
};

}  // namespace tessal::interop
