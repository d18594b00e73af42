// Tessal's Snmp session as a manager against Net-SNMP's snmpd: SNMPv1 and
// SNMPv2c requests over IPv4 and IPv6, and SNMPv3 for every user of the
// auth/priv matrix both sides support, with the failures a manager must tell
// apart. One snmpd serves the whole program.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/netsnmp_peers.h"
#include "harness/session_log.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {
namespace {

// Exercises the synchronous Snmp calls against a running snmpd, first with communities and then
// with USM users, from one thread and from several. The fixture gives the agent and the local
// engine user lists that differ on purpose for a few names, which is what makes the SNMPv3 failure
// cases possible. A test gets a new session, while the agent, its data and the user tables are
// shared by the whole suite. Requests carry their address and identity in a target and their
// security level in the pdu, which the response then overwrites.
const Oid kSysDescr("1.3.6.1.2.1.1.1.0");
const Oid kSysObjectId("1.3.6.1.2.1.1.2.0");
const Oid kSysUpTime("1.3.6.1.2.1.1.3.0");
const Oid kSysLocation("1.3.6.1.2.1.1.6.0");
const Oid kSystem("1.3.6.1.2.1.1");
const Oid kMissing("1.3.6.1.4.1.32473.99.99.0");

class SnmpdInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    users_ = new std::vector<UsmUserSpec>(netsnmp_user_matrix());
    // Users for the failure cases: snmpd and this side know them with
    // different keys or protocols ("ghost" only this side).
    const UsmUserSpec sha_aes{"", 3, 4, "SHA", "AES", "auth-pass-right", "priv-pass-right"};
    // Takes the user by value, so the shared sha_aes template stays unchanged while variants are
    // made from it.
    auto with = [](UsmUserSpec user, const char* name, const char* auth_pass,
                   const char* priv_pass) {
      user.name = name;
      user.auth_pass = auth_pass;
      user.priv_pass = priv_pass;
      return user;
    };
    UsmUserSpec auth_only = with(sha_aes, "authonly", "auth-pass-right", "");
    // Protocol 1 means no privacy, so snmpd knows this user for authentication only.
    auth_only.priv = 1;
    auth_only.priv_keyword = "";
    std::vector<UsmUserSpec> peer_users = *users_;
    // snmpd gets the right passphrases for these names and the local engine gets one wrong each,
    // so the mismatch is limited to authentication for one user and to privacy for the other.
    peer_users.push_back(with(sha_aes, "wrongauth", "auth-pass-right", "priv-pass-right"));
    peer_users.push_back(with(sha_aes, "wrongpriv", "auth-pass-right", "priv-pass-right"));
    peer_users.push_back(auth_only);
    std::vector<UsmUserSpec> local_users = *users_;
    local_users.push_back(with(sha_aes, "wrongauth", "auth-pass-wrong", "priv-pass-right"));
    local_users.push_back(with(sha_aes, "wrongpriv", "auth-pass-right", "priv-pass-wrong"));
    // Has privacy on this side although snmpd's copy has none: the authPriv request can then be
    // built and sent, and the refusal comes from snmpd rather than from the local engine.
    local_users.push_back(with(sha_aes, "authonly", "auth-pass-right", "priv-pass-right"));
    local_users.push_back(with(sha_aes, "ghost", "auth-pass-right", "priv-pass-right"));

    snmpd_ = new SnmpdPeer();
    *error_ = snmpd_->start(peer_users);
    // The two lists must differ only in the names meant to fail; a user of the matrix missing here
    // would break the tests that loop over users_.
    if (error_->empty()) *error_ = setup_local_engine(local_users);
  }
  static void TearDownTestSuite() {
    delete snmpd_;
    snmpd_ = nullptr;
    delete users_;
    users_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(error_->empty()) << *error_;
    ASSERT_EQ(status_, SNMP_CLASS_SUCCESS);
  }

  static CTarget community_target(snmp_version version, const char* community = "public",
                                  bool ipv6 = false) {
    // The community argument is for reading only; the write community is "private" unless a test
    // replaces it.
    CTarget target(ipv6 ? snmpd_->address_v6() : snmpd_->address_v4(), community, "private");
    target.set_version(version);
    target.set_timeout(200);
    target.set_retry(1);
    return target;
  }
  static UTarget user_target(const std::string& name) {
    UTarget target(snmpd_->address_v4(), OctetStr(name.c_str()));
    target.set_version(version3);
    target.set_timeout(200);
    target.set_retry(1);
    return target;
  }

  static inline std::string* error_ = new std::string();
  static inline SnmpdPeer* snmpd_ = nullptr;
  static inline std::vector<UsmUserSpec>* users_ = nullptr;

  tessal::testing::LogCapture log_;
  // Declared ahead of session_ because the session's constructor writes its result here; in the
  // opposite order this default would replace it and SetUp would fail.
  int status_ = SNMP_CLASS_ERROR;
  // Bound to an IPv4 address, which is why the IPv6 test opens a session of its own.
  Snmp session_{status_, UdpAddress("127.0.0.1/0")};
};

std::string string_value(const Vb& vb) {
  OctetStr text;
  // A failed conversion gives "", so a non-empty check also proves that the value was a string.
  return vb.get_value(text) == SNMP_CLASS_SUCCESS ? text.to_string() : "";
}

// ---- SNMPv1 and SNMPv2c -----------------------------------------------------

TEST_F(SnmpdInterop, CommunityGetGetNextAndBulk) {
  for (const snmp_version version : {version1, version2c}) {
    SCOPED_TRACE(version);
    const CTarget target = community_target(version);

    Pdu get;
    get += Vb(kSysDescr);
    get += Vb(kSysObjectId);
    ASSERT_EQ(session_.get(get, target), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(get.get_vb_count(), 2);
    EXPECT_EQ(get[0].get_oid(), kSysDescr);
    EXPECT_FALSE(string_value(get[0]).empty());
    EXPECT_EQ(get[1].get_syntax(), sNMP_SYNTAX_OID);

    Pdu next;
    next += Vb(kSystem);
    ASSERT_EQ(session_.get_next(next, target), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(next.get_vb_count(), 1);
    EXPECT_EQ(next[0].get_oid(), kSysDescr);
  }

  // GETBULK: one non-repeater, then three repetitions of the system group.
  Pdu bulk;
  bulk += Vb(kSysDescr);
  bulk += Vb(kSystem);
  // One non-repeater and three repetitions of the other binding: 1 + 3 * 1 = 4, with the successor
  // of sysDescr.0 first.
  ASSERT_EQ(session_.get_bulk(bulk, community_target(version2c), 1, 3), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(bulk.get_vb_count(), 4);
  EXPECT_EQ(bulk[0].get_oid(), kSysObjectId);
  EXPECT_EQ(bulk[1].get_oid(), kSysDescr);
  EXPECT_EQ(bulk[2].get_oid(), kSysObjectId);
  EXPECT_EQ(bulk[3].get_oid(), kSysUpTime);
}

TEST_F(SnmpdInterop, CommunitySetAndErrors) {
  for (const snmp_version version : {version1, version2c}) {
    SCOPED_TRACE(version);
    // The two versions write different texts, so the second pass cannot succeed on what the first
    // one stored.
    const std::string location = version == version1 ? "rack one" : "rack two";
    Pdu set;
    set += Vb(kSysLocation, OctetStr(location.c_str()));
    ASSERT_EQ(session_.set(set, community_target(version)), SNMP_CLASS_SUCCESS);
    Pdu get;
    get += Vb(kSysLocation);
    ASSERT_EQ(session_.get(get, community_target(version)), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(string_value(get[0]), location);

    // The read-only community cannot write.
    Pdu refused;
    refused += Vb(kSysLocation, OctetStr("nowhere"));
    CTarget read_only = community_target(version);
    // Only the write community changes, since that is the one a SET uses; the address and version
    // stay those of an accepted request.
    read_only.set_writecommunity("public");
    // An error response has a status of its own here, apart from a timeout, and the pdu then holds
    // the agent's error status and index.
    EXPECT_EQ(session_.set(refused, read_only), SNMP_CLASS_ERR_STATUS_SET);
    // SNMPv1 has no noAccess error, so the same refusal is reported as noSuchName there.
    EXPECT_EQ(refused.get_error_status(),
              version == version1 ? SNMP_ERROR_NO_SUCH_NAME : SNMP_ERROR_NO_ACCESS);
    EXPECT_EQ(refused.get_error_index(), 1);
  }

  // A missing object: noSuchName in SNMPv1, an exception value in SNMPv2c.
  Pdu v1;
  v1 += Vb(kSysDescr);
  v1 += Vb(kMissing);
  EXPECT_EQ(session_.get(v1, community_target(version1)), SNMP_CLASS_ERR_STATUS_SET);
  EXPECT_EQ(v1.get_error_status(), SNMP_ERROR_NO_SUCH_NAME);
  // Error indexes count from 1, so 2 points at kMissing, the second binding.
  EXPECT_EQ(v1.get_error_index(), 2);
  Pdu v2;
  v2 += Vb(kMissing);
  // The request as a whole succeeds in SNMPv2c; only the syntax of the one value tells that the
  // object is missing.
  ASSERT_EQ(session_.get(v2, community_target(version2c)), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v2[0].get_syntax(), sNMP_SYNTAX_NOSUCHOBJECT);

  // snmpd drops a wrong community: the request times out.
  CTarget wrong = community_target(version2c, "not-the-community");
  // The timeout is the expected result, so a short wait without retries keeps the test quick.
  wrong.set_timeout(20);
  wrong.set_retry(0);
  Pdu pdu;
  pdu += Vb(kSysDescr);
  EXPECT_EQ(session_.get(pdu, wrong), SNMP_CLASS_TIMEOUT);
}

TEST_F(SnmpdInterop, CommunityGetOverIpv6) {
  int status = SNMP_CLASS_ERROR;
  Snmp session(status, UdpAddress("[::1]/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  Pdu pdu;
  pdu += Vb(kSysDescr);
  ASSERT_EQ(session.get(pdu, community_target(version2c, "public", true)), SNMP_CLASS_SUCCESS);
  EXPECT_FALSE(string_value(pdu[0]).empty());
}

TEST_F(SnmpdInterop, ConcurrentRequestsOnOneSession) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; good and the fixture
    // are shared by reference.
    threads.emplace_back([&, t] {
      const CTarget target = community_target(t % 2 == 0 ? version2c : version1);
      for (int i = 0; i < kRequests; ++i) {
        Pdu pdu;
        // Neighbouring requests ask for different objects, so an answer handed to the wrong caller
        // would show as a foreign OID and not be counted.
        pdu += Vb(i % 2 == 0 ? kSysDescr : kSysObjectId);
        if (session_.get(pdu, target) == SNMP_CLASS_SUCCESS && pdu.get_vb_count() == 1 &&
            pdu[0].get_oid() == (i % 2 == 0 ? kSysDescr : kSysObjectId)) {
          ++good;
        }
      }
    });
  }
  // Joining comes before the check and before good goes out of scope, as the threads still write
  // to it.
  for (std::thread& thread : threads) thread.join();
  // All 4 * 25 = 100 requests must succeed; a single lost or mixed-up answer lowers the count.
  EXPECT_EQ(good.load(), kThreads * kRequests);
}


// ---- SNMPv3 -------------------------------------------------------------------

TEST_F(SnmpdInterop, V3EveryUserGetsGetNextBulkAndSet) {
  for (const UsmUserSpec& user : *users_) {
    SCOPED_TRACE(user.name);
    // The target names the user but not the level, so the level has to be set on each new pdu
    // below.
    const UTarget target = user_target(user.name);
    const int level = user.security_level();

    Pdu get;
    get += Vb(kSysDescr);
    get.set_security_level(level);
    ASSERT_EQ(session_.get(get, target), SNMP_CLASS_SUCCESS) << session_log(log_) << snmpd_->log();
    EXPECT_EQ(get.get_type(), sNMP_PDU_RESPONSE);
    EXPECT_FALSE(string_value(get[0]).empty());

    Pdu next;
    next += Vb(kSystem);
    next.set_security_level(level);
    ASSERT_EQ(session_.get_next(next, target), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(next[0].get_oid(), kSysDescr);

    Pdu bulk;
    bulk += Vb(kSysDescr);
    bulk += Vb(kSystem);
    bulk.set_security_level(level);
    // One non-repeater and two repetitions give 1 + 2 * 1 = 3 bindings; the last is the second
    // object of the system group.
    ASSERT_EQ(session_.get_bulk(bulk, target, 1, 2), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(bulk.get_vb_count(), 3);
    EXPECT_EQ(bulk[0].get_oid(), kSysObjectId);
    EXPECT_EQ(bulk[2].get_oid(), kSysObjectId);

    // Holds the user's name, so a SET that had no effect would leave the previous user's text and
    // fail the comparison.
    const std::string location = "set by " + user.name;
    Pdu set;
    set += Vb(kSysLocation, OctetStr(location.c_str()));
    set.set_security_level(level);
    ASSERT_EQ(session_.set(set, target), SNMP_CLASS_SUCCESS);
    Pdu check;
    check += Vb(kSysLocation);
    check.set_security_level(level);
    ASSERT_EQ(session_.get(check, target), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(string_value(check[0]), location);
  }
}

TEST_F(SnmpdInterop, V3FailuresGiveTheirStatus) {
  // error_status matters only when status is SNMP_CLASS_ERR_STATUS_SET; other cases leave it 0 and
  // it is not compared. Levels run from 1, noAuthNoPriv, through 2, authNoPriv, to 3, authPriv.
  struct Case {
    const char* what;
    const char* security_name;
    int level;
    int status;
    int error_status;
  };
  for (const Case c : {
           Case{"wrong authentication passphrase", "wrongauth", 3,
                SNMPv3_USM_AUTHENTICATION_FAILURE, 0},
           Case{"unknown user", "ghost", 3, SNMPv3_USM_UNKNOWN_SECURITY_NAME, 0},
           Case{"level above what the user supports", "authonly", 3,
                SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL, 0},
           // The access rule of the user asks for authPriv (VACM refuses).
           Case{"authNoPriv where authPriv is required", "sha_aes", 2, SNMP_CLASS_ERR_STATUS_SET,
                SNMP_ERROR_AUTH_ERR},
           Case{"noAuthNoPriv where authPriv is required", "sha_aes", 1,
                SNMP_CLASS_ERR_STATUS_SET, SNMP_ERROR_AUTH_ERR},
           // snmpd drops a message it cannot decrypt without a report.
           Case{"wrong privacy passphrase", "wrongpriv", 3, SNMP_CLASS_TIMEOUT, 0},
       }) {
    SCOPED_TRACE(c.what);
    UTarget target = user_target(c.security_name);
    // Shorter than user_target's values because the wrong privacy passphrase is answered by
    // silence and the case has to wait for the full timeout.
    target.set_timeout(50);
    target.set_retry(0);
    Pdu pdu;
    pdu += Vb(kSysDescr);
    pdu.set_security_level(c.level);
    EXPECT_EQ(session_.get(pdu, target), c.status) << session_log(log_);
    if (c.status == SNMP_CLASS_ERR_STATUS_SET) {
      EXPECT_EQ(pdu.get_error_status(), c.error_status);
    }
    // A timeout brings no message and an error status comes in an ordinary response, so only the
    // remaining cases, the USM failures, end with a report in the pdu.
    if (c.status != SNMP_CLASS_TIMEOUT && c.status != SNMP_CLASS_ERR_STATUS_SET) {
      // The report's counter is what the pdu holds.
      EXPECT_EQ(pdu.get_type(), sNMP_PDU_REPORT);
    }
  }
}

TEST_F(SnmpdInterop, V3ConcurrentUsersOnOneSession) {
  // These names must be in the user matrix with a privacy protocol, since the requests below go
  // out as authPriv. Four different users make the session handle different keys at the same time.
  const std::vector<std::string> names{"sha_aes", "md5_des", "sha256_aes192", "sha512_aes256"};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (const std::string& name : names) {
    threads.emplace_back([&, name] {
      const UTarget target = user_target(name);
      for (int i = 0; i < 10; ++i) {
        Pdu pdu;
        pdu += Vb(kSysObjectId);
        pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
        // Failures are counted by omission instead of asserted inside the thread; a failed request
        // simply leaves good below the expected total.
        if (session_.get(pdu, target) == SNMP_CLASS_SUCCESS && pdu[0].get_syntax() == sNMP_SYNTAX_OID) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four users with 10 requests each.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace tessal::interop
