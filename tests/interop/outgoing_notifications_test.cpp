// SnmpRequest's traps and informs (synchronous and on a background thread) and
// SnmpRequestV3::send's SNMPv3 notifications towards Net-SNMP's snmptrapd; what snmptrapd
// logged is compared with what was sent. The agent's own session is bound to 127.0.0.1, so
// every notification leaves from that address.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/netsnmp_peers.h"
#include "harness/session_log.h"
#include "harness/v3_setup.h"
#include "support/agent_endpoint.h"
#include "support/counter_delta.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/snmp_request.h"
#include "tessal/modules/snmp_request_v3.h"
#include "tessal/modules/system_group.h"

namespace tessal::interop {
namespace {

using Counters = MibIIsnmpCounters;
using tessal::testing::AgentEndpoint;
using tessal::testing::CounterDelta;

const char* const kSysUpTime = ".1.3.6.1.2.1.1.3.0";
const char* const kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";

// A string and a negative integer, so the receiver's output shows that both the type and the sign
// survive encoding.
const Vbx kPayload[2] = {Vbx(Oid("1.3.6.1.4.1.32473.99.2.1"), OctetStr("outgoing")),
                         Vbx(Oid("1.3.6.1.4.1.32473.99.2.2"), SnmpInt32(-7))};

void expect_payload(const ReceivedTrap& trap) {
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.1"), "STRING: \"outgoing\"");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.2"), "INTEGER: -7");
}

// The SNMPv2 form: sysUpTime.0 (within [low, high]) and snmpTrapOID.0 first.
void expect_v2_form(const ReceivedTrap& trap, const std::string& notify_id, unsigned low, unsigned high) {
  // Guards the two indexed accesses below. On failure it leaves this helper, and the caller
  // continues.
  ASSERT_GE(trap.bindings.size(), 2U);
  EXPECT_EQ(trap.bindings[0].first, kSysUpTime);
  // Works on a stamp printed as plain ticks: "4242" gives 4242. Text that does not begin with a
  // number makes stoul throw.
  const unsigned long stamp = std::stoul(trap.bindings[0].second);
  EXPECT_GE(stamp, low);
  EXPECT_LE(stamp, high);
  EXPECT_EQ(trap.bindings[1].first, kSnmpTrapOid);
  EXPECT_EQ(trap.bindings[1].second, "OID: " + notify_id);
  expect_payload(trap);
}

std::vector<UsmUserSpec> v3_users() {
  std::vector<UsmUserSpec> users;
  for (const UsmUserSpec& user : netsnmp_user_matrix()) {
    // These users have both authentication and privacy, which the SNMPv3 test relies on when it
    // sets AUTH_PRIV for each of them.
    if (user.name == "sha_aes" || user.name == "sha256_aes" || user.name == "sha512_aes256") users.push_back(user);
  }
  return users;
}

class OutgoingNotificationsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agent_ = new AgentEndpoint();
    if (agent_->status != SNMP_CLASS_SUCCESS) *error_ = "cannot open the agent's session";
    // Before the receiver starts, because snmptrapd is given the id of this engine.
    if (error_->empty()) *error_ = setup_local_engine(v3_users());
    trapd_ = new SnmptrapdPeer();
    if (error_->empty()) *error_ = trapd_->start(v3_users(), local_engine_id_hex());
  }
  static void TearDownTestSuite() {
    delete trapd_;
    trapd_ = nullptr;
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(error_->empty()) << *error_; }
  // A background inform must not run on into the next test, where it would disturb the counters
  // and the log.
  void TearDown() override { EXPECT_TRUE(SnmpRequest::wait_for_informs(std::chrono::seconds(10))); }

  static CTarget community_target(snmp_version version) {
    CTarget target(trapd_->address_v4(), "public");
    target.set_version(version);
    // In hundredths of a second: 2 s per attempt, and with one retry at most about 4 s.
    target.set_timeout(200);
    target.set_retry(1);
    return target;
  }

  static inline std::string* error_ = new std::string();
  static inline AgentEndpoint* agent_ = nullptr;
  static inline SnmptrapdPeer* trapd_ = nullptr;
  // A new capture for each test, so the message counts checked below start at zero.
  tessal::testing::LogCapture log_;
};

TEST_F(OutgoingNotificationsInterop, V1TrapsNameEnterpriseTrapCodesAndTheAgentsAddress) {
  struct Case {
    const char* id;
    int generic;
    int specific;
  };
  // The first OID maps to generic 6 and specific 17, its last number. The second is coldStart,
  // whose final 1 gives generic 1 - 1 = 0 and specific 0.
  for (const Case c : {Case{"1.3.6.1.4.1.32473.99.0.17", 6, 17}, Case{"1.3.6.1.6.3.1.1.5.1", 0, 0}}) {
    SCOPED_TRACE(c.id);
    CTarget target = community_target(version1);
    const CounterDelta delta;
    const ReceivedTrap trap = trapd_->deliver([&] {
      EXPECT_EQ(SnmpRequest::trap(target, kPayload, 2, Oidx(c.id), Oidx("1.3.6.1.4.1.32473.99")), SNMP_CLASS_SUCCESS);
    });
    delta.expect_only({{Counters::k_outTraps, 1}, {Counters::k_outPkts, 1}});
    EXPECT_EQ(trap.version, 0);
    EXPECT_EQ(trap.security, "public");
    EXPECT_EQ(trap.generic, c.generic);
    EXPECT_EQ(trap.specific, c.specific);
    EXPECT_EQ(trap.agent_address, "127.0.0.1");
    // For the standard trap the codes alone identify it, so the enterprise is compared just for
    // the specific one.
    if (c.generic == 6) {
      EXPECT_EQ(trap.enterprise, ".1.3.6.1.4.1.32473.99");
    }
    expect_payload(trap);
  }
}

TEST_F(OutgoingNotificationsInterop, V2cTrapAndAcknowledgedInform) {
  CTarget target = community_target(version2c);
  for (const int inform : {0, 1}) {
    SCOPED_TRACE(inform);
    // A different OID per pass, so an entry left from the trap cannot pass for the inform.
    const std::string id = inform ? "1.3.6.1.4.1.32473.99.0.21" : "1.3.6.1.4.1.32473.99.0.20";
    // Read before sending, with the upper bound read after delivery, so the stamp must lie between
    // the two whatever the machine's speed.
    const unsigned low = sysUpTime::get();
    const CounterDelta delta;
    const ReceivedTrap trap = trapd_->deliver([&] {
      EXPECT_EQ(SnmpRequest::process_trap(target, kPayload, 2, Oidx(id.c_str()), Oidx(), inform), SNMP_CLASS_SUCCESS);
    });
    delta.expect_only({{Counters::k_outTraps, 1}, {Counters::k_outPkts, 1}});
    EXPECT_EQ(trap.version, 1);
    expect_v2_form(trap, "." + id, low, sysUpTime::get());
  }
}

TEST_F(OutgoingNotificationsInterop, BackgroundInformIsAcknowledgedOnItsOwnThread) {
  CTarget target = community_target(version2c);
  const unsigned low = sysUpTime::get();
  const CounterDelta delta;
  const ReceivedTrap trap = trapd_->deliver([&] {
    SnmpRequest::inform(target, kPayload, 2, Oidx("1.3.6.1.4.1.32473.99.0.22"));
    // inform() gives no status here, so the test waits for the thread inside the callback. When
    // deliver() returns, the acknowledgement has been handled and the counters and log can be
    // checked.
    ASSERT_TRUE(SnmpRequest::wait_for_informs(std::chrono::seconds(10)));
  });
  expect_v2_form(trap, ".1.3.6.1.4.1.32473.99.0.22", low, sysUpTime::get());
  delta.expect_only({{Counters::k_outTraps, 2}, {Counters::k_outPkts, 1}});
  EXPECT_EQ(log_.count("SnmpRequest: inform thread started"), 1);
  // Status 0 is success: the thread ended because of the acknowledgement, not a timeout.
  EXPECT_EQ(log_.count("SnmpRequest: inform thread finished (status) 0"), 1) << session_log(log_);
}

TEST_F(OutgoingNotificationsInterop, InformToAPortWhereNothingAnswersTimesOut) {
  const uint16_t silent_port = free_udp_port("127.0.0.1");
  ASSERT_NE(silent_port, 0);
  CTarget target(UdpAddress(IpAddress("127.0.0.1"), silent_port), "public");
  target.set_version(version2c);
  // 50 hundredths is 0.5 s, so two attempts take about 1 s, well below the 5 s limit.
  target.set_timeout(50);
  target.set_retry(1);
  const CounterDelta delta;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SnmpRequest::process_trap(target, kPayload, 2, Oidx("1.3.6.1.4.1.32473.99.0.23"), Oidx(), 1),
            SNMP_CLASS_TIMEOUT);
  // Two attempts of half a second; a closed port may also end it sooner
  // with nothing counted either way.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  delta.expect_only({});
}

TEST_F(OutgoingNotificationsInterop, V3TrapsAndInformsThroughSend) {
  for (const UsmUserSpec& user : v3_users()) {
    SCOPED_TRACE(user.name);
    UTarget target(trapd_->address_v4(), OctetStr(user.name.c_str()));
    target.set_version(version3);
    target.set_timeout(200);
    target.set_retry(1);
    for (const uint8_t type : {sNMP_PDU_TRAP, sNMP_PDU_INFORM}) {
      SCOPED_TRACE(int(type));
      const std::string id = type == sNMP_PDU_TRAP ? "1.3.6.1.4.1.32473.99.0.30" : "1.3.6.1.4.1.32473.99.0.31";
      Pdux pdu(kPayload, 2);
      pdu.set_type(type);
      pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
      pdu.set_notify_id(Oid(id.c_str()));
      // A fixed stamp instead of the running uptime lets the check below use 4242 as both bounds,
      // which demands that exact value.
      pdu.set_notify_timestamp(TimeTicks(4242));
      const CounterDelta delta;
      const ReceivedTrap trap =
          trapd_->deliver([&] { EXPECT_EQ(SnmpRequestV3::send(target, pdu), SNMP_CLASS_SUCCESS) << session_log(log_); });
      delta.expect_only({{Counters::k_outTraps, 1}, {Counters::k_outPkts, 1}});
      EXPECT_EQ(trap.version, 3);
      // Compares just the start of the string, so text that snmptrapd prints after the user name
      // is accepted.
      EXPECT_EQ(trap.security.rfind(user.name, 0), 0U) << trap.security;
      expect_v2_form(trap, "." + id, 4242, 4242);
    }
  }
}

}  // namespace
}  // namespace tessal::interop
