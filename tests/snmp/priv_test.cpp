/*
 * Tests SNMPv3 message privacy through the AuthPriv registry: finding a protocol, encrypting,
 * decrypting and deriving privacy keys. Results are held against fixed ciphertexts, against
 * OpenSSL called directly by reference_cipher(), and against their own decryption, and
 * kPrivProtocols runs many of the checks over all the registered protocols. In these calls a
 * length passed by pointer gives the capacity on entry and the size produced on return, so it has
 * to be set before each call. encrypt() chooses the salt and hands it back; decryption needs that
 * salt, and for AES the same engine boots and time as well.
 */
#include "tessal/snmp/priv.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits per octet without separators, unlike the spaced text in the codec tests. A
// single digit left at the end is dropped.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reproducible test data: element i is i * 29 + seed, cut to eight bits. As 29 is odd, 256
// elements pass before the sequence repeats, and different seeds give different starts; pattern(3,
// 9) is 9, 38, 67.
Bytes pattern(unsigned length, unsigned seed) {
  Bytes out(length);
  for (unsigned i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(i * 29 + seed);
  return out;
}

// Reference cipher run straight on OpenSSL (single DES through the legacy
// provider in a private library context), independent of the code under test.
Bytes reference_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in) {
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(libctx, "legacy");
  // Loading a provider explicitly stops OpenSSL from falling back to the default one in that
  // context, so it must be loaded by name too, or the AES ciphers could not be fetched.
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(libctx, "default");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name << " (single DES needs OpenSSL's legacy provider)";
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  // With no cipher the failure is already recorded; skipping the run leaves both counts at 0, so
  // the caller gets an empty result.
  if (cipher != nullptr) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr), 1);
    // With padding on, OpenSSL would add a block of its own to CBC data. With it off, CBC input
    // must already be a multiple of eight octets, so callers pad it first.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
  out.resize(static_cast<size_t>(n1 + n2));
  // The fetched cipher belongs to the library context, so it is released before the providers are
  // unloaded and the context is freed.
  EVP_CIPHER_free(cipher);
  OSSL_PROVIDER_unload(deflt);
  OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(libctx);
  return out;
}

// The result is as long as the first argument, and the second must be at least that long.
Bytes xor_bytes(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Each test gets a fixture of its own, so the registry used in one test is not carried over to the
// next.
class PrivTest : public ::testing::Test {
 protected:
  // The protocol must be a registered one, because the pointer is dereferenced after the check.
  // Tests of unknown ids call the registry directly.
  const Priv& priv(int protocol) {
    const Priv* p = registry_.get_priv(protocol);
    EXPECT_NE(p, nullptr) << protocol;
    return *p;
  }
  AuthPriv registry_;
};

// key_len is all the key material a protocol takes, not just the cipher key: DES uses 8 key octets
// plus an 8-octet pre-IV, triple DES 24 plus 8. block_mode marks the CBC protocols, which round
// the ciphertext up to whole 8-octet blocks.
struct PrivInfo {
  int id;
  const char* name;
  unsigned key_len;
  bool block_mode;
};
constexpr PrivInfo kPrivProtocols[] = {
    {SNMP_PRIVPROTOCOL_DES, "DES-CBC", 16, true},
    {SNMP_PRIVPROTOCOL_3DESEDE, "3DES-EDE", 32, true},
    {SNMP_PRIVPROTOCOL_AES128, "AES-128-CFB", 16, false},
    {SNMP_PRIVPROTOCOL_AES192, "AES-192-CFB", 24, false},
    {SNMP_PRIVPROTOCOL_AES256, "AES-256-CFB", 32, false},
    {SNMP_PRIVPROTOCOL_AES192_REEDER, "AES-192-CFB-REEDER", 24, false},
    {SNMP_PRIVPROTOCOL_AES256_REEDER, "AES-256-CFB-REEDER", 32, false},
};

TEST_F(PrivTest, RegistryKnowsEveryProtocolWithItsLengthsAndNothingElse) {
  for (const auto& p : kPrivProtocols) {
    const Priv* found = registry_.get_priv(p.id);
    ASSERT_NE(found, nullptr) << p.name;
    EXPECT_EQ(found->get_id(), p.id);
    EXPECT_STREQ(found->get_protocol_name(), p.name);
    EXPECT_EQ(found->get_min_key_len(), p.key_len) << p.name;
    EXPECT_EQ(found->get_max_key_len(), p.key_len) << p.name;
    EXPECT_EQ(found->get_priv_params_len(), 8u);
    // Thirteen octets separate the two kinds: CBC rounds them up to 16, while CFB keeps the
    // length. At 16 both agree, so no extra block is added to data that already fits.
    EXPECT_EQ(found->get_encrypted_len(13), p.block_mode ? 16u : 13u) << p.name;
    EXPECT_EQ(found->get_encrypted_len(16), 16u) << p.name;
  }
  for (int unknown : {-1, 0, SNMP_PRIVPROTOCOL_NONE, 9, 1000}) {
    EXPECT_EQ(registry_.get_priv(unknown), nullptr) << unknown;
  }
}

// Fixed vector, made with:
//   printf 'Tessal USM privacy test 0123456789' | openssl enc -aes-128-cfb
//     -K 000102030405060708090a0b0c0d0e0f -iv 01020304050607081112131415161718 | xxd -p
// (one command line)
// (IV = engineBoots 0x01020304 | engineTime 0x05060708 | salt 1112131415161718).
TEST_F(PrivTest, Aes128DecryptsAKnownCiphertext) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes cipher =
      from_hex("6505b5359db9115189ab826cf6f1f89240643fa626590a6ea62f7bdeed251e0df2c2");
  const Bytes salt = from_hex("1112131415161718");
  // CFB does not change the length, so 34 ciphertext octets give 34 of plaintext: two full AES
  // blocks and a last part of two octets.
  Bytes plain(cipher.size());
  unsigned plain_len = static_cast<unsigned>(plain.size());
  ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_AES128)
                .decrypt(key.data(), 16, cipher.data(), static_cast<unsigned>(cipher.size()),
                         plain.data(), &plain_len, salt.data(), 8, 0x01020304, 0x05060708),
            SNMPv3_USM_OK);
  EXPECT_EQ(plain, to_bytes("Tessal USM privacy test 0123456789"));
}

// RFC 3826 3.1.2.1: IV = boots | time | salt, where the salt is what the
// sender put in msgPrivacyParameters.
TEST_F(PrivTest, AesEncryptionIsCfb128WithTheIvOfBootsTimeAndSalt) {
  struct Case { int protocol; const char* cipher; unsigned key_len; };
  const Case cases[] = {{SNMP_PRIVPROTOCOL_AES128, "AES-128-CFB", 16},
                        {SNMP_PRIVPROTOCOL_AES192, "AES-192-CFB", 24},
                        {SNMP_PRIVPROTOCOL_AES256, "AES-256-CFB", 32}};
  // 500 is 31 * 16 + 4, so the run covers many chained blocks and ends in a partial one.
  const Bytes plain = pattern(500, 3);
  for (const auto& c : cases) {
    const Bytes key = pattern(c.key_len, 101);
    Bytes out(plain.size());
    unsigned out_len = static_cast<unsigned>(out.size());
    unsigned char salt[8];
    ASSERT_EQ(priv(c.protocol).encrypt(key.data(), c.key_len, plain.data(), 500, out.data(),
                                       &out_len, salt, 0x00000007, 0x00ABCDEF),
              SNMPv3_USM_OK);
    ASSERT_EQ(out_len, 500u);
    // Boots 7 and time 0x00ABCDEF as two big-endian 32-bit numbers. The salt is picked by
    // encrypt(), so the expected ciphertext cannot be fixed beforehand and is computed from the
    // salt it returned.
    Bytes iv = from_hex("0000000700abcdef");
    iv.insert(iv.end(), salt, salt + 8);
    EXPECT_EQ(out, reference_cipher(c.cipher, key, iv, plain)) << c.cipher;
  }
}

// A thread re-initialises one cipher context from message to message: keys,
// directions and protocols that change between messages must each give the
// reference result (a context left with the previous key, direction or
// cipher shows here).
TEST_F(PrivTest, CipherRunsThatChangeKeyDirectionAndProtocolEachMatchTheReference) {
  struct Case { int protocol; const char* cipher; unsigned key_len; };
  // AES-128 stands on both sides of AES-256, so going back to a shorter key is covered as well as
  // moving to a longer one.
  const Case cases[] = {{SNMP_PRIVPROTOCOL_AES128, "AES-128-CFB", 16},
                        {SNMP_PRIVPROTOCOL_AES256, "AES-256-CFB", 32},
                        {SNMP_PRIVPROTOCOL_AES128, "AES-128-CFB", 16},
                        {SNMP_PRIVPROTOCOL_AES192, "AES-192-CFB", 24}};
  const Bytes plain = pattern(77, 9);
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      // The seed depends on the round, so each protocol gets a new key each time it comes up
      // again; the engine time moves along with it.
      const Bytes key = pattern(c.key_len, 40 + round);
      Bytes out(plain.size());
      unsigned out_len = static_cast<unsigned>(out.size());
      unsigned char salt[8];
      ASSERT_EQ(priv(c.protocol).encrypt(key.data(), c.key_len, plain.data(), 77, out.data(), &out_len, salt,
                                         5, 0x100 + round),
                SNMPv3_USM_OK);
      Bytes iv = from_hex("00000005");
      // The engine time 0x100 + round in big-endian order, for example 00 00 01 02 in the last
      // round.
      const Bytes time = {0, 0, 1, static_cast<unsigned char>(round)};
      iv.insert(iv.end(), time.begin(), time.end());
      iv.insert(iv.end(), salt, salt + 8);
      EXPECT_EQ(out, reference_cipher(c.cipher, key, iv, plain)) << c.cipher << " round " << round;

      // Back the other way, then a triple-DES message between this and the next.
      Bytes back(out.size());
      unsigned back_len = static_cast<unsigned>(back.size());
      ASSERT_EQ(priv(c.protocol).decrypt(key.data(), c.key_len, out.data(), out_len, back.data(), &back_len, salt,
                                         8, 5, 0x100 + round),
                SNMPv3_USM_OK);
      EXPECT_EQ(back, plain) << c.cipher << " round " << round;
      const Bytes des_key = pattern(32, 7 + round);
      // The 77 octets of plaintext are padded to the next multiple of eight, 80, so this is
      // exactly enough room.
      Bytes des_out(80);
      unsigned des_len = 80;
      unsigned char des_salt[8];
      ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_3DESEDE)
                    .encrypt(des_key.data(), 32, plain.data(), 77, des_out.data(), &des_len, des_salt, 5, 0),
                SNMPv3_USM_OK);
      Bytes des_back(80);
      unsigned des_back_len = 80;
      ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_3DESEDE)
                    .decrypt(des_key.data(), 32, des_out.data(), des_len, des_back.data(), &des_back_len, des_salt,
                             8, 5, 0),
                SNMPv3_USM_OK);
      // Decryption gives back all 80 octets, and the last three are padding, so the comparison
      // stops at 77.
      EXPECT_EQ(Bytes(des_back.begin(), des_back.begin() + 77), plain);
    }
  }
}

// Fixed vector, made with:
//   printf 'SNMPv3 DES test!' | openssl enc -des-cbc -provider legacy -provider default
//     -nopad -K 0123456789abcdef -iv fedcba9d7c5f3e1d | xxd -p     (one command line)
// privacy key = DES key 0123456789abcdef | pre-IV fedcba9876543210, salt =
// boots 00000005 | 0a0b0c0d, IV = pre-IV XOR salt.
TEST_F(PrivTest, DesDecryptsAKnownCiphertext) {
  const Bytes key = from_hex("0123456789abcdeffedcba9876543210");
  const Bytes cipher = from_hex("3c606dd0f64b5fa32969b2fb71ea4b49");
  const Bytes salt = from_hex("000000050a0b0c0d");
  Bytes plain(16);
  unsigned plain_len = 16;
  // The boots and time arguments do not shape the DES IV here; it comes from the pre-IV and the
  // salt, which already contains the boots. The plaintext is exactly two blocks, so no padding is
  // left to cut off.
  ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_DES)
                .decrypt(key.data(), 16, cipher.data(), 16, plain.data(), &plain_len,
                         salt.data(), 8, 5, 0),
            SNMPv3_USM_OK);
  EXPECT_EQ(plain, to_bytes("SNMPv3 DES test!"));
}

// Fixed vector, made with:
//   printf 'SNMPv3 3DES-EDE test: 32 octets!' | openssl enc -des-ede3-cbc -nopad
//     -K 0123456789abcdeffedcba987654321089abcdef01234567 -iv a1a2a3a3bbb9bfb9 | xxd -p
// (one command line)
// privacy key = the 24-octet EDE key | pre-IV a1a2a3a4b1b2b3b4, salt 000000070a0b0c0d.
TEST_F(PrivTest, TripleDesDecryptsAKnownCiphertext) {
  // The three 8-octet parts of the cipher key all differ, so using them in the wrong order, or one
  // of them twice, would not give the expected text.
  const Bytes key = from_hex(
      "0123456789abcdeffedcba987654321089abcdef01234567a1a2a3a4b1b2b3b4");
  const Bytes cipher =
      from_hex("e18317f5138fec6896b27269ad37566caa2efa31cf9cc0392816dfd37c7df235");
  const Bytes salt = from_hex("000000070a0b0c0d");
  Bytes plain(32);
  unsigned plain_len = 32;
  ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_3DESEDE)
                .decrypt(key.data(), 32, cipher.data(), 32, plain.data(), &plain_len,
                         salt.data(), 8, 7, 0),
            SNMPv3_USM_OK);
  EXPECT_EQ(plain, to_bytes("SNMPv3 3DES-EDE test: 32 octets!"));
}

// RFC 3414 8.1.1: salt = engineBoots | counter, IV = pre-IV XOR salt, the
// plaintext zero-padded to 8 octets; checked against real single DES.
TEST_F(PrivTest, DesEncryptionPadsToEightOctetsAndUsesThePreIvXorSalt) {
  const Bytes key = from_hex("0123456789abcdeffedcba9876543210");
  const Bytes plain = pattern(13, 9);
  Bytes out(16, 0xEE);
  unsigned out_len = 16;
  unsigned char salt[8];
  ASSERT_EQ(priv(SNMP_PRIVPROTOCOL_DES)
                .encrypt(key.data(), 16, plain.data(), 13, out.data(), &out_len, salt, 0x01020304,
                         999),
            SNMPv3_USM_OK);
  ASSERT_EQ(out_len, 16u);
  // The boots fill the first half of the salt in big-endian order. The engine time, 999, has no
  // place in the salt check or in the IV computed below.
  EXPECT_EQ(Bytes(salt, salt + 4), from_hex("01020304"));
  Bytes padded = plain;
  // Thirteen octets become 16 with three zeros. The reference runs without padding, so it has to
  // be given the full blocks.
  padded.resize(16, 0);
  const Bytes iv = xor_bytes(from_hex("fedcba9876543210"), Bytes(salt, salt + 8));
  // The first eight octets of the privacy key go to the cipher and the last eight, the pre-IV,
  // appear only in the IV above. Handing all 16 to the reference would not test this split.
  EXPECT_EQ(out, reference_cipher("DES-CBC", from_hex("0123456789abcdef"), iv, padded));
}

TEST_F(PrivTest, EveryProtocolRoundTripsEveryLengthAlsoInPlace) {
  for (const auto& p : kPrivProtocols) {
    const Priv& pr = priv(p.id);
    const Bytes key = pattern(p.key_len, 55);
    for (unsigned length : {0u, 1u, 7u, 8u, 9u, 16u, 100u, 500u}) {
      const Bytes plain = pattern(length, length);
      const unsigned expected_len = pr.get_encrypted_len(length);
      // Eight octets more than needed, so the length check further down shows that encrypt()
      // reports what it wrote and does not just leave the capacity standing.
      Bytes cipher(expected_len + 8);
      unsigned cipher_len = static_cast<unsigned>(cipher.size());
      unsigned char salt[8];
      ASSERT_EQ(pr.encrypt(key.data(), p.key_len, plain.data(), length, cipher.data(),
                           &cipher_len, salt, 17, 4242),
                SNMPv3_USM_OK)
          << p.name << " " << length;
      ASSERT_EQ(cipher_len, expected_len) << p.name << " " << length;
      // Very short ciphertexts can equal their plaintext by chance, one time in 256 for a single
      // octet, so the comparison starts at eight octets.
      if (length >= 8) {
        EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + length), plain) << p.name;
      }
      Bytes back(cipher_len);
      unsigned back_len = cipher_len;
      ASSERT_EQ(pr.decrypt(key.data(), p.key_len, cipher.data(), cipher_len, back.data(),
                           &back_len, salt, 8, 17, 4242),
                SNMPv3_USM_OK)
          << p.name << " " << length;
      back.resize(length);  // block modes leave the padding behind the plaintext
      EXPECT_EQ(back, plain) << p.name << " " << length;

      // Encryption and decryption in place, over one buffer.
      Bytes in_place = plain;
      // The ciphertext can be longer than the plaintext, 16 octets for 9 with CBC, so the buffer
      // has to grow before encryption. The octet beyond that gives data() real storage to point to
      // even at length 0, while in_place_len still announces the exact room.
      in_place.resize(expected_len + 1);
      unsigned in_place_len = expected_len;
      unsigned char in_place_salt[8];
      ASSERT_EQ(pr.encrypt(key.data(), p.key_len, in_place.data(), length, in_place.data(),
                           &in_place_len, in_place_salt, 17, 4242),
                SNMPv3_USM_OK);
      ASSERT_EQ(in_place_len, expected_len);
      // in_place_len is used twice in this call: by value as the ciphertext length, and through
      // its address as the capacity and then the result.
      ASSERT_EQ(pr.decrypt(key.data(), p.key_len, in_place.data(), in_place_len, in_place.data(),
                           &in_place_len, in_place_salt, 8, 17, 4242),
                SNMPv3_USM_OK);
      in_place.resize(length);
      EXPECT_EQ(in_place, plain) << p.name << " in place " << length;
    }
  }
}

TEST_F(PrivTest, AesDependsOnBootsAndTimeButCbcOnlyOnTheSalt) {
  for (const auto& p : kPrivProtocols) {
    const Priv& pr = priv(p.id);
    const Bytes key = pattern(p.key_len, 1);
    const Bytes plain = pattern(64, 2);
    Bytes cipher(64);
    unsigned cipher_len = 64;
    unsigned char salt[8];
    ASSERT_EQ(pr.encrypt(key.data(), p.key_len, plain.data(), 64, cipher.data(), &cipher_len,
                         salt, 3, 1000),
              SNMPv3_USM_OK);
    Bytes back(64);
    unsigned back_len = 64;
    // Decryption succeeds even with the wrong time, since a cipher alone cannot tell a wrong IV; a
    // status of OK says nothing about the plaintext being right. In CFB a wrong IV spoils the
    // first 16 octets and the later blocks recover, which is enough for the vectors to differ.
    ASSERT_EQ(pr.decrypt(key.data(), p.key_len, cipher.data(), 64, back.data(), &back_len, salt,
                         8, 3, 1001),
              SNMPv3_USM_OK);
    EXPECT_EQ(back == plain, p.block_mode) << p.name << ": engine time enters the AES IV only";
  }
}

TEST_F(PrivTest, SaltsDoNotRepeatAndDesSaltsCarryTheBoots) {
  for (const auto& p : kPrivProtocols) {
    const Priv& pr = priv(p.id);
    const Bytes key = pattern(p.key_len, 1);
    const Bytes plain = pattern(8, 2);
    std::set<Bytes> salts;
    for (int i = 0; i < 100; ++i) {
      Bytes cipher(8);
      unsigned cipher_len = 8;
      unsigned char salt[8];
      ASSERT_EQ(pr.encrypt(key.data(), p.key_len, plain.data(), 8, cipher.data(), &cipher_len,
                           salt, 0xA1B2C3D4, 5),
                SNMPv3_USM_OK);
      salts.insert(Bytes(salt, salt + 8));
      if (p.block_mode) {
        // In the CBC protocols the boots take up half the salt and stay the same through the loop,
        // so the 100 different salts have to come from the remaining four octets.
        EXPECT_EQ(Bytes(salt, salt + 4), from_hex("a1b2c3d4")) << p.name;
      }
    }
    EXPECT_EQ(salts.size(), 100u) << p.name;
  }
}

TEST_F(PrivTest, ConcurrentEncryptionsNeverShareASalt) {
  const Priv& aes = priv(SNMP_PRIVPROTOCOL_AES128);
  const Priv& des = priv(SNMP_PRIVPROTOCOL_DES);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // All slots exist before the threads start and each thread appends to its own, so no lock is
  // needed; the lists are merged after the join.
  std::vector<std::vector<Bytes>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Bytes key = pattern(16, 4);
      const Bytes plain = pattern(8, 5);
      for (int i = 0; i < kPerThread; ++i) {
        const Priv& pr = (i % 2 == 0) ? aes : des;
        Bytes cipher(8);
        unsigned cipher_len = 8;
        unsigned char salt[8];
        // A failed encryption adds nothing to the list, so it shows up in the final count, which
        // then falls short of 2000.
        if (pr.encrypt(key.data(), 16, plain.data(), 8, cipher.data(), &cipher_len, salt, 1, 2) ==
            SNMPv3_USM_OK) {
          Bytes tagged(salt, salt + 8);
          // Marks which protocol made the salt. The same eight octets from AES and from DES would
          // be no repetition, because they serve different ciphers, so uniqueness is counted for
          // each separately.
          tagged.push_back(static_cast<unsigned char>(i % 2));
          seen[static_cast<size_t>(t)].push_back(tagged);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Bytes> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(PrivTest, DecryptionRefusesMalformedInput) {
  for (const auto& p : kPrivProtocols) {
    const Priv& pr = priv(p.id);
    const Bytes key = pattern(p.key_len, 1);
    // 24 octets are whole blocks for CBC and fine for CFB, so in the first checks the one bad
    // argument is what causes the refusal.
    const Bytes cipher = pattern(24, 2);
    // Nine octets, so that the call with salt length 9 points at memory that really exists.
    const Bytes salt = pattern(9, 3);
    Bytes out(32);
    unsigned out_len = 32;
    for (unsigned salt_len : {0u, 7u, 9u}) {
      // Set again before each call, because a call may change it and a smaller leftover would
      // bring in a second reason to refuse.
      out_len = 32;
      EXPECT_EQ(pr.decrypt(key.data(), p.key_len, cipher.data(), 24, out.data(), &out_len,
                           salt.data(), salt_len, 1, 1),
                SNMPv3_USM_DECRYPTION_ERROR)
          << p.name << " salt length " << salt_len;
    }
    out_len = 32;
    EXPECT_EQ(pr.decrypt(key.data(), p.key_len - 1, cipher.data(), 24, out.data(), &out_len,
                         salt.data(), 8, 1, 1),
              SNMPv3_USM_DECRYPTION_ERROR)
        << p.name << " short key";
    // One less than the 24 octets of ciphertext. The decrypted text has the length of the
    // ciphertext, padding included, so that much room is required.
    out_len = 23;
    EXPECT_EQ(pr.decrypt(key.data(), p.key_len, cipher.data(), 24, out.data(), &out_len,
                         salt.data(), 8, 1, 1),
              SNMPv3_USM_DECRYPTION_ERROR)
        << p.name << " output too small";
    // None of these is a multiple of eight: CBC cannot decrypt a partial block and refuses, while
    // CFB works at any length and must accept them.
    for (unsigned odd : {1u, 7u, 9u, 23u}) {
      out_len = 32;
      EXPECT_EQ(pr.decrypt(key.data(), p.key_len, cipher.data(), odd, out.data(), &out_len,
                           salt.data(), 8, 1, 1),
                p.block_mode ? SNMPv3_USM_DECRYPTION_ERROR : SNMPv3_USM_OK)
          << p.name << " ciphertext length " << odd;
    }
  }
}

TEST_F(PrivTest, EncryptionRefusesShortKeysAndSmallOutputBuffers) {
  for (const auto& p : kPrivProtocols) {
    const Priv& pr = priv(p.id);
    const Bytes key = pattern(p.key_len, 1);
    const Bytes plain = pattern(13, 2);
    Bytes out(32, 0xEE);
    unsigned char salt[8];
    unsigned out_len = 32;
    EXPECT_EQ(pr.encrypt(key.data(), p.key_len - 1, plain.data(), 13, out.data(), &out_len, salt,
                         1, 1),
              SNMPv3_USM_ENCRYPTION_ERROR)
        << p.name;
    // One octet too few in each mode: 15 where CBC needs 16, and 12 where CFB needs 13.
    out_len = pr.get_encrypted_len(13) - 1;
    EXPECT_EQ(pr.encrypt(key.data(), p.key_len, plain.data(), 13, out.data(), &out_len, salt, 1,
                         1),
              SNMPv3_USM_ENCRYPTION_ERROR)
        << p.name;
    // Checked after both refusals, so neither may leave part of a ciphertext behind.
    EXPECT_EQ(out, Bytes(32, 0xEE)) << p.name;
  }
}

// Privacy keys for password "maplesyrup" and engine 000000000000000000000002.
// The DES and AES-128 rows are the RFC 3414 A.3 localized keys cut to 16
// octets; the extended rows were computed independently (a short Python
// script over hashlib) from the two draft procedures:
//   hash chain:      Kul | H(Kul) | H(Kul | H(Kul)) ...
//   password-to-key: Kul | localize(P2K(Kul)) | localize(P2K(that)) ...
// Net-SNMP 5.9.3's snmpd stores the same keys for createUser with DES, AES,
// AES-192 and AES-256 (its AES-192/256 use the hash-chain extension); the
// password-to-key rows (3DES, protocols 7 and 8) await the pysnmp interop test.
struct PrivKeyVector {
  int auth;
  int priv;
  const char* key;
};
// Digest size against key size decides how a row is made. SHA-1 gives 20 octets, so DES and
// AES-128 keep the first 16 and longer keys need an extension. The two methods share those 20
// octets and then part: for 24-octet keys the hash chain goes on with 505e07eb, the
// password-to-key method with 9b8b6d78. SHA-256 with AES-256 yields 32 octets at once and needs
// neither. The 3DES rows use the password-to-key method, so with MD5 the row equals that of
// AES256_REEDER.
constexpr PrivKeyVector kPrivKeys[] = {
    {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, "526f5eed9fcce26f8964c2930787d82b"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_DES, "6695febc9288e36282235fc7151f1284"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "6695febc9288e36282235fc7151f1284"},
    {SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_DES, "22a5a36cedfcc085807a128d7bc6c238"},
    {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES192,
     "526f5eed9fcce26f8964c2930787d82bfa24a92467426c2f"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES192,
     "6695febc9288e36282235fc7151f128497b38f3f505e07eb"},
    {SNMP_AUTHPROTOCOL_HMAC128SHA224, SNMP_PRIVPROTOCOL_AES192,
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be6"},
    {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES256,
     "526f5eed9fcce26f8964c2930787d82bfa24a92467426c2f4b09192be10dfaec"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256,
     "6695febc9288e36282235fc7151f128497b38f3f505e07eb9af25568fa1f5dbe"},
    {SNMP_AUTHPROTOCOL_HMAC128SHA224, SNMP_PRIVPROTOCOL_AES256,
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674e82d9bf0"},
    {SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_AES256,
     "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
    {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_3DESEDE,
     "526f5eed9fcce26f8964c2930787d82b79eff44a90650ee0a3a40abfac5acc12"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_3DESEDE,
     "6695febc9288e36282235fc7151f128497b38f3f9b8b6d78936ba6e7d19dfd9c"},
    {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES192_REEDER,
     "6695febc9288e36282235fc7151f128497b38f3f9b8b6d78"},
    {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES256_REEDER,
     "526f5eed9fcce26f8964c2930787d82b79eff44a90650ee0a3a40abfac5acc12"},
    {SNMP_AUTHPROTOCOL_HMAC128SHA224, SNMP_PRIVPROTOCOL_AES256_REEDER,
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be68207567422c34be4"},
};

TEST_F(PrivTest, PrivacyKeysAreLocalizedThenExtendedOrCutPerProtocol) {
  const Bytes password = to_bytes("maplesyrup");
  const Bytes engine_id = from_hex("000000000000000000000002");
  for (const auto& v : kPrivKeys) {
    // The fill value makes it visible how far the key was written; the last check of the loop
    // expects it unchanged from key_len onwards.
    Bytes key(AuthPriv::kMaxKeyLength, 0xEE);
    unsigned key_len = AuthPriv::kMaxKeyLength;
    ASSERT_EQ(registry_.password_to_key_priv(v.auth, v.priv, password.data(), 10,
                                             engine_id.data(), 12, key.data(), &key_len),
              SNMPv3_USM_OK)
        << v.auth << "/" << v.priv;
    EXPECT_EQ(key_len, priv(v.priv).get_max_key_len());
    EXPECT_EQ(Bytes(key.begin(), key.begin() + key_len), from_hex(v.key))
        << v.auth << "/" << v.priv;
    EXPECT_EQ(Bytes(key.begin() + key_len, key.end()), Bytes(key.size() - key_len, 0xEE))
        << "nothing written past the key";
  }
}

TEST_F(PrivTest, PrivacyKeyDerivationReportsUnsupportedProtocolsAndSmallBuffers) {
  const Bytes password = to_bytes("maplesyrup");
  const Bytes engine_id = from_hex("000000000000000000000002");
  struct Case { int auth; int priv; unsigned capacity; int expected; };
  // The last two rows mark the limit: AES-256 needs 32 octets, so a capacity of 31 is refused and
  // 32 is enough. A short buffer is an error and does not lead to a shorter key.
  const Case cases[] = {
      {SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, 64, SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL},
      {SNMP_AUTHPROTOCOL_HMACSHA, 42, 64, SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL},
      {SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_DES, 64, SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL},
      {17, SNMP_PRIVPROTOCOL_AES128, 64, SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL},
      {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES256, 31, SNMPv3_USM_ERROR},
      {SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_AES256, 32, SNMPv3_USM_OK},
  };
  for (const auto& c : cases) {
    // The buffer is 64 octets whatever capacity is announced, so a write past the announced room
    // lands in the fill, where it can be seen, and not in foreign memory.
    Bytes key(64, 0xEE);
    unsigned key_len = c.capacity;
    EXPECT_EQ(registry_.password_to_key_priv(c.auth, c.priv, password.data(), 10,
                                             engine_id.data(), 12, key.data(), &key_len),
              c.expected)
        << c.auth << "/" << c.priv << " capacity " << c.capacity;
    if (c.expected != SNMPv3_USM_OK) {
      EXPECT_EQ(key, Bytes(64, 0xEE));
    }
  }
}

TEST_F(PrivTest, KeysLocalizedFromKuEqualThoseFromThePassword) {
  const Bytes password = to_bytes("maplesyrup");
  const Bytes engine_id = from_hex("8000000001020304");
  const Auth* sha = registry_.get_auth(SNMP_AUTHPROTOCOL_HMACSHA);
  ASSERT_NE(sha, nullptr);
  Bytes ku(20);
  unsigned ku_len = 20;
  // This step turns the password into a key that does not yet depend on an engine. Localizing that
  // key for an engine afterwards must give the same result as starting from the password.
  ASSERT_EQ(sha->password_to_key(password.data(), 10, ku.data(), &ku_len), SNMPv3_USM_OK);
  // The three protocols cover the three ways to reach the key length from 20 octets of SHA-1:
  // cutting for DES, the password-to-key extension for 3DES and the hash chain for AES-256.
  for (int p : {SNMP_PRIVPROTOCOL_DES, SNMP_PRIVPROTOCOL_3DESEDE, SNMP_PRIVPROTOCOL_AES256}) {
    Bytes a(64), b(64);
    unsigned a_len = 64, b_len = 64;
    ASSERT_EQ(registry_.password_to_key_priv(SNMP_AUTHPROTOCOL_HMACSHA, p, password.data(), 10,
                                             engine_id.data(), 8, a.data(), &a_len),
              SNMPv3_USM_OK);
    ASSERT_EQ(registry_.localize_key_priv(SNMP_AUTHPROTOCOL_HMACSHA, p, ku.data(), ku_len,
                                          engine_id.data(), 8, b.data(), &b_len),
              SNMPv3_USM_OK);
    EXPECT_EQ(a_len, b_len);
    // Compares all 64 octets, so beyond the key itself both calls must also have left the
    // zero-filled rest of their buffers alike.
    EXPECT_EQ(a, b) << p;
  }
}

}  // namespace
}  // namespace tessal
