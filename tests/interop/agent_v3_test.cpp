// tessal-agent over SNMPv3 against Net-SNMP's managers and pysnmp: every auth/priv pair
// both sides support (discovery, GET, walk, SET), wrong passphrases, unknown users,
// security levels the user does not have, unknown contexts, and read-only users.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/shared_agent_test.h"
#include "agent_support/pysnmp_manager.h"
#include "agent_support/raw_exchange.h"
#include "harness/netsnmp_peers.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal::interop {
namespace {

// Checks the agent's SNMPv3 security by sending requests as many different users and comparing
// what comes back. Net-SNMP requests go through as_user, which builds the options for a user, and
// value_of, which reduces the output to one value; pysnmp covers the users Net-SNMP cannot speak
// for, and one test exchanges a raw discovery message through the library. Failure tests copy a
// valid user and alter only what is under test, so the refusal has one cause. The agent's state is
// shared between tests, so written values are distinct or compared with an earlier read.
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";
constexpr const char* kSystem = ".1.3.6.1.2.1.1";
constexpr const char* kUnknownContexts = ".1.3.6.1.6.3.12.1.5.0";
constexpr const char* kDemoEntry = ".1.3.6.1.4.1.32473.9.1.1";

// Users that only pysnmp can speak for (Net-SNMP has no 3DES).
std::vector<UsmUserSpec> pysnmp_only_users() {
  // The two numbers are the auth and priv protocols. The empty priv keyword leaves Net-SNMP
  // without a name for 3DES, while pysnmp_priv turns the 3 into "3des".
  return {UsmUserSpec{"md5_3des", 2, 3, "MD5", "", "auth-md5-3des", "priv-md5-3des"},
          UsmUserSpec{"sha256_3des", 5, 3, "SHA-256", "", "auth-sha256-3des", "priv-sha256-3des"}};
}

// Kept out of the matrix because matrix users must be able to write, whereas agent_args registers
// this one with "ro".
UsmUserSpec reader() { return UsmUserSpec{"reader", 3, 4, "SHA", "AES", "reader-auth-pass", "reader-priv-pass"}; }

// Returns a reference to a function-local static, so it stays valid, and tests that alter a user
// first take a copy. An unknown name gives an empty user instead of an error, so a misspelt name
// only shows as a failing request.
const UsmUserSpec& matrix_user(const std::string& name) {
  static const std::vector<UsmUserSpec> users = netsnmp_user_matrix();
  for (const UsmUserSpec& u : users)
    if (u.name == name) return u;
  static const UsmUserSpec none;
  return none;
}

class AgentV3 : public SharedAgentTest<AgentV3> {
 public:
  // Every user the tests speak for has to be registered here, except those meant to be unknown.
  // The reader is added by hand because it needs its own access argument.
  static std::vector<std::string> agent_args() {
    std::vector<std::string> args = agent_user_options(netsnmp_user_matrix());
    const auto extra = agent_user_options(pysnmp_only_users());
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--user", agent_user_spec(reader(), "ro"), "--demo-table", "10"});
    return args;
  }

 protected:

  // The tests pass level 2 for authentication only and 3 for authentication with privacy; 0 leaves
  // the choice to v3_options. The extra options go after the user's and before the tail.
  static ProgramResult as_user(const std::string& tool, const UsmUserSpec& u, const std::vector<std::string>& tail,
                               int level = 0, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = v3_options(u, level);
    args.insert(args.end(), extra.begin(), extra.end());
    return tools_->run(tool, args, tail);
  }
  // When there is not exactly one variable, the raw output is returned in parentheses. A
  // comparison then fails with the tool's own message in the log, and callers can recognise a
  // failure by the leading '('.
  static std::string value_of(const ProgramResult& r) {
    const auto v = parse_vars(r.output);
    return v.size() == 1 ? v[0].value : "(" + r.output + ")";
  }

};

TEST_F(AgentV3, EveryProtocolPairGetsWalksAndSets) {
  for (const UsmUserSpec& u : netsnmp_user_matrix()) {
    SCOPED_TRACE(u.name);
    EXPECT_EQ(value_of(as_user("snmpget", u, {kSysDescr})), "\"Tessal SNMP agent\"");
    const ProgramResult walk = as_user("snmpwalk", u, {kSystem});
    EXPECT_GE(parse_vars(walk.output).size(), 8u) << walk.output;
    // The user's name is part of the value, so the read-back cannot succeed on what the previous
    // user of the loop wrote. The quotes are there because Net-SNMP prints strings with them.
    const std::string location = "\"site-" + u.name + "\"";
    const ProgramResult set = as_user("snmpset", u, {kSysLocation, "s", "site-" + u.name});
    EXPECT_EQ(set.exit_code, 0) << set.output;
    EXPECT_EQ(value_of(as_user("snmpget", u, {kSysLocation})), location);
  }
}

TEST_F(AgentV3, WrongPassphrasesGetNoValue) {
  UsmUserSpec wrong_auth = matrix_user("sha_aes");
  wrong_auth.auth_pass = "not-the-auth-pass";
  const ProgramResult auth = as_user("snmpget", wrong_auth, {kSysDescr});
  EXPECT_NE(auth.output.find("Authentication failure"), std::string::npos) << auth.output;
  UsmUserSpec wrong_priv = matrix_user("sha256_aes");
  wrong_priv.priv_pass = "not-the-priv-pass";
  // The digest is still correct here, so the message passes authentication and fails only at
  // decryption. The agent may report that or stay silent, and the short timeout without retries
  // keeps the second outcome quick.
  const ProgramResult priv = as_user("snmpget", wrong_priv, {kSysDescr}, 0, {"-t", "0.5", "-r", "0"});
  EXPECT_NE(priv.exit_code, 0);
  EXPECT_EQ(priv.output.find("Tessal SNMP agent"), std::string::npos) << priv.output;
  // Leaving off the first letter makes the search match "Decryption" as well as "decryption".
  EXPECT_TRUE(priv.output.find("ecryption") != std::string::npos || priv.output.find("Timeout") != std::string::npos)
      << priv.output;
}

TEST_F(AgentV3, UnknownUserIsReported) {
  UsmUserSpec stranger = matrix_user("sha_aes");
  // Only the name changes, so the protocols and passphrases cannot be the reason for the refusal.
  stranger.name = "stranger";
  const ProgramResult r = as_user("snmpget", stranger, {kSysDescr});
  EXPECT_NE(r.output.find("Unknown user name"), std::string::npos) << r.output;
}

TEST_F(AgentV3, LevelAboveTheUsersIsUnsupported) {
  // The client needs a priv protocol and passphrase of its own before it can send at level 3; the
  // agent knows this user without privacy and has to refuse the level. The second half does the
  // same one level lower, with authentication for a user that has none.
  UsmUserSpec auth_only = matrix_user("sha_none");
  auth_only.priv_keyword = "AES";
  auth_only.priv_pass = "some-priv-pass";
  const ProgramResult priv = as_user("snmpget", auth_only, {kSysDescr}, 3);
  EXPECT_NE(priv.output.find("Unsupported security level"), std::string::npos) << priv.output;
  UsmUserSpec no_auth = matrix_user("none_none");
  no_auth.auth_keyword = "SHA";
  no_auth.auth_pass = "some-auth-pass";
  const ProgramResult auth = as_user("snmpget", no_auth, {kSysDescr}, 2);
  EXPECT_NE(auth.output.find("Unsupported security level"), std::string::npos) << auth.output;
}

TEST_F(AgentV3, LevelBelowTheGroupsIsNotAuthorized) {
  // sha_aes belongs to an authPriv group: authNoPriv has no access entry.
  const ProgramResult r = as_user("snmpget", matrix_user("sha_aes"), {kSysDescr}, 2);
  // The keys are valid, so the message itself is accepted and access control refuses it. That is
  // why an error status is expected here and not "Unsupported security level".
  EXPECT_NE(r.output.find("authorizationError"), std::string::npos) << r.output;
}

TEST_F(AgentV3, ReadOnlyUserReadsButCannotWrite) {
  const std::string before = value_of(as_user("snmpget", reader(), {kSysLocation}));
  // A failed read begins with '('. Without this check, two identical failures would make the final
  // comparison pass.
  EXPECT_EQ(before.front(), '"');
  const ProgramResult set = as_user("snmpset", reader(), {kSysLocation, "s", "changed-by-reader"});
  EXPECT_NE(set.output.find("authorizationError"), std::string::npos) << set.output;
  EXPECT_EQ(value_of(as_user("snmpget", reader(), {kSysLocation})), before);
}

TEST_F(AgentV3, UnknownContextIsReportedAndCounted) {
  const auto counter = [] {
    const std::string v = value_of(as_user("snmpget", matrix_user("sha_aes"), {kUnknownContexts}));
    // A failed read counts as -1, so failures before and after cannot look like an increase of
    // one.
    return v.empty() || v[0] == '(' ? -1L : std::stol(v);
  };
  const long before = counter();
  const ProgramResult r = as_user("snmpget", matrix_user("sha_aes"), {kSysDescr}, 0, {"-n", "nosuchcontext"});
  EXPECT_EQ(r.output.find("Tessal SNMP agent"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ontext"), std::string::npos) << r.output;
  // The reads of the counter use the default context and do not add to it, so the one request with
  // the unknown context accounts for the whole difference.
  EXPECT_EQ(counter(), before + 1);
}

// The agent answers a discovery probe (RFC 3414 4) with its engine id.
TEST_F(AgentV3, DiscoveryReportCarriesTheEngineId) {
  ASSERT_EQ(setup_local_engine({}), "");
  SnmpMessage probe;
  ASSERT_EQ(probe.load_discovery_probe(4242), SNMP_CLASS_SUCCESS);
  const UdpAddress agent(IpAddress("127.0.0.1"), agent_->port());
  SnmpMessage reply;
  UdpAddress from;
  // Fills in both the reply and its sender address, which unloadv3 takes below.
  ASSERT_EQ(exchange_raw(probe, agent, reply, from), SNMP_CLASS_SUCCESS);
  Pdu report;
  snmp_version version = version1;
  OctetStr engine_id;
  OctetStr security_name;
  long model = 0;
  ASSERT_EQ(reply.unloadv3(report, version, engine_id, security_name, model, from), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(report.get_type(), sNMP_PDU_REPORT);
  ASSERT_EQ(report.get_vb_count(), 1);
  // The probe does not carry the agent's engine id, so the agent counts it as an unknown engine
  // and reports that counter.
  EXPECT_EQ(report[0].get_oid(), Oid(oidUsmStatsUnknownEngineIDs));
  EXPECT_EQ(engine_id.get_printable_hex().size() > 0, true);
  OctetStr learned;
  // Nothing in this test stores the engine id by hand, so the lookup by address succeeds only if
  // processing the report recorded it.
  ASSERT_TRUE(v3MP::I->get_usm()->lookup_engine_id(agent, learned));
  EXPECT_EQ(learned, OctetStr::from_hex_string(OctetStr(agent_->engine_id_hex().c_str())));
}

// pysnmp keywords by Tessal priv number; 5 and 6 extend keys as Net-SNMP does.
std::string pysnmp_priv(int priv) {
  // Indexed by the priv number, with an unused entry at 0 so that 1 is "none" and 4 is "aes".
  // Numbers outside 1 to 6 give "?" instead of reading past the array.
  static const char* const names[] = {"", "none", "des", "3des", "aes", "aes192b", "aes256b"};
  return priv >= 1 && priv <= 6 ? names[priv] : "?";
}

std::vector<std::string> pysnmp_user(const UsmUserSpec& u) {
  std::string auth = agent_auth_keyword(u.auth);
  // The parts are joined by position, so a user without passphrases still keeps the colons around
  // the empty fields.
  return {"--user", u.name + ":" + auth + ":" + pysnmp_priv(u.priv) + ":" + u.auth_pass + ":" + u.priv_pass};
}

TEST_F(AgentV3, PysnmpGetBulkAndSetAcrossProtocols) {
  const std::string missing = PysnmpManager::check();
  ASSERT_TRUE(missing.empty()) << missing;
  PysnmpManager pysnmp;
  const std::string target = "127.0.0.1:" + std::to_string(agent_->port());
  std::vector<UsmUserSpec> users = pysnmp_only_users();
  for (const char* name : {"none_none", "md5_des", "sha_aes", "sha224_aes192", "sha512_aes256", "sha384_none"}) {
    users.push_back(matrix_user(name));
  }
  for (const UsmUserSpec& u : users) {
    SCOPED_TRACE(u.name);
    // pysnmp takes and returns OIDs without the leading dot and strings without quotes, so the
    // expected texts differ from those in the Net-SNMP tests.
    const PysnmpAnswer get = pysnmp.run(target, pysnmp_user(u), "get", {"1.3.6.1.2.1.1.1.0"});
    ASSERT_EQ(get.error, "") << get.output;
    ASSERT_EQ(get.vars.size(), 1u) << get.output;
    EXPECT_EQ(get.vars[0].value, "Tessal SNMP agent");
    // One non-repeater, three rows of two demo columns.
    const PysnmpAnswer bulk = pysnmp.run(target, pysnmp_user(u), "bulk",
                                         {"1", "3", "1.3.6.1.2.1.1.1", "1.3.6.1.4.1.32473.9.1.1.2",
                                          "1.3.6.1.4.1.32473.9.1.1.3"});
    // 1 + 3 x 2 = 7 variables. The repeaters alternate, so index 2 is the counter of row 1 and
    // index 6 is the counter of row 3, which is 3000.
    ASSERT_EQ(bulk.vars.size(), 7u) << bulk.output;
    EXPECT_EQ(bulk.vars[0].oid, "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(bulk.vars[1].oid, "1.3.6.1.4.1.32473.9.1.1.2.1");
    EXPECT_EQ(bulk.vars[2].type, "Counter64");
    EXPECT_EQ(bulk.vars[6].value, "3000");
    // Every user writes the same 77, so only the error status tells whether this user's SET was
    // accepted.
    const PysnmpAnswer set = pysnmp.run(target, pysnmp_user(u), "set", {"1.3.6.1.4.1.32473.9.1.1.4.2=u:77"});
    EXPECT_EQ(set.error_status, 0) << set.output;
  }
}

TEST_F(AgentV3, PysnmpGetBulkEdgeCases) {
  const std::string missing = PysnmpManager::check();
  ASSERT_TRUE(missing.empty()) << missing;
  PysnmpManager pysnmp;
  const std::string target = "127.0.0.1:" + std::to_string(agent_->port());
  const auto user = pysnmp_user(matrix_user("sha_aes"));
  // More non-repeaters than bindings: each binding once.
  const PysnmpAnswer all_non = pysnmp.run(target, user, "bulk", {"5", "10", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.2"});
  ASSERT_EQ(all_non.vars.size(), 2u) << all_non.output;
  EXPECT_EQ(all_non.vars[1].oid, "1.3.6.1.2.1.1.2.0");
  // Far more repetitions than fit: trimmed, never tooBig (status 1).
  const PysnmpAnswer huge = pysnmp.run(target, user, "bulk", {"0", "65535", std::string(kDemoEntry).substr(1)});
  EXPECT_EQ(huge.error_status, 0) << huge.output;
  EXPECT_GT(huge.vars.size(), 30u) << huge.output;
}

}  // namespace
}  // namespace tessal::interop
