// AuthHmac: the HMAC machinery shared by every authentication protocol class.
// Cost: algorithms fetched once at construction; a MAC is the HMAC itself, on a context
// each thread keeps keyed for the last few keys it saw.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "tessal/snmp/auth.h"

namespace tessal {

// The HMAC machinery shared by the authentication protocols.
class AuthHmac : public Auth {
 public:
  ~AuthHmac() override;

  int get_id() const override { return id_; }
  const char* get_protocol_name() const override { return name_; }
  unsigned get_hash_len() const override { return hash_len_; }
  unsigned get_auth_params_len() const override { return mac_len_; }
  // False when OpenSSL could not provide the hash; every operation then fails.
  bool valid() const { return hash_len_ != 0; }

  [[nodiscard]] int hash(const unsigned char* data, unsigned data_len,
                         unsigned char* digest) const override;
  [[nodiscard]] int hash(const unsigned char* first, unsigned first_len,
                         const unsigned char* second, unsigned second_len,
                         unsigned char* digest) const override;
  [[nodiscard]] int password_to_key(const unsigned char* password, unsigned password_len,
                                    unsigned char* key, unsigned* key_len) const override;
  [[nodiscard]] int localize_key(const unsigned char* ku, unsigned ku_len,
                                 const unsigned char* engine_id, unsigned engine_id_len,
                                 unsigned char* key, unsigned* key_len) const override;
  [[nodiscard]] int auth_out_msg(const unsigned char* key, unsigned char* msg, unsigned msg_len,
                                 unsigned auth_params_position) const override;
  [[nodiscard]] int auth_inc_msg(const unsigned char* key, const unsigned char* msg,
                                 unsigned msg_len, unsigned auth_params_position,
                                 unsigned auth_params_len) const override;

 protected:
  // digest_name is an OpenSSL digest name ("MD5", "SHA1", "SHA2-256", ...).
  AuthHmac(int id, const char* name, const char* digest_name, unsigned mac_len);

 private:
  struct Segment {
    const unsigned char* data;
    unsigned len;
  };
  struct OpenSslState;

  // Hash of the concatenated segments into `digest` (get_hash_len() octets).
  bool digest_segments(const Segment* segments, unsigned count, unsigned char* digest) const;
  // Full-length HMAC of the concatenated segments.
  bool hmac_segments(const unsigned char* key, const Segment* segments, unsigned count,
                     unsigned char* mac) const;

  int id_;
  const char* name_;
  unsigned mac_len_;
  unsigned hash_len_ = 0;
  uint64_t instance_;  // tells this instance's cached contexts from others'
  std::unique_ptr<OpenSslState> ssl_;
};

}  // namespace tessal
