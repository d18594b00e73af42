// usmUserTable kept in step with the USM: mirrored users, users created by cloning,
// the protocol columns, row status and USM, deletion, persistence, and usm_mib.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mib/mib_group_test_support.h"
#include "modules/usm_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/usm_mib.h"

namespace tessal {
namespace {

using namespace testing;

// Builds the protocol OID by appending the protocol number as the last sub-identifier to the base,
// so the number a user is added with also names its OID.
Oid auth_oid(int n) {
  Oidx o(oidUsmAuthProtocolBase);
  o += static_cast<unsigned long>(n);
  return Oid(o);
}
// The number is not checked, so priv_oid(42) gives a well-formed OID that names no supported
// protocol; ProtocolColumnRules uses exactly that.
Oid priv_oid(int n) {
  Oidx o(oidUsmPrivProtocolBase);
  o += static_cast<unsigned long>(n);
  return Oid(o);
}

// Returns -1 when the row has no storage cell. That is no valid StorageType, so a comparison fails
// with a readable value instead of a crash on a null pointer.
long storage_of(UsmUserTable& table, MibTableRow* row) {
  StorageType* cell = table.get_storage_cell(row);
  return cell ? cell->get_state() : -1;
}

class UsmUserTableTest : public UsmMibFixture {};

// Users already in USM when the table is built must show up as rows: one with both protocols, to
// check how each column is filled, and one with neither, to check the empty side.
TEST_F(UsmUserTableTest, UsersOfUsmBecomeActiveVolatileRows) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, 1, "Alice Admin");
  add_user("nobody", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, 2);
  UsmUserTable& table = make_table();
  ASSERT_EQ(table.size(), 2);

  MibTableRow* alice = row("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(usm_row::status(alice), rowActive);
  // A mirror row is volatile because the application owns the user; rows made by SET are
  // nonVolatile and get saved.
  EXPECT_EQ(storage_of(table, alice), storageType_volatile);
  EXPECT_EQ(usm_row::octets(alice, usm_row::kEngineID), usm_test_engine());
  EXPECT_EQ(usm_row::octets(alice, usm_row::kName), OctetStr("alice"));
  EXPECT_EQ(usm_row::octets(alice, usm_row::kSecurityName), OctetStr("Alice Admin"));
  EXPECT_EQ(usm_row::oid(alice, usm_row::kAuthProtocol), Oidx(auth_oid(SNMP_AUTHPROTOCOL_HMACSHA)));
  EXPECT_EQ(usm_row::oid(alice, usm_row::kPrivProtocol), Oidx(priv_oid(SNMP_PRIVPROTOCOL_AES128)));
  UsmUserRecord user;
  ASSERT_TRUE(usm_user("alice", user));
  // The plain and the own-key cells are filled from the same USM key, so one of each is compared
  // here.
  EXPECT_EQ(key_cell("alice", usm_row::kAuthKeyChange)->get_key(), user.auth_key);
  EXPECT_EQ(key_cell("alice", usm_row::kOwnPrivKeyChange)->get_key(), user.priv_key);
  EXPECT_EQ(key_cell("alice", usm_row::kPrivKeyChange)->get_key_length(), 16);
  // The privacy cell carries the authentication protocol, because KeyChange hashes with that
  // protocol for both keys.
  EXPECT_EQ(key_cell("alice", usm_row::kPrivKeyChange)->get_hash_protocol(), SNMP_AUTHPROTOCOL_HMACSHA);

  MibTableRow* nobody = row("nobody");
  ASSERT_NE(nobody, nullptr);
  // No protocol has an OID constant of its own, so this does not go through auth_oid().
  EXPECT_EQ(usm_row::oid(nobody, usm_row::kAuthProtocol), Oidx(oidUsmNoAuthProtocol));
  EXPECT_EQ(usm_row::oid(nobody, usm_row::kPrivProtocol), Oidx(oidUsmNoPrivProtocol));
  // 0 says that there is no key, while a cell that was never configured reports -1.
  EXPECT_EQ(key_cell("nobody", usm_row::kAuthKeyChange)->get_key_length(), 0);

  // Read through a GET: security name and protocols; clone-from reads 0.0.
  Oid value;
  ASSERT_EQ(run_usm_get(table, usm_cell(5, usm_index("alice"))).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, auth_oid(SNMP_AUTHPROTOCOL_HMACSHA));
  ASSERT_EQ(run_usm_get(table, usm_cell(4, usm_index("alice"))).get_value(value), SNMP_CLASS_SUCCESS);
  // The clone-from column does not reveal a source; it reads 0.0 for cloned rows too, as
  // CloneFromRules shows.
  EXPECT_EQ(value, Oid("0.0"));
}

// The table starts empty here, so each row must come from USM telling the table about a new user
// and not from the copy made at construction.
TEST_F(UsmUserTableTest, UsersAddedLaterAppearAtOnce) {
  make_table();
  EXPECT_EQ(table_->size(), 0);
  add_user("late", SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_AES256, 5);
  ASSERT_NE(row("late"), nullptr);
  EXPECT_EQ(row_status("late"), rowActive);
  // The full 64 octets of a SHA-512 key must arrive in the cell, not a version cut to a shorter
  // buffer.
  EXPECT_EQ(key_cell("late", usm_row::kAuthKeyChange)->get_key().len(), 64u);
  // A passphrase user of the application too.
  ASSERT_EQ(usm_->add_usm_user(OctetStr("phrase"), SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES,
                               OctetStr("passphrase1"), OctetStr("passphrase2")),
            SNMPv3_USM_OK);
  EXPECT_EQ(row_status("phrase"), rowActive);
  // Once the table is gone, adding users is harmless.
  table_.reset();
  add_user("after", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 6);
  // The destroyed table must no longer be registered as the current one, since that is how adding
  // a user could still reach it.
  EXPECT_EQ(UsmUserTable::current(), nullptr);
}

// One thread adds users, each of which inserts a row, while this thread walks the rows. Both sides
// have to go through the table's monitor.
TEST_F(UsmUserTableTest, UsersAddedByAnotherThreadWhileTheTableIsRead) {
  UsmUserTable& table = make_table();
  constexpr int kUsers = 100;
  // Atomic because the adder thread writes it while the reading loop polls it without a lock.
  std::atomic<bool> done{false};
  std::thread adder([&] {
    const Bytes key = pattern(20, 3);
    for (int i = 0; i < kUsers; ++i) {
      const std::string name = "user" + std::to_string(i);
      EXPECT_EQ(usm_->add_localized_user(usm_test_engine(), OctetStr(name.c_str()), OctetStr(name.c_str()),
                                         SNMP_AUTHPROTOCOL_HMACSHA, to_octets(key), SNMP_PRIVPROTOCOL_NONE,
                                         OctetStr()),
                SNMPv3_USM_OK);
    }
    // Set after the last user, so reading overlaps with the whole run of additions. The loop below
    // makes at least ten passes even if the adder is quick, and gives up after a million if it
    // hangs.
    done = true;
  });
  // Meanwhile requests read the table under its monitor, as the dispatcher does.
  for (long reads = 0; (!done || reads < 10) && reads < 1000000; ++reads) {
    // The monitor is held for the whole walk, because a row inserted in the middle of it would
    // change the list under the cursor.
    table.start_synch();
    for (OidListCursor<MibTableRow> cur(table.rows()); cur.get(); cur.next())
      (void)usm_row::octets(cur.get(), usm_row::kSecurityName);
    table.end_synch();
    // Sleeps with the monitor released, so the adder gets a chance to take it between two walks.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // Must come before the ASSERT below: a failed ASSERT returns from the test, and destroying a
  // thread that was not joined ends the program.
  adder.join();
  ASSERT_EQ(table.size(), kUsers);
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(row_status(("user" + std::to_string(i)).c_str()), rowActive) << i;
}

// Goes through the life of a created row step by step: notReady after createAndWait, notInService
// once cloned, active on request, and out of USM when it leaves service or is destroyed.
TEST_F(UsmUserTableTest, CloneCreatesAUserWithTheTemplatesKeys) {
  add_user("template", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, 3);
  UsmUserTable& table = make_table();
  const Oidx fresh = usm_index("fresh");

  ASSERT_EQ(run_usm_set(table, {status_vb(fresh, rowCreateAndWait)}).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(row_status("fresh"), rowNotReady);
  // A row made by SET is nonVolatile from the start, unlike the mirror of an application user.
  EXPECT_EQ(storage_of(table, row("fresh")), storageType_nonVolatile);
  // Not cloned yet: it cannot become active.
  EXPECT_EQ(run_usm_set(table, {status_vb(fresh, rowActive)}).status, SNMP_ERROR_INCONSIST_VAL);
  UsmUserRecord user;
  EXPECT_FALSE(usm_user("fresh", user));

  ASSERT_EQ(run_usm_set(table, {Vbx(usm_cell(4, fresh), clone_source("template"))}).status, SNMP_ERROR_SUCCESS);
  // Cloning fills in what the row was missing, so its status moves from notReady to notInService
  // without a status varbind.
  EXPECT_EQ(row_status("fresh"), rowNotInService);
  // A complete row is still not a user; USM learns of it with the activation that follows.
  EXPECT_FALSE(usm_user("fresh", user));
  ASSERT_EQ(run_usm_set(table, {status_vb(fresh, rowActive)}).status, SNMP_ERROR_SUCCESS);

  UsmUserRecord source;
  ASSERT_TRUE(usm_user("template", source));
  ASSERT_TRUE(usm_user("fresh", user));
  // Keys and protocols come from the template, but the security name is the new user's own.
  EXPECT_EQ(user.security_name, OctetStr("fresh"));
  EXPECT_EQ(user.auth_protocol, SNMP_AUTHPROTOCOL_HMACSHA);
  EXPECT_EQ(user.priv_protocol, SNMP_PRIVPROTOCOL_DES);
  EXPECT_EQ(user.auth_key, source.auth_key);
  EXPECT_EQ(user.priv_key, source.priv_key);
  // Activation through SET does not turn the row into a volatile mirror.
  EXPECT_EQ(storage_of(table, row("fresh")), storageType_nonVolatile);
  // The key length is cloned along with the SHA-1 key; without it the new user could not accept
  // any key change.
  EXPECT_EQ(key_cell("fresh", usm_row::kAuthKeyChange)->get_key_length(), 20);

  // Leaving service and destroying the row take the user out of USM.
  ASSERT_EQ(run_usm_set(table, {status_vb(fresh, rowNotInService)}).status, SNMP_ERROR_SUCCESS);
  EXPECT_FALSE(usm_user("fresh", user));
  ASSERT_EQ(run_usm_set(table, {status_vb(fresh, rowActive)}).status, SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_usm_set(table, {status_vb(fresh, rowDestroy)}).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(row("fresh"), nullptr);
  EXPECT_FALSE(usm_user("fresh", user));
  // Destroying the clone must not touch the user it was cloned from.
  EXPECT_TRUE(usm_user("template", user));
}

TEST_F(UsmUserTableTest, CreateAndGoWithCloneInOneRequest) {
  add_user("template", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES128, 3);
  make_table();
  const Oidx fresh = usm_index("fresh");
  // Without a clone the row is not ready.
  EXPECT_EQ(run_usm_set(*table_, {status_vb(fresh, rowCreateAndGo)}).status, SNMP_ERROR_INCONSIST_VAL);
  // The refused createAndGo removes the row again, so the next request can create it afresh.
  EXPECT_EQ(row("fresh"), nullptr);
  // Here the clone stands before the row status, while the key change tests send the status first.
  // Both orders work, as the row is judged with the clone taken into account.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(4, fresh), clone_source("template")), status_vb(fresh, rowCreateAndGo)})
                .status,
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(row_status("fresh"), rowActive);
  UsmUserRecord user;
  EXPECT_TRUE(usm_user("fresh", user));
  EXPECT_EQ(user.priv_protocol, SNMP_PRIVPROTOCOL_AES128);
}

TEST_F(UsmUserTableTest, UndoneCreationLeavesNoUser) {
  add_user("template", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, 3);
  make_table();
  const Oidx fresh = usm_index("fresh");
  // The creation is carried out in full and then undone, so both the row and the user that
  // activation put into USM have to disappear again.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(4, fresh), clone_source("template")), status_vb(fresh, rowCreateAndGo)},
                        "admin", true)
                .status,
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(row("fresh"), nullptr);
  UsmUserRecord user;
  EXPECT_FALSE(usm_user("fresh", user));
}

TEST_F(UsmUserTableTest, CloneFromRules) {
  add_user("template", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, 3);
  add_user("other", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, 4);
  add_user("resting", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, 5);
  make_table();
  // Taken out of service on purpose: the row still exists, but its user may not serve as a source.
  ASSERT_EQ(run_usm_set(*table_, {status_vb(usm_index("resting"), rowNotInService)}).status, SNMP_ERROR_SUCCESS);
  const Oidx fresh = usm_index("fresh");
  ASSERT_EQ(run_usm_set(*table_, {status_vb(fresh, rowCreateAndWait)}).status, SNMP_ERROR_SUCCESS);

  // Points at the right user's row but at column 4, which is not a column a clone may name.
  Oidx wrong_column(usm_cell(4, usm_index("template")));
  struct Case {
    const char* name;
    Vbx value;
    int status;
  };
  // A pointer into the wrong column or table is a wrongValue. One that names no row in service,
  // including 0.0, gets inconsistentName, and a value that is no OID at all gets wrongType.
  const Case cases[] = {
      {"ColumnFour", Vbx(usm_cell(4, fresh), Oid(wrong_column)), SNMP_ERROR_WRONG_VALUE},
      {"OtherTable", Vbx(usm_cell(4, fresh), Oid("1.3.6.1.6.3.16.1.2.1.3.1.2")), SNMP_ERROR_WRONG_VALUE},
      {"NotInService", Vbx(usm_cell(4, fresh), clone_source("resting")), SNMP_ERROR_INCONSIS_NAME},
      {"NoSuchUser", Vbx(usm_cell(4, fresh), clone_source("ghost")), SNMP_ERROR_INCONSIS_NAME},
      {"ZeroDotZero", Vbx(usm_cell(4, fresh), Oid("0.0")), SNMP_ERROR_INCONSIS_NAME},
      {"NotAnOid", Vbx(usm_cell(4, fresh), OctetStr("template")), SNMP_ERROR_WRONG_TYPE},
  };
  // Each case is its own request against the same uncloned row, so one that was accepted by
  // mistake would spoil the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_usm_set(*table_, {c.value}).status, c.status);
  }
  // Still notReady, so none of the refused requests left a partial clone behind.
  EXPECT_EQ(row_status("fresh"), rowNotReady);

  // The first clone decides; a second one succeeds and changes nothing.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(4, fresh), clone_source("template"))}).status, SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(4, fresh), clone_source("other"))}).status, SNMP_ERROR_SUCCESS);
  // SHA-1 comes from the first source; had the second clone taken effect, this would be the MD5
  // protocol of "other".
  EXPECT_EQ(usm_row::oid(row("fresh"), usm_row::kAuthProtocol), Oidx(auth_oid(SNMP_AUTHPROTOCOL_HMACSHA)));
  EXPECT_EQ(key_cell("fresh", usm_row::kAuthKeyChange)->get_key(),
            key_cell("template", usm_row::kAuthKeyChange)->get_key());
  Oid value;
  ASSERT_EQ(run_usm_get(*table_, usm_cell(4, fresh)).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, Oid("0.0"));
}

// The three users stand for the three security levels: no protocol, authentication alone, and
// authentication with privacy.
TEST_F(UsmUserTableTest, ProtocolColumnRules) {
  add_user("nobody", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, 1);
  add_user("sha", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 2);
  add_user("shades", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, 3);
  make_table();
  const Oidx nobody = usm_index("nobody");
  const Oidx sha = usm_index("sha");
  const Oidx shades = usm_index("shades");
  struct Case {
    const char* name;
    std::vector<Vbx> vbs;
    int status;
  };
  // The one case that succeeds sets the value the row already has, so the rows stay the same from
  // case to case and the order does not matter.
  const Case cases[] = {
      // Privacy needs authentication.
      {"DesWithoutAuth", {Vbx(usm_cell(8, nobody), priv_oid(SNMP_PRIVPROTOCOL_DES))}, SNMP_ERROR_INCONSIST_VAL},
      {"UnknownPriv", {Vbx(usm_cell(8, sha), priv_oid(42))}, SNMP_ERROR_INCONSIST_VAL},
      // A protocol can be kept or switched off, not changed to another.
      {"OtherAuth", {Vbx(usm_cell(5, sha), auth_oid(SNMP_AUTHPROTOCOL_HMACMD5))}, SNMP_ERROR_WRONG_VALUE},
      {"OtherPriv", {Vbx(usm_cell(8, shades), priv_oid(SNMP_PRIVPROTOCOL_AES128))}, SNMP_ERROR_WRONG_VALUE},
      {"SameAuth", {Vbx(usm_cell(5, sha), auth_oid(SNMP_AUTHPROTOCOL_HMACSHA))}, SNMP_ERROR_SUCCESS},
      // No authentication while privacy stays is inconsistent.
      {"AuthOffPrivOn", {Vbx(usm_cell(5, shades), Oid(oidUsmNoAuthProtocol))}, SNMP_ERROR_INCONSIST_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_usm_set(*table_, c.vbs).status, c.status);
  }
  UsmUserRecord user;
  ASSERT_TRUE(usm_user("shades", user));
  // The refused AuthOffPrivOn request must not have reached the active user.
  EXPECT_EQ(user.priv_protocol, SNMP_PRIVPROTOCOL_DES);

  // Both off in one request: the active user follows, and no key can be changed any more.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(5, shades), Oid(oidUsmNoAuthProtocol)),
                                  Vbx(usm_cell(8, shades), Oid(oidUsmNoPrivProtocol))})
                .status,
            SNMP_ERROR_SUCCESS);
  // Switching off authentication alone was refused above. Together with privacy it passes, so the
  // rule is applied to the outcome of the whole request and not to each varbind by itself.
  ASSERT_TRUE(usm_user("shades", user));
  EXPECT_EQ(user.auth_protocol, SNMP_AUTHPROTOCOL_NONE);
  EXPECT_EQ(user.priv_protocol, SNMP_PRIVPROTOCOL_NONE);
  EXPECT_EQ(key_cell("shades", usm_row::kAuthKeyChange)->get_key_length(), 0);
  // 40 octets was the right length while the user had a 20-octet SHA-1 key; with the key length
  // now 0 it is refused.
  EXPECT_EQ(run_usm_set(*table_, {Vbx(usm_cell(6, shades), to_octets(pattern(40, 1)))}).status,
            SNMP_ERROR_WRONG_LENGTH);
}

// deleteRow() returns 1 when the user is gone from USM and the row with it, and 0 when nothing was
// deleted.
TEST_F(UsmUserTableTest, DeleteRowNeedsUsmToDeleteTheUser) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 1);
  make_table();
  const Oidx waiting = usm_index("waiting");
  ASSERT_EQ(run_usm_set(*table_, {status_vb(waiting, rowCreateAndWait)}).status, SNMP_ERROR_SUCCESS);
  // USM has no user for a row that never became active: the row stays.
  EXPECT_EQ(table_->deleteRow(usm_test_engine(), OctetStr("waiting")), 0);
  EXPECT_NE(row("waiting"), nullptr);
  // No row and no user of this name: the same result, 0, as for the row that USM does not know.
  EXPECT_EQ(table_->deleteRow(usm_test_engine(), OctetStr("ghost")), 0);
  EXPECT_EQ(table_->deleteRow(usm_test_engine(), OctetStr("alice")), 1);
  EXPECT_EQ(row("alice"), nullptr);
  UsmUserRecord user;
  EXPECT_FALSE(usm_user("alice", user));
}

// addNewRow() turns passphrases into localized keys, registers the user and returns the active
// row. The cases run from no key at all to the 64 octets of SHA-512.
TEST_F(UsmUserTableTest, AddNewRowFromPassphrasesForEveryKeyLength) {
  UsmUserTable& table = make_table();
  struct Case {
    const char* user;
    int auth;
    int priv;
    std::size_t auth_len;
    std::size_t priv_len;
  };
  for (const Case& c : {Case{"sha512", SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_AES256, 64, 32},
                        Case{"sha384", SNMP_AUTHPROTOCOL_HMAC256SHA384, SNMP_PRIVPROTOCOL_3DESEDE, 48, 32},
                        Case{"md5", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, 16, 0},
                        Case{"open", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, 0, 0}}) {
    SCOPED_TRACE(c.user);
    // Both passphrases are passed in each case; for a protocol set to none the passphrase is
    // ignored and the key stays empty, as the lengths of 0 expect.
    MibTableRow* r = table.addNewRow(OctetStr(c.user), c.auth, c.priv, OctetStr("auth-passphrase"),
                                     OctetStr("priv-passphrase"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(usm_row::status(r), rowActive);
    UsmUserRecord user;
    ASSERT_TRUE(usm_user(c.user, user));
    EXPECT_EQ(user.auth_key.len(), c.auth_len);
    EXPECT_EQ(user.priv_key.len(), c.priv_len);
    EXPECT_EQ(key_cell(c.user, usm_row::kAuthKeyChange)->get_key(), user.auth_key);
    EXPECT_EQ(key_cell(c.user, usm_row::kPrivKeyChange)->get_key(), user.priv_key);
    // Without authentication there is no key to derive, so the comparison below does not apply.
    if (c.auth == SNMP_AUTHPROTOCOL_NONE) continue;
    // The keys are the RFC 3414 A.2 derivation, whole.
    unsigned char key[AuthPriv::kMaxKeyLength];
    // Goes in as the size of the buffer and comes back as the length of the derived key.
    unsigned len = sizeof key;
    const std::string pass = "auth-passphrase";
    // The engine ID takes part in the derivation, so the same passphrase gives a different key on
    // another engine.
    ASSERT_EQ(usm_->get_auth_priv()->password_to_key_auth(
                  c.auth, reinterpret_cast<const unsigned char*>(pass.data()), static_cast<unsigned>(pass.size()),
                  usm_test_engine().data(), static_cast<unsigned>(usm_test_engine().len()), key, &len),
              SNMPv3_USM_OK);
    EXPECT_EQ(user.auth_key, OctetStr(key, len));
  }
  // Created after the loop, so the counts below see the refused calls alone.
  LogCapture capture;
  EXPECT_EQ(table.addNewRow(OctetStr("bad"), 42, SNMP_PRIVPROTOCOL_NONE, OctetStr("auth-passphrase"), OctetStr("")),
            nullptr);
  EXPECT_EQ(capture.count("UsmUserTable: Unsupported authProtocol", ERROR_LOG | 1), 1);
  // The authentication protocol is valid this time, so the call gets as far as the privacy check.
  EXPECT_EQ(table.addNewRow(OctetStr("bad"), SNMP_AUTHPROTOCOL_HMACSHA, 42, OctetStr("auth-passphrase"),
                            OctetStr("priv-passphrase")),
            nullptr);
  EXPECT_EQ(capture.count("UsmUserTable: Unsupported privProtocol", ERROR_LOG | 1), 1);
  // Neither refused call may leave a row behind.
  EXPECT_EQ(row("bad"), nullptr);
}

// Saves one active and one resting row, drops the table, and loads the file into a new one to see
// which users come back into USM.
TEST_F(UsmUserTableTest, StoredRowsComeBackAndActiveOnesAreRegistered) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("usmMIB.");
  add_user("template", SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_AES128, 3);
  UsmUserRecord source;
  ASSERT_TRUE(usm_user("template", source));
  {
    // The table is handed to the group and the test does not delete it. The enclosing block ends
    // both, so the first table is gone before the second is built.
    auto* table = new UsmUserTable();
    usm_mib group(table);
    for (const char* name : {"kept", "resting"}) {
      const Oidx index = usm_index(name);
      ASSERT_EQ(run_usm_set(*table, {Vbx(usm_cell(4, index), clone_source("template")),
                                     status_vb(index, rowCreateAndGo)})
                    .status,
                SNMP_ERROR_SUCCESS);
    }
    // Gives the file one row of each kind: "kept" active and "resting" out of service.
    ASSERT_EQ(run_usm_set(*table, {status_vb(usm_index("resting"), rowNotInService)}).status, SNMP_ERROR_SUCCESS);
    group.save_to_file(file.c_str());
  }
  // The file holds keys: the agent alone may read it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0077 selects the permission bits of group and others: mode 0600 gives 0, while 0644 would
  // leave 044 and fail.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // The mirror row of "template" is volatile: it was not saved.
  ASSERT_EQ(usm_->delete_localized_user(usm_test_engine(), OctetStr("kept")), SNMPv3_USM_OK);
  UsmUserRecord user;
  ASSERT_FALSE(usm_user("kept", user));

  auto* table = new UsmUserTable();
  usm_mib group(table);
  group.load_from_file(file.c_str());
  // Two rows come from the file; the third is the mirror of "template", which is still in USM.
  EXPECT_EQ(table->size(), 3);
  MibTableRow* kept = table->get_row(usm_index("kept"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(usm_row::status(kept), rowActive);
  // The row must not turn into a volatile mirror when its user is registered, or the next save
  // would drop it.
  EXPECT_EQ(storage_of(*table, kept), storageType_nonVolatile);
  ASSERT_TRUE(usm_user("kept", user));
  EXPECT_EQ(user.auth_key, source.auth_key);
  EXPECT_EQ(user.priv_key, source.priv_key);
  EXPECT_EQ(user.auth_protocol, SNMP_AUTHPROTOCOL_HMAC192SHA256);
  // Restored key cells are ready for key changes, partners linked in the row.
  auto* cell = dynamic_cast<UsmKeyChange*>(kept->get_nth(usm_row::kAuthKeyChange));
  ASSERT_NE(cell, nullptr);
  // 32 octets is the key length of SHA-256.
  EXPECT_EQ(cell->get_key_length(), 32);
  // The partner has to be the cell in this very row, since a key change writes the new key to
  // both.
  EXPECT_EQ(cell->get_partner(), kept->get_nth(usm_row::kOwnAuthKeyChange));
  // A stored notInService row is back, but not in USM.
  MibTableRow* resting = table->get_row(usm_index("resting"));
  ASSERT_NE(resting, nullptr);
  EXPECT_EQ(usm_row::status(resting), rowNotInService);
  EXPECT_FALSE(usm_user("resting", user));
}

// A user file cut in the middle (as by a full disk or a bad copy) gives back
// every user whose row is whole, and the next save keeps them; the cut
// original stays beside the file.
TEST_F(UsmUserTableTest, ACutUserFileKeepsEveryWholeUser) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("usmMIB.");
  add_user("template", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, 5);
  constexpr int kUsers = 6;
  const auto name_of = [](int i) { return "user" + std::to_string(i); };  // index order: user1 .. user6
  // Declared outside the block because it is needed after the table it describes has been
  // destroyed.
  Bytes table_block;
  {
    auto* table = new UsmUserTable();
    usm_mib group(table);
    for (int i = 1; i <= kUsers; ++i) {
      const Oidx index = usm_index(name_of(i).c_str());
      ASSERT_EQ(run_usm_set(*table, {Vbx(usm_cell(4, index), clone_source("template")),
                                     status_vb(index, rowCreateAndGo)})
                    .status,
                SNMP_ERROR_SUCCESS);
    }
    group.save_to_file(file.c_str());
    // Taken while the table still exists, right after saving, so that its octets can be found
    // again in the file.
    table_block = block_of(table);
  }
  // Takes all six users out of USM, so that a row found after loading can come from the file alone
  // and not from mirroring.
  for (int i = 1; i <= kUsers; ++i)
    ASSERT_EQ(usm_->delete_localized_user(usm_test_engine(), OctetStr(name_of(i).c_str())), SNMPv3_USM_OK);
  const Bytes whole = read_bytes(file);
  // The table is one part of the file, so its block is searched for to learn where the rows begin.
  const auto at = std::search(whole.begin(), whole.end(), table_block.begin(), table_block.end());
  ASSERT_NE(at, whole.end());
  // 0x82 is the BER long form with two length octets, which makes tag, 0x82 and length 4 octets
  // together.
  ASSERT_EQ(table_block[1], 0x82);  // header of 4 octets, then rows of one size
  // The rows are equally long because the names all have five characters and the keys come from
  // the same template.
  const std::size_t row_size = (table_block.size() - 4) / kUsers;
  // Confirms that the division left no remainder; with rows of unequal size the cut would land
  // somewhere else.
  ASSERT_EQ(4 + kUsers * row_size, table_block.size());
  // Cut inside the fourth user's row.
  const std::size_t cut = static_cast<std::size_t>(at - whole.begin()) + 4 + 3 * row_size + row_size / 2;
  // What is left is the block header, three whole rows and half of the fourth, while the header
  // still announces the length of all six.
  const Bytes damaged(whole.begin(), whole.begin() + static_cast<long>(cut));
  testing::write_bytes(file, damaged);

  LogCapture log;
  auto* table = new UsmUserTable();
  usm_mib group(table);
  group.load_from_file(file.c_str());
  UsmUserRecord user;
  for (int i = 1; i <= kUsers; ++i) {
    SCOPED_TRACE(name_of(i));
    // Users 1 to 3 must be back and 4 to 6 must not, both as rows and, on the next line, in USM.
    EXPECT_EQ(table->get_row(usm_index(name_of(i).c_str())) != nullptr, i <= 3);
    EXPECT_EQ(usm_user(name_of(i).c_str(), user), i <= 3);
  }
  // Exactly one message for the damaged table, with the file name at its end.
  EXPECT_EQ(log.count("MibGroup: entry loaded in part (file)(oid)(n)(bytes lost)(rows lost) " + file, ERROR_LOG | 1),
            1);
  const std::vector<std::string> kept = testing::kept_copies(file);
  // Fatal, because kept[0] below needs an element.
  ASSERT_EQ(kept.size(), 1u);
  // The copy must hold the file as it was found, before the next save overwrites it.
  EXPECT_EQ(read_bytes(kept[0]), damaged);
  // The next save writes the three users, not an empty table.
  group.save_to_file(file.c_str());
  // More than three rows' worth of octets means the rescued rows were written along with their
  // headers.
  EXPECT_GT(read_bytes(file).size(), 3 * row_size);
}

// reset() separates users by origin: a row made by SET goes away together with its USM user, while
// a user added by the application keeps both.
TEST_F(UsmUserTableTest, ReloadKeepsApplicationUsersAndReplacesStoredOnes) {
  add_user("app", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 3);
  UsmUserTable& table = make_table();
  const Oidx made = usm_index("made");
  ASSERT_EQ(
      run_usm_set(table, {Vbx(usm_cell(4, made), clone_source("app")), status_vb(made, rowCreateAndGo)}).status,
      SNMP_ERROR_SUCCESS);
  table.reset();
  EXPECT_EQ(row("made"), nullptr);
  UsmUserRecord user;
  // Removing the row alone would not be enough; a user left in USM could still authenticate.
  EXPECT_FALSE(usm_user("made", user));
  EXPECT_NE(row("app"), nullptr);
  EXPECT_TRUE(usm_user("app", user));
}

TEST_F(UsmUserTableTest, GroupHoldsSpinLockAndTable) {
  auto* table = new UsmUserTable();
  usm_mib group(table);
  EXPECT_EQ(*group.key(), Oidx(oidUsmMIB));
  // This name is what the group's file is called after, as in the "usmMIB." paths used above.
  EXPECT_EQ(group.get_persistency_name(), OctetStr("usmMIB"));
  ASSERT_EQ(group.size(), 2);
  ListCursor<MibEntry> cur = group.get_content();
  // The cursor returns the spin lock before the table, the order of their OIDs.
  EXPECT_EQ(*cur.get()->key(), Oidx(oidUsmUserSpinLock));
  cur.next();
  // Compares pointers: the group must hold the table it was given, not a copy.
  EXPECT_EQ(cur.get(), table);
}

// Uses TEST and not the fixture, because the fixture would set up the SNMPv3 engine whose absence
// is the point here.
TEST(UsmUserTableWithoutEngine, LogsAndRefusesWork) {
  // Another test that left its engine behind would make the rest meaningless, so this is checked
  // first.
  ASSERT_EQ(v3MP::I, nullptr);
  // Must exist before the table, as the message is logged by the table's constructor.
  LogCapture capture;
  UsmUserTable table;
  EXPECT_EQ(capture.count("MPDGroup: v3MP must be initialized before the UsmUserTable", ERROR_LOG | 0), 1);
  EXPECT_EQ(table.size(), 0);
  EXPECT_EQ(table.addNewRow(OctetStr("x"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, OctetStr("passphrase"),
                            OctetStr("")),
            nullptr);
  const Oidx index = usm_index("x");
  // Creating a row that is not active needs no USM, so this still works without an engine.
  ASSERT_EQ(run_usm_set(table, {status_vb(index, rowCreateAndWait)}).status, SNMP_ERROR_SUCCESS);
  // There is no USM that could delete the user, so the call reports 0, as it does for a user USM
  // does not know.
  EXPECT_EQ(table.deleteRow(usm_test_engine(), OctetStr("x")), 0);
}

}  // namespace
}  // namespace tessal
