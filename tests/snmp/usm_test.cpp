/*
 * Exercises the USM user table, the table of remote engine clocks and the reader and writer for
 * USM security parameters. Most user tests add a user from passwords or ready keys, then read it
 * back by index, by lookup or through the added callback and compare keys as hex text. A lookup
 * can itself change the table, since a passphrase user gets its keys for a remote engine at the
 * first search there, so the order of calls and counts matters. The clock tests pass the current
 * time in as a number, which makes their results independent of the real clock.
 */
#include "tessal/snmp/usm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "v3_test_peer.h"

namespace tessal {
namespace {

using testing::peer_keys;
using testing::PeerKeys;

// RFC 3414 A.3: password "maplesyrup", engine id 00..02.
const OctetStr kRfcEngine = OctetStr::from_hex_string("000000000000000000000002");
// Thirteen octets that start with 0x80, so this engine sorts after kRfcEngine, whose first octet
// is 00. The walk test relies on that order.
const OctetStr kOtherEngine = OctetStr::from_hex_string("80001f888059dc486145a26322");

std::string hex_of(const OctetStr& s) { return s.get_printable_hex(); }
// Sends the expected hex through OctetStr as well, so both sides of a comparison have the same
// spacing and letter case.
std::string hex_text(const char* compact) { return OctetStr::from_hex_string(compact).get_printable_hex(); }

// Searches by index, which runs from 1 up to and including the user count. A missing user marks
// the test as failed but does not stop it; the caller goes on with a default record.
UsmUserRecord user_record(const USM& usm, const OctetStr& engine, const OctetStr& name) {
  for (int i = 1; i <= usm.get_user_count(); ++i) {
    UsmUserRecord r;
    EXPECT_TRUE(usm.get_user(i, r));
    if (r.engine_id == engine && r.user_name == name) return r;
  }
  ADD_FAILURE() << "no user " << name.get_printable();
  return {};
}

// Every call of the user-added callback, in order.
struct Added {
  std::string engine;
  std::string user;
  std::string security_name;
  int auth;
  std::string auth_key;
  int priv;
  std::string priv_key;
};
// The callback signature has no context argument, so the calls are kept in a static list that
// outlives a single test. SetUp has to empty it.
std::vector<Added>& added() {
  static std::vector<Added> calls;
  return calls;
}
// Stores text copies, so an entry stays valid whatever happens to the arguments after the callback
// returns.
void record_added(const OctetStr& engine, const OctetStr& user, const OctetStr& security_name, int auth,
                  const OctetStr& auth_key, int priv, const OctetStr& priv_key) {
  added().push_back({hex_of(engine), user.to_string(), security_name.to_string(), auth, hex_of(auth_key), priv,
                     hex_of(priv_key)});
}

// GoogleTest builds a new fixture for each test, so users never carry over from one test to the
// next. The local engine is kRfcEngine and its boots count is 3, which the local time test expects
// back.
class UsmTest : public ::testing::Test {
 protected:
  void SetUp() override { added().clear(); }
  USM usm_{kRfcEngine, 3};
};

TEST_F(UsmTest, PassphraseUserIsLocalizedForTheLocalEngineWithTheRfcKeys) {
  struct Case {
    int auth;
    // Expected localized key as compact hex: 16 octets for MD5, 20 for SHA and 32 for SHA-256. The
    // stored key is the whole digest, even where the protocol sends a shorter MAC.
    const char* kul;
  };
  const Case cases[] = {
      {SNMP_AUTHPROTOCOL_HMACMD5, "526f5eed9fcce26f8964c2930787d82b"},
      {SNMP_AUTHPROTOCOL_HMACSHA, "6695febc9288e36282235fc7151f128497b38f3f"},
      {SNMP_AUTHPROTOCOL_HMAC192SHA256, "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
  };
  // Registered before the first add, because the local keys are made during add_usm_user and the
  // callback must see them.
  usm_.add_user_added_callback(record_added);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth);
    // The protocol number in the name gives each case its own user, so no case replaces an earlier
    // one.
    const OctetStr name(("u" + std::to_string(c.auth)).c_str());
    ASSERT_EQ(usm_.add_usm_user(name, c.auth, SNMP_PRIVPROTOCOL_NONE, "maplesyrup", ""), SNMPv3_USM_OK);
    const UsmUserRecord r = user_record(usm_, kRfcEngine, name);
    EXPECT_EQ(hex_of(r.auth_key), hex_text(c.kul));
    EXPECT_EQ(r.security_name, name);
    EXPECT_EQ(r.auth_protocol, c.auth);
    EXPECT_EQ(r.priv_protocol, SNMP_PRIVPROTOCOL_NONE);
    EXPECT_TRUE(r.priv_key.empty());
    // Calling back() on an empty vector is undefined, so the test must stop here if no call was
    // recorded.
    ASSERT_FALSE(added().empty());
    EXPECT_EQ(added().back().auth_key, hex_text(c.kul));
    EXPECT_EQ(added().back().engine, hex_of(kRfcEngine));
  }
  // The privacy key is the priv password's localized key, cut to the key
  // length (RFC 3414 8.1.1.1: DES takes 16 octets of the MD5 key).
  ASSERT_EQ(usm_.add_usm_user("p", "P", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, "authpass1", "maplesyrup"),
            SNMPv3_USM_OK);
  // The same password, hash and engine as the MD5 case give the same 16 octets, and DES uses all
  // of them.
  EXPECT_EQ(hex_of(user_record(usm_, kRfcEngine, "p").priv_key), hex_text("526f5eed9fcce26f8964c2930787d82b"));
  EXPECT_EQ(user_record(usm_, kRfcEngine, "p").security_name, OctetStr("P"));
}

TEST_F(UsmTest, PassphraseUserIsLocalizedForRemoteEnginesWhenFirstNeeded) {
  ASSERT_EQ(usm_.add_usm_user("alice", "Alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth",
                              "alice-priv"),
            SNMPv3_USM_OK);
  // Registered after the local user exists, so the single call counted below can come only from
  // the remote lookup.
  usm_.add_user_added_callback(record_added);
  EXPECT_EQ(usm_.get_user_count(), 1);
  // This lookup adds a record: the count goes from 1 to 2 and the callback runs once with the
  // remote engine id.
  UsmUserPtr remote = usm_.users().find_by_security_name(kOtherEngine, "Alice");
  ASSERT_TRUE(remote);
  const PeerKeys& expected =
      peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth", "alice-priv", kOtherEngine);
  EXPECT_TRUE(remote->auth_key.equals(expected.auth_key.data(), expected.auth_key.size()));
  EXPECT_TRUE(remote->priv_key.equals(expected.priv_key.data(), expected.priv_key.size()));
  EXPECT_EQ(usm_.get_user_count(), 2);
  ASSERT_EQ(added().size(), 1u);
  EXPECT_EQ(added()[0].engine, hex_of(kOtherEngine));
  EXPECT_EQ(added()[0].security_name, "Alice");
  // Once localized, the same record serves every later message.
  EXPECT_EQ(usm_.users().find_by_user_name(kOtherEngine, "alice"), remote);
  EXPECT_EQ(added().size(), 1u);
  // Unknown names find nothing, and an engine id that cannot be one is not localized for.
  EXPECT_FALSE(usm_.users().find_by_user_name(kOtherEngine, "bob"));
  // Two octets are below the five that an engine id needs, so the lookup fails although Alice has
  // a passphrase entry.
  EXPECT_FALSE(usm_.users().find_by_security_name(OctetStr::from_hex_string("0102"), "Alice"));
}

// Deleting a localized user and deleting its passphrase entry are separate steps. After the first,
// the local engine no longer finds alice, yet a remote lookup still makes keys for her from the
// passphrase.
TEST_F(UsmTest, DeletedLocalUserDoesNotComeBackFromItsPassphrase) {
  ASSERT_EQ(usm_.add_usm_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth", "alice-priv"),
            SNMPv3_USM_OK);
  ASSERT_TRUE(usm_.users().find_by_user_name(kRfcEngine, "alice"));
  ASSERT_EQ(usm_.delete_localized_user(kRfcEngine, "alice"), SNMPv3_USM_OK);
  EXPECT_FALSE(usm_.users().find_by_user_name(kRfcEngine, "alice"));
  EXPECT_FALSE(usm_.users().find_by_security_name(kRfcEngine, "alice"));
  EXPECT_EQ(usm_.delete_localized_user(kRfcEngine, "alice"), SNMPv3_USM_UNKNOWN_SECURITY_NAME);
  // Deleting the passphrase user takes its localizations with it.
  ASSERT_TRUE(usm_.users().find_by_user_name(kOtherEngine, "alice"));
  EXPECT_EQ(usm_.delete_usm_user("alice"), SNMPv3_USM_OK);
  // Zero, because the local record was already gone and the remote one was removed together with
  // the passphrase entry.
  EXPECT_EQ(usm_.get_user_count(), 0);
  EXPECT_FALSE(usm_.users().find_by_user_name(kOtherEngine, "alice"));
  EXPECT_EQ(usm_.delete_usm_user("alice"), SNMPv3_USM_UNKNOWN_SECURITY_NAME);
}

TEST_F(UsmTest, ANewPassphraseReplacesTheOldKeys) {
  ASSERT_EQ(usm_.add_usm_user("carol", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, "first-pass", ""),
            SNMPv3_USM_OK);
  // Localizes the first passphrase for the remote engine before it is replaced. Without this
  // lookup there would be no older remote record that the second add has to displace.
  UsmUserPtr remote_before = usm_.users().find_by_user_name(kOtherEngine, "carol");
  ASSERT_EQ(usm_.add_usm_user("carol", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, "second-pass", ""),
            SNMPv3_USM_OK);
  UsmUserPtr remote_after = usm_.users().find_by_user_name(kOtherEngine, "carol");
  ASSERT_TRUE(remote_before && remote_after);
  EXPECT_FALSE(remote_after->auth_key.equals(remote_before->auth_key.data(), remote_before->auth_key.size()));
  const PeerKeys& k = peer_keys(SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, "second-pass", "", kRfcEngine);
  EXPECT_EQ(hex_of(user_record(usm_, kRfcEngine, "carol").auth_key), hex_of(k.auth_octets()));
}

TEST_F(UsmTest, LocalizedUsersAreCheckedBeforeTheyAreStored) {
  // The text constructor stops at a zero octet, so keys are filled with letters and their lengths
  // are exactly 16, 20 and 16.
  const OctetStr md5_key(std::string(16, 'k').c_str());
  const OctetStr sha_key(std::string(20, 'k').c_str());
  const OctetStr aes_key(std::string(16, 'p').c_str());
  struct Case {
    const char* name;
    OctetStr engine;
    OctetStr user;
    int auth;
    OctetStr auth_key;
    int priv;
    OctetStr priv_key;
    int status;
  };
  // Cases sit just outside the limits: engine ids of 4 and 33 octets around the range 5 to 32, and
  // names of 0 and 33 octets around 1 to 32. An authentication key must match its hash exactly, so
  // 16 octets fail for SHA and 20 fail for MD5. A privacy key may be longer than needed but not
  // shorter: AES256 needs 32 octets and gets 16. Unknown protocol numbers have their own status
  // codes.
  const Case cases[] = {
      {"fine", kOtherEngine, "u", SNMP_AUTHPROTOCOL_HMACSHA, sha_key, SNMP_PRIVPROTOCOL_AES128, aes_key,
       SNMPv3_USM_OK},
      {"no authentication", kOtherEngine, "u2", SNMP_AUTHPROTOCOL_NONE, "", SNMP_PRIVPROTOCOL_NONE, "",
       SNMPv3_USM_OK},
      {"engine id of 4 octets", OctetStr::from_hex_string("80000001"), "u", SNMP_AUTHPROTOCOL_HMACSHA, sha_key,
       SNMP_PRIVPROTOCOL_NONE, "", SNMPv3_USM_ERROR},
      {"engine id of 33 octets", OctetStr(std::string(33, 'e').c_str()), "u", SNMP_AUTHPROTOCOL_HMACSHA, sha_key,
       SNMP_PRIVPROTOCOL_NONE, "", SNMPv3_USM_ERROR},
      {"empty user name", kOtherEngine, "", SNMP_AUTHPROTOCOL_HMACSHA, sha_key, SNMP_PRIVPROTOCOL_NONE, "",
       SNMPv3_USM_ERROR},
      {"user name of 33 octets", kOtherEngine, OctetStr(std::string(33, 'u').c_str()), SNMP_AUTHPROTOCOL_HMACSHA,
       sha_key, SNMP_PRIVPROTOCOL_NONE, "", SNMPv3_USM_ERROR},
      {"MD5 key for SHA", kOtherEngine, "u", SNMP_AUTHPROTOCOL_HMACSHA, md5_key, SNMP_PRIVPROTOCOL_NONE, "",
       SNMPv3_USM_ERROR},
      {"SHA key for MD5", kOtherEngine, "u", SNMP_AUTHPROTOCOL_HMACMD5, sha_key, SNMP_PRIVPROTOCOL_NONE, "",
       SNMPv3_USM_ERROR},
      {"short privacy key", kOtherEngine, "u", SNMP_AUTHPROTOCOL_HMACSHA, sha_key, SNMP_PRIVPROTOCOL_AES256,
       aes_key, SNMPv3_USM_ERROR},
      {"privacy without authentication", kOtherEngine, "u", SNMP_AUTHPROTOCOL_NONE, "", SNMP_PRIVPROTOCOL_DES,
       aes_key, SNMPv3_USM_ERROR},
      {"unknown auth protocol", kOtherEngine, "u", 42, sha_key, SNMP_PRIVPROTOCOL_NONE, "",
       SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL},
      {"unknown priv protocol", kOtherEngine, "u", SNMP_AUTHPROTOCOL_HMACSHA, sha_key, 0, aes_key,
       SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usm_.add_localized_user(c.engine, c.user, c.user, c.auth, c.auth_key, c.priv, c.priv_key), c.status);
  }
  // The first two cases stored u and u2; the ten refused ones added no entry.
  EXPECT_EQ(usm_.get_user_count(), 2);
  // A longer privacy key is cut to the protocol's length.
  ASSERT_EQ(usm_.add_localized_user(kOtherEngine, "long", "long", SNMP_AUTHPROTOCOL_HMACSHA, sha_key,
                                    SNMP_PRIVPROTOCOL_DES, sha_key),
            SNMPv3_USM_OK);
  // DES takes 16 octets, so the last 4 of the 20 given are dropped.
  EXPECT_EQ(user_record(usm_, kOtherEngine, "long").priv_key.len(), 16u);
  // Passphrase users are checked the same way.
  EXPECT_EQ(usm_.add_usm_user("", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, "password", ""),
            SNMPv3_USM_ERROR);
  // A chosen protocol needs its password: first the authentication password is missing, then the
  // privacy one. The last call has a privacy password but no authentication, which is refused as
  // it is for localized users.
  EXPECT_EQ(usm_.add_usm_user("v", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, "", ""), SNMPv3_USM_ERROR);
  EXPECT_EQ(usm_.add_usm_user("v", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, "password", ""),
            SNMPv3_USM_ERROR);
  EXPECT_EQ(usm_.add_usm_user("v", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_DES, "", "password"),
            SNMPv3_USM_ERROR);
}

TEST_F(UsmTest, UpdateKeyReplacesOneKeyOfTheSameLength) {
  const OctetStr sha_key(std::string(20, 'k').c_str());
  const OctetStr des_key(std::string(16, 'p').c_str());
  ASSERT_EQ(usm_.add_localized_user(kRfcEngine, "dave", "Dave", SNMP_AUTHPROTOCOL_HMACSHA, sha_key,
                                    SNMP_PRIVPROTOCOL_DES, des_key),
            SNMPv3_USM_OK);
  // Taken before the updates, to show that update_key puts a new record in the table and leaves
  // the one already handed out unchanged.
  UsmUserPtr before = usm_.users().find_by_user_name(kRfcEngine, "dave");
  const OctetStr new_auth(std::string(20, 'n').c_str());
  const OctetStr new_priv(std::string(16, 'q').c_str());
  ASSERT_EQ(usm_.update_key("dave", kRfcEngine, new_auth, kUsmAuthKey), SNMPv3_USM_OK);
  ASSERT_EQ(usm_.update_key("dave", kRfcEngine, new_priv, kUsmPrivKey), SNMPv3_USM_OK);
  const UsmUserRecord r = user_record(usm_, kRfcEngine, "dave");
  EXPECT_EQ(r.auth_key, new_auth);
  EXPECT_EQ(r.priv_key, new_priv);
  // The user name and security name differ here, so this shows that a record found by user name
  // keeps its own security name through both updates.
  EXPECT_EQ(r.security_name, OctetStr("Dave"));
  // Whoever holds the old record keeps the old keys.
  EXPECT_TRUE(before->auth_key.equals(sha_key.data(), sha_key.len()));

  // Refusals in turn: 16 octets where SHA needs 20, a key type that is neither authentication nor
  // privacy, an unknown user, and a known user under an engine where it has no record. Dave was
  // added with ready keys, so there is no passphrase to make that record from.
  EXPECT_EQ(usm_.update_key("dave", kRfcEngine, des_key, kUsmAuthKey), SNMPv3_USM_ERROR);
  EXPECT_EQ(usm_.update_key("dave", kRfcEngine, new_auth, 3), SNMPv3_USM_ERROR);
  EXPECT_EQ(usm_.update_key("nobody", kRfcEngine, new_auth, kUsmAuthKey), SNMPv3_USM_UNKNOWN_SECURITY_NAME);
  EXPECT_EQ(usm_.update_key("dave", kOtherEngine, new_auth, kUsmAuthKey), SNMPv3_USM_UNKNOWN_SECURITY_NAME);
  ASSERT_EQ(usm_.add_localized_user(kRfcEngine, "erin", "erin", SNMP_AUTHPROTOCOL_NONE, "", SNMP_PRIVPROTOCOL_NONE,
                                    ""),
            SNMPv3_USM_OK);
  // Erin has no authentication protocol, so there is no key to replace, whatever the length of the
  // new one.
  EXPECT_EQ(usm_.update_key("erin", kRfcEngine, new_auth, kUsmAuthKey), SNMPv3_USM_ERROR);
}

TEST_F(UsmTest, UsersAreWalkedInEngineAndNameOrderUnderTheTableLock) {
  const OctetStr key(std::string(16, 'k').c_str());
  for (const char* name : {"zed", "amy", "kim"})
    ASSERT_EQ(usm_.add_localized_user(kOtherEngine, name, name, SNMP_AUTHPROTOCOL_HMACMD5, key,
                                      SNMP_PRIVPROTOCOL_NONE, ""),
              SNMPv3_USM_OK);
  ASSERT_EQ(usm_.add_localized_user(kRfcEngine, "bob", "bob", SNMP_AUTHPROTOCOL_HMACMD5, key, SNMP_PRIVPROTOCOL_NONE,
                                    ""),
            SNMPv3_USM_OK);
  // Keeps the count and the indexes stable between get_user_count and get_user. Without the lock,
  // an insertion during the walk could shift the records.
  usm_.lock_user_table();
  // Another thread that adds a user waits for the walk.
  std::atomic<bool> added_meanwhile{false};
  std::thread writer([&] {
    EXPECT_EQ(usm_.add_localized_user(kRfcEngine, "late", "late", SNMP_AUTHPROTOCOL_NONE, "", SNMP_PRIVPROTOCOL_NONE,
                                      ""),
              SNMPv3_USM_OK);
    added_meanwhile = true;
  });
  std::vector<std::string> names;
  ASSERT_EQ(usm_.get_user_count(), 4);
  for (int i = 1; i <= usm_.get_user_count(); ++i) {
    UsmUserRecord r;
    ASSERT_TRUE(usm_.get_user(i, r));
    names.push_back(r.user_name.to_string());
  }
  UsmUserRecord none;
  // Valid indexes are 1 to 4 here, so 0 and 5 are the nearest ones that must fail.
  EXPECT_FALSE(usm_.get_user(0, none));
  EXPECT_FALSE(usm_.get_user(5, none));
  // The thread holding the lock may change the table itself without deadlock.
  EXPECT_EQ(usm_.delete_localized_user(kOtherEngine, "kim"), SNMPv3_USM_OK);
  // Gives the writer time to start and reach the lock. Without the pause, the flag could be false
  // just because the thread had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(added_meanwhile.load());
  // Must come before join, since the writer cannot finish while this thread holds the lock.
  usm_.unlock_user_table();
  writer.join();
  EXPECT_TRUE(added_meanwhile.load());
  // 00..02 sorts before 80..: the local user first.
  EXPECT_EQ(names, (std::vector<std::string>{"bob", "amy", "kim", "zed"}));
  // Four users, less the deleted kim, plus late from the writer, make four again. The names above
  // still include kim because they were collected before the deletion.
  EXPECT_EQ(usm_.get_user_count(), 4);
}

TEST_F(UsmTest, LocalTimeCountsSecondsFromTheStartWithTheGivenBoots) {
  unsigned boots = 0;
  // Starts at a value the check below would reject, so the call has to write it. The limit of 1
  // allows for a second passing since construction.
  unsigned time = 99;
  usm_.get_local_time(boots, time);
  EXPECT_EQ(boots, 3u);
  EXPECT_LE(time, 1u);
  // A starting count above the maximum is held at kMaxEngineBoots and does not wrap round.
  USM latched(kRfcEngine, 0xFFFFFFFFu);
  latched.get_local_time(boots, time);
  EXPECT_EQ(boots, kMaxEngineBoots);
}

// ---- Remote engine times (RFC 3414 3.2 step 7b) -------------------------------------

TEST(UsmTimeTableTest, LearnsNewerTimesAndRefusesOlderOnes) {
  UsmTimeTable table;
  const OctetStr engine = kOtherEngine;
  // Nonzero starting values show that a failed get_time still sets both results to zero.
  uint32_t boots = 9;
  uint32_t time = 9;
  EXPECT_FALSE(table.get_time(engine, 0, boots, time));
  EXPECT_EQ(boots, 0u);
  EXPECT_EQ(time, 0u);

  struct Step {
    const char* what;
    uint32_t boots;
    uint32_t time;
    int64_t now;
    int status;
    uint32_t boots_after;
    uint32_t time_after;  // at `now`
  };
  // The steps share one table, so their order matters. At time 20 the engine's clock stands at
  // 1100: a message with 1000 is 100 seconds behind and accepted without turning the clock back,
  // while 949 is 151 behind and falls outside the 150 second window. Boots are compared first, so
  // 4 loses despite its large time and 6 wins despite its small one. Latched boots are refused but
  // still recorded, as the last row shows.
  const Step steps[] = {
      {"first message teaches", 5, 1000, 0, SNMPv3_USM_OK, 5, 1000},
      {"time moves with our clock", 5, 1010, 10, SNMPv3_USM_OK, 5, 1010},
      {"a later time is taken", 5, 1100, 20, SNMPv3_USM_OK, 5, 1100},
      {"an earlier time inside the window", 5, 1000, 20, SNMPv3_USM_OK, 5, 1100},
      {"an earlier time outside the window", 5, 949, 20, SNMPv3_USM_NOT_IN_TIME_WINDOW, 5, 1100},
      {"older boots", 4, 5000, 20, SNMPv3_USM_NOT_IN_TIME_WINDOW, 5, 1100},
      {"newer boots after a reboot", 6, 3, 30, SNMPv3_USM_OK, 6, 3},
      {"latched boots", kMaxEngineBoots, 0, 40, SNMPv3_USM_NOT_IN_TIME_WINDOW, kMaxEngineBoots, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(table.check_time(engine, s.boots, s.time, s.now), s.status);
    ASSERT_TRUE(table.get_time(engine, s.now, boots, time));
    EXPECT_EQ(boots, s.boots_after);
    EXPECT_EQ(time, s.time_after);
  }
}

TEST(UsmTimeTableTest, DiscoveredValuesGiveWayToAuthenticatedOnes) {
  UsmTimeTable table;
  // Learned at time 0 with engine time 50, so a reading at time 5 gives 55.
  table.add_discovered(kOtherEngine, 1000, 50, 0);
  uint32_t boots = 0;
  uint32_t time = 0;
  ASSERT_TRUE(table.get_time(kOtherEngine, 5, boots, time));
  EXPECT_EQ(boots, 1000u);
  EXPECT_EQ(time, 55u);
  // An unauthenticated claim of high boots cannot lock the engine out.
  EXPECT_EQ(table.check_time(kOtherEngine, 2, 7, 6), SNMPv3_USM_OK);
  ASSERT_TRUE(table.get_time(kOtherEngine, 6, boots, time));
  EXPECT_EQ(boots, 2u);
  // And a later discovery report does not undo what was authenticated.
  table.add_discovered(kOtherEngine, 1000, 50, 7);
  ASSERT_TRUE(table.get_time(kOtherEngine, 7, boots, time));
  EXPECT_EQ(boots, 2u);
  // The authenticated time 7 was learned at 6, so one second later it reads 8; the discovery
  // values would have given 50.
  EXPECT_EQ(time, 8u);
}

TEST(UsmTimeTableTest, StaysWithinItsCapacity) {
  UsmTimeTable table(3);
  // Ten engines that differ in their last octet go into a table for three. The time passed in
  // grows with i, so the last engine is also the most recent.
  for (uint8_t i = 0; i < 10; ++i) {
    OctetStr engine = kOtherEngine;
    engine += i;
    table.add_discovered(engine, 1, 1, i);
    UdpAddress address("127.0.0.1");
    address.set_port(static_cast<uint16_t>(1000 + i));
    table.remember_address(address, engine);
  }
  EXPECT_EQ(table.size(), 3u);
  OctetStr newest = kOtherEngine;
  // The cast makes this append one octet of value 9, the same as the last pass of the loop.
  newest += static_cast<unsigned char>(9);
  EXPECT_TRUE(table.knows(newest));
  UdpAddress address("127.0.0.1");
  address.set_port(1009);
  OctetStr found;
  ASSERT_TRUE(table.lookup_engine_id(address, found));
  EXPECT_EQ(found, newest);
  table.remove(newest);
  EXPECT_FALSE(table.knows(newest));
}

// ---- USM security params codec --------------------------------------------------------

TEST(UsmSecurityParamsTest, WritesWhatItParsesAndReportsThePlaceholders) {
  // The layout holds spans, not copies, so this string must outlive both writes below.
  const OctetStr user("user");
  UsmSecurityParamsLayout layout;
  layout.engine_id = std::span<const uint8_t>(kOtherEngine.data(), kOtherEngine.len());
  layout.engine_boots = kMaxEngineBoots;
  // 128 is the smallest value whose BER integer needs a leading zero octet: it is written as 02 02
  // 00 80, because a lone 80 would read as negative.
  layout.engine_time = 128;
  layout.user_name = std::span<const uint8_t>(user.data(), user.len());
  layout.auth_params_len = 12;
  layout.priv_params_len = 8;
  std::vector<uint8_t> buf(usm_security_params_size(layout));
  BerWriter w(buf.data(), buf.size());
  const UsmParamsPositions at = write_usm_security_params(w, layout);
  ASSERT_TRUE(w.ok());
  // The size computed in advance must match exactly; a mere upper bound would leave unused octets
  // in the buffer.
  ASSERT_EQ(w.size(), buf.size());
  UsmSecurityParamsView v;
  ASSERT_EQ(parse_usm_security_params(buf, v), SNMPv3_USM_OK);
  EXPECT_EQ(OctetStr(v.engine_id.data(), v.engine_id.size()), kOtherEngine);
  EXPECT_EQ(v.engine_boots, kMaxEngineBoots);
  EXPECT_EQ(v.engine_time, 128u);
  EXPECT_EQ(OctetStr(v.user_name.data(), v.user_name.size()), user);
  // The parsed fields point into buf itself, so buf must outlive the view. Comparing addresses
  // also proves that the reported offsets lead to the placeholders, where the caller can fill in
  // the real values after writing.
  EXPECT_EQ(v.auth_params.data(), buf.data() + at.auth_params);
  EXPECT_EQ(v.auth_params.size(), 12u);
  EXPECT_EQ(v.priv_params.data(), buf.data() + at.priv_params);
  EXPECT_EQ(v.priv_params.size(), 8u);
  // Too small a buffer fails the writer instead of writing past it.
  std::vector<uint8_t> small(buf.size() - 1);
  BerWriter short_writer(small.data(), small.size());
  (void)write_usm_security_params(short_writer, layout);
  EXPECT_FALSE(short_writer.ok());
}

}  // namespace
}  // namespace tessal
