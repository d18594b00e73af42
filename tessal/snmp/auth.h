// Auth: one USM authentication protocol (RFC 3414, RFC 7860): lengths, password to key,
// localization, hash, KeyChange, message MACs. Cost: password to key hashes 1 MiB; MACs 1-2 us.
#pragma once

namespace tessal {

// Authentication protocol numbers; the usmUserAuthProtocol OID is
// 1.3.6.1.6.3.10.1.1 followed by the number.
constexpr int SNMP_AUTHPROTOCOL_NONE = 1;
constexpr int SNMP_AUTHPROTOCOL_HMACMD5 = 2;        // HMAC-MD5-96, RFC 3414
constexpr int SNMP_AUTHPROTOCOL_HMACSHA = 3;        // HMAC-SHA-96, RFC 3414
constexpr int SNMP_AUTHPROTOCOL_HMAC128SHA224 = 4;  // RFC 7860
constexpr int SNMP_AUTHPROTOCOL_HMAC192SHA256 = 5;  // RFC 7860
constexpr int SNMP_AUTHPROTOCOL_HMAC256SHA384 = 6;  // RFC 7860
constexpr int SNMP_AUTHPROTOCOL_HMAC384SHA512 = 7;  // RFC 7860

// The interface of one USM authentication protocol.
class Auth {
 public:
  // Longest digest (SHA-512) and longest truncated MAC (HMAC-SHA-512-384).
  static constexpr unsigned kMaxDigestLength = 64;
  static constexpr unsigned kMaxMacLength = 48;
  // RFC 3414 A.2: the password is repeated to this many octets and hashed.
  static constexpr unsigned kPasswordExpansionLength = 1048576;

  Auth() = default;
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;
  virtual ~Auth() = default;

  // Protocol number (SNMP_AUTHPROTOCOL_*) and printable name.
  virtual int get_id() const = 0;
  virtual const char* get_protocol_name() const = 0;
  // Length of the full hash, which is also the length of Ku and of the
  // localized key used by auth_out_msg/auth_inc_msg.
  virtual unsigned get_hash_len() const = 0;
  // Length of the truncated MAC carried in msgAuthenticationParameters.
  virtual unsigned get_auth_params_len() const = 0;

  // Plain hash of one buffer, or of two buffers concatenated (the KeyChange
  // step hashes temp | random). `digest` receives get_hash_len() octets.
  [[nodiscard]] virtual int hash(const unsigned char* data, unsigned data_len,
                                 unsigned char* digest) const = 0;
  [[nodiscard]] virtual int hash(const unsigned char* first, unsigned first_len,
                                 const unsigned char* second, unsigned second_len,
                                 unsigned char* digest) const = 0;

  // RFC 3414 A.2: Ku from a password. *key_len is the capacity of `key` on
  // input (at least get_hash_len()) and the key length on return.
  [[nodiscard]] virtual int password_to_key(const unsigned char* password, unsigned password_len,
                                            unsigned char* key, unsigned* key_len) const = 0;
  // RFC 3414 2.6: Kul = hash(Ku | engineID | Ku). Same *key_len contract.
  [[nodiscard]] virtual int localize_key(const unsigned char* ku, unsigned ku_len,
                                         const unsigned char* engine_id, unsigned engine_id_len,
                                         unsigned char* key, unsigned* key_len) const = 0;

  // Outgoing message: MAC over the whole message with the get_auth_params_len()
  // octets at auth_params_position zeroed, then the truncated MAC written
  // there. `key` is the localized key of get_hash_len() octets. The position
  // is the one the encoder reports for msgAuthenticationParameters.
  [[nodiscard]] virtual int auth_out_msg(const unsigned char* key, unsigned char* msg,
                                         unsigned msg_len,
                                         unsigned auth_params_position) const = 0;
  // Incoming message: recomputes the MAC as if the auth_params_len octets at
  // auth_params_position were zero and compares in constant time. Returns
  // SNMPv3_USM_OK, SNMPv3_USM_AUTHENTICATION_FAILURE (wrong MAC or wrong MAC
  // length) or SNMPv3_USM_PARSE_ERROR (field outside the message). The
  // message is not modified.
  [[nodiscard]] virtual int auth_inc_msg(const unsigned char* key, const unsigned char* msg,
                                         unsigned msg_len, unsigned auth_params_position,
                                         unsigned auth_params_len) const = 0;

  // RFC 3414 section 5, receiving side: the new key from the old key and a
  // KeyChange value (random | delta, 2 * key_len octets), using this
  // protocol's hash. `new_key` receives key_len octets; it may be the
  // old_key buffer itself.
  [[nodiscard]] int apply_key_change(const unsigned char* old_key, unsigned key_len,
                                     const unsigned char* key_change, unsigned key_change_len,
                                     unsigned char* new_key) const;
  // RFC 3414 section 5, generating side: the KeyChange value (2 * key_len
  // octets into key_change) that turns old_key into new_key with the given
  // key_len octets of random.
  [[nodiscard]] int make_key_change(const unsigned char* old_key, const unsigned char* new_key,
                                    unsigned key_len, const unsigned char* random,
                                    unsigned char* key_change) const;

 private:
  // The shared loop of both KeyChange directions: out = input XOR the
  // hash stream derived from old_key and random.
  int key_change_xor(const unsigned char* old_key, unsigned key_len, const unsigned char* random,
                     const unsigned char* input, unsigned char* out) const;
};

}  // namespace tessal
