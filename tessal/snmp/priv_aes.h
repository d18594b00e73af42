// The AES privacy protocols, CFB128 (RFC 3826): IV = boots | time | 64-bit salt, no padding.
// Cost: one cipher context and one pass over the data per call.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/snmp/priv.h"

namespace tessal {

// The CFB scheme common to every AES protocol.
class PrivAES : public Priv {
 public:
  static constexpr unsigned kIvLength = 16;

  int get_id() const override { return id_; }
  const char* get_protocol_name() const override { return name_; }
  unsigned get_min_key_len() const override { return key_len_; }
  unsigned get_max_key_len() const override { return key_len_; }
  unsigned get_encrypted_len(unsigned plain_len) const override { return plain_len; }
  KeyExtension get_key_extension() const override { return extension_; }

  [[nodiscard]] int encrypt(const unsigned char* key, unsigned key_len,
                            const unsigned char* plain, unsigned plain_len, unsigned char* out,
                            unsigned* out_len, unsigned char* priv_params, unsigned engine_boots,
                            unsigned engine_time) const override;
  [[nodiscard]] int decrypt(const unsigned char* key, unsigned key_len,
                            const unsigned char* cipher, unsigned cipher_len, unsigned char* out,
                            unsigned* out_len, const unsigned char* priv_params,
                            unsigned priv_params_len, unsigned engine_boots,
                            unsigned engine_time) const override;

 protected:
  // cipher_name is the OpenSSL name of the CFB128 cipher ("AES-128-CFB").
  PrivAES(int id, const char* name, unsigned key_len, const char* cipher_name,
          KeyExtension extension);
  ~PrivAES() override;

 private:
  int id_;
  const char* name_;
  unsigned key_len_;
  KeyExtension extension_;
  CipherPtr cipher_;
  mutable std::atomic<uint64_t> salt_counter_;
};

// usmAesCfb128Protocol (RFC 3826), protocol 4: 16-octet key, never extended
// (every localized key is at least 16 octets).
class PrivAES128 : public PrivAES {
 public:
  PrivAES128();
};

// AES-192 with the draft-blumenthal-aes-usm key extension, protocol 5.
class PrivAES192 : public PrivAES {
 public:
  PrivAES192();
};

// AES-256 with the draft-blumenthal-aes-usm key extension, protocol 6.
class PrivAES256 : public PrivAES {
 public:
  PrivAES256();
};

// AES-192 with the key extension of the 3DES draft, protocol 7.
class PrivAES192Reeder : public PrivAES {
 public:
  PrivAES192Reeder();
};

// AES-256 with the key extension of the 3DES draft, protocol 8.
class PrivAES256Reeder : public PrivAES {
 public:
  PrivAES256Reeder();
};

}  // namespace tessal
