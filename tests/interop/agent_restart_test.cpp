// tessal-agent across restarts of the same config directory: what SETs wrote comes back,
// engine boots grow by one per start (a manager's stale clock gets notInTimeWindow), and
// the command line replaces only the communities it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/raw_exchange.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal::interop {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char* kSysName = ".1.3.6.1.2.1.1.5.0";
constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";
constexpr const char* kEnableAuthenTraps = ".1.3.6.1.2.1.11.30.0";
constexpr const char* kEngineBoots = "1.3.6.1.6.3.10.2.1.2.0";
constexpr const char* kDemoName5 = ".1.3.6.1.4.1.32473.9.1.1.2.5";
// vacmSecurityToGroupEntry columns for (SNMPv2c, "extra").
constexpr const char* kExtraGroupRow = ".1.3.6.1.6.3.16.1.2.1.%d.2.5.101.120.116.114.97";

// snmpCommunityTable row "extra" (index: the octets, implied length).
constexpr const char* kExtraCommunityName = ".1.3.6.1.6.3.18.1.1.1.2.101.120.116.114.97";
constexpr const char* kExtraCommunitySecurityName = ".1.3.6.1.6.3.18.1.1.1.3.101.120.116.114.97";
constexpr const char* kExtraCommunityStatus = ".1.3.6.1.6.3.18.1.1.1.8.101.120.116.114.97";

std::string extra_cell(int column) {
  char buf[96];
  std::snprintf(buf, sizeof buf, kExtraGroupRow, column);
  return buf;
}

const UsmUserSpec kUser{"keeper", 3, 4, "SHA", "AES", "keeper-auth-pass", "keeper-priv-pass"};

class AgentRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetSnmpTools::check("snmpget").empty()) << NetSnmpTools::check("snmpget");
    ASSERT_TRUE(dir_.valid());
  }
  std::string value(NetSnmpTools& tools, const std::string& community, const std::string& oid) {
    const auto v = parse_vars(tools.run("snmpget", {"-v2c", "-c", community}, {oid}).output);
    return v.size() == 1 ? v[0].value : "";
  }
  std::string config() const { return dir_.file("cfg"); }

  TempDir dir_;
};

TEST_F(AgentRestart, SetsComeBackAfterARestart) {
  const std::vector<std::string> args{"--community", "private:rw", "--demo-table", "10"};
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), args), "");
  NetSnmpTools tools(agent.netsnmp_target());
  const ProgramResult set = tools.run(
      "snmpset", {"-v2c", "-c", "private"},
      {kSysContact, "s", "night shift", kSysName, "s", "tessal-lab", kSysLocation, "s", "rack 4", kEnableAuthenTraps,
       "i", "1", kDemoName5, "s", "temporary"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  // A community added over SNMP: a community row and a group membership row
  // for (SNMPv2c, "extra").
  const ProgramResult community = tools.run(
      "snmpset", {"-v2c", "-c", "private"},
      {kExtraCommunityName, "s", "extra", kExtraCommunitySecurityName, "s", "extra", kExtraCommunityStatus, "i", "4"});
  ASSERT_EQ(community.exit_code, 0) << community.output;
  const ProgramResult group = tools.run(
      "snmpset", {"-v2c", "-c", "private"},
      {extra_cell(3), "s", "community-ro", extra_cell(4), "i", "3", extra_cell(5), "i", "4"});
  ASSERT_EQ(group.exit_code, 0) << group.output;
  EXPECT_EQ(value(tools, "extra", kSysName), "\"tessal-lab\"");
  ASSERT_EQ(agent.stop(), 0) << agent.log();

  ASSERT_EQ(agent.start(config(), args), "");
  tools.set_target(agent.netsnmp_target());
  EXPECT_EQ(value(tools, "private", kSysContact), "\"night shift\"");
  EXPECT_EQ(value(tools, "private", kSysName), "\"tessal-lab\"");
  EXPECT_EQ(value(tools, "private", kSysLocation), "\"rack 4\"");
  EXPECT_EQ(value(tools, "private", kEnableAuthenTraps), "1");
  EXPECT_EQ(value(tools, "extra", kSysName), "\"tessal-lab\"");
  // The demo table is volatile: rebuilt, not restored.
  EXPECT_EQ(value(tools, "private", kDemoName5), "\"row-5\"");
  // The fixed texts are the program's, not the stored ones.
  EXPECT_EQ(value(tools, "private", std::string(".") + kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

TEST_F(AgentRestart, OptionsReplaceOnlyTheCommunitiesTheyName) {
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), {"--community", "private:rw", "--community", "other:rw"}), "");
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // "other" is now read-only; "private" comes back from the config directory.
  ASSERT_EQ(agent.start(config(), {"--community", "other:ro"}), "");
  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_EQ(value(tools, "other", std::string(".") + kSysDescr), "\"Tessal SNMP agent\"");
  const ProgramResult refused =
      tools.run("snmpset", {"-v2c", "-c", "other", "-t", "0.5", "-r", "0"}, {kSysContact, "s", "x"});
  EXPECT_NE(refused.output.find("Timeout"), std::string::npos) << refused.output;
  const ProgramResult allowed = tools.run("snmpset", {"-v2c", "-c", "private"}, {kSysContact, "s", "still rw"});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.output;
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

TEST_F(AgentRestart, UsersFollowTheCommandLine) {
  UsmUserSpec first{"alice", 3, 4, "SHA", "AES", "first-auth-pass", "first-priv-pass"};
  UsmUserSpec second = first;
  second.auth_pass = "second-auth-pass";
  second.priv_pass = "second-priv-pass";
  const auto get_as = [](NetSnmpTools& tools, const UsmUserSpec& u) {
    std::vector<std::string> args = v3_options(u);
    args.insert(args.end(), {"-t", "0.5", "-r", "0"});
    return tools.run("snmpget", args, {std::string(".") + kSysDescr}).output;
  };
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), agent_user_options({first})), "");
  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_NE(get_as(tools, first).find("Tessal SNMP agent"), std::string::npos);
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // New passphrases on the command line replace the old ones.
  ASSERT_EQ(agent.start(config(), agent_user_options({second})), "");
  tools.set_target(agent.netsnmp_target());
  EXPECT_NE(get_as(tools, second).find("Tessal SNMP agent"), std::string::npos);
  EXPECT_NE(get_as(tools, first).find("Authentication failure"), std::string::npos);
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // A user given on the command line only is not stored.
  ASSERT_EQ(agent.start(config(), {"--community", "public:ro"}), "");
  tools.set_target(agent.netsnmp_target());
  EXPECT_NE(get_as(tools, second).find("Unknown user name"), std::string::npos);
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

// One SNMPv3 GET through the library's session: the value of the first binding.
int v3_get(Snmp& session, const UTarget& target, const char* oid, Vb& out) {
  Pdu pdu;
  pdu += Vb(Oid(oid));
  pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  const int status = session.get(pdu, target);
  if (status == SNMP_CLASS_SUCCESS && pdu.get_vb_count() == 1) out = pdu[0];
  return status;
}

TEST_F(AgentRestart, EngineBootsGrowAndAStaleClockIsNotInTimeWindow) {
  ASSERT_EQ(setup_local_engine({kUser}), "");
  const std::vector<std::string> args = agent_user_options({kUser});
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), args), "");
  const uint16_t port = agent.port();
  const UdpAddress address(IpAddress("127.0.0.1"), port);
  int status = SNMP_CLASS_ERROR;
  Snmp session(status);
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  UTarget target(address, OctetStr(kUser.name.c_str()), SNMP_SECURITY_MODEL_USM);
  target.set_version(version3);
  target.set_timeout(200);
  target.set_retry(1);
  Vb boots;
  ASSERT_EQ(v3_get(session, target, kEngineBoots, boots), SNMP_CLASS_SUCCESS);
  int32_t first = 0;
  ASSERT_EQ(boots.get_value(first), SNMP_CLASS_SUCCESS);
  EXPECT_GE(first, 1);
  ASSERT_EQ(agent.stop(), 0) << agent.log();

  // Same directory and port: same engine id, one boot more.
  ASSERT_EQ(agent.start(config(), [&] {
              std::vector<std::string> a = args;
              a.insert(a.end(), {"--port", std::to_string(port)});
              return a;
            }()), "");
  // A request built with the clock learned before the restart.
  OctetStr engine_id;
  ASSERT_TRUE(v3MP::I->get_usm()->lookup_engine_id(address, engine_id));
  Pdu stale;
  stale += Vb(Oid(kSysDescr));
  stale.set_type(sNMP_PDU_GET);
  stale.set_request_id(777001);
  stale.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  SnmpMessage request;
  ASSERT_EQ(request.loadv3(stale, engine_id, OctetStr(kUser.name.c_str()), SNMP_SECURITY_MODEL_USM, version3),
            SNMP_CLASS_SUCCESS);
  SnmpMessage reply;
  UdpAddress from;
  ASSERT_EQ(exchange_raw(request, address, reply, from), SNMP_CLASS_SUCCESS);
  Pdu report;
  snmp_version version = version1;
  OctetStr reply_engine;
  OctetStr reply_user;
  long model = 0;
  ASSERT_EQ(reply.unloadv3(report, version, reply_engine, reply_user, model, from), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(report.get_type(), sNMP_PDU_REPORT);
  EXPECT_EQ(Snmp::status_of_report(report), SNMPv3_USM_NOT_IN_TIME_WINDOW);
  // RFC 3414 3.2 step 7b: that report is authenticated, so the manager may trust the new clock.
  EXPECT_EQ(report.get_security_level(), SNMP_SECURITY_LEVEL_AUTH_NOPRIV);

  // Having learned the new clock, the session gets through and sees one boot more.
  ASSERT_EQ(v3_get(session, target, kEngineBoots, boots), SNMP_CLASS_SUCCESS);
  int32_t second = 0;
  ASSERT_EQ(boots.get_value(second), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

}  // namespace
}  // namespace tessal::interop
