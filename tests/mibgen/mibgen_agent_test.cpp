// The agent built from tessal-mibgen's code for the test modules, driven
// with Net-SNMP's tools: scalars with their DEFVALs, SETs outside a
// syntax's constraints refused with the right error, row creation in a
// table with an IMPLIED string index and in a table with RowStatus,
// StorageType and a fixed-length index, the rows kept across a restart, and
// a notification built by the generated helper, received by snmptrapd.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

constexpr const char* kScalars = ".1.3.6.1.4.1.32473.50.1";
constexpr const char* kFileEntry = ".1.3.6.1.4.1.32473.51.1.1.1";
constexpr const char* kTargetEntry = ".1.3.6.1.4.1.32473.51.1.2.1";
constexpr const char* kEdges = ".1.3.6.1.4.1.32473.52.1";

std::string edge(int n) { return std::string(kEdges) + "." + std::to_string(n) + ".0"; }

// mgeColourEntry (kind, level, source OID with its length) and the
// mgeShadeEntry rows that augment it.
std::string colour_cell(int column, int kind, int level) {
  return std::string(kEdges) + ".7.1." + std::to_string(column) + "." + std::to_string(kind) + "." +
         std::to_string(level) + ".3.1.3.6";
}
std::string shade_cell(int kind, int level) {
  return std::string(kEdges) + ".8.1.1." + std::to_string(kind) + "." + std::to_string(level) + ".3.1.3.6";
}

std::string scalar(int n) { return std::string(kScalars) + "." + std::to_string(n) + ".0"; }

// The IMPLIED name is the octets without a length sub-identifier.
std::string file_cell(int column, int volume, const std::string& name) {
  std::string oid = std::string(kFileEntry) + "." + std::to_string(column) + "." + std::to_string(volume);
  for (const char c : name) oid += "." + std::to_string(static_cast<unsigned char>(c));
  return oid;
}

// IpAddress index 127.0.0.1 then a fixed-length tag: four octets, no length.
std::string target_cell(int column, const std::string& tag) {
  std::string oid = std::string(kTargetEntry) + "." + std::to_string(column) + ".127.0.0.1";
  for (const char c : tag) oid += "." + std::to_string(static_cast<unsigned char>(c));
  return oid;
}

class MibgenAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetSnmpTools::check("snmpset"), "");
    start();
  }
  void TearDown() override { process.stop(); }

  // `trap_port`: where the agent sends its notifications ("": none).
  void start(const std::string& trap_port = "") {
    const std::string out = dir.file("agent-" + std::to_string(++starts) + ".out");
    write_file(out, "");
    std::vector<std::string> argv{MIBGEN_EXAMPLE_AGENT, "0", dir.file("data")};
    if (!trap_port.empty()) argv.push_back(trap_port);
    ASSERT_TRUE(process.start(argv, agent_environment(dir.path()), out));
    ASSERT_TRUE(
        wait_for_text(out, "tessal-mibgen-example listening on 127.0.0.1:", std::chrono::milliseconds(30000), &process))
        << read_file(out);
    const std::string text = read_file(out);
    const std::size_t at = text.find("127.0.0.1:") + 10;
    tools.set_target("udp:127.0.0.1:" + std::to_string(std::stoi(text.substr(at))));
  }

  ProgramResult set(const std::vector<std::string>& triples) {
    return tools.run("snmpset", {"-v2c", "-c", "public"}, triples);
  }
  std::string get(const std::string& oid) {
    const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", "public"}, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "";
  }
  // snmptable with the test modules, found through -M in the source tree.
  ProgramResult table(const std::string& module, const std::string& name) {
    return tools.run("snmptable", {"-v2c", "-c", "public", "-M", MIBGEN_MIB_DIRS, "-m", module, "-Cf", "|"},
                     {module + "::" + name});
  }

  TempDir dir;
  PeerProcess process;
  NetSnmpTools tools;
  int starts = 0;
};

TEST_F(MibgenAgent, WalkShowsTheScalarsWithTheirDefaults) {
  const ProgramResult walk = tools.run("snmpwalk", {"-v2c", "-c", "public"}, {kScalars});
  ASSERT_EQ(walk.exit_code, 0) << walk.output;
  const std::vector<PrintedVar> vars = parse_vars(walk.output);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"STRING", "\"tessal\""},       {"INTEGER", "50"},          {"INTEGER", "2"}, {"Gauge32", "5"},
      {"Hex-STRING", "C0 FF EE 01 "}, {"IpAddress", "127.0.0.1"}, {"INTEGER", "1"}, {"Timeticks", "(0) 0:00:00.00"}};
  ASSERT_EQ(vars.size(), expected.size()) << walk.output;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(vars[i].oid, scalar(static_cast<int>(i) + 1));
    EXPECT_EQ(vars[i].type, expected[i].first) << vars[i].oid;
    EXPECT_EQ(vars[i].value, expected[i].second) << vars[i].oid;
  }
}

TEST_F(MibgenAgent, SetsAreCheckedAgainstTheSyntax) {
  struct Case {
    int scalar;
    const char* type;
    const char* value;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {2, "i", "101", "wrongValue"},  // Integer32 (0..100)
      {2, "i", "-1", "wrongValue"},
      {2, "i", "100", nullptr},
      {2, "s", "100", "wrongType"},
      {3, "i", "4", "wrongValue"},  // { off(1), standby(2), on(3) }
      {3, "i", "3", nullptr},
      {4, "u", "15", "wrongValue"},  // Unsigned32 (1..10 | 20..30)
      {4, "u", "0", "wrongValue"},
      {4, "u", "25", nullptr},
      {1, "s", "seventeen chars!!", "wrongLength"},  // DisplayString (SIZE (0..16))
      {1, "s", "sixteen chars!!!", nullptr},
      {5, "x", "010203", "wrongLength"},  // OCTET STRING (SIZE (4))
      {5, "x", "01020304", nullptr},
      {7, "i", "3", "wrongValue"},   // TruthValue
      {8, "t", "5", "notWritable"},  // read-only
  };
  for (const Case& c : cases) {
    const ProgramResult r = set({scalar(c.scalar), c.type, c.value});
    if (c.error) {
      EXPECT_NE(r.output.find(c.error), std::string::npos) << scalar(c.scalar) << " = " << c.value << ": " << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 0) << scalar(c.scalar) << " = " << c.value << ": " << r.output;
    }
  }
  EXPECT_EQ(get(scalar(2)), "100");
  EXPECT_EQ(get(scalar(3)), "3");
  EXPECT_EQ(get(scalar(4)), "25");
  EXPECT_EQ(get(scalar(1)), "\"sixteen chars!!!\"");
  EXPECT_EQ(get(scalar(5)), "01 02 03 04 ");
}

TEST_F(MibgenAgent, CreatesRowsUnderACompoundIndexWithAnImpliedString) {
  ProgramResult r = set({file_cell(5, 2, "notes"), "i", "4", file_cell(4, 2, "notes"), "s", "ann"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ProgramResult t = table("TESSAL-MIBGEN-TABLES-MIB", "mgFileTable");
  ASSERT_EQ(t.exit_code, 0) << t.output;
  EXPECT_NE(t.output.find("mgFileSize|mgFileOwner|mgFileStatus"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("1200|root|active"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("0|ann|active"), std::string::npos) << t.output;
  EXPECT_EQ(get(file_cell(4, 2, "notes")), "\"ann\"");

  // The owner has no DEFVAL: a row cannot go into service without one.
  r = set({file_cell(5, 2, "other"), "i", "4"});
  EXPECT_NE(r.output.find("inconsistentValue"), std::string::npos) << r.output;
  // Volume is Integer32 (1..16) and the name 1..32 octets.
  r = set({file_cell(5, 17, "notes"), "i", "4", file_cell(4, 17, "notes"), "s", "ann"});
  EXPECT_NE(r.output.find("noCreation"), std::string::npos) << r.output;
  r = set({file_cell(5, 3, std::string(33, 'n')), "i", "4", file_cell(4, 3, std::string(33, 'n')), "s", "ann"});
  EXPECT_NE(r.output.find("noCreation"), std::string::npos) << r.output;
  // Owner is DisplayString (SIZE (1..32)).
  r = set({file_cell(4, 2, "notes"), "s", ""});
  EXPECT_NE(r.output.find("wrongLength"), std::string::npos) << r.output;

  ASSERT_EQ(set({file_cell(5, 2, "notes"), "i", "6"}).exit_code, 0);
  EXPECT_EQ(get(file_cell(4, 2, "notes")), kNoSuchInstanceText);
}

TEST_F(MibgenAgent, RowStatusAndStorageTypeFollowTheirRules) {
  ProgramResult r = set({target_cell(5, "abcd"), "i", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(get(target_cell(5, "abcd")), "2") << "createAndWait with every DEFVAL: notInService";
  EXPECT_EQ(get(target_cell(3, "abcd")), "30");
  EXPECT_EQ(get(target_cell(4, "abcd")), "3");
  r = set({target_cell(3, "abcd"), "i", "0"});
  EXPECT_NE(r.output.find("wrongValue"), std::string::npos) << r.output;
  ASSERT_EQ(set({target_cell(3, "abcd"), "i", "60", target_cell(5, "abcd"), "i", "1"}).exit_code, 0);
  EXPECT_EQ(get(target_cell(5, "abcd")), "1");
  // An existing nonVolatile row cannot become permanent.
  r = set({target_cell(4, "abcd"), "i", "4"});
  EXPECT_NE(r.output.find("wrongValue"), std::string::npos) << r.output;
  // The tag has exactly four octets.
  r = set({target_cell(5, "abc"), "i", "5"});
  EXPECT_NE(r.output.find("noCreation"), std::string::npos) << r.output;

  // A volatile row is gone after a restart; the nonVolatile one is kept.
  ASSERT_EQ(set({target_cell(5, "wxyz"), "i", "4", target_cell(4, "wxyz"), "i", "2"}).exit_code, 0);
  EXPECT_EQ(get(target_cell(4, "wxyz")), "2");
  process.stop();
  ASSERT_TRUE(WIFEXITED(process.exit_status()) && WEXITSTATUS(process.exit_status()) == 0) << "the save at stop failed";
  start();
  EXPECT_EQ(get(target_cell(3, "abcd")), "60");
  EXPECT_EQ(get(target_cell(5, "abcd")), "1");
  EXPECT_EQ(get(target_cell(5, "wxyz")), kNoSuchInstanceText);
  const ProgramResult t = table("TESSAL-MIBGEN-TABLES-MIB", "mgTargetTable");
  EXPECT_NE(t.output.find("60 seconds|nonVolatile|active"), std::string::npos) << t.output;
}

TEST_F(MibgenAgent, LessCommonSyntaxesIndexKindsAndAugments) {
  // The DEFVAL "say 'hi' \ now?" octet for octet (the tools print a backslash doubled).
  const auto hex = parse_vars(tools.run("snmpget", {"-v2c", "-c", "public", "-Ox"}, {edge(1)}).output);
  ASSERT_EQ(hex.size(), 1U);
  EXPECT_EQ(hex[0].value, "73 61 79 20 27 68 69 27 20 5C 20 6E 6F 77 3F ");
  EXPECT_EQ(get(edge(2)), "18446744073709551615");
  EXPECT_EQ(get(edge(3)), "-40");
  EXPECT_EQ(get(edge(4)), ".1.3.6.1.4.1.32473.52");
  // A textual convention's ranges apply, zero lies between them.
  ProgramResult r = set({edge(3), "i", "0"});
  EXPECT_NE(r.output.find("wrongValue"), std::string::npos) << r.output;
  EXPECT_EQ(set({edge(3), "i", "-500"}).exit_code, 0);
  r = set({edge(1), "s", std::string(41, 'q')});
  EXPECT_NE(r.output.find("wrongLength"), std::string::npos) << r.output;
  EXPECT_EQ(set({edge(4), "o", ".1.3.6.1.2"}).exit_code, 0);
  EXPECT_EQ(get(edge(4)), ".1.3.6.1.2");

  // The enumerated and the ranged index are checked; the OID index has its length.
  r = set({colour_cell(5, 3, 1), "i", "4"});
  EXPECT_NE(r.output.find("noCreation"), std::string::npos) << "kind 3 is no enumeration: " << r.output;
  r = set({colour_cell(5, 1, 10), "i", "4"});
  EXPECT_NE(r.output.find("noCreation"), std::string::npos) << "level 1..9: " << r.output;
  r = set({colour_cell(5, 2, 9), "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(get(colour_cell(4, 2, 9)), "7");
  // The augmenting table has a row for it, and loses it with the row.
  EXPECT_EQ(get(shade_cell(2, 9)), "\"\"");
  ASSERT_EQ(set({colour_cell(5, 2, 9), "i", "6"}).exit_code, 0);
  EXPECT_EQ(get(shade_cell(2, 9)), kNoSuchInstanceText);
}

TEST_F(MibgenAgent, NotificationHelperSendsTheObjectsOfTheNotification) {
  SnmptrapdPeer trapd;
  ASSERT_EQ(trapd.start({}, ""), "");
  process.stop();
  start(std::to_string(trapd.address_v4().get_port()));
  const std::vector<ReceivedTrap> traps = trapd.wait_for(1, std::chrono::milliseconds(10000));
  ASSERT_EQ(traps.size(), 1U) << trapd.log();
  const ReceivedTrap& trap = traps[0];
  EXPECT_EQ(trap.version, 1);
  EXPECT_EQ(trap.security, "public");
  EXPECT_EQ(trap.value_of(".1.3.6.1.6.3.1.1.4.1.0"), "OID: .1.3.6.1.4.1.32473.51.0.1") << trapd.log();
  EXPECT_EQ(trap.value_of(file_cell(3, 1, "readme")), "Gauge32: 1200") << trapd.log();
  EXPECT_EQ(trap.value_of(file_cell(4, 1, "readme")), "STRING: \"root\"") << trapd.log();
  EXPECT_EQ(trap.value_of(file_cell(6, 1, "readme")), "Gauge32: 1200") << trapd.log();
  // The notify-only column is sent, not served.
  EXPECT_EQ(get(file_cell(6, 1, "readme")), kNoSuchObjectText);
}

}  // namespace
}  // namespace tessal::interop
