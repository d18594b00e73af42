// usmStats: each of the six scalars reads its own USM statistic at the time of the GET.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/usm_test_support.h"
#include "snmp/v3_test_peer.h"
#include "support/log_capture.h"
#include "tessal/modules/usm_stats.h"

namespace tessal {
namespace {

using namespace testing;

constexpr const char* kAuthPass = "auth-passphrase";
constexpr const char* kPrivPass = "priv-passphrase";

// Sets up one user for each kind of security the triggers need. "sha" authenticates only, "shaaes"
// authenticates and encrypts, and "open" does neither. The passphrases are the defaults of keys(),
// so a message built with default keys is one the USM can verify, and a trigger spoils just what
// it means to spoil.
class UsmStatsTest : public UsmMibFixture {
 protected:
  // The base SetUp comes first because it creates the v3MP and sets usm_, which the calls below
  // use.
  void SetUp() override {
    UsmMibFixture::SetUp();
    ASSERT_EQ(usm_->add_usm_user(OctetStr("sha"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE,
                                 OctetStr(kAuthPass), OctetStr("")),
              SNMPv3_USM_OK);
    ASSERT_EQ(usm_->add_usm_user(OctetStr("shaaes"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                 OctetStr(kAuthPass), OctetStr(kPrivPass)),
              SNMPv3_USM_OK);
    ASSERT_EQ(usm_->add_usm_user(OctetStr("open"), SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, OctetStr(""),
                                 OctetStr("")),
              SNMPv3_USM_OK);
  }

  // Builds a message that is right in engine ID, boots and time, so that a trigger can make one
  // thing wrong and know which check refuses it.
  PeerMessage request(const char* user, int level) const {
    PeerMessage m;
    m.security_level = level;
    m.engine_id = usm_test_engine();
    unsigned boots = 0;
    unsigned time = 0;
    // Read on every call, not once per test, so the message carries the engine's present clock and
    // is not refused as being outside the time window by accident.
    usm_->get_local_time(boots, time);
    m.engine_boots = boots;
    m.engine_time = time;
    m.user_name = OctetStr(user);
    m.context_engine_id = usm_test_engine();
    m.pdu = get_request(1);
    return m;
  }

  // What the USM says about one incoming message.
  int feed(const Bytes& message) {
    V3MessageView view;
    // A message that fails to parse would never be a fair test of the USM, so parsing is checked
    // apart from the returned status.
    EXPECT_EQ(parse_v3_message(span_of(message), view), SNMP_CLASS_SUCCESS);
    UsmIncoming in;
    return usm_->process_incoming(view, true, in);
  }

  // Either passphrase can be replaced on its own. That lets a test keep a valid digest while the
  // privacy key is wrong.
  static const PeerKeys& keys(int auth, int priv, const char* auth_pass = kAuthPass,
                              const char* priv_pass = kPrivPass) {
    return peer_keys(auth, priv, auth_pass, priv_pass, usm_test_engine());
  }
};

// The Counter32 a GET of the group's scalar `oid` answers.
uint32_t read_counter(UsmStats& stats, const char* oid) {
  // Searches by key and not by position, so the tests do not depend on the order in which the
  // group registers its scalars.
  for (ListCursor<MibEntry> cur = stats.get_content(); cur.get(); cur.next()) {
    if (!(*cur.get()->key() == Oidx(oid))) continue;
    const Vbx got = run_usm_get(*cur.get(), Oidx(oid));
    EXPECT_EQ(got.get_syntax(), sNMP_SYNTAX_CNTR32);
    Counter32 value;
    EXPECT_EQ(got.get_value(value), SNMP_CLASS_SUCCESS);
    return value.get_value();
  }
  // The failure is recorded because the 0 returned below would otherwise pass for a true reading
  // in the test that expects zero.
  ADD_FAILURE() << "no scalar " << oid;
  return 0;
}

TEST_F(UsmStatsTest, EachScalarReadsItsOwnStatistic) {
  UsmStats stats;
  EXPECT_EQ(*stats.key(), Oidx(oidUsmStats));
  EXPECT_FALSE(stats.is_persistent());
  ASSERT_EQ(stats.size(), 6);

  // Ties a scalar's OID to the USM status its message must cause and to the USM getter it must
  // agree with. The message is a function, not stored bytes, so each feeding encodes a new one
  // with current time values.
  struct Trigger {
    const char* oid;
    int status;
    std::function<Bytes()> message;
    uint32_t (USM::*statistic)() const;
  };
  // The position in this list sets how often a trigger is fed and so the value expected of its
  // counter.
  const std::vector<Trigger> triggers = {
      {oidUsmStatsUnsupportedSecLevels, SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL,
       [&] {
         // The user "open" has no authentication protocol, so asking for authNoPriv exceeds what
         // it supports. SHA keys are still given for encoding the message at that level.
         return encode_as_peer(request("open", SNMP_SECURITY_LEVEL_AUTH_NOPRIV),
                               keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE));
       },
       &USM::get_stats_unsupported_sec_levels},
      {oidUsmStatsNotInTimeWindows, SNMPv3_USM_NOT_IN_TIME_WINDOW,
       [&] {
         PeerMessage m = request("sha", SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
         // Boots is changed before encoding, so the digest covers the new value and verifies,
         // leaving the time window as the reason for refusal.
         m.engine_boots += 1;
         return encode_as_peer(m, keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE));
       },
       &USM::get_stats_not_in_time_windows},
      {oidUsmStatsUnknownUserNames, SNMPv3_USM_UNKNOWN_SECURITY_NAME,
       [&] {
         return encode_as_peer(request("mallory", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV),
                               keys(SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE));
       },
       &USM::get_stats_unknown_user_names},
      {oidUsmStatsUnknownEngineIDs, SNMPv3_USM_UNKNOWN_ENGINEID,
       [&] {
         PeerMessage m = request("open", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
         m.engine_id = OctetStr::from_hex_string("80001f8880ffffffffffff");
         return encode_as_peer(m, keys(SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE));
       },
       &USM::get_stats_unknown_engine_ids},
      {oidUsmStatsWrongDigests, SNMPv3_USM_AUTHENTICATION_FAILURE,
       [&] {
         return encode_as_peer(request("sha", SNMP_SECURITY_LEVEL_AUTH_NOPRIV),
                               keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, "not-the-passphrase"));
       },
       &USM::get_stats_wrong_digests},
      {oidUsmStatsDecryptionErrors, SNMPv3_USM_DECRYPTION_ERROR,
       [&] {
         // Both key sets share the right authentication passphrase and differ in the privacy one,
         // so the message passes the digest check and fails at decryption.
         return encode_with_wrong_priv_key(
             request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV),
             keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, kAuthPass, "wrong-priv-pass"),
             keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128));
       },
       &USM::get_stats_decryption_errors},
  };
  // Counter k is driven k times, so a scalar reading another statistic shows.
  for (std::size_t k = 0; k < triggers.size(); ++k) {
    SCOPED_TRACE(triggers[k].oid);
    // The bound is inclusive: the first trigger is fed once, the third three times and the sixth
    // six times, giving six distinct counts.
    for (std::size_t n = 0; n <= k; ++n) EXPECT_EQ(feed(triggers[k].message()), triggers[k].status);
  }
  // Checked only after all the feeding, so a message that also raised another trigger's counter
  // would show up here as a wrong count.
  for (std::size_t k = 0; k < triggers.size(); ++k) {
    SCOPED_TRACE(triggers[k].oid);
    EXPECT_EQ((usm_->*triggers[k].statistic)(), k + 1);
    EXPECT_EQ(read_counter(stats, triggers[k].oid), k + 1);
  }
  // Read again after more traffic: the value is taken at the time of the GET.
  EXPECT_EQ(feed(triggers[2].message()), triggers[2].status);
  // The third trigger was fed three times in the loop and once more just now, hence 4 from the
  // same group object.
  EXPECT_EQ(read_counter(stats, oidUsmStatsUnknownUserNames), 4u);
}

// Uses plain TEST because the fixture would create a v3MP, and this case needs none to exist.
TEST(UsmStatsWithoutEngine, LogsAndReadsZero) {
  ASSERT_EQ(v3MP::I, nullptr);
  // Must be in place before the group is built, since the message is logged by the constructor.
  LogCapture capture;
  UsmStats stats;
  EXPECT_EQ(capture.count("MPDGroup: v3MP must be initialized before this MibGroup", ERROR_LOG | 0), 1);
  EXPECT_EQ(read_counter(stats, oidUsmStatsWrongDigests), 0u);
}

}  // namespace
}  // namespace tessal
