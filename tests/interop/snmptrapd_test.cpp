// Tessal's Snmp session as a notification originator towards Net-SNMP's
// snmptrapd: SNMPv1 traps, SNMPv2c traps and informs, SNMPv3 traps and informs
// (authPriv); what snmptrapd logged is compared with what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/netsnmp_peers.h"
#include "harness/session_log.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {
namespace {

// Checks that what a sender puts into a notification comes out of snmptrapd unchanged, for each
// protocol version and transport used here. A test builds a Pdu with notification(), sends it from
// a callable given to deliver(), and compares the returned ReceivedTrap with fixed text. The peer
// and the user list are created once for the suite and shared through static pointers, while the
// session and the log capture are new for each test. The local engine has to be set up before the
// peer starts, because the peer is given its engine ID.
const Oid kEnterprise("1.3.6.1.4.1.32473.99");
const char* const kSysUpTime = ".1.3.6.1.2.1.1.3.0";
const char* const kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
constexpr auto kArrival = std::chrono::milliseconds(5000);

// The notification every test sends, with one binding of each common type.
Pdu notification(const char* notify_id, uint32_t timestamp) {
  Pdu pdu;
  // These OIDs, types and values are repeated as logged text in expect_payload(), and the SNMPv1
  // test counts six bindings, so a change here needs the same change there.
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.1"), OctetStr("hello trap"));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.2"), SnmpInt32(-42));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.3"), Counter32(7));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.4"), Gauge32(8));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.5"), Oid("1.3.6.1.2.1.2"));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.6"), IpAddress("10.1.2.3"));
  // Set as attributes, not bindings: SNMPv1 carries them in trap header fields, the later versions
  // as the two leading bindings that expect_v2_form() checks.
  pdu.set_notify_id(Oid(notify_id));
  pdu.set_notify_enterprise(kEnterprise);
  pdu.set_notify_timestamp(TimeTicks(timestamp));
  return pdu;
}

// Looks values up by OID rather than position, so it serves SNMPv1 traps and also the later forms,
// where two more bindings come first.
void expect_payload(const ReceivedTrap& trap) {
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.1"), "STRING: \"hello trap\"");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.2"), "INTEGER: -42");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.3"), "Counter32: 7");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.4"), "Gauge32: 8");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.5"), "OID: .1.3.6.1.2.1.2");
  EXPECT_EQ(trap.value_of(".1.3.6.1.4.1.32473.99.2.6"), "IpAddress: 10.1.2.3");
}

// The SNMPv2 form: sysUpTime.0 and snmpTrapOID.0 first, then the payload.
void expect_v2_form(const ReceivedTrap& trap, const std::string& notify_id, uint32_t timestamp) {
  // Fatal, because the lines below index the first two bindings; it leaves only this function, and
  // the calling test goes on.
  ASSERT_GE(trap.bindings.size(), 2U);
  EXPECT_EQ(trap.bindings[0].first, kSysUpTime);
  // The time is expected as a bare number, 4321 as "4321", without the type prefix the other
  // values have.
  EXPECT_EQ(trap.bindings[0].second, std::to_string(timestamp));
  EXPECT_EQ(trap.bindings[1].first, kSnmpTrapOid);
  EXPECT_EQ(trap.bindings[1].second, "OID: " + notify_id);
  expect_payload(trap);
}

class SnmptrapdInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    users_ = new std::vector<UsmUserSpec>(notification_users());
    *error_ = setup_local_engine(*users_);
    trapd_ = new SnmptrapdPeer();
    // Starts the peer only if the engine setup reported nothing, so the first error is the one
    // kept.
    if (error_->empty()) *error_ = trapd_->start(*users_, local_engine_id_hex());
  }
  static void TearDownTestSuite() {
    delete trapd_;
    trapd_ = nullptr;
    delete users_;
    users_ = nullptr;
  }
  void SetUp() override {
    // An empty string means the suite setup worked; otherwise each test stops here and shows the
    // reason.
    ASSERT_TRUE(error_->empty()) << *error_;
    ASSERT_EQ(status_, SNMP_CLASS_SUCCESS);
  }

  // The users for SNMPv3 notifications: one authPriv user per privacy
  // protocol, with different authentication protocols.
  static std::vector<UsmUserSpec> notification_users() {
    std::vector<UsmUserSpec> users;
    for (const UsmUserSpec& user : netsnmp_user_matrix()) {
      if (user.name == "sha_aes" || user.name == "md5_des" || user.name == "sha256_aes192" ||
          user.name == "sha512_aes256") {
        users.push_back(user);
      }
    }
    return users;
  }

  static CTarget community_target(snmp_version version, bool ipv6 = false) {
    CTarget target(ipv6 ? trapd_->address_v6() : trapd_->address_v4(), "public");
    target.set_version(version);
    target.set_timeout(200);
    target.set_retry(1);
    return target;
  }

  // Sends with `send` and returns the one notification snmptrapd logged for it.
  template <typename Send>
  ReceivedTrap deliver(Send&& send) {
    return trapd_->deliver(std::forward<Send>(send), kArrival);
  }

  static inline std::string* error_ = new std::string();
  static inline SnmptrapdPeer* trapd_ = nullptr;
  static inline std::vector<UsmUserSpec>* users_ = nullptr;

  tessal::testing::LogCapture log_;
  // Must stay declared before session_: members are initialized in declaration order, and the
  // session's constructor reports its result through this variable.
  int status_ = SNMP_CLASS_ERROR;
  Snmp session_{status_, UdpAddress("127.0.0.1/0")};
};

TEST_F(SnmptrapdInterop, V1TrapsEnterpriseSpecificAndGeneric) {
  const ReceivedTrap specific = deliver([&] {
    EXPECT_EQ(session_.trap(notification("1.3.6.1.4.1.32473.99.0.17", 1234),
                            community_target(version1)),
              SNMP_CLASS_SUCCESS);
  });
  // The version is the number in the message itself: 0 for SNMPv1, 1 for SNMPv2c, 3 for SNMPv3.
  EXPECT_EQ(specific.version, 0);
  EXPECT_EQ(specific.security, "public");
  EXPECT_EQ(specific.enterprise, ".1.3.6.1.4.1.32473.99");
  // An enterprise-specific trap has generic-trap 6, and the last subidentifier of the notification
  // ID, 17 in 99.0.17, becomes specific-trap.
  EXPECT_EQ(specific.generic, 6);
  EXPECT_EQ(specific.specific, 17);
  EXPECT_EQ(specific.agent_address, "127.0.0.1");
  EXPECT_EQ(specific.bindings.size(), 6U);
  expect_payload(specific);

  // linkDown (RFC 3584 3.2: a standard trap keeps generic-trap 2).
  const ReceivedTrap generic = deliver([&] {
    EXPECT_EQ(session_.trap(notification("1.3.6.1.6.3.1.1.5.3", 99), community_target(version1)),
              SNMP_CLASS_SUCCESS);
  });
  EXPECT_EQ(generic.version, 0);
  // The standard traps count from 1 in the OID but from 0 in generic-trap, so the final 3 of the
  // ID gives 2.
  EXPECT_EQ(generic.generic, 2);
  EXPECT_EQ(generic.specific, 0);
  expect_payload(generic);
}

TEST_F(SnmptrapdInterop, V2cTrapAndInform) {
  const ReceivedTrap trap = deliver([&] {
    EXPECT_EQ(session_.trap(notification("1.3.6.1.4.1.32473.99.0.5", 4321),
                            community_target(version2c)),
              SNMP_CLASS_SUCCESS);
  });
  EXPECT_EQ(trap.version, 1);
  EXPECT_EQ(trap.security, "public");
  expect_v2_form(trap, ".1.3.6.1.4.1.32473.99.0.5", 4321);

  const ReceivedTrap inform = deliver([&] {
    Pdu pdu = notification("1.3.6.1.4.1.32473.99.0.6", 777);
    // An inform is acknowledged, so success here also needs the response; the Pdu is a named
    // variable so that its error status can be read afterwards.
    EXPECT_EQ(session_.inform(pdu, community_target(version2c)), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(pdu.get_error_status(), 0);
  });
  EXPECT_EQ(inform.version, 1);
  expect_v2_form(inform, ".1.3.6.1.4.1.32473.99.0.6", 777);
}

TEST_F(SnmptrapdInterop, V2cInformOverIpv6) {
  int status = SNMP_CLASS_ERROR;
  // The fixture's session is bound to an IPv4 address, so this test opens its own on the IPv6
  // loopback; port 0 lets the system choose a free one.
  Snmp session(status, UdpAddress("[::1]/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  const ReceivedTrap inform = deliver([&] {
    Pdu pdu = notification("1.3.6.1.4.1.32473.99.0.9", 55);
    EXPECT_EQ(session.inform(pdu, community_target(version2c, true)), SNMP_CLASS_SUCCESS);
  });
  expect_v2_form(inform, ".1.3.6.1.4.1.32473.99.0.9", 55);
}

TEST_F(SnmptrapdInterop, V3TrapsAndInformsAuthPriv) {
  for (const UsmUserSpec& user : *users_) {
    SCOPED_TRACE(user.name);
    UTarget target(trapd_->address_v4(), OctetStr(user.name.c_str()));
    target.set_version(version3);
    target.set_timeout(200);
    target.set_retry(1);

    const ReceivedTrap trap = deliver([&] {
      Pdu pdu = notification("1.3.6.1.4.1.32473.99.0.10", 1010);
      pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
      EXPECT_EQ(session_.trap(pdu, target), SNMP_CLASS_SUCCESS);
    });
    EXPECT_EQ(trap.version, 3);
    // A match at position 0 is a prefix test, so the logged text may go on after the user name.
    EXPECT_EQ(trap.security.rfind(user.name, 0), 0U) << trap.security;
    expect_v2_form(trap, ".1.3.6.1.4.1.32473.99.0.10", 1010);

    // For an inform the receiver's engine is the authoritative one, for a trap the sender's, so
    // the two sends use keys localized to different engine IDs.
    const ReceivedTrap inform = deliver([&] {
      Pdu pdu = notification("1.3.6.1.4.1.32473.99.0.11", 1111);
      pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
      EXPECT_EQ(session_.inform(pdu, target), SNMP_CLASS_SUCCESS) << session_log(log_);
    });
    EXPECT_EQ(inform.version, 3);
    expect_v2_form(inform, ".1.3.6.1.4.1.32473.99.0.11", 1111);
  }
}

}  // namespace
}  // namespace tessal::interop
