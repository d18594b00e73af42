// tessal-sim-agent with Net-SNMP's tools: in configuration mode snmpset
// writes sysDescr and creates interface rows without their creation rules;
// after the switch to normal mode the same writes are refused while the
// loaded data is served; rows and whole tables are deleted through the
// simulation MIB.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/sim_agent_process.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

// Starts a fresh simulation agent for a test, with its own data directory, and drives it only
// through snmpset and snmpget. SetUp learns the port from the agent's output before pointing the
// tools at it, so set() and get() depend on that order. Rows are built by writing cells together
// with a row-status cell, and the mode and delete objects are plain scalars written in the same
// way.
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kIfEntry = ".1.3.6.1.2.1.2.2.1";
constexpr const char* kSimMode = ".1.3.6.1.4.1.32473.2.1.1.0";
constexpr const char* kDeleteRow = ".1.3.6.1.4.1.32473.2.1.2.0";
constexpr const char* kDeleteTable = ".1.3.6.1.4.1.32473.2.1.3.0";

// Cell addresses are entry, column, row: if_cell(2, 1) gives ".1.3.6.1.2.1.2.2.1.2.1".
std::string if_cell(int column, int row) {
  return std::string(kIfEntry) + "." + std::to_string(column) + "." + std::to_string(row);
}

class SimAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetSnmpTools::check("snmpset"), "");
    const std::string out = dir.file("sim.out");
    write_file(out, "");
    ASSERT_TRUE(process.start({sim_agent_binary(), "0", dir.file("data")}, agent_environment(dir.path()), out));
    ASSERT_TRUE(wait_for_text(out, "tessal-sim-agent listening on 127.0.0.1:", std::chrono::milliseconds(30000),
                              &process))
        << read_file(out);
    const std::string text = read_file(out);
    const std::size_t at = text.find("127.0.0.1:") + 10;
    tools.set_target("udp:127.0.0.1:" + std::to_string(std::stoi(text.substr(at))));
  }
  void TearDown() override { process.stop(); }

  ProgramResult set(const std::vector<std::string>& triples) {
    return tools.run("snmpset", {"-v2c", "-c", "public"}, triples);
  }
  std::string get(const std::string& oid) {
    const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", "public"}, {oid}).output);
    // Anything but exactly one parsed variable gives an empty string. An exception such as "No
    // Such Instance" comes back as the value, which the deletion test searches for.
    return vars.size() == 1 ? vars[0].value : "";
  }

  TempDir dir;
  PeerProcess process;
  NetSnmpTools tools;
};

TEST_F(SimAgent, LoadsInConfigurationModeAndServesReadOnlyAfterwards) {
  EXPECT_EQ(get(kSimMode), "2");
  // Cells and row status go in one SET, so the row is created as a whole; 4 is createAndGo.
  ProgramResult r = set({kSysDescr, "s", "simulated router", if_cell(2, 1), "s", "eth0", if_cell(3, 1), "i", "6",
                         if_cell(100, 1), "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Any row-status transition is accepted in configuration mode.
  r = set({if_cell(100, 1), "i", "5"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Back to active (1), so the row is in use when the mode changes.
  ASSERT_EQ(set({if_cell(100, 1), "i", "1"}).exit_code, 0);

  ASSERT_EQ(set({kSimMode, "i", "1"}).exit_code, 0);
  r = set({kSysDescr, "s", "changed"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("notWritable"), std::string::npos) << r.output;
  // Row 2 does not exist yet, so this tests the creation of a row, where the write before it
  // tested an existing scalar.
  r = set({if_cell(2, 2), "s", "eth1", if_cell(100, 2), "i", "4"});
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(get(kSysDescr), "\"simulated router\"");
  EXPECT_EQ(get(if_cell(2, 1)), "\"eth0\"");
  EXPECT_EQ(get(if_cell(3, 1)), "6");
  // The modes used here are 1 and 2; a value beyond them must be refused.
  EXPECT_NE(set({kSimMode, "i", "3"}).exit_code, 0);
}

TEST_F(SimAgent, DeletesRowsAndTables) {
  for (int row = 1; row <= 3; ++row) {
    const ProgramResult r = set({if_cell(2, row), "s", "eth" + std::to_string(row), if_cell(100, row), "i", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // One cell's OID is enough to name the row: column 2 of row 2 removes row 2, while row 3 must
  // survive.
  ASSERT_EQ(set({kDeleteRow, "o", if_cell(2, 2)}).exit_code, 0);
  EXPECT_NE(get(if_cell(2, 2)).find("No Such"), std::string::npos);
  EXPECT_EQ(get(if_cell(2, 3)), "\"eth3\"");

  // Repeating the same deletion shows that the row's existence is checked at the SET and reported
  // as an error.
  ProgramResult r = set({kDeleteRow, "o", if_cell(2, 2)});
  EXPECT_NE(r.output.find("wrongValue"), std::string::npos) << "a row that is gone: " << r.output;
  r = set({kDeleteTable, "o", kSysDescr});
  EXPECT_NE(r.output.find("wrongValue"), std::string::npos) << "a scalar is not a table: " << r.output;

  // The table is named by its entry OID, and rows 1 and 3, which the row deletion left, must both
  // go.
  ASSERT_EQ(set({kDeleteTable, "o", kIfEntry}).exit_code, 0);
  EXPECT_NE(get(if_cell(2, 1)).find("No Such"), std::string::npos);
  EXPECT_NE(get(if_cell(2, 3)).find("No Such"), std::string::npos);
}

}  // namespace
}  // namespace tessal::interop
