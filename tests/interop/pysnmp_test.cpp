// Tessal's Snmp session against pysnmp, a second independent implementation:
// the privacy protocols Net-SNMP lacks (3DES-EDE, and AES-192/256 with the key
// extension of the 3DES draft) besides those with the draft-blumenthal
// extension, as requests to a pysnmp agent and as notifications to a pysnmp
// receiver; and GETBULK edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/pysnmp_peer.h"
#include "harness/session_log.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {
namespace {

// Runs one Snmp session per test against two pysnmp processes, an agent that answers requests and
// a receiver that collects notifications. Both get the user table that also fills the local
// engine, so a protocol pairing is exercised end to end by name. The local engine has to be set up
// first, because the receiver is started with its engine id. Startup errors are kept in a shared
// string and reported by SetUp. What the receiver has collected lives on between tests, so the
// notification tests count from the number already there.
const Oid kSysDescr("1.3.6.1.2.1.1.1.0");
const Oid kSysObjectId("1.3.6.1.2.1.1.2.0");
const Oid kSysContact("1.3.6.1.2.1.1.4.0");
const Oid kSystem("1.3.6.1.2.1.1");
constexpr auto kArrival = std::chrono::milliseconds(5000);

PysnmpUser user(const char* name, int auth, const char* auth_keyword, int priv,
                const char* priv_keyword) {
  UsmUserSpec spec;
  spec.name = name;
  spec.auth = auth;
  spec.priv = priv;
  // Passphrases are derived from the name, so both sides agree without a second table and no two
  // users share keys. USM asks for at least 8 characters; "auth-sha_3des" has 13.
  spec.auth_pass = std::string("auth-") + name;
  spec.priv_pass = std::string("priv-") + name;
  // The numbers select the protocol in Tessal and the keywords select it in pysnmp; a pair that
  // disagrees would make the two sides compute different keys or digests.
  return PysnmpUser{spec, auth_keyword, priv_keyword};
}

// Tessal protocol numbers: priv 3 3DES-EDE, 5/6 AES-192/256 with the
// draft-blumenthal key extension, 7/8 with the 3DES draft's extension.
const std::vector<PysnmpUser>& pysnmp_users() {
  // Built on the first call and kept for the program's life, so the returned reference stays valid
  // for callers that loop over it.
  static const std::vector<PysnmpUser> users{
      user("md5_3des", 2, "md5", 3, "3des"),
      user("sha_3des", 3, "sha", 3, "3des"),
      user("sha256_3des", 5, "sha256", 3, "3des"),
      user("sha_aes192b", 3, "sha", 5, "aes192b"),
      user("sha512_aes256b", 7, "sha512", 6, "aes256b"),
      user("sha_aes192r", 3, "sha", 7, "aes192"),
      user("sha384_aes256r", 6, "sha384", 8, "aes256"),
      user("sha224_aes", 4, "sha224", 4, "aes"),
      user("md5_des", 2, "md5", 2, "des"),
      user("sha_none", 3, "sha", 1, "none"),
  };
  return users;
}

std::vector<UsmUserSpec> specs() {
  std::vector<UsmUserSpec> out;
  for (const PysnmpUser& u : pysnmp_users()) out.push_back(u.spec);
  return out;
}

std::string string_value(const Vb& vb) {
  OctetStr text;
  return vb.get_value(text) == SNMP_CLASS_SUCCESS ? text.to_string() : "";
}

class PysnmpInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    *error_ = setup_local_engine(specs());
    // Both peers are created even when the engine setup failed; only their start depends on the
    // error, so SetUp reports the first cause.
    agent_ = new PysnmpPeer();
    receiver_ = new PysnmpPeer();
    if (error_->empty()) *error_ = agent_->start("agent", pysnmp_users());
    // The sender of a trap is the authoritative engine, so the receiver needs keys localized to
    // this side's engine id before a trap arrives; there is no discovery for traps.
    if (error_->empty()) *error_ = receiver_->start("receiver", pysnmp_users(), local_engine_id_hex());
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
    delete receiver_;
    receiver_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(error_->empty()) << *error_;
    ASSERT_EQ(status_, SNMP_CLASS_SUCCESS);
  }

  static UTarget user_target(const UdpAddress& address, const std::string& name) {
    UTarget target(address, OctetStr(name.c_str()));
    target.set_version(version3);
    target.set_timeout(300);
    target.set_retry(1);
    return target;
  }
  static CTarget community_target(const UdpAddress& address) {
    CTarget target(address, "public", "public");
    target.set_version(version2c);
    target.set_timeout(300);
    target.set_retry(1);
    return target;
  }

  void requests_as(const PysnmpUser& u);

  static inline std::string* error_ = new std::string();
  static inline PysnmpPeer* agent_ = nullptr;
  static inline PysnmpPeer* receiver_ = nullptr;

  tessal::testing::LogCapture log_;
  // Must stay declared before session_: members are initialized in declaration order, and the Snmp
  // constructor reports its result here. Placed after it, this initializer would overwrite that
  // result with SNMP_CLASS_ERROR.
  int status_ = SNMP_CLASS_ERROR;
  // Port 0 lets the system pick a free port, so the session cannot collide with the peers.
  Snmp session_{status_, UdpAddress("127.0.0.1/0")};
};

// GET, GETNEXT, GETBULK and SET as one user; stops at the first failure.
void PysnmpInterop::requests_as(const PysnmpUser& u) {
  const UTarget target = user_target(agent_->address(), u.spec.name);
  const int level = u.spec.security_level();

  Pdu get;
  get += Vb(kSysDescr);
  get.set_security_level(level);
  ASSERT_EQ(session_.get(get, target), SNMP_CLASS_SUCCESS) << agent_->log() << session_log(log_);
  // The name in the description shows that pysnmp itself answered, not some other agent on the
  // machine.
  EXPECT_NE(string_value(get[0]).find("PySNMP"), std::string::npos);

  Pdu next;
  next += Vb(kSystem);
  next.set_security_level(level);
  ASSERT_EQ(session_.get_next(next, target), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(next[0].get_oid(), kSysDescr);

  Pdu bulk;
  bulk += Vb(kSystem);
  bulk.set_security_level(level);
  // No non-repeaters and two repetitions of one binding give 2 results, sysDescr and sysObjectID.
  ASSERT_EQ(session_.get_bulk(bulk, target, 0, 2), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(bulk.get_vb_count(), 2);
  EXPECT_EQ(bulk[1].get_oid(), kSysObjectId);

  // Differs from user to user, so the read-back cannot succeed on the contact a previous user
  // wrote.
  const std::string contact = "set by " + u.spec.name;
  Pdu set;
  set += Vb(kSysContact, OctetStr(contact.c_str()));
  set.set_security_level(level);
  ASSERT_EQ(session_.set(set, target), SNMP_CLASS_SUCCESS);
  Pdu check;
  check += Vb(kSysContact);
  check.set_security_level(level);
  ASSERT_EQ(session_.get(check, target), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(string_value(check[0]), contact);
}

TEST_F(PysnmpInterop, V3RequestsWithEveryPrivacyProtocol) {
  for (const PysnmpUser& u : pysnmp_users()) {
    SCOPED_TRACE(u.spec.name);
    // A failed ASSERT returns only from requests_as, so the loop goes on and the remaining users
    // are still tried.
    requests_as(u);
  }
}

TEST_F(PysnmpInterop, GetBulkEdgeCases) {
  const CTarget target = community_target(agent_->address());
  // No repetitions: the non-repeaters only.
  Pdu none;
  none += Vb(kSystem);
  none += Vb(kSystem);
  // The first binding is the one non-repeater and is answered once; the second would be repeated
  // zero times and so leaves nothing in the response.
  ASSERT_EQ(session_.get_bulk(none, target, 1, 0), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(none.get_vb_count(), 1);
  EXPECT_EQ(none[0].get_oid(), kSysDescr);

  // More non-repeaters than bindings: every binding is a non-repeater.
  Pdu all;
  all += Vb(kSystem);
  all += Vb(kSysDescr);
  // Five non-repeaters are limited to the two bindings present, so the three repetitions have
  // nothing to apply to and the result is 2, not 6.
  ASSERT_EQ(session_.get_bulk(all, target, 5, 3), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(all.get_vb_count(), 2);
  EXPECT_EQ(all[0].get_oid(), kSysDescr);
  EXPECT_EQ(all[1].get_oid(), kSysObjectId);

  // Past the last object: endOfMibView.
  Pdu end;
  end += Vb(Oid("1.3.6.1.9"));
  ASSERT_EQ(session_.get_bulk(end, target, 0, 2), SNMP_CLASS_SUCCESS);
  // At least one rather than exactly two, since an agent may end the response once a whole
  // repetition is endOfMibView.
  ASSERT_GE(end.get_vb_count(), 1);
  EXPECT_EQ(end[0].get_syntax(), sNMP_SYNTAX_ENDOFMIBVIEW);
}

Pdu notification(const char* notify_id, const std::string& text) {
  Pdu pdu;
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.1"), OctetStr(text.c_str()));
  pdu += Vb(Oid("1.3.6.1.4.1.32473.99.2.2"), SnmpInt32(42));
  // The id and the timestamp are not added as bindings here; they travel as snmpTrapOID.0 and
  // sysUpTime.0, where expect_notification looks for them.
  pdu.set_notify_id(Oid(notify_id));
  pdu.set_notify_timestamp(TimeTicks(2024));
  pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  return pdu;
}

void expect_notification(const PysnmpNotification& n, const char* notify_id,
                         const std::string& text) {
  EXPECT_EQ(n.value_of("1.3.6.1.2.1.1.3.0"), "2024");
  EXPECT_EQ(n.value_of("1.3.6.1.6.3.1.1.4.1.0"), notify_id);
  EXPECT_EQ(n.value_of("1.3.6.1.4.1.32473.99.2.1"), text);
  EXPECT_EQ(n.value_of("1.3.6.1.4.1.32473.99.2.2"), "42");
}

TEST_F(PysnmpInterop, V3TrapsAndInformsToAReceiver) {
  for (const bool confirmed : {false, true}) {
    for (const PysnmpUser& u : pysnmp_users()) {
      // notification() asks for authPriv, which a user without a privacy protocol cannot deliver.
      if (u.spec.priv == 1) continue;
      SCOPED_TRACE(std::string(confirmed ? "inform as " : "trap as ") + u.spec.name);
      const UTarget target = user_target(receiver_->address(), u.spec.name);
      // The receiver's list grows across users and tests, so the new entry is recognized by count:
      // with 4 already there, the wait is for 5 and back() is the new one.
      const std::size_t before = receiver_->received().size();
      const std::string text = (confirmed ? "inform from " : "trap from ") + u.spec.name;
      const char* notify_id = confirmed ? "1.3.6.1.4.1.32473.99.0.2" : "1.3.6.1.4.1.32473.99.0.1";
      Pdu pdu = notification(notify_id, text);
      const int status = confirmed ? session_.inform(pdu, target) : session_.trap(pdu, target);
      EXPECT_EQ(status, SNMP_CLASS_SUCCESS) << receiver_->log() << session_log(log_);
      // A successful trap() only says that the message was sent, so arrival has to be checked at
      // the receiver.
      const std::vector<PysnmpNotification> got = receiver_->wait_for(before + 1, kArrival);
      if (got.size() <= before) {
        // Recorded without leaving the test, so one user's lost message does not hide the results
        // of the others; the continue also keeps back() from reading an older notification.
        ADD_FAILURE() << "nothing arrived" << receiver_->log();
        continue;
      }
      EXPECT_EQ(got.back().security_name, u.spec.name);
      expect_notification(got.back(), notify_id, text);
    }
  }
}

TEST_F(PysnmpInterop, V2cTrapToAReceiver) {
  const std::size_t before = receiver_->received().size();
  Pdu pdu = notification("1.3.6.1.4.1.32473.99.0.3", "community trap");
  ASSERT_EQ(session_.trap(pdu, community_target(receiver_->address())), SNMP_CLASS_SUCCESS);
  const std::vector<PysnmpNotification> got = receiver_->wait_for(before + 1, kArrival);
  ASSERT_EQ(got.size(), before + 1) << receiver_->log();
  expect_notification(got.back(), "1.3.6.1.4.1.32473.99.0.3", "community trap");
}

}  // namespace
}  // namespace tessal::interop
