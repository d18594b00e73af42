#include "tessal/snmp/priv_aes.h"

#include <cstring>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

namespace {
// RFC 3826 3.1.2.1: IV = snmpEngineBoots (4 octets, MSB first) |
// snmpEngineTime (4 octets) | the 8-octet salt of msgPrivacyParameters.
void make_iv(unsigned engine_boots, unsigned engine_time, const unsigned char* salt,
             unsigned char* iv) {
  for (int i = 3; i >= 0; --i) {
    iv[i] = static_cast<unsigned char>(engine_boots & 0xFF);
    iv[4 + i] = static_cast<unsigned char>(engine_time & 0xFF);
    engine_boots >>= 8;
    engine_time >>= 8;
  }
  std::memcpy(iv + 8, salt, Priv::kPrivParamsLength);
}
}  // namespace

PrivAES::PrivAES(int id, const char* name, unsigned key_len, const char* cipher_name,
                 KeyExtension extension)
    : id_(id),
      name_(name),
      key_len_(key_len),
      extension_(extension),
      cipher_(fetch_cipher(cipher_name)),
      salt_counter_(random_start64()) {}

PrivAES::~PrivAES() = default;

// RFC 3826 3.1.3: the salt is a 64-bit integer that the sender increments
// for every message; the key is the first key_len octets of the privacy
// key; CFB needs no padding, so the ciphertext is as long as the plaintext.
int PrivAES::encrypt(const unsigned char* key, unsigned key_len, const unsigned char* plain,
                     unsigned plain_len, unsigned char* out, unsigned* out_len,
                     unsigned char* priv_params, unsigned engine_boots,
                     unsigned engine_time) const {
  if (key == nullptr || key_len < key_len_ || (plain == nullptr && plain_len != 0) ||
      (out == nullptr && plain_len != 0) || out_len == nullptr || priv_params == nullptr ||
      *out_len < plain_len) {
    return SNMPv3_USM_ENCRYPTION_ERROR;
  }
  put_uint64(priv_params, salt_counter_.fetch_add(1, std::memory_order_relaxed));
  unsigned char iv[kIvLength];
  make_iv(engine_boots, engine_time, priv_params, iv);
  if (!run_cipher(cipher_.get(), true, key, iv, plain, plain_len, nullptr, 0, out)) {
    return SNMPv3_USM_ENCRYPTION_ERROR;
  }
  *out_len = plain_len;
  return SNMPv3_USM_OK;
}

// RFC 3826 3.1.4: a salt that is not 8 octets is a decryption error; the IV
// is built from the authoritative engine's boots and time of the message.
int PrivAES::decrypt(const unsigned char* key, unsigned key_len, const unsigned char* cipher,
                     unsigned cipher_len, unsigned char* out, unsigned* out_len,
                     const unsigned char* priv_params, unsigned priv_params_len,
                     unsigned engine_boots, unsigned engine_time) const {
  if (key == nullptr || key_len < key_len_ || (cipher == nullptr && cipher_len != 0) ||
      (out == nullptr && cipher_len != 0) || out_len == nullptr || priv_params == nullptr ||
      priv_params_len != kPrivParamsLength || *out_len < cipher_len) {
    return SNMPv3_USM_DECRYPTION_ERROR;
  }
  unsigned char iv[kIvLength];
  make_iv(engine_boots, engine_time, priv_params, iv);
  if (!run_cipher(cipher_.get(), false, key, iv, cipher, cipher_len, nullptr, 0, out)) {
    return SNMPv3_USM_DECRYPTION_ERROR;
  }
  *out_len = cipher_len;
  return SNMPv3_USM_OK;
}

PrivAES128::PrivAES128()
    : PrivAES(SNMP_PRIVPROTOCOL_AES128, "AES-128-CFB", 16, "AES-128-CFB", KeyExtension::none) {}

PrivAES192::PrivAES192()
    : PrivAES(SNMP_PRIVPROTOCOL_AES192, "AES-192-CFB", 24, "AES-192-CFB",
              KeyExtension::hash_chain) {}

PrivAES256::PrivAES256()
    : PrivAES(SNMP_PRIVPROTOCOL_AES256, "AES-256-CFB", 32, "AES-256-CFB",
              KeyExtension::hash_chain) {}

PrivAES192Reeder::PrivAES192Reeder()
    : PrivAES(SNMP_PRIVPROTOCOL_AES192_REEDER, "AES-192-CFB-REEDER", 24, "AES-192-CFB",
              KeyExtension::password_to_key) {}

PrivAES256Reeder::PrivAES256Reeder()
    : PrivAES(SNMP_PRIVPROTOCOL_AES256_REEDER, "AES-256-CFB-REEDER", 32, "AES-256-CFB",
              KeyExtension::password_to_key) {}

}  // namespace tessal
