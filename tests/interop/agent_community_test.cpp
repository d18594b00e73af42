// tessal-agent's communities through the community MIB, with Net-SNMP's
// tools and snmptrapd: a community mapped to a context reads that context
// only; an unknown community is dropped, counted and reported by an
// authenticationFailure trap only while snmpEnableAuthenTraps is 1; a
// community restricted to 127.0.0.2/32 answers from there and nowhere else;
// a flood of guesses is counted and bounded in the traps it causes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal::interop {
namespace {

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kDemoName1 = ".1.3.6.1.4.1.32473.9.1.1.2.1";
constexpr const char* kBadCommunityNames = ".1.3.6.1.2.1.11.4.0";
constexpr const char* kEnableAuthenTraps = ".1.3.6.1.2.1.11.30.0";
constexpr const char* kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
constexpr const char* kAuthenticationFailure = "OID: .1.3.6.1.6.3.1.1.5.5";

class AgentCommunity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = new std::string(NetSnmpTools::check("snmpget"));
    trapd_ = new SnmptrapdPeer();
    dir_ = new TempDir();
    agent_ = new AgentProcess();
    if (error_->empty()) *error_ = trapd_->start({}, "");
    if (error_->empty()) {
      const UdpAddress to = trapd_->address_v4();
      *error_ = agent_->start(dir_->file("cfg"),
                              {"--community", "admin:rw", "--community", "scoped:ro::ctx1", "--community",
                               "lab:ro:127.0.0.2/32", "--demo-table", "3", "--trap-community", "public",
                               "--trap-dest", "127.0.0.1:" + std::to_string(to.get_port()) + ":v2c"});
    }
    // The coldStart the agent sends once it is ready.
    if (error_->empty() && trapd_->wait_for(1, std::chrono::milliseconds(10000)).size() != 1)
      *error_ = "no coldStart arrived: " + trapd_->log();
    tools_ = new NetSnmpTools(agent_->netsnmp_target());
  }
  static void TearDownTestSuite() {
    delete tools_;
    delete agent_;
    delete trapd_;
    delete dir_;
    delete error_;
  }
  void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }

  // The one value a GET returns, or "" when there was no answer.
  static std::string get(const std::string& community, const std::string& oid,
                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-v2c", "-c", community, "-t", "0.5", "-r", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto vars = parse_vars(tools_->run("snmpget", args, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "";
  }
  static long long bad_community_names() { return std::stoll("0" + get("admin", kBadCommunityNames)); }
  static void set_auth_traps(int value) {
    const ProgramResult r =
        tools_->run("snmpset", {"-v2c", "-c", "admin"}, {kEnableAuthenTraps, "i", std::to_string(value)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  static int auth_failures_received() {
    int n = 0;
    for (const ReceivedTrap& t : trapd_->received()) n += t.value_of(kSnmpTrapOid) == kAuthenticationFailure ? 1 : 0;
    return n;
  }

  static std::string* error_;
  static SnmptrapdPeer* trapd_;
  static TempDir* dir_;
  static AgentProcess* agent_;
  static NetSnmpTools* tools_;
};

std::string* AgentCommunity::error_ = nullptr;
SnmptrapdPeer* AgentCommunity::trapd_ = nullptr;
TempDir* AgentCommunity::dir_ = nullptr;
AgentProcess* AgentCommunity::agent_ = nullptr;
NetSnmpTools* AgentCommunity::tools_ = nullptr;

TEST_F(AgentCommunity, CommunityMappedToAContextReadsThatContextOnly) {
  EXPECT_EQ(get("scoped", kDemoName1), "\"row-1\"");
  EXPECT_NE(get("scoped", kSysDescr).find("No Such Object"), std::string::npos);
  EXPECT_EQ(get("admin", kSysDescr), "\"Tessal SNMP agent\"");
}

TEST_F(AgentCommunity, UnknownCommunityIsDroppedCountedAndTrappedOnlyWhenEnabled) {
  struct Case {
    int enable;
    int traps;
  };
  for (const Case c : {Case{1, 1}, Case{2, 0}}) {
    SCOPED_TRACE(c.enable);
    set_auth_traps(c.enable);
    const long long before = bad_community_names();
    const int traps_before = auth_failures_received();
    EXPECT_EQ(get("guessed", kSysDescr), "");
    EXPECT_EQ(bad_community_names() - before, 1);
    if (c.traps > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (auth_failures_received() == traps_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(auth_failures_received() - traps_before, c.traps) << trapd_->log();
  }
  // The trap came with the trap community, found through the community table.
  for (const ReceivedTrap& t : trapd_->received()) {
    if (t.value_of(kSnmpTrapOid) == kAuthenticationFailure) {
      EXPECT_EQ(t.security, "public");
    }
  }
  // The guessed community never appears in the log.
  EXPECT_EQ(agent_->log().find("guessed"), std::string::npos);
}

TEST_F(AgentCommunity, RestrictedCommunityAnswersFromItsNetworkOnly) {
  EXPECT_EQ(get("lab", kSysDescr, {"--clientaddr=127.0.0.2"}), "\"Tessal SNMP agent\"");
  const long long before = bad_community_names();
  EXPECT_EQ(get("lab", kSysDescr, {"--clientaddr=127.0.0.1"}), "");
  EXPECT_EQ(get("lab", kSysDescr, {"--clientaddr=127.0.0.3"}), "");
  EXPECT_EQ(bad_community_names() - before, 2);
  // Communities without a network are taken from anywhere in the range.
  EXPECT_EQ(get("admin", kSysDescr, {"--clientaddr=127.0.0.3"}), "\"Tessal SNMP agent\"");
}

TEST_F(AgentCommunity, GuessingIsCountedAndCausesBoundedTraps) {
  set_auth_traps(1);
  const long long before = bad_community_names();
  const int traps_before = auth_failures_received();
  constexpr int kGuesses = 300;
  UdpTransport socket;
  ASSERT_EQ(socket.open(UdpAddress("127.0.0.1:0")), SNMP_CLASS_SUCCESS);
  const UdpAddress agent(IpAddress(agent_->address().c_str()), agent_->port());
  const auto started = std::chrono::steady_clock::now();
  // In bursts the socket buffers hold; each waited for until counted.
  constexpr int kBurst = 50;
  long long counted = 0;
  for (int i = 0; i < kGuesses; ++i) {
    Pdu pdu;
    pdu += Vb(Oid(kSysDescr + 1));
    pdu.set_type(sNMP_PDU_GET);
    pdu.set_request_id(1000 + i);
    SnmpMessage m;
    const std::string guess = "guess-" + std::to_string(i);
    ASSERT_EQ(m.load(pdu, OctetStr(guess.c_str()), version2c), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(socket.send_to(m.data(), m.len(), agent), SNMP_CLASS_SUCCESS);
    if ((i + 1) % kBurst != 0) continue;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((counted = bad_community_names() - before) < i + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Counted, every one, and the agent still answers at once.
  EXPECT_EQ(counted, kGuesses);
  EXPECT_EQ(get("admin", kSysDescr), "\"Tessal SNMP agent\"");
  // At most 5 authenticationFailure traps per second of guessing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int traps = auth_failures_received() - traps_before;
  EXPECT_GE(traps, 1);
  EXPECT_LE(traps, 5 * (static_cast<int>(seconds) + 2)) << seconds;
  set_auth_traps(2);
}

}  // namespace
}  // namespace tessal::interop
