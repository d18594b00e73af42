// tessal-agent against Net-SNMP's managers over SNMPv1 and SNMPv2c: values and types,
// SNMPv1 error conversion, SNMPv2c exceptions, GETBULK, walks, SETs and refused SETs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/shared_agent_test.h"

namespace tessal::interop {
namespace {

// Runs Net-SNMP's command line tools against a live agent and judges the agent by the text they
// print. A test hands tools_->run a version and community option list plus a tail of OIDs, then
// either searches the raw output for an error name or lets parse_vars turn it into PrintedVar
// entries. Much of the checking uses the demo table, whose initial cells follow from the row
// number. The tests share the agent's state, so cells with fixed expected values sit in rows that
// no test here writes, and the row created for the table test is destroyed again.
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSysObjectId = ".1.3.6.1.2.1.1.2.0";
constexpr const char* kSysUpTime = ".1.3.6.1.2.1.1.3.0";
constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char* kSnmpInPkts = ".1.3.6.1.2.1.11.1.0";
constexpr const char* kSnmpInBadCommunityNames = ".1.3.6.1.2.1.11.4.0";
constexpr const char* kDemoEntry = ".1.3.6.1.4.1.32473.9.1.1";
constexpr int kDemoRows = 20;

// Column comes before row, as in SNMP table instances: demo(4, 17) gives
// ".1.3.6.1.4.1.32473.9.1.1.4.17". The leading dot matters because results are compared with the
// tools' printed OIDs as plain text.
std::string demo(int column, int row) {
  return std::string(kDemoEntry) + "." + std::to_string(column) + "." + std::to_string(row);
}

const std::vector<std::string> kV1Public{"-v1", "-c", "public"};
const std::vector<std::string> kV2Public{"-v2c", "-c", "public"};
const std::vector<std::string> kV1Private{"-v1", "-c", "private"};
const std::vector<std::string> kV2Private{"-v2c", "-c", "private"};

class AgentV1V2c : public SharedAgentTest<AgentV1V2c> {
 public:
  // The four option lists above depend on these two communities: "public" may only read and
  // "private" may also write. The row count is the same constant that the GETNEXT and walk tests
  // calculate with.
  static std::vector<std::string> agent_args() {
    return {"--community", "public:ro", "--community", "private:rw", "--demo-table", std::to_string(kDemoRows)};
  }

 protected:

  // The exit code is dropped here, so a failed request shows up only as missing entries. Callers
  // therefore check the size before they index the result.
  static std::vector<PrintedVar> vars(const std::string& tool, const std::vector<std::string>& args,
                                      const std::vector<std::string>& tail) {
    return parse_vars(tools_->run(tool, args, tail).output);
  }
  // Anything but exactly one variable yields an empty PrintedVar, so a failed read appears as a
  // mismatch in the caller's comparison instead of an out-of-range access.
  static PrintedVar get_one(const std::vector<std::string>& args, const std::string& oid) {
    const auto v = vars("snmpget", args, {oid});
    return v.size() == 1 ? v[0] : PrintedVar{};
  }

};

// The oid and value own their text because demo() returns a temporary string, while type points at
// a literal.
struct ExpectedValue {
  std::string oid;
  const char* type;
  std::string value;  // "" : any value
};

TEST_F(AgentV1V2c, ValuesAndTypes) {
  // Demo cells follow the row number: the counter is 1000 times the row (row 3 gives 3000) and the
  // gauge equals the row (17 gives 17). STRING values include the quotes that Net-SNMP prints.
  const std::vector<ExpectedValue> expected{
      {kSysDescr, "STRING", "\"Tessal SNMP agent\""},
      {kSysObjectId, "OID", ".1.3.6.1.4.1.32473.1"},
      {kSysUpTime, "Timeticks", ""},
      {kSnmpInPkts, "Counter32", ""},
      {demo(2, 3), "STRING", "\"row-3\""},
      {demo(3, 3), "Counter64", "3000"},
      {demo(4, 17), "Gauge32", "17"},
      {demo(5, 3), "INTEGER", "1"},
  };
  for (const auto& version : {kV1Public, kV2Public}) {
    for (const ExpectedValue& e : expected) {
      // SNMPv1 has no Counter64 (RFC 3584 4.2.2.1): checked separately.
      if (version == kV1Public && std::string(e.type) == "Counter64") continue;
      SCOPED_TRACE(version[0] + " " + e.oid);
      const PrintedVar v = get_one(version, e.oid);
      EXPECT_EQ(v.oid, e.oid);
      EXPECT_EQ(v.type, e.type);
      if (!e.value.empty()) {
        EXPECT_EQ(v.value, e.value);
      }
    }
  }
  // Several bindings in one request come back in order.
  const auto many = vars("snmpget", kV2Public, {kSysDescr, demo(2, 20), kSysObjectId});
  // This has to be an ASSERT, since the next lines index the vector.
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[1].value, "\"row-20\"");
  EXPECT_EQ(many[2].oid, kSysObjectId);
}

TEST_F(AgentV1V2c, SnmpV1ErrorsAreNoSuchNameWithIndex) {
  // The second of three bindings does not exist: noSuchName, index 2.
  const ProgramResult r = tools_->run("snmpget", kV1Public, {kSysDescr, ".1.3.6.1.2.1.1.99.0", kSysObjectId});
  EXPECT_NE(r.output.find("(noSuchName)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Failed object: .1.3.6.1.2.1.1.99.0"), std::string::npos) << r.output;
  // No such instance of an existing object, and a Counter64 SNMPv1 cannot carry.
  for (const std::string& oid : {std::string(".1.3.6.1.2.1.1.1.1"), demo(3, 3)}) {
    // demo(3, 3) does exist and reads as 3000 over SNMPv2c, so this refusal comes from its type
    // and not from a missing row.
    const ProgramResult one = tools_->run("snmpget", kV1Public, {oid});
    EXPECT_NE(one.output.find("(noSuchName)"), std::string::npos) << oid << ": " << one.output;
  }
  // GETNEXT past the end of the MIB.
  const ProgramResult end = tools_->run("snmpgetnext", kV1Public, {".1.3.6.1.9"});
  EXPECT_NE(end.output.find("(noSuchName)"), std::string::npos) << end.output;
  // SNMPv1 GETNEXT steps over Counter64 values: from the name column straight to the gauges.
  const auto next = vars("snmpgetnext", kV1Public, {demo(2, kDemoRows)});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].oid, demo(4, 1));
}

TEST_F(AgentV1V2c, SnmpV2cExceptionsPerBinding) {
  // The two exceptions differ in what is missing. No object is known under arc 99, whereas
  // sysDescr and demo column 2 exist but have no instance 1 or 999. The first binding still gets
  // its value, which SNMPv1 would not allow.
  const auto v = vars("snmpget", kV2Public, {kSysDescr, ".1.3.6.1.2.1.1.99.0", ".1.3.6.1.2.1.1.1.1", demo(2, 999)});
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].type, "STRING");
  EXPECT_EQ(v[1].value, kNoSuchObjectText);
  EXPECT_EQ(v[2].value, kNoSuchInstanceText);
  EXPECT_EQ(v[3].value, kNoSuchInstanceText);
  const auto end = vars("snmpgetnext", kV2Public, {".1.3.6.1.9"});
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].oid, ".1.3.6.1.9");
  // rfind with position 0 is a "starts with" test, so text after the exception wording is
  // tolerated.
  EXPECT_EQ(end[0].value.rfind(kEndOfMibViewText, 0), 0u) << end[0].value;
}

TEST_F(AgentV1V2c, GetBulkNonRepeatersAndRows) {
  // One non-repeater, then three rows of two columns.
  const auto v = vars("snmpbulkget", {"-v2c", "-c", "public", "-Cn1", "-Cr3"},
                      {".1.3.6.1.2.1.1.1", std::string(kDemoEntry) + ".2", demo(4, 10)});
  // 1 non-repeater plus 3 repetitions of 2 repeaters makes 7 variables.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0].oid, kSysDescr);
  // Repetitions are interleaved, one variable per repeater. The bare column prefix starts at row
  // 1, while demo(4, 10) starts at its successor, row 11.
  const std::vector<std::string> rows{demo(2, 1), demo(4, 11), demo(2, 2), demo(4, 12), demo(2, 3), demo(4, 13)};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(v[i + 1].oid, rows[i]) << i;
  // No repetitions: only the non-repeater.
  const auto none = vars("snmpbulkget", {"-v2c", "-c", "public", "-Cn1", "-Cr0"},
                         {".1.3.6.1.2.1.1.1", std::string(kDemoEntry) + ".2"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].oid, kSysDescr);
}

TEST_F(AgentV1V2c, GetBulkLargeMaxRepetitionsIsTrimmedNeverTooBig) {
  for (const char* reps : {"-Cr500", "-Cr10000"}) {
    const ProgramResult r = tools_->run("snmpbulkget", {"-v2c", "-c", "public", "-Cn0", reps}, {".1.3.6.1"});
    // A response that would grow too large must be cut short, not replaced by an error, so the
    // error name may not appear anywhere in the output.
    EXPECT_EQ(r.output.find("tooBig"), std::string::npos) << r.output;
    const auto v = parse_vars(r.output);
    // Trimmed to whole rows that fit the 4096-octet limit: many, but not all.
    EXPECT_GT(v.size(), 40u) << r.output;
    // Even the smaller request asks for 500 repetitions of one repeater, so fewer than 500
    // variables shows that the answer was trimmed.
    EXPECT_LT(v.size(), 500u);
    // With a single repeater, neighbours are successive GETNEXT steps, so equal neighbours would
    // mean that the agent stood still.
    for (std::size_t i = 1; i < v.size(); ++i) EXPECT_NE(v[i].oid, v[i - 1].oid);
  }
  // Two repeaters whose columns end early: after endOfMibView nothing more.
  const auto tail = vars("snmpbulkget", {"-v2c", "-c", "public", "-Cn0", "-Cr50"}, {".1.3.6.1.9", ".1.3.6.1.8"});
  // Without the early stop, 50 repetitions of 2 repeaters would give 100 variables. Both are past
  // the end in the first repetition, so only that row of 2 is returned.
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].value.rfind(kEndOfMibViewText, 0), 0u);
  EXPECT_EQ(tail[1].value.rfind(kEndOfMibViewText, 0), 0u);
}

// The values that change between two walks (clocks and the message counters).
bool changes_between_walks(const std::string& oid) {
  // These are prefix matches except for sysUpTime, which is compared whole. Matching objects are
  // excused only from the value comparison; their OID and type must still agree in both walks.
  return oid == kSysUpTime || oid.rfind(".1.3.6.1.2.1.11.", 0) == 0 || oid.rfind(".1.3.6.1.6.3.10.2.1.3", 0) == 0 ||
         oid.rfind(".1.3.6.1.6.3.11.2.1.", 0) == 0 || oid.rfind(".1.3.6.1.6.3.12.1.", 0) == 0;
}

TEST_F(AgentV1V2c, WalkAndBulkWalkAgree) {
  ASSERT_TRUE(NetSnmpTools::check("snmpbulkwalk").empty());
  const ProgramResult walk = tools_->run("snmpwalk", kV2Public, {".1.3.6.1"});
  // With 25 repetitions per request, the walk crosses many response boundaries, where an object
  // could be lost or repeated.
  const ProgramResult bulk = tools_->run("snmpbulkwalk", {"-v2c", "-c", "public", "-Cr25"}, {".1.3.6.1"});
  // Net-SNMP stops a walk whose OIDs do not increase and says so.
  EXPECT_EQ(walk.output.find("OID not increasing"), std::string::npos) << walk.output;
  EXPECT_EQ(bulk.output.find("OID not increasing"), std::string::npos) << bulk.output;
  const auto a = parse_vars(walk.output);
  const auto b = parse_vars(bulk.output);
  // Equal sizes make it valid to index b with a's index in the loop below.
  ASSERT_EQ(a.size(), b.size());
  // system, snmp, engine, MPD, VACM and the demo table with its 4 x 20 cells.
  EXPECT_GT(a.size(), 100u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // One missing object would shift every later pair, so the first OID mismatch ends the test
    // instead of flooding the log.
    ASSERT_EQ(a[i].oid, b[i].oid) << i;
    EXPECT_EQ(a[i].type, b[i].type) << a[i].oid;
    if (!changes_between_walks(a[i].oid)) {
      EXPECT_EQ(a[i].value, b[i].value) << a[i].oid;
    }
  }
  // The SNMPv1 walk sees the same objects except the Counter64 column.
  const auto v1 = parse_vars(tools_->run("snmpwalk", kV1Public, {kDemoEntry}).output);
  // Three of the four columns remain, so 3 x 20 = 60 cells. An extra row left in the table by
  // another test would break this count.
  EXPECT_EQ(v1.size(), 3u * kDemoRows);
}

TEST_F(AgentV1V2c, SetWithTheWriteCommunity) {
  for (const auto& version : {kV1Private, kV2Private}) {
    // version[0] is the option text, so the names begin with "ops--v1" and "ops--v2c". Because
    // they differ, the second read-back cannot pass on the value the first SET left behind.
    const std::string contact = "ops-" + version[0] + "@example.org";
    const ProgramResult r = tools_->run("snmpset", version, {kSysContact, "s", contact});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(get_one(kV2Public, kSysContact).value, "\"" + contact + "\"");
  }
  // Two cells of one row in one request.
  const ProgramResult row = tools_->run("snmpset", kV2Private, {demo(2, 5), "s", "renamed", demo(4, 5), "u", "42"});
  ASSERT_EQ(row.exit_code, 0) << row.output;
  EXPECT_EQ(get_one(kV2Public, demo(2, 5)).value, "\"renamed\"");
  EXPECT_EQ(get_one(kV2Public, demo(4, 5)).value, "42");
}

// One SET is tried in both versions, because SNMPv1 has fewer error codes and several SNMPv2c
// errors fall together in it.
struct RefusedSet {
  std::vector<std::string> triple;  // oid, type, value
  const char* v2c_error;
  const char* v1_error;
};

TEST_F(AgentV1V2c, RefusedSetsNameTheErrorAndChangeNothing) {
  // In SNMPv1, notWritable and noCreation both become noSuchName, while wrongType, wrongLength and
  // wrongValue all become badValue.
  const std::vector<RefusedSet> cases{
      {{kSysDescr, "s", "x"}, "notWritable", "(noSuchName)"},
      {{demo(3, 4), "u", "1"}, "notWritable", "(noSuchName)"},
      {{kSysContact, "i", "5"}, "wrongType", "(badValue)"},
      {{demo(4, 4), "s", "x"}, "wrongType", "(badValue)"},
      {{demo(2, 4), "s", std::string(65, 'n')}, "wrongLength", "(badValue)"},
      {{demo(5, 4), "i", "9"}, "wrongValue", "(badValue)"},
      {{".1.3.6.1.2.1.1.77.0", "i", "1"}, "noCreation", "(noSuchName)"},
  };
  for (const RefusedSet& c : cases) {
    SCOPED_TRACE(c.triple[0]);
    // Comparing with the value read just before, not with a constant, keeps the cases independent
    // of earlier SETs. It also works for the object that does not exist, whose exception text has
    // to stay the same.
    const PrintedVar before = get_one(kV2Public, c.triple[0]);
    const ProgramResult v2 = tools_->run("snmpset", kV2Private, c.triple);
    EXPECT_NE(v2.output.find(c.v2c_error), std::string::npos) << v2.output;
    const ProgramResult v1 = tools_->run("snmpset", kV1Private, c.triple);
    EXPECT_NE(v1.output.find(c.v1_error), std::string::npos) << v1.output;
    EXPECT_EQ(get_one(kV2Public, c.triple[0]).value, before.value);
  }
  // A read-only community is not answered at all, and nothing changes.
  const PrintedVar before = get_one(kV2Public, kSysContact);
  for (const auto& version : {kV1Public, kV2Public}) {
    std::vector<std::string> args = version;
    // Silence is the expected result, so one attempt with a short timeout avoids waiting through
    // Net-SNMP's default retries.
    args.insert(args.end(), {"-t", "0.5", "-r", "0"});
    const ProgramResult r = tools_->run("snmpset", args, {kSysContact, "s", "intruder"});
    EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
  }
  // A timeout alone does not show whether the SET was applied; only this read does.
  EXPECT_EQ(get_one(kV2Public, kSysContact).value, before.value);
}

TEST_F(AgentV1V2c, UnknownCommunityIsDroppedAndCounted) {
  const auto counter = [] {
    // An unreadable counter becomes -1, and two failed reads cannot satisfy the final check
    // because -1 is not -1 + 2.
    const PrintedVar v = get_one(kV2Private, kSnmpInBadCommunityNames);
    return std::stol(v.value.empty() ? "-1" : v.value);
  };
  const long before = counter();
  for (const auto& version : {"-v1", "-v2c"}) {
    // "-r 0" is needed for the count as well as for speed: each retry would be another message
    // with an unknown community, and the total would exceed one per version.
    const ProgramResult r = tools_->run("snmpget", {version, "-c", "nosuchcommunity", "-t", "0.5", "-r", "0"},
                                        {kSysDescr});
    EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
  }
  EXPECT_EQ(counter(), before + 2);
}

TEST_F(AgentV1V2c, RowCreationAndDestructionShowInSnmptable) {
  ASSERT_TRUE(NetSnmpTools::check("snmptable").empty());
  // The table is requested by symbolic name with "-m", so the module file has to be in place
  // before snmptable runs.
  ASSERT_TRUE(write_file(tools_->dir() + "/TESSAL-DEMO-MIB.txt",
                         read_file(std::string(TESSAL_INTEROP_DIR) + "/agent_mibs/TESSAL-DEMO-MIB.txt")));
  // "-Cf |" sets the field separator and "-Ci" adds the index as first field, which gives the
  // "7|..." form searched for below.
  const std::vector<std::string> table_args{"-v2c", "-c", "public", "-m", "TESSAL-DEMO-MIB", "-Cf", "|", "-Ci"};
  // A new row with createAndGo and a name; the other columns take the row's defaults.
  const ProgramResult create = tools_->run("snmpset", kV2Private, {demo(5, 100), "i", "4", demo(2, 100), "s", "made"});
  ASSERT_EQ(create.exit_code, 0) << create.output;
  ProgramResult table = tools_->run("snmptable", table_args, {"TESSAL-DEMO-MIB::tessalDemoTable"});
  ASSERT_EQ(table.exit_code, 0) << table.output;
  EXPECT_NE(table.output.find("tessalDemoName|tessalDemoCounter|tessalDemoGauge|tessalDemoStatus"), std::string::npos)
      << table.output;
  EXPECT_NE(table.output.find("7|\"row-7\"|7000|7|active"), std::string::npos) << table.output;
  // The new row's counter follows the same rule as the initial rows, 100 x 1000, but its gauge
  // starts at 0 instead of the row number.
  EXPECT_NE(table.output.find("100|\"made\"|100000|0|active"), std::string::npos) << table.output;
  // Creating it again is refused; destroying it removes it.
  const ProgramResult again = tools_->run("snmpset", kV2Private, {demo(5, 100), "i", "4"});
  EXPECT_NE(again.output.find("inconsistentValue"), std::string::npos) << again.output;
  // Status 6 is destroy. Besides being tested, it returns the table to its 20 rows, which the
  // GETNEXT and walk tests count on.
  const ProgramResult destroy = tools_->run("snmpset", kV2Private, {demo(5, 100), "i", "6"});
  ASSERT_EQ(destroy.exit_code, 0) << destroy.output;
  table = tools_->run("snmptable", table_args, {"TESSAL-DEMO-MIB::tessalDemoTable"});
  EXPECT_EQ(table.output.find("100|\"made\""), std::string::npos) << table.output;
  // The column still exists, so the missing row reads as no such instance and not as no such
  // object.
  EXPECT_EQ(get_one(kV2Public, demo(2, 100)).value, kNoSuchInstanceText);
}

}  // namespace
}  // namespace tessal::interop
