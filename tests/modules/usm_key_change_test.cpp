// KeyChange columns of usmUserTable: the RFC 3414 section 5 computation for every hash,
// lengths, the own-key rule, cloning in the same request, undo, and what GET and the log show.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "modules/usm_test_support.h"
#include "support/log_capture.h"
#include "tessal/modules/usm_key_change.h"
#include "tessal/modules/usm_mib.h"

namespace tessal {
namespace {

using namespace testing;

// ---- RFC 3414 section 5, the manager's side, written from the RFC's formula ----

Bytes digest(const EVP_MD* md, const Bytes& data) {
  // EVP_MAX_MD_SIZE has room for the largest digest OpenSSL offers; n receives the real length,
  // and the returned vector is cut to it.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion returns without a value and so
  // cannot be used in a function that returns Bytes.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &n, md, nullptr), 1);
  return Bytes(out, out + n);
}

// KeyChange = random | delta, where
//   iterations = (lenOfDelta - 1) / lenOfDigest; temp = keyOld;
//   for i < iterations: temp = H(temp | random);
//                       delta[i*lenOfDigest ..] = temp XOR keyNew[i*lenOfDigest ..];
//   temp = H(temp | random);
//   delta[iterations*lenOfDigest .. lenOfDelta-1] = temp XOR keyNew[...].
Bytes rfc3414_key_change(const EVP_MD* md, const Bytes& key_old, const Bytes& key_new, const Bytes& random) {
  const std::size_t len_of_digest = static_cast<std::size_t>(EVP_MD_get_size(md));
  const std::size_t len_of_delta = key_new.size();
  // The -1 keeps a key that exactly fills its blocks from getting an extra one. 16 octets with MD5
  // give 15 / 16 = 0 full rounds, and the last step covers all 16; 32 octets give 31 / 16 = 1
  // round plus the last step. key_new must not be empty, since 0 - 1 wraps around in size_t.
  const std::size_t iterations = (len_of_delta - 1) / len_of_digest;
  Bytes temp = key_old;
  Bytes delta(len_of_delta);
  // Each call hashes the previous temp together with random, so the blocks form a chain: block two
  // depends on block one, and the first one depends on the old key. The lambda changes temp by
  // reference.
  const auto step = [&] {
    Bytes input = temp;
    input.insert(input.end(), random.begin(), random.end());
    temp = digest(md, input);
  };
  for (std::size_t i = 0; i < iterations; ++i) {
    step();
    for (std::size_t k = 0; k < len_of_digest; ++k)
      delta[i * len_of_digest + k] = temp[k] ^ key_new[i * len_of_digest + k];
  }
  // This step runs even when iterations is 0. It supplies the remaining 1 to len_of_digest octets,
  // and whatever is left of the digest goes unused.
  step();
  for (std::size_t k = iterations * len_of_digest; k < len_of_delta; ++k)
    delta[k] = temp[k - iterations * len_of_digest] ^ key_new[k];
  // The value on the wire is random first, then delta. With random as long as the key, it is twice
  // the key length, for example 40 octets for a 20-octet SHA-1 key.
  Bytes out = random;
  out.insert(out.end(), delta.begin(), delta.end());
  return out;
}

// The hash comes from the authentication protocol for privacy keys as well, so callers pass the
// auth number for both columns. SHA-512 is the default branch, which means an unlisted number also
// ends there.
const EVP_MD* md_of(int auth) {
  switch (auth) {
    case SNMP_AUTHPROTOCOL_HMACMD5: return EVP_md5();
    case SNMP_AUTHPROTOCOL_HMACSHA: return EVP_sha1();
    case SNMP_AUTHPROTOCOL_HMAC128SHA224: return EVP_sha224();
    case SNMP_AUTHPROTOCOL_HMAC192SHA256: return EVP_sha256();
    case SNMP_AUTHPROTOCOL_HMAC256SHA384: return EVP_sha384();
    default: return EVP_sha512();
  }
}

class UsmKeyChangeTest : public UsmMibFixture {};

// One column of one user: the two protocols fix the hash and the key length, and key_len is the
// length of the key itself, half of the KeyChange value that is sent.
struct KeyChangeCase {
  const char* name;
  int auth;
  int priv;
  int column;        // 6 usmUserAuthKeyChange or 9 usmUserPrivKeyChange
  std::size_t key_len;
};

// Joins the USM fixture with a test parameter, so that each case starts with its own user and
// table.
class UsmKeyChangeValues : public UsmKeyChangeTest, public ::testing::WithParamInterface<KeyChangeCase> {};

// Plays the manager: reads the old key, computes a KeyChange with the independent formula above,
// sends it, and then looks for the new key in the cell, its partner and USM.
TEST_P(UsmKeyChangeValues, ComputedKeyIsTheManagersNewKeyEverywhere) {
  const KeyChangeCase& c = GetParam();
  add_user("alice", c.auth, c.priv, 11);
  make_table();
  // MIB columns count from 1 and row positions from 0, so column 6 is position 5 and column 9 is
  // position 8. The own-key column follows directly, at position + 1.
  const int position = c.column - 1;
  UsmKeyChange* cell = key_cell("alice", position);
  ASSERT_NE(cell, nullptr);
  // The old key is copied before the SET, because the manager's computation needs it and the cell
  // will hold the new one afterwards.
  const Bytes old_key = to_bytes(cell->get_key());
  ASSERT_EQ(old_key.size(), c.key_len);
  ASSERT_EQ(cell->get_key_length(), static_cast<int>(c.key_len));

  const Bytes new_key = pattern(c.key_len, 200);
  const Bytes random = pattern(c.key_len, 33);
  const Bytes change = rfc3414_key_change(md_of(c.auth), old_key, new_key, random);
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(c.column, usm_index("alice")), to_octets(change))}).status,
            SNMP_ERROR_SUCCESS);

  EXPECT_EQ(to_bytes(cell->get_key()), new_key);
  // The partner (own key-change cell of the same key) holds it too.
  ASSERT_NE(cell->get_partner(), nullptr);
  // The partner is checked twice, through the cell's pointer and through its place in the row, so
  // a pointer that leads to some cell outside this row would show up as well.
  EXPECT_EQ(to_bytes(cell->get_partner()->get_key()), new_key);
  EXPECT_EQ(to_bytes(key_cell("alice", position + 1)->get_key()), new_key);
  // And the active user authenticates with it from now on.
  UsmUserRecord user;
  ASSERT_TRUE(usm_user("alice", user));
  EXPECT_EQ(to_bytes(c.column == 6 ? user.auth_key : user.priv_key), new_key);
  // The other key is untouched.
  const Bytes other = to_bytes(c.column == 6 ? user.priv_key : user.auth_key);
  // Position 8 is the privacy key and position 5 the authentication key, so this picks the cell
  // the request did not address and compares it with USM.
  const Bytes other_cell = to_bytes(key_cell("alice", c.column == 6 ? 8 : 5)->get_key());
  EXPECT_EQ(other, other_cell);
}

// The cases cover the ways key and digest lengths can meet. SHA-1 with a 32-octet key needs 31 /
// 20 = 1 full round and then 12 octets of the second digest; SHA-384 with a 16-octet key needs no
// full round and takes 16 of 48 octets.
INSTANTIATE_TEST_SUITE_P(
    Hashes, UsmKeyChangeValues,
    ::testing::Values(KeyChangeCase{"Md5Auth", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, 6, 16},
                      KeyChangeCase{"Sha1Auth", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, 6, 20},
                      KeyChangeCase{"Sha256Auth", SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_NONE, 6, 32},
                      KeyChangeCase{"Sha512Auth", SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_AES256, 6, 64},
                      KeyChangeCase{"Md5DesPriv", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, 9, 16},
                      // Keys longer than the digest: two hash blocks, the second one cut.
                      KeyChangeCase{"Md5TripleDesPriv", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_3DESEDE, 9, 32},
                      KeyChangeCase{"Sha1Aes256Priv", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256, 9, 32},
                      KeyChangeCase{"Sha384Aes128Priv", SNMP_AUTHPROTOCOL_HMAC256SHA384, SNMP_PRIVPROTOCOL_AES128, 9,
                                    16}),
    [](const auto& info) { return std::string(info.param.name); });

// The right length is twice the key length: 32 octets for MD5 and 40 for SHA-1. Each user is
// therefore also tried with the length that fits the other one.
TEST_F(UsmKeyChangeTest, KeyChangeOfTheWrongLengthIsRefused) {
  add_user("md5", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_NONE, 1);
  add_user("sha", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 2);
  add_user("none", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, 3);
  make_table();
  const Bytes md5_key = to_bytes(key_cell("md5", usm_row::kAuthKeyChange)->get_key());
  struct Case {
    const char* user;
    std::size_t len;
    int status;
  };
  for (const Case& c : {Case{"md5", 31, SNMP_ERROR_WRONG_LENGTH}, Case{"md5", 40, SNMP_ERROR_WRONG_LENGTH},
                        Case{"md5", 0, SNMP_ERROR_WRONG_LENGTH}, Case{"sha", 32, SNMP_ERROR_WRONG_LENGTH},
                        Case{"sha", 40, SNMP_ERROR_SUCCESS}, Case{"md5", 32, SNMP_ERROR_SUCCESS},
                        // No authentication: key length 0, so only the empty value
                        // has the right length, and there is no key to change.
                        Case{"none", 32, SNMP_ERROR_WRONG_LENGTH}, Case{"none", 0, SNMP_ERROR_INCONSIS_NAME}}) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.len));
    // Arbitrary octets are enough here. A KeyChange carries nothing that could prove it was
    // computed from the old key, so with the right length it is accepted and simply yields some
    // new key.
    const SetResult r = run_usm_set(*table_, {Vbx(usm_cell(6, usm_index(c.user)), to_octets(pattern(c.len, 9)))});
    EXPECT_EQ(r.status, c.status);
  }
  // Only the accepted one changed the MD5 key.
  EXPECT_NE(to_bytes(key_cell("md5", usm_row::kAuthKeyChange)->get_key()), md5_key);
}

// The last argument of run_usm_set names the user who makes the request; columns 7 and 10 compare
// it with the user of the row, columns 6 and 9 do not.
TEST_F(UsmKeyChangeTest, OwnKeyChangeOnlyForTheRowsOwnUser) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, 1);
  make_table();
  const Oidx alice = usm_index("alice");
  const Bytes old_key = to_bytes(key_cell("alice", usm_row::kAuthKeyChange)->get_key());
  const Bytes change = rfc3414_key_change(EVP_sha1(), old_key, pattern(20, 77), pattern(20, 5));

  // Another user may not use the own-key columns...
  EXPECT_EQ(run_usm_set(*table_, {Vbx(usm_cell(7, alice), to_octets(change))}, "bob").status,
            SNMP_ERROR_NO_ACCESS);
  // 32 octets is the right length for the 16-octet DES key, so the refusal comes from the user
  // check and not from the length.
  EXPECT_EQ(run_usm_set(*table_, {Vbx(usm_cell(10, alice), to_octets(pattern(32, 1)))}, "bob").status,
            SNMP_ERROR_NO_ACCESS);
  // The refused request must leave the key alone; the same change value is sent again below, and
  // it leads to the expected key only if the old one is still in place.
  EXPECT_EQ(to_bytes(key_cell("alice", usm_row::kAuthKeyChange)->get_key()), old_key);
  // ...but the user itself may.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(7, alice), to_octets(change))}, "alice").status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(to_bytes(key_cell("alice", usm_row::kAuthKeyChange)->get_key()), pattern(20, 77));
  // The plain columns are open to any writer (access control decides).
  const Bytes back = rfc3414_key_change(EVP_sha1(), pattern(20, 77), old_key, pattern(20, 6));
  // The value sent here was computed from pattern(20, 77), the key the cell holds now. A delta
  // made against any earlier key would give a different result.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(6, alice), to_octets(back))}, "bob").status, SNMP_ERROR_SUCCESS);
  UsmUserRecord user;
  ASSERT_TRUE(usm_user("alice", user));
  EXPECT_EQ(to_bytes(user.auth_key), old_key);
}

TEST_F(UsmKeyChangeTest, KeyChangeColumnsReadAsEmptyStrings) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, 1);
  make_table();
  // Both key pairs are read, the plain columns 6 and 9 and the own-key columns 7 and 10.
  for (int column : {6, 7, 9, 10}) {
    SCOPED_TRACE(column);
    const Vbx got = run_usm_get(*table_, usm_cell(column, usm_index("alice")));
    // Starts out non-empty, so the length check after the GET cannot pass just because value was
    // never written.
    OctetStr value("x");
    ASSERT_EQ(got.get_value(value), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(value.len(), 0u);
    // A walk reaches the same cell through GETNEXT and shows nothing either.
    Oidx before = usm_cell(column, usm_index("alice"));
    const Vbx next = run_usm_get(*table_, before, sNMP_PDU_GETNEXT);
    ASSERT_EQ(next.get_value(value), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(value.len(), 0u);
  }
}

// Sends the same key change without a clone, before the clone and after it. Varbind order matters
// because the delta has to be applied to the key that cloning puts into the new row.
TEST_F(UsmKeyChangeTest, KeyChangeWithTheCloneInOneRequestNeedsTheCloneFirst) {
  add_user("template", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, 4);
  make_table();
  const Oidx fresh = usm_index("fresh");
  const Bytes template_key = to_bytes(key_cell("template", usm_row::kAuthKeyChange)->get_key());
  const Bytes wanted = pattern(16, 99);
  // Computed from the template's key, since that is the key the new row holds once the clone has
  // been carried out.
  const Vbx change(usm_cell(6, fresh), to_octets(rfc3414_key_change(EVP_md5(), template_key, wanted, pattern(16, 3))));
  const Vbx clone(usm_cell(4, fresh), clone_source("template"));

  // Without the clone the uninitialized cell refuses.
  EXPECT_EQ(run_usm_set(*table_, {status_vb(fresh, rowCreateAndWait), change}).status, SNMP_ERROR_INCONSIS_NAME);
  // The row creation in the same request fails along with the key change, so no half-made row is
  // left for the next attempt.
  EXPECT_EQ(row("fresh"), nullptr);
  // The key change first: accepted in prepare, refused at commit (not cloned yet).
  EXPECT_NE(run_usm_set(*table_, {status_vb(fresh, rowCreateAndGo), change, clone}).status, SNMP_ERROR_SUCCESS);
  // The refusal at commit has to take back the row as well, otherwise the next request would find
  // an existing row and could not create it.
  EXPECT_EQ(row("fresh"), nullptr);
  UsmUserRecord user;
  EXPECT_FALSE(usm_user("fresh", user));
  // The clone first: the new user gets the changed key.
  ASSERT_EQ(run_usm_set(*table_, {status_vb(fresh, rowCreateAndGo), clone, change}).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(row_status("fresh"), rowActive);
  ASSERT_TRUE(usm_user("fresh", user));
  // The wanted key, not the template's, must reach USM: the row becomes active in the same request
  // that changes its key.
  EXPECT_EQ(to_bytes(user.auth_key), wanted);
  EXPECT_EQ(to_bytes(key_cell("fresh", usm_row::kOwnAuthKeyChange)->get_key()), wanted);
  // The template kept its key, and the column template holds none.
  EXPECT_EQ(to_bytes(key_cell("template", usm_row::kAuthKeyChange)->get_key()), template_key);
  // Takes the cell held in the column list rather than one in a row; a key left there would not
  // belong to any user.
  auto* column = dynamic_cast<UsmKeyChange*>(table_->get_columns()->get_nth(usm_row::kAuthKeyChange));
  ASSERT_NE(column, nullptr);
  EXPECT_TRUE(column->get_key().empty());
}

TEST_F(UsmKeyChangeTest, UndoPutsTheOldKeyBackInCellPartnerAndUsm) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_AES128, 1);
  make_table();
  const Bytes old_key = to_bytes(key_cell("alice", usm_row::kPrivKeyChange)->get_key());
  // A privacy key is changed with the hash of the user's authentication protocol, here SHA-256.
  // Its 32-octet digest is cut to the 16 octets of the AES key.
  const Bytes change = rfc3414_key_change(EVP_sha256(), old_key, pattern(16, 50), pattern(16, 8));
  // The final true makes the helper undo the SET after it went through, which is why the status is
  // still success while the checks below expect the old key.
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(9, usm_index("alice")), to_octets(change))}, "admin", true).status,
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(to_bytes(key_cell("alice", usm_row::kPrivKeyChange)->get_key()), old_key);
  EXPECT_EQ(to_bytes(key_cell("alice", usm_row::kOwnPrivKeyChange)->get_key()), old_key);
  UsmUserRecord user;
  ASSERT_TRUE(usm_user("alice", user));
  EXPECT_EQ(to_bytes(user.priv_key), old_key);
}

// A key change on a row out of service has no USM user to update, so the new key must wait in the
// cell until the row is activated.
TEST_F(UsmKeyChangeTest, ChangeOnANotInServiceRowReachesUsmOnActivation) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 1);
  make_table();
  const Oidx alice = usm_index("alice");
  ASSERT_EQ(run_usm_set(*table_, {status_vb(alice, rowNotInService)}).status, SNMP_ERROR_SUCCESS);
  UsmUserRecord user;
  EXPECT_FALSE(usm_user("alice", user));
  const Bytes old_key = to_bytes(key_cell("alice", usm_row::kAuthKeyChange)->get_key());
  const Bytes change = rfc3414_key_change(EVP_sha1(), old_key, pattern(20, 42), pattern(20, 4));
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(6, alice), to_octets(change))}).status, SNMP_ERROR_SUCCESS);
  // The key change alone must not bring the user back into USM; that is left to the row status.
  EXPECT_FALSE(usm_user("alice", user));
  ASSERT_EQ(run_usm_set(*table_, {status_vb(alice, rowActive)}).status, SNMP_ERROR_SUCCESS);
  ASSERT_TRUE(usm_user("alice", user));
  EXPECT_EQ(to_bytes(user.auth_key), pattern(20, 42));
}

TEST_F(UsmKeyChangeTest, NeitherKeysNorKeyChangeValuesAreLogged) {
  add_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, 1);
  // Capturing starts before the table is built, so messages written while the existing user's keys
  // are copied into cells are searched too.
  LogCapture capture;
  make_table();
  const Oidx alice = usm_index("alice");
  const Bytes old_key = to_bytes(key_cell("alice", usm_row::kAuthKeyChange)->get_key());
  const Bytes new_key = pattern(20, 120);
  const Bytes change = rfc3414_key_change(EVP_sha1(), old_key, new_key, pattern(20, 60));
  ASSERT_EQ(run_usm_set(*table_, {Vbx(usm_cell(6, alice), to_octets(change))}).status, SNMP_ERROR_SUCCESS);
  // A refused one and an undone one log too.
  (void)run_usm_set(*table_, {Vbx(usm_cell(6, alice), to_octets(pattern(21, 1)))});
  (void)run_usm_set(*table_, {Vbx(usm_cell(6, alice), to_octets(change))}, "admin", true);
  // Makes sure key changes were logged at all; with no messages the loop below would pass without
  // checking anything.
  ASSERT_GT(capture.count("UsmKeyChange: set"), 0);
  const auto hex = [](const Bytes& b) { return to_octets(b).get_printable_hex(); };
  // Built from the iterator range, so octets with value 0 stay in the string instead of ending it.
  const auto raw = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  for (const LoggedMessage& m : capture.messages()) {
    for (const Bytes& secret : {old_key, new_key, change}) {
      // A prefix is searched instead of the whole dump, so a shortened or line-broken print of a
      // secret is found as well.
      EXPECT_EQ(m.text.find(hex(secret).substr(0, 23)), std::string::npos) << m.text;
      EXPECT_EQ(m.text.find(raw(secret).substr(0, 8)), std::string::npos) << m.text;
    }
  }
}

TEST_F(UsmKeyChangeTest, CellsKeepTheirSettingsWhenCloned) {
  UsmKeyChange plain(Oidx("6"), 20, SNMP_AUTHPROTOCOL_HMACSHA, kUsmKeyChangeAuth, nullptr, usm_);
  UsmOwnKeyChange own(Oidx("7"), 20, SNMP_AUTHPROTOCOL_HMACSHA, kUsmKeyChangeAuth, &plain, usm_);
  // The value is 20 octets long, the same as the key length given to the constructor.
  own.set_value(OctetStr("12345678901234567890"));
  // clone() hands back a new object through the base class pointer, and the caller has to delete
  // it.
  std::unique_ptr<MibEntry> copy(own.clone());
  // The cast fails if clone() built a plain UsmKeyChange, which would lose the check for the row's
  // own user.
  auto* c = dynamic_cast<UsmOwnKeyChange*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->get_key_length(), 20);
  EXPECT_EQ(c->get_hash_protocol(), SNMP_AUTHPROTOCOL_HMACSHA);
  EXPECT_EQ(c->get_type(), kUsmKeyChangeAuth);
  // The copy still points to the original partner, not to a copy of it. Cells cloned for a new row
  // therefore need their partners linked again within that row.
  EXPECT_EQ(c->get_partner(), &plain);
  EXPECT_EQ(c->get_key(), OctetStr("12345678901234567890"));
  // This constructor leaves the cell unconfigured. A key length of -1 means not set yet and
  // differs from 0, which is the length for a user without authentication.
  UsmKeyChange fresh(Oidx("6"), usm_);
  EXPECT_EQ(fresh.get_key_length(), -1);
  EXPECT_EQ(fresh.get_hash_protocol(), -1);
  EXPECT_EQ(fresh.get_type(), 0);
}

}  // namespace
}  // namespace tessal
