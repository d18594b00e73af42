// Priv: one USM privacy protocol (RFC 3414, RFC 3826, 3DES/AES drafts): key lengths, salt,
// encryption, decryption, short-key extension. Cost: one cipher context per call; thread-safe.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>

namespace tessal {

class Auth;

// Privacy protocol numbers; the usmUserPrivProtocol OID is
// 1.3.6.1.6.3.10.1.2 followed by the number.
constexpr int SNMP_PRIVPROTOCOL_NONE = 1;
constexpr int SNMP_PRIVPROTOCOL_DES = 2;      // CBC-DES, RFC 3414 section 8
constexpr int SNMP_PRIVPROTOCOL_3DESEDE = 3;  // draft-reeder-snmpv3-usm-3desede
constexpr int SNMP_PRIVPROTOCOL_AES128 = 4;   // CFB128-AES-128, RFC 3826
// AES-192/256 in CFB128 with the key extension of draft-blumenthal-aes-usm.
constexpr int SNMP_PRIVPROTOCOL_AES192 = 5;
constexpr int SNMP_PRIVPROTOCOL_AES256 = 6;
// AES-192/256 in CFB128 with the key extension of the 3DES draft
// (repeated password-to-key on the localized key), used by some managers.
constexpr int SNMP_PRIVPROTOCOL_AES192_REEDER = 7;
constexpr int SNMP_PRIVPROTOCOL_AES256_REEDER = 8;

// The interface of one USM privacy protocol.
class Priv {
 public:
  // Every protocol here carries an 8-octet salt in msgPrivacyParameters.
  static constexpr unsigned kPrivParamsLength = 8;
  // The longest privacy key of any protocol (3DES, AES-256).
  static constexpr unsigned kMaxPrivKeyLength = 32;

  Priv() = default;
  Priv(const Priv&) = delete;
  Priv& operator=(const Priv&) = delete;
  virtual ~Priv();

  // Protocol number (SNMP_PRIVPROTOCOL_*) and printable name.
  virtual int get_id() const = 0;
  virtual const char* get_protocol_name() const = 0;
  // The privacy key: encrypt/decrypt need at least get_min_key_len() octets
  // and use that many (a longer localized key is accepted, its tail ignored);
  // the key kept for a user (password_to_key_priv, KeyChange) has
  // get_max_key_len() octets. The two are equal for every protocol here.
  virtual unsigned get_min_key_len() const = 0;
  virtual unsigned get_max_key_len() const = 0;
  unsigned get_priv_params_len() const { return kPrivParamsLength; }
  // Length of the ciphertext of plain_len octets (padding of block modes).
  virtual unsigned get_encrypted_len(unsigned plain_len) const = 0;

  // Encrypts plain into out. *out_len is the capacity of out on input and
  // the ciphertext length on return; priv_params receives the 8-octet salt.
  // out may be plain itself. Returns SNMPv3_USM_OK or
  // SNMPv3_USM_ENCRYPTION_ERROR.
  [[nodiscard]] virtual int encrypt(const unsigned char* key, unsigned key_len,
                                    const unsigned char* plain, unsigned plain_len,
                                    unsigned char* out, unsigned* out_len,
                                    unsigned char* priv_params, unsigned engine_boots,
                                    unsigned engine_time) const = 0;
  // Decrypts cipher into out (*out_len: capacity in, length out) with the
  // received salt and the authoritative engine's boots and time. Returns
  // SNMPv3_USM_OK or SNMPv3_USM_DECRYPTION_ERROR.
  [[nodiscard]] virtual int decrypt(const unsigned char* key, unsigned key_len,
                                    const unsigned char* cipher, unsigned cipher_len,
                                    unsigned char* out, unsigned* out_len,
                                    const unsigned char* priv_params, unsigned priv_params_len,
                                    unsigned engine_boots, unsigned engine_time) const = 0;

  // How a localized key shorter than get_min_key_len() is lengthened.
  enum class KeyExtension {
    none,             // no extension defined: a short key is an error
    hash_chain,       // draft-blumenthal-aes-usm 3.1.2.1
    password_to_key,  // draft-reeder-snmpv3-usm-3desede 2.1
  };
  virtual KeyExtension get_key_extension() const { return KeyExtension::none; }

  // Lengthens a localized key that is shorter than get_min_key_len() the
  // way get_key_extension() says; key holds *key_len octets and has room for
  // key_capacity. A key that is long enough is left as it is. Returns
  // SNMPv3_USM_OK, or SNMPv3_USM_ERROR when the protocol defines no
  // extension or the room is too small.
  [[nodiscard]] virtual int extend_short_key(const Auth& auth, const unsigned char* engine_id,
                                             unsigned engine_id_len, unsigned char* key,
                                             unsigned* key_len, unsigned key_capacity) const;

 protected:
  // draft-blumenthal-aes-usm 3.1.2.1: Kul' = Kul | C1 | C2 | ..., where
  // Ci = H(Kul | C1 | ... | Ci-1), until `needed` octets exist.
  [[nodiscard]] static int extend_by_hash_chain(const Auth& auth, unsigned char* key,
                                                unsigned* key_len, unsigned needed,
                                                unsigned key_capacity);
  // draft-reeder-snmpv3-usm-3desede 2.1: K1 = Kul, K(i+1) = localize(
  // password_to_key(Ki), engineID); key = K1 | K2 | ... cut to `needed`.
  [[nodiscard]] static int extend_by_password_to_key(const Auth& auth,
                                                     const unsigned char* engine_id,
                                                     unsigned engine_id_len, unsigned char* key,
                                                     unsigned* key_len, unsigned needed,
                                                     unsigned key_capacity);

  // Runs one cipher operation: init with key and iv, no padding, then the
  // octets of `in` followed by those of `tail`, written contiguously to out.
  [[nodiscard]] static bool run_cipher(const EVP_CIPHER* cipher, bool encrypt,
                                       const unsigned char* key, const unsigned char* iv,
                                       const unsigned char* in, unsigned in_len,
                                       const unsigned char* tail, unsigned tail_len,
                                       unsigned char* out);
  // Cipher fetched once for the lifetime of a protocol object.
  struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const;
  };
  using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;
  static CipherPtr fetch_cipher(const char* name);

  // Unpredictable start values of the salt counters (RAND_bytes), so two
  // runs of the agent do not reuse salts with the same boots.
  static uint32_t random_start32();
  static uint64_t random_start64();
  static void put_uint32(unsigned char* out, uint32_t value);
  static void put_uint64(unsigned char* out, uint64_t value);
};

}  // namespace tessal
