#include "tessal/snmp/priv_cbc.h"

#include <cstring>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

PrivCbc::PrivCbc() : cipher_(fetch_cipher("DES-EDE3-CBC")), salt_counter_(random_start32()) {}

PrivCbc::~PrivCbc() = default;

unsigned PrivCbc::get_encrypted_len(unsigned plain_len) const {
  return (plain_len + kBlockLength - 1) / kBlockLength * kBlockLength;
}

// RFC 3414 8.1.1.1: IV = pre-IV XOR salt.
bool PrivCbc::crypt(bool encrypt, const unsigned char* key, const unsigned char* salt,
                    const unsigned char* in, unsigned in_len, const unsigned char* tail,
                    unsigned tail_len, unsigned char* out) const {
  SecureArray<kEde3KeyLength> ede3_key;
  make_ede3_key(key, ede3_key.data());
  unsigned char iv[kBlockLength];
  const unsigned char* pre = pre_iv(key);
  for (unsigned i = 0; i < kBlockLength; ++i) iv[i] = pre[i] ^ salt[i];
  return run_cipher(cipher_.get(), encrypt, ede3_key.data(), iv, in, in_len, tail, tail_len, out);
}

// RFC 3414 8.1.1.1 / 8.1.1.2: salt = snmpEngineBoots (4 octets, MSB first) |
// a local 32-bit integer that changes with every message; the plaintext is
// padded at the end to a multiple of 8 (the pad value does not matter, zero here).
int PrivCbc::encrypt(const unsigned char* key, unsigned key_len, const unsigned char* plain,
                     unsigned plain_len, unsigned char* out, unsigned* out_len,
                     unsigned char* priv_params, unsigned engine_boots, unsigned) const {
  if (key == nullptr || key_len < get_min_key_len() || (plain == nullptr && plain_len != 0) ||
      (out == nullptr && plain_len != 0) || out_len == nullptr || priv_params == nullptr ||
      plain_len > 0xFFFFFFFFu - kBlockLength) {
    return SNMPv3_USM_ENCRYPTION_ERROR;
  }
  const unsigned padded = get_encrypted_len(plain_len);
  if (*out_len < padded) return SNMPv3_USM_ENCRYPTION_ERROR;

  put_uint32(priv_params, engine_boots);
  put_uint32(priv_params + 4, salt_counter_.fetch_add(1, std::memory_order_relaxed));

  const unsigned whole = plain_len - plain_len % kBlockLength;
  unsigned char last_block[kBlockLength] = {};
  const unsigned rest = plain_len - whole;
  if (rest != 0) std::memcpy(last_block, plain + whole, rest);
  const bool ok = crypt(true, key, priv_params, plain, whole, last_block,
                        rest != 0 ? kBlockLength : 0, out);
  OPENSSL_cleanse(last_block, sizeof last_block);
  if (!ok) return SNMPv3_USM_ENCRYPTION_ERROR;
  *out_len = padded;
  return SNMPv3_USM_OK;
}

// RFC 3414 8.3.2: a ciphertext whose length is not a multiple of 8 or a salt
// that is not 8 octets is a decryption error.
int PrivCbc::decrypt(const unsigned char* key, unsigned key_len, const unsigned char* cipher,
                     unsigned cipher_len, unsigned char* out, unsigned* out_len,
                     const unsigned char* priv_params, unsigned priv_params_len, unsigned,
                     unsigned) const {
  if (key == nullptr || key_len < get_min_key_len() || (cipher == nullptr && cipher_len != 0) ||
      (out == nullptr && cipher_len != 0) || out_len == nullptr || priv_params == nullptr ||
      priv_params_len != kPrivParamsLength || cipher_len % kBlockLength != 0 ||
      *out_len < cipher_len) {
    return SNMPv3_USM_DECRYPTION_ERROR;
  }
  if (!crypt(false, key, priv_params, cipher, cipher_len, nullptr, 0, out)) {
    return SNMPv3_USM_DECRYPTION_ERROR;
  }
  *out_len = cipher_len;
  return SNMPv3_USM_OK;
}

}  // namespace tessal
