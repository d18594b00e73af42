// AuthPriv: one Auth and one Priv object per protocol, lookup by number, user key derivation.
// Cost: construction fetches every algorithm once; a lookup is an array index.
#pragma once

#include <array>
#include <memory>

#include "tessal/snmp/auth.h"
#include "tessal/snmp/priv.h"

namespace tessal {

// The table of authentication and privacy protocols, looked up by number.
class AuthPriv {
 public:
  // Room a caller must provide for any key these functions return: the
  // localized SHA-512 authentication key (64 octets) is the longest; privacy
  // keys, extended or cut, are at most Priv::kMaxPrivKeyLength (32).
  static constexpr unsigned kMaxKeyLength = Auth::kMaxDigestLength;

  AuthPriv();
  ~AuthPriv();
  AuthPriv(const AuthPriv&) = delete;
  AuthPriv& operator=(const AuthPriv&) = delete;

  // The protocol object, or null for "none" (1) and unknown numbers.
  const Auth* get_auth(int protocol) const;
  const Priv* get_priv(int protocol) const;

  // Localized authentication key of a user for one engine (RFC 3414 A.2).
  // *key_len is the capacity of key on input (the key's length, the auth
  // protocol's hash length, must fit) and the key length on return. Returns
  // SNMPv3_USM_OK, SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL or SNMPv3_USM_ERROR.
  [[nodiscard]] int password_to_key_auth(int auth_prot, const unsigned char* password,
                                         unsigned password_len, const unsigned char* engine_id,
                                         unsigned engine_id_len, unsigned char* key,
                                         unsigned* key_len) const;
  // Localized privacy key: the password is turned into a key with the auth
  // protocol's hash, localized, extended as the privacy protocol needs, and
  // cut to its get_max_key_len(). Returns SNMPv3_USM_OK,
  // SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL, SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL
  // or SNMPv3_USM_ERROR.
  [[nodiscard]] int password_to_key_priv(int auth_prot, int priv_prot,
                                         const unsigned char* password, unsigned password_len,
                                         const unsigned char* engine_id, unsigned engine_id_len,
                                         unsigned char* key, unsigned* key_len) const;

  // The same two derivations from an already computed Ku (the output of
  // Auth::password_to_key), so a caller that keeps Ku can localize it for
  // further engines without hashing the password again.
  [[nodiscard]] int localize_key_auth(int auth_prot, const unsigned char* ku, unsigned ku_len,
                                      const unsigned char* engine_id, unsigned engine_id_len,
                                      unsigned char* key, unsigned* key_len) const;
  [[nodiscard]] int localize_key_priv(int auth_prot, int priv_prot, const unsigned char* ku,
                                      unsigned ku_len, const unsigned char* engine_id,
                                      unsigned engine_id_len, unsigned char* key,
                                      unsigned* key_len) const;

 private:
  static constexpr int kProtocolSlots = 9;  // numbers 0..8

  std::array<std::unique_ptr<Auth>, kProtocolSlots> auth_;
  std::array<std::unique_ptr<Priv>, kProtocolSlots> priv_;
};

}  // namespace tessal
