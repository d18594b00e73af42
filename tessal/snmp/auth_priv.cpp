/*
 * Derives the localized keys of SNMPv3 users, using two tables that hold one protocol object per
 * protocol number. The constructor fills both tables, and the const methods afterwards only read
 * them. A password is first hashed into Ku by the authentication protocol, then handed to the
 * matching localize method, which binds it to one engine ID. Privacy keys take the same path
 * through the authentication hash, then are extended and cut to the length the privacy protocol
 * asks for. Intermediate keys stay in SecureArray buffers, and failures come back as USM status
 * codes.
 */
#include "tessal/snmp/auth_priv.h"

#include <cstring>

#include "tessal/snmp/auth_md5.h"
#include "tessal/snmp/auth_sha.h"
#include "tessal/snmp/auth_sha2.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/priv_3des.h"
#include "tessal/snmp/priv_aes.h"
#include "tessal/snmp/priv_des.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

namespace {
// The slot index comes from the object's own get_id(), so table and object cannot disagree. A
// second object with the same number replaces and destroys the first; one with a number outside
// the table is logged and destroyed on return.
template <typename Protocol, typename Slots>
void install(Slots& slots, std::unique_ptr<Protocol> protocol) {
  const int id = protocol->get_id();
  // The sign is tested before the cast, which would turn a negative number into a huge index. With
  // nine slots, 8 is accepted and 9 refused.
  if (id < 0 || static_cast<unsigned>(id) >= slots.size()) {
    LOG_MESSAGE(ERROR_LOG | 0, "AuthPriv: protocol number out of range", id);
    return;
  }
  slots[static_cast<unsigned>(id)] = std::move(protocol);
}

// Returns a borrowed pointer that the table still owns. An unfilled slot yields null just like a
// number out of range, so callers need a single test.
template <typename Slots>
auto lookup(const Slots& slots, int protocol) -> decltype(slots[0].get()) {
  if (protocol < 0 || static_cast<unsigned>(protocol) >= slots.size()) return nullptr;
  return slots[static_cast<unsigned>(protocol)].get();
}
}  // namespace

// An authentication object whose hash OpenSSL could not supply is installed all the same: looking
// it up succeeds, and its key derivation then returns SNMPv3_USM_ERROR, not the
// unsupported-protocol code.
AuthPriv::AuthPriv() {
  install(auth_, std::make_unique<AuthMD5>());
  install(auth_, std::make_unique<AuthSHA>());
  install(auth_, std::make_unique<AuthHMAC128SHA224>());
  install(auth_, std::make_unique<AuthHMAC192SHA256>());
  install(auth_, std::make_unique<AuthHMAC256SHA384>());
  install(auth_, std::make_unique<AuthHMAC384SHA512>());
  install(priv_, std::make_unique<PrivDES>());
  install(priv_, std::make_unique<Priv3DES>());
  install(priv_, std::make_unique<PrivAES128>());
  install(priv_, std::make_unique<PrivAES192>());
  install(priv_, std::make_unique<PrivAES256>());
  install(priv_, std::make_unique<PrivAES192Reeder>());
  install(priv_, std::make_unique<PrivAES256Reeder>());
}

AuthPriv::~AuthPriv() = default;

const Auth* AuthPriv::get_auth(int protocol) const { return lookup(auth_, protocol); }

const Priv* AuthPriv::get_priv(int protocol) const { return lookup(priv_, protocol); }

int AuthPriv::password_to_key_auth(int auth_prot, const unsigned char* password,
                                   unsigned password_len, const unsigned char* engine_id,
                                   unsigned engine_id_len, unsigned char* key,
                                   unsigned* key_len) const {
  const Auth* auth = get_auth(auth_prot);
  if (auth == nullptr) return SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL;
  SecureArray<Auth::kMaxDigestLength> ku;
  // Goes in as the capacity and comes back as the hash length, for example 64 in and 20 out with
  // SHA-1.
  unsigned ku_len = ku.size();
  const int status = auth->password_to_key(password, password_len, ku.data(), &ku_len);
  if (status != SNMPv3_USM_OK) return status;
  return localize_key_auth(auth_prot, ku.data(), ku_len, engine_id, engine_id_len, key, key_len);
}

int AuthPriv::password_to_key_priv(int auth_prot, int priv_prot, const unsigned char* password,
                                   unsigned password_len, const unsigned char* engine_id,
                                   unsigned engine_id_len, unsigned char* key,
                                   unsigned* key_len) const {
  const Auth* auth = get_auth(auth_prot);
  if (auth == nullptr) return SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL;
  // Checked before the password is hashed, so an unknown privacy protocol costs no expansion over
  // 1048576 octets.
  if (get_priv(priv_prot) == nullptr) return SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL;
  SecureArray<Auth::kMaxDigestLength> ku;
  unsigned ku_len = ku.size();
  const int status = auth->password_to_key(password, password_len, ku.data(), &ku_len);
  if (status != SNMPv3_USM_OK) return status;
  return localize_key_priv(auth_prot, priv_prot, ku.data(), ku_len, engine_id, engine_id_len,
                           key, key_len);
}

int AuthPriv::localize_key_auth(int auth_prot, const unsigned char* ku, unsigned ku_len,
                                const unsigned char* engine_id, unsigned engine_id_len,
                                unsigned char* key, unsigned* key_len) const {
  const Auth* auth = get_auth(auth_prot);
  if (auth == nullptr) return SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL;
  // AuthHmac::localize_key checks key_len but copies into key without a null test, so key has to
  // be checked here.
  if (key == nullptr || key_len == nullptr || *key_len < auth->get_hash_len()) {
    LOG_MESSAGE(ERROR_LOG | 1, "AuthPriv: key buffer too small (size) (needed)",
                key_len ? *key_len : 0u, auth->get_hash_len());
    return SNMPv3_USM_ERROR;
  }
  return auth->localize_key(ku, ku_len, engine_id, engine_id_len, key, key_len);
}

// The privacy key starts as the localized key of the auth protocol's hash
// (RFC 3414 2.6, RFC 3826 1.2); protocols that need more octets than that
// hash gives extend it, and every protocol keeps only its key length (DES
// with SHA-1, for instance, uses the first 16 of 20 octets).
int AuthPriv::localize_key_priv(int auth_prot, int priv_prot, const unsigned char* ku,
                                unsigned ku_len, const unsigned char* engine_id,
                                unsigned engine_id_len, unsigned char* key,
                                unsigned* key_len) const {
  const Auth* auth = get_auth(auth_prot);
  if (auth == nullptr) return SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL;
  const Priv* priv = get_priv(priv_prot);
  if (priv == nullptr) return SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL;
  const unsigned priv_key_len = priv->get_max_key_len();
  if (key == nullptr || key_len == nullptr || *key_len < priv_key_len) {
    LOG_MESSAGE(ERROR_LOG | 1, "AuthPriv: key buffer too small (size) (needed)",
                key_len ? *key_len : 0u, priv_key_len);
    return SNMPv3_USM_ERROR;
  }
  // The localized key can be longer than the caller's buffer: DES with SHA-1 needs room for 16
  // octets, yet localizing yields 20. Working here also leaves key untouched on failure.
  SecureArray<kMaxKeyLength> work;
  unsigned work_len = work.size();
  int status = auth->localize_key(ku, ku_len, engine_id, engine_id_len, work.data(), &work_len);
  if (status != SNMPv3_USM_OK) return status;
  status = priv->extend_short_key(*auth, engine_id, engine_id_len, work.data(), &work_len,
                                  work.size());
  // The length test keeps the copy below from taking octets that were never derived.
  if (status != SNMPv3_USM_OK || work_len < priv_key_len) {
    LOG_MESSAGE(ERROR_LOG | 1, "AuthPriv: cannot extend privacy key (auth) (priv)", auth_prot,
                priv_prot);
    return SNMPv3_USM_ERROR;
  }
  std::memcpy(key, work.data(), priv_key_len);
  *key_len = priv_key_len;
  return SNMPv3_USM_OK;
}

}  // namespace tessal
