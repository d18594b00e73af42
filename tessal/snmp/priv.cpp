#include "tessal/snmp/priv.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tessal/snmp/auth.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

namespace {
// One cipher context per thread, kept from message to message: a message of
// the cipher the context last ran re-initialises it with key and IV only,
// without allocating a context or the cipher's own state. The context holds
// a reference to its cipher, so the cipher's address cannot be taken by
// another one while the context remembers it.
class ThreadCipherContext {
 public:
  ThreadCipherContext() = default;
  ThreadCipherContext(const ThreadCipherContext&) = delete;
  ThreadCipherContext& operator=(const ThreadCipherContext&) = delete;
  ~ThreadCipherContext() {
    EVP_CIPHER_CTX_free(ctx_);  // cleanses the key schedule
    EVP_CIPHER_free(cipher_);
  }

  // The context set up for `cipher` with `key` and `iv`, no padding; null
  // when OpenSSL fails.
  EVP_CIPHER_CTX* start(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key,
                        const unsigned char* iv) {
    if (ctx_ == nullptr && (ctx_ = EVP_CIPHER_CTX_new()) == nullptr) return nullptr;
    const EVP_CIPHER* again = cipher == cipher_ ? nullptr : cipher;
    if (again != nullptr) forget_cipher();
    // Only a block mode (DES-CBC) has padding to switch off: the padding is
    // USM's own. A stream mode (CFB) has none, and asking costs a parameter
    // look-up by name per message.
    if (EVP_CipherInit_ex2(ctx_, again, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        (EVP_CIPHER_get_block_size(cipher) > 1 && EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)) {
      forget_cipher();
      return nullptr;
    }
    if (again != nullptr) {
      auto* held = const_cast<EVP_CIPHER*>(cipher);
      if (EVP_CIPHER_up_ref(held) == 1) cipher_ = held;
    }
    return ctx_;
  }

 private:
  void forget_cipher() {
    EVP_CIPHER_free(cipher_);
    cipher_ = nullptr;
  }

  EVP_CIPHER_CTX* ctx_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;  // the cipher ctx_ was last set up for, referenced
};

thread_local ThreadCipherContext thread_cipher;

// Fallback seed when the random generator fails: not unpredictable, but the
// salt only has to differ between messages under one key.
uint64_t clock_seed() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}
}  // namespace

Priv::~Priv() = default;

void Priv::CipherFree::operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }

Priv::CipherPtr Priv::fetch_cipher(const char* name) {
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!cipher) LOG_MESSAGE(ERROR_LOG | 0, "Priv: cipher not available from OpenSSL", name);
  return cipher;
}

int Priv::extend_short_key(const Auth& auth, const unsigned char* engine_id,
                           unsigned engine_id_len, unsigned char* key, unsigned* key_len,
                           unsigned key_capacity) const {
  if (key == nullptr || key_len == nullptr) return SNMPv3_USM_ERROR;
  const unsigned needed = get_min_key_len();
  if (*key_len >= needed) return SNMPv3_USM_OK;
  switch (get_key_extension()) {
    case KeyExtension::hash_chain:
      return extend_by_hash_chain(auth, key, key_len, needed, key_capacity);
    case KeyExtension::password_to_key:
      return extend_by_password_to_key(auth, engine_id, engine_id_len, key, key_len, needed,
                                       key_capacity);
    case KeyExtension::none:
      break;
  }
  return SNMPv3_USM_ERROR;
}

int Priv::extend_by_hash_chain(const Auth& auth, unsigned char* key, unsigned* key_len,
                               unsigned needed, unsigned key_capacity) {
  if (key == nullptr || key_len == nullptr || *key_len == 0) return SNMPv3_USM_ERROR;
  if (*key_len >= needed) return SNMPv3_USM_OK;
  if (key_capacity < needed) return SNMPv3_USM_ERROR;
  SecureArray<Auth::kMaxDigestLength> digest;
  while (*key_len < needed) {
    if (auth.hash(key, *key_len, digest.data()) != SNMPv3_USM_OK) return SNMPv3_USM_ERROR;
    const unsigned n = std::min(auth.get_hash_len(), needed - *key_len);
    std::memcpy(key + *key_len, digest.data(), n);
    *key_len += n;
  }
  return SNMPv3_USM_OK;
}

int Priv::extend_by_password_to_key(const Auth& auth, const unsigned char* engine_id,
                                    unsigned engine_id_len, unsigned char* key,
                                    unsigned* key_len, unsigned needed, unsigned key_capacity) {
  if (key == nullptr || key_len == nullptr || *key_len == 0) return SNMPv3_USM_ERROR;
  if (*key_len >= needed) return SNMPv3_USM_OK;
  if (key_capacity < needed) return SNMPv3_USM_ERROR;
  SecureArray<Auth::kMaxDigestLength> ku;
  SecureArray<Auth::kMaxDigestLength> piece;
  // The first piece is the localized key itself; each later piece is derived
  // from the one before it, treated as a password.
  unsigned last_offset = 0;
  unsigned last_len = *key_len;
  while (*key_len < needed) {
    unsigned ku_len = ku.size();
    unsigned piece_len = piece.size();
    if (auth.password_to_key(key + last_offset, last_len, ku.data(), &ku_len) != SNMPv3_USM_OK ||
        auth.localize_key(ku.data(), ku_len, engine_id, engine_id_len, piece.data(),
                          &piece_len) != SNMPv3_USM_OK) {
      return SNMPv3_USM_ERROR;
    }
    const unsigned n = std::min(piece_len, needed - *key_len);
    std::memcpy(key + *key_len, piece.data(), n);
    last_offset = *key_len;
    last_len = n;
    *key_len += n;
  }
  return SNMPv3_USM_OK;
}

bool Priv::run_cipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key,
                      const unsigned char* iv, const unsigned char* in, unsigned in_len,
                      const unsigned char* tail, unsigned tail_len, unsigned char* out) {
  constexpr unsigned kMaxCipherInput = 0x7FFFFF00;  // EVP lengths are int
  if (cipher == nullptr || in_len > kMaxCipherInput || tail_len > kMaxCipherInput - in_len) {
    return false;
  }
  EVP_CIPHER_CTX* ctx = thread_cipher.start(cipher, encrypt, key, iv);
  if (ctx == nullptr) return false;
  int written = 0;
  int n = 0;
  if (in_len != 0) {
    if (EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(in_len)) != 1) return false;
    written += n;
  }
  if (tail_len != 0) {
    if (EVP_CipherUpdate(ctx, out + written, &n, tail, static_cast<int>(tail_len)) != 1) {
      return false;
    }
    written += n;
  }
  if (EVP_CipherFinal_ex(ctx, out + written, &n) != 1) return false;
  written += n;
  return static_cast<unsigned>(written) == in_len + tail_len;
}

uint32_t Priv::random_start32() {
  uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    LOG_MESSAGE(WARNING_LOG | 1, "Priv: random generator failed, salt seeded from the clock");
    value = static_cast<uint32_t>(clock_seed());
  }
  return value;
}

uint64_t Priv::random_start64() {
  uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    LOG_MESSAGE(WARNING_LOG | 1, "Priv: random generator failed, salt seeded from the clock");
    value = clock_seed();
  }
  return value;
}

void Priv::put_uint32(unsigned char* out, uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

void Priv::put_uint64(unsigned char* out, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace tessal
