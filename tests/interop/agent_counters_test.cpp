// tessal-agent's SNMP statistics as RFC 1213, RFC 3418, RFC 3412 and RFC 3414 define them,
// read with Net-SNMP's snmpget before and after each request a Net-SNMP tool sends: what
// each kind of request, answer and refusal adds to every counter, and what it leaves alone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/shared_agent_test.h"

namespace tessal::interop {
namespace {

// The counters every case checks, by the name the table below uses.
struct CounterOid {
  // Used both as the key in Counts and as the name printed when a check fails, so a row's deltas
  // must spell it exactly as here.
  const char* name;
  // Compared as it stands with the OID that snmpget prints, so it keeps the leading dot, the
  // numeric form and the .0 instance.
  const char* oid;
};
// The order matters: read() asks for the objects in this order and matches the answers by
// position. Each entry has to be a Counter32 scalar the agent serves, or every reading fails. The
// length also feeds reading_overhead(), so a new entry needs no change there.
const std::vector<CounterOid> kCounters{
    {"snmpInPkts", ".1.3.6.1.2.1.11.1.0"},
    {"snmpOutPkts", ".1.3.6.1.2.1.11.2.0"},
    {"snmpInBadVersions", ".1.3.6.1.2.1.11.3.0"},
    {"snmpInBadCommunityNames", ".1.3.6.1.2.1.11.4.0"},
    {"snmpInASNParseErrs", ".1.3.6.1.2.1.11.6.0"},
    {"snmpInTotalReqVars", ".1.3.6.1.2.1.11.13.0"},
    {"snmpInTotalSetVars", ".1.3.6.1.2.1.11.14.0"},
    {"snmpInGetRequests", ".1.3.6.1.2.1.11.15.0"},
    {"snmpInGetNexts", ".1.3.6.1.2.1.11.16.0"},
    {"snmpInSetRequests", ".1.3.6.1.2.1.11.17.0"},
    {"snmpOutTooBigs", ".1.3.6.1.2.1.11.20.0"},
    {"snmpOutNoSuchNames", ".1.3.6.1.2.1.11.21.0"},
    {"snmpOutBadValues", ".1.3.6.1.2.1.11.22.0"},
    {"snmpOutGenErrs", ".1.3.6.1.2.1.11.24.0"},
    {"snmpOutGetResponses", ".1.3.6.1.2.1.11.28.0"},
    {"snmpInvalidMsgs", ".1.3.6.1.6.3.11.2.1.2.0"},
    {"usmStatsUnsupportedSecLevels", ".1.3.6.1.6.3.15.1.1.1.0"},
    {"usmStatsUnknownUserNames", ".1.3.6.1.6.3.15.1.1.3.0"},
    {"usmStatsUnknownEngineIDs", ".1.3.6.1.6.3.15.1.1.4.0"},
    {"usmStatsWrongDigests", ".1.3.6.1.6.3.15.1.1.5.0"},
};

using Counts = std::map<std::string, long long>;

// What one snmpget of all counters adds between two readings: the second
// reading's own message was counted in snmpInPkts before it read, the first
// one's answer after (one GET of kCounters.size() objects, one response).
Counts reading_overhead() {
  // With the 20 counters above, a row that adds 2 to snmpInTotalReqVars is expected to show 22
  // between its two readings, and one that adds 1 to snmpInPkts shows 2.
  return {{"snmpInPkts", 1},
          {"snmpOutPkts", 1},
          {"snmpInGetRequests", 1},
          {"snmpOutGetResponses", 1},
          {"snmpInTotalReqVars", static_cast<long long>(kCounters.size())}};
}

const UsmUserSpec kUser{"counted", 3, 4, "SHA", "AES", "counted-auth-pass", "counted-priv-pass"};
// Used for the case that asks for authPriv in this user's name and expects
// usmStatsUnsupportedSecLevels to rise.
const UsmUserSpec kAuthOnly{"authonly", 3, 1, "SHA", "", "authonly-auth-pass", ""};

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSysObjectId = ".1.3.6.1.2.1.1.2.0";
constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
// An instance the agent is expected not to have: SNMPv2c answers it with a noSuchObject binding,
// SNMPv1 with the error noSuchName.
constexpr const char* kMissing = ".1.3.6.1.2.1.1.99.0";
constexpr const char* kSysOrDescr1 = ".1.3.6.1.2.1.1.9.1.3.1";
constexpr const char* kDemoStatus11 = ".1.3.6.1.4.1.32473.9.1.1.5.11";

class AgentCounters : public SharedAgentTest<AgentCounters> {
 public:
  // The case table depends on these: "public" reads, "private" writes, both users exist, and
  // "stranger" is left out on purpose. The demo table supplies the object that one SET names
  // twice.
  static std::vector<std::string> agent_args() {
    return {"--community", "public:ro", "--community", "private:rw", "--user", agent_user_spec(kUser),
            "--user", agent_user_spec(kAuthOnly), "--demo-table", "5"};
  }

 protected:

  // Every counter of kCounters, by one snmpget; false when any is missing.
  static bool read(Counts& out, std::string& output) {
    std::vector<std::string> oids;
    for (const CounterOid& c : kCounters) oids.push_back(c.oid);
    // One request for all the counters keeps the cost of a reading constant. SNMPv2c with a known
    // community also leaves the usmStats counters and snmpInBadCommunityNames untouched by the
    // reading itself.
    const ProgramResult r = tools_->run("snmpget", {"-v2c", "-c", "public", "-r", "2"}, oids);
    output = r.output;
    const std::vector<PrintedVar> vars = parse_vars(r.output);
    // Checked before the loop, which indexes kCounters by the position of the answer.
    if (vars.size() != kCounters.size()) return false;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      // The type check also keeps exception values such as noSuchObject, which are not numbers,
      // away from std::stoll, which would throw on them.
      if (vars[i].oid != kCounters[i].oid || vars[i].type != "Counter32") return false;
      out[kCounters[i].name] = std::stoll(vars[i].value);
    }
    return true;
  }

};

// One request and what it adds. The rows run in order against the same agent, so a SET that
// succeeds stays in force for the rows after it.
struct CounterCase {
  const char* what;
  const char* tool;
  std::vector<std::string> args;
  // The objects: OIDs for the reading tools, triples of OID, type letter and value for snmpset.
  std::vector<std::string> tail;
  Counts deltas;  // every counter not named must stay as it was
};

// The version decides which error counters move: SNMPv2c statuses such as notWritable and
// wrongType have no counter of their own, while SNMPv1 reports the same refusals as noSuchName and
// badValue, which do.
std::vector<std::string> v2c(const char* community) { return {"-v2c", "-c", community}; }
std::vector<std::string> v1(const char* community) { return {"-v1", "-c", community}; }
// One attempt only: a refused request is not answered, and a retry would
// count twice.
std::vector<std::string> once(std::vector<std::string> args) {
  args.insert(args.end(), {"-r", "0"});
  return args;
}
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The options of b come last, so a repeated -l in b overrides one already in a.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// 120 bindings of a 45-octet sysORDescr: the request fits a datagram, the
// answer does not.
std::vector<std::string> many_long_values() { return std::vector<std::string>(120, kSysOrDescr1); }

// A response: one message in, one out.
Counts answered(Counts more) {
  // A name missing from the map starts at zero, so += works whether or not the caller listed it.
  // An answer with an error status is a response too, so the refused SETs and the tooBig case also
  // go through here.
  more["snmpInPkts"] += 1;
  more["snmpOutPkts"] += 1;
  more["snmpOutGetResponses"] += 1;
  return more;
}

const std::vector<CounterCase>& cases() {
  // Built at the first call, not during static initialization. The SNMPv3 rows do not use
  // answered(): the tool first sends a discovery message, which a report answers and
  // usmStatsUnknownEngineIDs counts, then the real request. That makes two messages each way, but
  // a report is not a GetResponse, so snmpOutGetResponses rises by 1 for the good user and by 0
  // for the refused ones.
  static const std::vector<CounterCase> table{
      {"GET of two objects", "snmpget", v2c("public"), {kSysDescr, kSysObjectId},
       answered({{"snmpInGetRequests", 1}, {"snmpInTotalReqVars", 2}})},
      {"SNMPv2c GET with a noSuchObject binding: one object retrieved, no error status", "snmpget", v2c("public"),
       {kSysDescr, kMissing}, answered({{"snmpInGetRequests", 1}, {"snmpInTotalReqVars", 1}})},
      // -Cf: the tool would otherwise ask again without the failed binding.
      {"SNMPv1 GET answered noSuchName", "snmpget", with(v1("public"), {"-Cf"}), {kSysDescr, kMissing},
       answered({{"snmpInGetRequests", 1}, {"snmpOutNoSuchNames", 1}})},
      {"GETNEXT", "snmpgetnext", v2c("public"), {kSysDescr},
       answered({{"snmpInGetNexts", 1}, {"snmpInTotalReqVars", 1}})},
      {"GET answered tooBig retrieves nothing", "snmpget", v2c("public"), many_long_values(),
       answered({{"snmpInGetRequests", 1}, {"snmpOutTooBigs", 1}})},
      {"SET that succeeds", "snmpset", v2c("private"), {kSysContact, "s", "counted@example.net"},
       answered({{"snmpInSetRequests", 1}, {"snmpInTotalSetVars", 1}})},
      {"SNMPv2c SET notWritable: no set variable, no error counter", "snmpset", v2c("private"),
       {kSysDescr, "s", "x"}, answered({{"snmpInSetRequests", 1}})},
      {"SNMPv2c SET wrongType", "snmpset", v2c("private"), {kSysContact, "i", "5"},
       answered({{"snmpInSetRequests", 1}})},
      {"SNMPv1 SET of a read-only object is noSuchName", "snmpset", v1("private"), {kSysDescr, "s", "x"},
       answered({{"snmpInSetRequests", 1}, {"snmpOutNoSuchNames", 1}})},
      {"SNMPv1 SET of a wrong type is badValue", "snmpset", v1("private"), {kSysContact, "i", "5"},
       answered({{"snmpInSetRequests", 1}, {"snmpOutBadValues", 1}})},
      {"SET naming one object twice is refused", "snmpset", v2c("private"),
       {kDemoStatus11, "i", "4", kDemoStatus11, "i", "6"}, answered({{"snmpInSetRequests", 1}})},
      {"unknown community: dropped", "snmpget", once(v2c("stranger")), {kSysDescr},
       {{"snmpInPkts", 1}, {"snmpInBadCommunityNames", 1}}},
      {"SNMPv3 GET: discovery report, then the answer", "snmpget", v3_options(kUser), {kSysDescr},
       {{"snmpInPkts", 2},
        {"snmpOutPkts", 2},
        {"usmStatsUnknownEngineIDs", 1},
        {"snmpInGetRequests", 1},
        {"snmpInTotalReqVars", 1},
        {"snmpOutGetResponses", 1}}},
      {"SNMPv3 unknown user: usmStatsUnknownUserNames alone", "snmpget",
       once({"-v3", "-u", "nosuchuser", "-l", "noAuthNoPriv"}), {kSysDescr},
       {{"snmpInPkts", 2}, {"snmpOutPkts", 2}, {"usmStatsUnknownEngineIDs", 1}, {"usmStatsUnknownUserNames", 1}}},
      {"SNMPv3 wrong passphrase: usmStatsWrongDigests alone", "snmpget",
       once({"-v3", "-u", kUser.name, "-l", "authNoPriv", "-a", "SHA", "-A", "not-the-passphrase"}), {kSysDescr},
       {{"snmpInPkts", 2}, {"snmpOutPkts", 2}, {"usmStatsUnknownEngineIDs", 1}, {"usmStatsWrongDigests", 1}}},
      {"SNMPv3 level above the user's: usmStatsUnsupportedSecLevels alone", "snmpget",
       once(with(v3_options(kAuthOnly, 2), {"-l", "authPriv", "-x", "AES", "-X", "some-priv-pass"})), {kSysDescr},
       {{"snmpInPkts", 2},
        {"snmpOutPkts", 2},
        {"usmStatsUnknownEngineIDs", 1},
        {"usmStatsUnsupportedSecLevels", 1}}},
  };
  return table;
}

TEST_F(AgentCounters, EachRequestCountsWhereTheRfcsSay) {
  Counts before;
  std::string output;
  // The baseline for the first row. Its own response is sent after the values were read, so it
  // falls into the next difference.
  ASSERT_TRUE(read(before, output)) << output << agent_->log();
  for (const CounterCase& c : cases()) {
    SCOPED_TRACE(c.what);
    const ProgramResult r = tools_->run(c.tool, c.args, c.tail);
    // The exit code is not checked, because several rows expect the tool to report an error.
    ASSERT_TRUE(r.finished) << r.output;
    Counts after;
    ASSERT_TRUE(read(after, output)) << output;
    Counts expected = reading_overhead();
    // Added to the overhead, not assigned, since a row and the reading often touch the same
    // counter.
    for (const auto& [name, delta] : c.deltas) expected[name] += delta;
    // Goes through all the counters, not just the row's deltas: one that expected lacks reads as 0
    // there and so must not have moved.
    for (const CounterOid& counter : kCounters) {
      EXPECT_EQ(after[counter.name] - before[counter.name], expected[counter.name])
          << counter.name << "\n" << r.output;
    }
    // The closing reading of one row opens the next, so exactly one reading's overhead lies in
    // each difference.
    before = after;
  }
  ASSERT_TRUE(agent_->running()) << agent_->log();
}

}  // namespace
}  // namespace tessal::interop
