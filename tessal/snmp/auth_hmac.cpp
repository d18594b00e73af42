#include "tessal/snmp/auth_hmac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

namespace {

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Zeroes that stand in for the MAC field while it is computed or verified.
constexpr unsigned char kZeroMac[Auth::kMaxMacLength] = {};

// The password stream of RFC 3414 A.2 is fed in chunks of whole password
// repetitions of at least this size, so the hash sees few, large updates.
constexpr unsigned kPasswordChunk = 4096;

// Every AuthHmac gets its own number, so a thread's cached contexts can never
// be taken for those of another instance that later occupies the same address.
std::atomic<uint64_t> next_instance{1};

// HMAC contexts already keyed, per thread: a message of a user whose key was
// seen recently on this thread re-initialises its context with the key it
// holds (no key padding, no allocation) instead of copying the template and
// keying it again. A few entries cover the users an agent answers at once;
// the least recently used one is re-keyed when a new key arrives. The keys
// are cleansed when an entry is re-keyed and when the thread ends.
class KeyedMacCache {
 public:
  static constexpr std::size_t kEntries = 4;

  ~KeyedMacCache() {
    for (Entry& e : entries_) OPENSSL_cleanse(e.key, sizeof e.key);
  }

  // The context of `instance` keyed with `key` (key_len octets), ready for
  // updates; null when OpenSSL fails.
  EVP_MAC_CTX* keyed(uint64_t instance, const EVP_MAC_CTX* mac_template, const unsigned char* key,
                     unsigned key_len) {
    ++clock_;
    Entry* victim = &entries_[0];
    for (Entry& e : entries_) {
      if (e.instance == instance && e.key_len == key_len && CRYPTO_memcmp(e.key, key, key_len) == 0) {
        e.used = clock_;
        return EVP_MAC_init(e.ctx.get(), nullptr, 0, nullptr) == 1 ? e.ctx.get() : nullptr;
      }
      if (e.used < victim->used) victim = &e;
    }
    victim->instance = 0;
    OPENSSL_cleanse(victim->key, sizeof victim->key);
    victim->ctx.reset(EVP_MAC_CTX_dup(mac_template));
    if (!victim->ctx || EVP_MAC_init(victim->ctx.get(), key, key_len, nullptr) != 1) return nullptr;
    std::memcpy(victim->key, key, key_len);
    victim->key_len = key_len;
    victim->instance = instance;
    victim->used = clock_;
    return victim->ctx.get();
  }

 private:
  struct Entry {
    uint64_t instance = 0;
    uint64_t used = 0;
    unsigned key_len = 0;
    unsigned char key[Auth::kMaxDigestLength] = {};
    MacCtxPtr ctx;
  };
  std::array<Entry, kEntries> entries_;
  uint64_t clock_ = 0;
};

thread_local KeyedMacCache keyed_macs;

}  // namespace

// The hash and an HMAC context with the digest already set; per-message
// contexts are copies of the template, so no name lookup happens per MAC.
struct AuthHmac::OpenSslState {
  std::unique_ptr<EVP_MD, MdFree> md;
  std::unique_ptr<EVP_MAC, MacFree> mac;
  MacCtxPtr mac_template;
};

AuthHmac::AuthHmac(int id, const char* name, const char* digest_name, unsigned mac_len)
    : id_(id),
      name_(name),
      mac_len_(mac_len),
      instance_(next_instance.fetch_add(1, std::memory_order_relaxed)),
      ssl_(std::make_unique<OpenSslState>()) {
  ssl_->md.reset(EVP_MD_fetch(nullptr, digest_name, nullptr));
  ssl_->mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (ssl_->md && ssl_->mac) ssl_->mac_template.reset(EVP_MAC_CTX_new(ssl_->mac.get()));
  if (ssl_->mac_template) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ssl_->mac_template.get(), params) == 1) {
      const int size = EVP_MD_get_size(ssl_->md.get());
      if (size > 0 && static_cast<unsigned>(size) <= kMaxDigestLength &&
          mac_len <= static_cast<unsigned>(size) && mac_len <= kMaxMacLength) {
        hash_len_ = static_cast<unsigned>(size);
      }
    }
  }
  if (hash_len_ == 0) LOG_MESSAGE(ERROR_LOG | 0, "Auth: hash not available from OpenSSL", name);
}

AuthHmac::~AuthHmac() = default;

bool AuthHmac::digest_segments(const Segment* segments, unsigned count,
                               unsigned char* digest) const {
  if (!valid() || digest == nullptr) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), ssl_->md.get(), nullptr) != 1) return false;
  for (unsigned i = 0; i < count; ++i) {
    if (segments[i].len == 0) continue;
    if (segments[i].data == nullptr ||
        EVP_DigestUpdate(ctx.get(), segments[i].data, segments[i].len) != 1) {
      return false;
    }
  }
  unsigned int out_len = 0;
  return EVP_DigestFinal_ex(ctx.get(), digest, &out_len) == 1 && out_len == hash_len_;
}

bool AuthHmac::hmac_segments(const unsigned char* key, const Segment* segments, unsigned count,
                             unsigned char* mac) const {
  if (!valid() || key == nullptr) return false;
  EVP_MAC_CTX* ctx = keyed_macs.keyed(instance_, ssl_->mac_template.get(), key, hash_len_);
  if (ctx == nullptr) return false;
  for (unsigned i = 0; i < count; ++i) {
    if (segments[i].len == 0) continue;
    if (segments[i].data == nullptr || EVP_MAC_update(ctx, segments[i].data, segments[i].len) != 1) {
      return false;
    }
  }
  size_t out_len = 0;
  return EVP_MAC_final(ctx, mac, &out_len, kMaxDigestLength) == 1 && out_len == hash_len_;
}

int AuthHmac::hash(const unsigned char* data, unsigned data_len, unsigned char* digest) const {
  const Segment segments[] = {{data, data_len}};
  return digest_segments(segments, 1, digest) ? SNMPv3_USM_OK : SNMPv3_USM_ERROR;
}

int AuthHmac::hash(const unsigned char* first, unsigned first_len, const unsigned char* second,
                   unsigned second_len, unsigned char* digest) const {
  const Segment segments[] = {{first, first_len}, {second, second_len}};
  return digest_segments(segments, 2, digest) ? SNMPv3_USM_OK : SNMPv3_USM_ERROR;
}

// RFC 3414 A.2.1 / A.2.2: hash the first 1048576 octets of the endlessly
// repeated password. A chunk made of whole repetitions keeps the stream
// aligned across updates; the last update takes a prefix of the chunk.
int AuthHmac::password_to_key(const unsigned char* password, unsigned password_len,
                              unsigned char* key, unsigned* key_len) const {
  if (!valid() || password == nullptr || password_len == 0 || key == nullptr ||
      key_len == nullptr || *key_len < hash_len_) {
    return SNMPv3_USM_ERROR;
  }
  SecureArray<2 * kPasswordChunk> chunk_storage;
  const unsigned char* chunk = password;
  unsigned chunk_len = password_len;
  if (password_len < kPasswordChunk) {
    const unsigned repetitions = (kPasswordChunk + password_len - 1) / password_len;
    for (unsigned i = 0; i < repetitions; ++i) {
      std::memcpy(chunk_storage.data() + i * password_len, password, password_len);
    }
    chunk = chunk_storage.data();
    chunk_len = repetitions * password_len;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), ssl_->md.get(), nullptr) != 1) return SNMPv3_USM_ERROR;
  for (unsigned done = 0; done < kPasswordExpansionLength;) {
    const unsigned n = std::min(chunk_len, kPasswordExpansionLength - done);
    if (EVP_DigestUpdate(ctx.get(), chunk, n) != 1) return SNMPv3_USM_ERROR;
    done += n;
  }
  unsigned int out_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), key, &out_len) != 1 || out_len != hash_len_) {
    return SNMPv3_USM_ERROR;
  }
  *key_len = hash_len_;
  return SNMPv3_USM_OK;
}

// RFC 3414 A.2.1 / A.2.2, second half: Kul = H(Ku | snmpEngineID | Ku).
int AuthHmac::localize_key(const unsigned char* ku, unsigned ku_len,
                           const unsigned char* engine_id, unsigned engine_id_len,
                           unsigned char* key, unsigned* key_len) const {
  if (ku == nullptr || ku_len == 0 || key_len == nullptr || *key_len < hash_len_ ||
      (engine_id == nullptr && engine_id_len != 0)) {
    return SNMPv3_USM_ERROR;
  }
  const Segment segments[] = {{ku, ku_len}, {engine_id, engine_id_len}, {ku, ku_len}};
  SecureArray<kMaxDigestLength> digest;  // key may alias ku
  if (!digest_segments(segments, 3, digest.data())) return SNMPv3_USM_ERROR;
  std::memcpy(key, digest.data(), hash_len_);
  *key_len = hash_len_;
  return SNMPv3_USM_OK;
}

// RFC 3414 6.3.1 / RFC 7860 4.2.1: the MAC field is zero while the HMAC over
// the whole message is computed, then receives the first mac_len octets.
int AuthHmac::auth_out_msg(const unsigned char* key, unsigned char* msg, unsigned msg_len,
                           unsigned auth_params_position) const {
  if (msg == nullptr || auth_params_position > msg_len ||
      msg_len - auth_params_position < mac_len_) {
    LOG_MESSAGE(ERROR_LOG | 1, "Auth: MAC field outside the message (pos) (len)",
                auth_params_position, msg_len);
    return SNMPv3_USM_ERROR;
  }
  std::memset(msg + auth_params_position, 0, mac_len_);
  const Segment segments[] = {{msg, msg_len}};
  unsigned char mac[kMaxDigestLength];
  if (!hmac_segments(key, segments, 1, mac)) return SNMPv3_USM_ERROR;
  std::memcpy(msg + auth_params_position, mac, mac_len_);
  return SNMPv3_USM_OK;
}

// RFC 3414 6.3.2 / RFC 7860 4.2.2: a MAC field of another length fails; the
// HMAC is computed over the message with zeroes in place of the received MAC
// (fed as three segments, so the message stays untouched) and compared with
// CRYPTO_memcmp, whose running time does not depend on where they differ.
int AuthHmac::auth_inc_msg(const unsigned char* key, const unsigned char* msg, unsigned msg_len,
                           unsigned auth_params_position, unsigned auth_params_len) const {
  if (auth_params_len != mac_len_) {
    LOG_MESSAGE(DEBUG_LOG | 3, "Auth: wrong length of authentication parameters (len) (expected)",
                auth_params_len, mac_len_);
    return SNMPv3_USM_AUTHENTICATION_FAILURE;
  }
  if (msg == nullptr || auth_params_position > msg_len ||
      msg_len - auth_params_position < mac_len_) {
    return SNMPv3_USM_PARSE_ERROR;
  }
  const unsigned after = auth_params_position + mac_len_;
  const Segment segments[] = {{msg, auth_params_position},
                              {kZeroMac, mac_len_},
                              {msg + after, msg_len - after}};
  unsigned char mac[kMaxDigestLength];
  if (!hmac_segments(key, segments, 3, mac)) return SNMPv3_USM_ERROR;
  if (CRYPTO_memcmp(mac, msg + auth_params_position, mac_len_) != 0) {
    return SNMPv3_USM_AUTHENTICATION_FAILURE;
  }
  return SNMPv3_USM_OK;
}

}  // namespace tessal
