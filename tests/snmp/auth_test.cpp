/*
 * Checks key derivation, message authentication and key change against digests and MACs that the
 * helpers compute straight from OpenSSL, and against fixed hex vectors. A test asks the fixture's
 * registry for a protocol object by id, calls it on buffers it owns, and compares status code and
 * octets. Most tests that sign go through the same path: key_for and make_message build fixed
 * input, auth_out_msg fills the MAC field, and auth_inc_msg or reference_mac confirms it. Key
 * functions take a length that is capacity on the way in and key length on the way out, so it has
 * to be set before a call.
 */
#include "tessal/snmp/auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using Bytes = std::vector<unsigned char>;

// Turns two hex digits at a time into one octet, so "9faf" gives 0x9f, 0xaf. std::stoi throws if a
// pair does not start with a hex digit, which ends the test with an exception.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  // Comparing i + 1 with the size avoids the unsigned wrap that size() - 1 would have on empty
  // text, and drops an unpaired last digit: with 5 digits the loop runs for i = 0 and 2 and stops
  // at 4.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Copies the characters without a terminating zero, so "maplesyrup" becomes exactly the 10 octets
// that the calls pass as its length.
Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const char* openssl_digest_name(int protocol) {
  switch (protocol) {
    case SNMP_AUTHPROTOCOL_HMACMD5: return "MD5";
    case SNMP_AUTHPROTOCOL_HMACSHA: return "SHA1";
    case SNMP_AUTHPROTOCOL_HMAC128SHA224: return "SHA2-224";
    case SNMP_AUTHPROTOCOL_HMAC192SHA256: return "SHA2-256";
    case SNMP_AUTHPROTOCOL_HMAC256SHA384: return "SHA2-384";
    // Stands for HMAC384SHA512, the one table id without a case of its own. An id unknown to this
    // switch would also be hashed as SHA-512, so a new protocol needs its own case.
    default: return "SHA2-512";
  }
}

// Reference hash computed directly with OpenSSL, independent of the code under test.
Bytes reference_digest(int protocol, const Bytes& data) {
  // EVP_MAX_MD_SIZE is large enough for any digest OpenSSL offers; len then says how much of it
  // was filled.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The fetch returns a reference that the caller owns, hence the EVP_MD_free below.
  EVP_MD* md = EVP_MD_fetch(nullptr, openssl_digest_name(protocol), nullptr);
  // This is EXPECT and not ASSERT because googletest's fatal assertions return from the function
  // without a value, which does not compile in one that returns Bytes.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, md, nullptr), 1);
  EVP_MD_free(md);
  return Bytes(out, out + len);
}

// What the tests expect of one protocol. hash_len is the full digest and also the key length in
// octets; mac_len is the shorter part that travels in the message, such as 24 of the 32 octets of
// SHA-256.
struct ProtocolInfo {
  int id;
  const char* name;
  unsigned hash_len;
  unsigned mac_len;
};
constexpr ProtocolInfo kProtocols[] = {
    {SNMP_AUTHPROTOCOL_HMACMD5, "HMAC-MD5-96", 16, 12},
    {SNMP_AUTHPROTOCOL_HMACSHA, "HMAC-SHA-96", 20, 12},
    {SNMP_AUTHPROTOCOL_HMAC128SHA224, "HMAC-SHA-224-128", 28, 16},
    {SNMP_AUTHPROTOCOL_HMAC192SHA256, "HMAC-SHA-256-192", 32, 24},
    {SNMP_AUTHPROTOCOL_HMAC256SHA384, "HMAC-SHA-384-256", 48, 32},
    {SNMP_AUTHPROTOCOL_HMAC384SHA512, "HMAC-SHA-512-384", 64, 48},
};

// googletest builds a new fixture object for each test, so the tests do not share a registry. The
// Auth pointers they get from it are borrowed and not deleted here.
class AuthTest : public ::testing::Test {
 protected:
  AuthPriv registry_;
};

TEST_F(AuthTest, RegistryKnowsEveryProtocolWithItsLengthsAndNothingElse) {
  for (const auto& p : kProtocols) {
    const Auth* auth = registry_.get_auth(p.id);
    ASSERT_NE(auth, nullptr) << p.name;
    EXPECT_EQ(auth->get_id(), p.id);
    EXPECT_STREQ(auth->get_protocol_name(), p.name);
    EXPECT_EQ(auth->get_hash_len(), p.hash_len) << p.name;
    EXPECT_EQ(auth->get_auth_params_len(), p.mac_len) << p.name;
  }
  // These ids lie below, just above and far above the known ones. A null result is the only sign
  // of an unknown id, which is why the tests assert on the pointer before using it.
  for (int unknown : {-1, 0, SNMP_AUTHPROTOCOL_NONE, 8, 9, 1000}) {
    EXPECT_EQ(registry_.get_auth(unknown), nullptr) << unknown;
  }
}

// RFC 3414 A.3.1 / A.3.2 for MD5 and SHA-1; the SHA-2 rows follow the same
// procedure with the RFC 7860 hashes.
struct KeyVector {
  // One row of expected keys as hex text: ku is the key made from the password alone, kul the same
  // key after it was bound to the engine ID.
  int protocol;
  const char* ku;
  const char* kul;
};
constexpr KeyVector kMapleSyrup[] = {
    {SNMP_AUTHPROTOCOL_HMACMD5, "9faf3283884e92834ebc9847d8edd963",
     "526f5eed9fcce26f8964c2930787d82b"},
    {SNMP_AUTHPROTOCOL_HMACSHA, "9fb5cc0381497b3793528939ff788d5d79145211",
     "6695febc9288e36282235fc7151f128497b38f3f"},
    {SNMP_AUTHPROTOCOL_HMAC128SHA224, "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b",
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
    {SNMP_AUTHPROTOCOL_HMAC192SHA256,
     "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
     "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
    {SNMP_AUTHPROTOCOL_HMAC256SHA384,
     "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c9"
     "3f51ff64",
     "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea07319a633"
     "d2ccba78"},
    {SNMP_AUTHPROTOCOL_HMAC384SHA512,
     "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63dd3a73d04924d31a63f95a60"
     "1f9385af6be4ed1b37f87d040f7c6ed6f8d38a91",
     "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099ad1ea87a8db096714d9788bd"
     "544047c9021e4229ce27e4c0a69250adfcffbb0b"},
};

// Runs the derivation in its two steps and then in the registry's combined call. The output of the
// first step is the input of the second, so a wrong ku would also spoil kul; checking ku first
// shows which step failed.
TEST_F(AuthTest, PasswordToKeyAndLocalizationMatchTheTestVectors) {
  const Bytes password = to_bytes("maplesyrup");
  const Bytes engine_id = from_hex("000000000000000000000002");
  for (const auto& v : kMapleSyrup) {
    const Auth* auth = registry_.get_auth(v.protocol);
    ASSERT_NE(auth, nullptr);
    Bytes ku(AuthPriv::kMaxKeyLength);
    // Goes in as the room available and comes back as the key length, for example 16 for MD5.
    unsigned ku_len = static_cast<unsigned>(ku.size());
    ASSERT_EQ(auth->password_to_key(password.data(), 10, ku.data(), &ku_len), SNMPv3_USM_OK);
    // Cuts off the unused tail, so the comparison below also proves the returned length.
    ku.resize(ku_len);
    EXPECT_EQ(ku, from_hex(v.ku)) << auth->get_protocol_name();

    Bytes kul(AuthPriv::kMaxKeyLength);
    unsigned kul_len = static_cast<unsigned>(kul.size());
    ASSERT_EQ(auth->localize_key(ku.data(), ku_len, engine_id.data(), 12, kul.data(), &kul_len),
              SNMPv3_USM_OK);
    kul.resize(kul_len);
    EXPECT_EQ(kul, from_hex(v.kul)) << auth->get_protocol_name();

    // The combined call must give the same key as the two steps, so it is compared with kul and
    // not with the table again.
    Bytes direct(AuthPriv::kMaxKeyLength);
    unsigned direct_len = static_cast<unsigned>(direct.size());
    ASSERT_EQ(registry_.password_to_key_auth(v.protocol, password.data(), 10, engine_id.data(),
                                             12, direct.data(), &direct_len),
              SNMPv3_USM_OK);
    direct.resize(direct_len);
    EXPECT_EQ(direct, kul) << auth->get_protocol_name();
  }
}

// The password stream is fed in chunks of whole repetitions; lengths that do
// not divide the chunk or exceed it must still give hash(first 1 MiB).
TEST_F(AuthTest, PasswordToKeyHashesExactlyOneMebibyteOfTheRepeatedPasswordForAnyLength) {
  const Auth* auth = registry_.get_auth(SNMP_AUTHPROTOCOL_HMAC192SHA256);
  ASSERT_NE(auth, nullptr);
  // 1 and 64 divide 4096 while 7 does not; 4095, 4096 and 4097 lie around that boundary. 1048577
  // is one more than 1 MiB, so the last password octet must not reach the hash at all.
  for (unsigned length : {1u, 7u, 64u, 4095u, 4096u, 4097u, 5000u, 1048577u}) {
    Bytes password(length);
    // Varies the octets so that a stream resumed at the wrong offset changes the digest; the
    // pattern starts 7, 38, 69. With equal octets such a slip would go unnoticed.
    for (unsigned i = 0; i < length; ++i) password[i] = static_cast<unsigned char>(i * 31 + 7);
    Bytes stream(Auth::kPasswordExpansionLength);
    // Builds the whole stream in memory the plain way: for length 7, stream[7] is password[0]
    // again. The digest over it is the expected key.
    for (unsigned i = 0; i < stream.size(); ++i) stream[i] = password[i % length];
    Bytes key(32);
    unsigned key_len = 32;
    ASSERT_EQ(auth->password_to_key(password.data(), length, key.data(), &key_len),
              SNMPv3_USM_OK);
    EXPECT_EQ(key, reference_digest(SNMP_AUTHPROTOCOL_HMAC192SHA256, stream)) << length;
  }
}

TEST_F(AuthTest, KeyDerivationRefusesBadArgumentsWithoutWritingPastTheBuffer) {
  const Bytes password = to_bytes("maplesyrup");
  const Bytes engine_id = from_hex("000000000000000000000002");
  const Auth* sha512 = registry_.get_auth(SNMP_AUTHPROTOCOL_HMAC384SHA512);
  ASSERT_NE(sha512, nullptr);

  // A 32-octet buffer cannot take a SHA-512 key: refused, guard bytes intact.
  Bytes buffer(40, 0xEE);
  // The buffer has 40 octets but only 32 are offered, so the last 8 act as guard bytes. The
  // refusal must leave both the capacity and the buffer as they were.
  unsigned capacity = 32;
  EXPECT_EQ(registry_.password_to_key_auth(SNMP_AUTHPROTOCOL_HMAC384SHA512, password.data(), 10,
                                           engine_id.data(), 12, buffer.data(), &capacity),
            SNMPv3_USM_ERROR);
  EXPECT_EQ(capacity, 32u);
  EXPECT_EQ(buffer, Bytes(40, 0xEE));
  // One octet less than the 64 that a SHA-512 key takes, the largest capacity that still has to be
  // refused, in both single steps.
  capacity = 63;
  EXPECT_EQ(sha512->password_to_key(password.data(), 10, buffer.data(), &capacity),
            SNMPv3_USM_ERROR);
  EXPECT_EQ(sha512->localize_key(password.data(), 10, engine_id.data(), 12, buffer.data(),
                                 &capacity),
            SNMPv3_USM_ERROR);

  Bytes key(AuthPriv::kMaxKeyLength);
  unsigned key_len = static_cast<unsigned>(key.size());
  EXPECT_EQ(sha512->password_to_key(password.data(), 0, key.data(), &key_len), SNMPv3_USM_ERROR)
      << "an empty password has no stream to repeat";
  EXPECT_EQ(sha512->password_to_key(nullptr, 10, key.data(), &key_len), SNMPv3_USM_ERROR);
  for (int unknown : {SNMP_AUTHPROTOCOL_NONE, 0, 8}) {
    // Set again in each round because the call may change it; a leftover small value could bring a
    // capacity error in place of the one for the unknown protocol.
    key_len = static_cast<unsigned>(key.size());
    EXPECT_EQ(registry_.password_to_key_auth(unknown, password.data(), 10, engine_id.data(), 12,
                                             key.data(), &key_len),
              SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL);
  }
}

// A fake message with the MAC field in the middle, like a real USM message.
struct Message {
  // The whole message, and the offset in it where the MAC field starts. The length of the field is
  // not stored, as it depends on the protocol.
  Bytes bytes;
  unsigned position;
};

// Gives the same 300 octets for the same mac_len, so a test can call it again to get the unsigned
// original. The field starts at 57, and even the longest MAC of 48 octets ends at 105, well inside
// the message.
Message make_message(unsigned mac_len) {
  Message m{Bytes(300), 57};
  for (unsigned i = 0; i < m.bytes.size(); ++i) m.bytes[i] = static_cast<unsigned char>(i * 13);
  for (unsigned i = 0; i < mac_len; ++i) m.bytes[m.position + i] = 0xAA;  // stale content
  return m;
}

// Makes a fixed key as long as the protocol's digest: 0x40, 0x41 and so on, up to 0x7F for the 64
// octets of SHA-512.
Bytes key_for(const Auth& auth) {
  Bytes key(auth.get_hash_len());
  for (unsigned i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x40 + i);
  return key;
}

// The MAC field of a signed message.
Bytes mac_field(const Message& m, const ProtocolInfo& p) {
  return Bytes(m.bytes.begin() + m.position, m.bytes.begin() + m.position + p.mac_len);
}

// The truncated HMAC of `data`, computed directly with OpenSSL.
Bytes reference_mac(const ProtocolInfo& p, const Bytes& key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, openssl_digest_name(p.id), nullptr);
  // HMAC returns null on failure. The result is kept in ok so that md is freed before the checks
  // run.
  const bool ok = HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len) != nullptr;
  EVP_MD_free(md);
  EXPECT_TRUE(ok);
  EXPECT_EQ(len, p.hash_len);
  // Keeps the leftmost octets, for SHA-256 min(32, 24) = 24. If fewer than mac_len were produced,
  // only those are copied and the caller's comparison fails on the length.
  return Bytes(out, out + std::min(len, p.mac_len));
}

TEST_F(AuthTest, OutgoingMacIsTheTruncatedHmacOverTheMessageWithAZeroedField) {
  for (const auto& p : kProtocols) {
    const Auth* auth = registry_.get_auth(p.id);
    ASSERT_NE(auth, nullptr);
    const Bytes key = key_for(*auth);
    Message m = make_message(p.mac_len);
    ASSERT_EQ(auth->auth_out_msg(key.data(), m.bytes.data(), 300, m.position), SNMPv3_USM_OK);

    // The MAC covers the message with its own field set to zero, so the field is cleared in a copy
    // before the reference is computed. The 0xAA filling from make_message would give another MAC
    // if signing did not clear it first.
    Bytes zeroed = m.bytes;
    std::fill_n(zeroed.begin() + m.position, p.mac_len, 0);
    EXPECT_EQ(mac_field(m, p), reference_mac(p, key, zeroed)) << p.name;
    // Nothing outside the MAC field was written.
    Bytes original = make_message(p.mac_len).bytes;
    // With the field cleared on both sides, any difference left lies outside it.
    std::fill_n(original.begin() + m.position, p.mac_len, 0);
    EXPECT_EQ(zeroed, original) << p.name;
  }
}

TEST_F(AuthTest, IncomingMacVerifiesAndAnyChangeOrWrongLengthFails) {
  for (const auto& p : kProtocols) {
    const Auth* auth = registry_.get_auth(p.id);
    ASSERT_NE(auth, nullptr);
    const Bytes key = key_for(*auth);
    Message m = make_message(p.mac_len);
    ASSERT_EQ(auth->auth_out_msg(key.data(), m.bytes.data(), 300, m.position), SNMPv3_USM_OK);
    // Kept as the starting point for the tampered copies and to show that checking a message does
    // not change it.
    const Bytes signed_message = m.bytes;

    EXPECT_EQ(auth->auth_inc_msg(key.data(), m.bytes.data(), 300, m.position, p.mac_len),
              SNMPv3_USM_OK)
        << p.name;
    EXPECT_EQ(m.bytes, signed_message) << "verification leaves the message as it was";

    // One flipped bit before, inside and after the MAC field.
    for (unsigned at : {0u, m.position - 1, m.position, m.position + p.mac_len - 1,
                        m.position + p.mac_len, 299u}) {
      // Starts again from the signed message, so exactly one bit differs. For a 12-octet MAC the
      // offsets are 0, 56, 57, 68, 69 and 299: the ends of the message and both sides of each
      // field border.
      Bytes tampered = signed_message;
      tampered[at] ^= 0x01;
      EXPECT_EQ(auth->auth_inc_msg(key.data(), tampered.data(), 300, m.position, p.mac_len),
                SNMPv3_USM_AUTHENTICATION_FAILURE)
          << p.name << " bit flipped at " << at;
    }
    Bytes other_key = key;
    // Changes the last key octet, so a MAC made from only the front part of the key would be
    // caught.
    other_key.back() ^= 0x80;
    EXPECT_EQ(auth->auth_inc_msg(other_key.data(), m.bytes.data(), 300, m.position, p.mac_len),
              SNMPv3_USM_AUTHENTICATION_FAILURE);
    // For MD5 these are 0, 11, 13 and 16. Zero must not pass as nothing to compare, and the full
    // digest length must not be taken for the truncated one.
    for (unsigned wrong : {0u, p.mac_len - 1, p.mac_len + 1, p.hash_len}) {
      // Would matter for a protocol whose MAC is the whole digest; no row of the table is like
      // that.
      if (wrong == p.mac_len) continue;
      EXPECT_EQ(auth->auth_inc_msg(key.data(), m.bytes.data(), 300, m.position, wrong),
                SNMPv3_USM_AUTHENTICATION_FAILURE)
          << p.name << " MAC length " << wrong;
    }
  }
}

TEST_F(AuthTest, MacFieldOutsideTheMessageIsRefused) {
  const Auth* auth = registry_.get_auth(SNMP_AUTHPROTOCOL_HMACSHA);
  ASSERT_NE(auth, nullptr);
  const Bytes key = key_for(*auth);
  Bytes msg(40, 0x11);
  // A 12-octet field in 40 octets can start at 28 at the latest; 29 would end at 41. 0xFFFFFFF8 +
  // 12 wraps to 4 in 32 bits, so a check that adds before it compares would accept it.
  for (unsigned position : {29u, 40u, 41u, 0xFFFFFFF8u}) {
    EXPECT_EQ(auth->auth_out_msg(key.data(), msg.data(), 40, position), SNMPv3_USM_ERROR)
        << position;
    // The same bad position has another code on this side: a received message counts as a parse
    // error, while an outgoing one is a plain error.
    EXPECT_EQ(auth->auth_inc_msg(key.data(), msg.data(), 40, position, 12),
              SNMPv3_USM_PARSE_ERROR)
        << position;
  }
  // All the refused calls together must not have written a single octet.
  EXPECT_EQ(msg, Bytes(40, 0x11));
  // The field may end exactly at the end of the message.
  ASSERT_EQ(auth->auth_out_msg(key.data(), msg.data(), 40, 28), SNMPv3_USM_OK);
  // 28 + 12 = 40, the last position that fits.
  EXPECT_EQ(auth->auth_inc_msg(key.data(), msg.data(), 40, 28, 12), SNMPv3_USM_OK);
}

// A thread keeps contexts keyed for the last few keys it used: cycling
// through more keys than it keeps, twice, in both directions, every MAC must
// still be the one of its own key and protocol (a context re-initialised
// with a stale key, or one of another protocol, shows here).
TEST_F(AuthTest, MacsOfManyKeysInTurnEachMatchTheReference) {
  // Has to stay above the number of keys a thread keeps; otherwise no context is ever given up and
  // reused for another key.
  constexpr int kKeys = 7;
  for (const auto& p : kProtocols) {
    const Auth* auth = registry_.get_auth(p.id);
    ASSERT_NE(auth, nullptr);
    // Keys run 0 to 6, then 6 to 0, and so on. Key 6 is thus used in two neighbouring rounds
    // without a pause, while key 0 returns only after the six others had two turns each.
    for (int round = 0; round < 4; ++round) {
      for (int k = 0; k < kKeys; ++k) {
        // Forwards, then backwards: the keys used last are met again first.
        const int key_index = round % 2 == 0 ? k : kKeys - 1 - k;
        Bytes key = key_for(*auth);
        // The keys differ in their first octet alone, so a lookup that compared keys only partly
        // could mix them up.
        key[0] = static_cast<unsigned char>(key_index);
        // The message is the same for each key, so a MAC that differs from the reference points to
        // the key or the protocol.
        Message m = make_message(p.mac_len);
        ASSERT_EQ(auth->auth_out_msg(key.data(), m.bytes.data(), 300, m.position), SNMPv3_USM_OK);
        Bytes zeroed = m.bytes;
        std::fill_n(zeroed.begin() + m.position, p.mac_len, 0);
        EXPECT_EQ(mac_field(m, p), reference_mac(p, key, zeroed))
            << p.name << " key " << key_index << " round " << round;
        EXPECT_EQ(auth->auth_inc_msg(key.data(), m.bytes.data(), 300, m.position, p.mac_len), SNMPv3_USM_OK);
      }
    }
  }
}

// One protocol object serves every worker thread: MACs computed at the
// same time must equal those computed one after the other.
TEST_F(AuthTest, ConcurrentMacsMatchSequentialOnes) {
  const Auth* auth = registry_.get_auth(SNMP_AUTHPROTOCOL_HMAC192SHA256);
  ASSERT_NE(auth, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<Bytes> expected(kThreads);
  std::vector<Bytes> keys(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Thread 0 gets 32 octets of 0x01, thread 1 of 0x02, and so on. With the first message octet
    // also set to t, a mix-up between threads changes the result.
    keys[t] = Bytes(32, static_cast<unsigned char>(t + 1));
    Message m = make_message(24);
    m.bytes[0] = static_cast<unsigned char>(t);
    ASSERT_EQ(auth->auth_out_msg(keys[t].data(), m.bytes.data(), 300, m.position),
              SNMPv3_USM_OK);
    // The signed messages are made before any thread starts; afterwards keys and expected are only
    // read, so they need no lock.
    expected[t] = m.bytes;
  }
  // Each thread writes only its own element. That is free of data races for int, but would not be
  // for vector<bool>, whose elements share bytes.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other locals
    // are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Message m = make_message(24);
        m.bytes[0] = static_cast<unsigned char>(t);
        // Signs, compares with the sequential result, then verifies; the || stops at the first
        // failure, so a round counts at most once. Counting keeps the output to one assertion
        // after the join.
        if (auth->auth_out_msg(keys[t].data(), m.bytes.data(), 300, m.position) !=
                SNMPv3_USM_OK ||
            m.bytes != expected[t] ||
            auth->auth_inc_msg(keys[t].data(), m.bytes.data(), 300, m.position, 24) !=
                SNMPv3_USM_OK) {
          ++mismatches[t];
        }
      }
    });
  }
  // The counts may be read only after the join, which makes the threads' writes visible here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// RFC 3414 section 5 with a key no longer than the digest is one step:
// new key = H(old key | random) XOR delta.
TEST_F(AuthTest, KeyChangeOfOneBlockMatchesTheRfcFormula) {
  const Auth* md5 = registry_.get_auth(SNMP_AUTHPROTOCOL_HMACMD5);
  ASSERT_NE(md5, nullptr);
  const Bytes old_key = from_hex("526f5eed9fcce26f8964c2930787d82b");
  const Bytes random = from_hex("00112233445566778899aabbccddeeff");
  const Bytes delta = from_hex("0f0e0d0c0b0a09080706050403020100");
  // The value on the wire is the random followed by delta, 16 + 16 = 32 octets for MD5.
  Bytes key_change = random;
  key_change.insert(key_change.end(), delta.begin(), delta.end());

  Bytes seed = old_key;
  seed.insert(seed.end(), random.begin(), random.end());
  Bytes expected = reference_digest(SNMP_AUTHPROTOCOL_HMACMD5, seed);
  // XOR undoes itself: digest ^ delta gives the new key, and digest ^ new key gives delta back.
  // That is why make_key_change below must return exactly key_change.
  for (unsigned i = 0; i < 16; ++i) expected[i] ^= delta[i];

  Bytes new_key(16);
  ASSERT_EQ(md5->apply_key_change(old_key.data(), 16, key_change.data(), 32, new_key.data()),
            SNMPv3_USM_OK);
  EXPECT_EQ(new_key, expected);

  // The manager's side produces the value that leads back to the same key.
  Bytes generated(32);
  ASSERT_EQ(md5->make_key_change(old_key.data(), expected.data(), 16, random.data(),
                                 generated.data()),
            SNMPv3_USM_OK);
  EXPECT_EQ(generated, key_change);
}

// Keys longer than the digest (a 32-octet AES-256 key under MD5) take
// several hash steps, each over the previous digest and the random.
TEST_F(AuthTest, KeyChangeOfSeveralBlocksRoundTripsAndChainsTheDigests) {
  const Auth* md5 = registry_.get_auth(SNMP_AUTHPROTOCOL_HMACMD5);
  ASSERT_NE(md5, nullptr);
  // Key and random have 32 octets while an MD5 digest has 16, so two hash steps are needed to
  // cover the key.
  Bytes old_key(32), new_key(32), random(32);
  for (unsigned i = 0; i < 32; ++i) {
    old_key[i] = static_cast<unsigned char>(i);
    new_key[i] = static_cast<unsigned char>(0xF0 - i);
    random[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  Bytes key_change(64);
  ASSERT_EQ(md5->make_key_change(old_key.data(), new_key.data(), 32, random.data(),
                                 key_change.data()),
            SNMPv3_USM_OK);
  // The random comes first and unchanged, as the receiver needs it to compute the same digests.
  EXPECT_EQ(Bytes(key_change.begin(), key_change.begin() + 32), random);

  Bytes seed1 = old_key;
  seed1.insert(seed1.end(), random.begin(), random.end());
  const Bytes t1 = reference_digest(SNMP_AUTHPROTOCOL_HMACMD5, seed1);
  // The second step hashes the 16 octets of t1 in place of the 32-octet old key, followed by the
  // same random.
  Bytes seed2 = t1;
  seed2.insert(seed2.end(), random.begin(), random.end());
  const Bytes t2 = reference_digest(SNMP_AUTHPROTOCOL_HMACMD5, seed2);
  // The delta starts at offset 32, behind the random: octets 32 to 47 hide the first half of the
  // new key with t1, octets 48 to 63 the second half with t2.
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(key_change[32 + i], t1[i] ^ new_key[i]) << i;
    EXPECT_EQ(key_change[48 + i], t2[i] ^ new_key[16 + i]) << i;
  }

  // Applied in place, as the key-change cell does with its own value.
  Bytes key = old_key;
  // Input and output are the same buffer, so the old key has to be hashed before its first octet
  // is overwritten.
  ASSERT_EQ(md5->apply_key_change(key.data(), 32, key_change.data(), 64, key.data()),
            SNMPv3_USM_OK);
  EXPECT_EQ(key, new_key);
}

TEST_F(AuthTest, KeyChangeOfTheWrongLengthIsRefused) {
  const Auth* sha = registry_.get_auth(SNMP_AUTHPROTOCOL_HMACSHA);
  ASSERT_NE(sha, nullptr);
  const Bytes old_key(20, 0x01);
  const Bytes key_change(41, 0x02);
  Bytes new_key(20, 0x00);
  // A 20-octet key needs 20 of random and 20 of delta, so only 40 is right. 20 would be a random
  // without delta, and 39 and 41 miss by one; key_change has 41 octets so that the longest case
  // stays inside it.
  for (unsigned length : {0u, 20u, 39u, 41u}) {
    EXPECT_EQ(sha->apply_key_change(old_key.data(), 20, key_change.data(), length,
                                    new_key.data()),
              SNMPv3_USM_ERROR)
        << length;
  }
  EXPECT_EQ(new_key, Bytes(20, 0x00));
}

}  // namespace
}  // namespace tessal
