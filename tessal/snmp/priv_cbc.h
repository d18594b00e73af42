// PrivCbc: the CBC scheme of DES and 3DES-EDE: salt = boots | counter, IV = pre-IV XOR salt.
// Cost: one cipher context and one pass over the data per call.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/snmp/priv.h"

namespace tessal {

// The CBC scheme shared by DES and 3DES-EDE privacy.
class PrivCbc : public Priv {
 public:
  static constexpr unsigned kBlockLength = 8;

  unsigned get_encrypted_len(unsigned plain_len) const override;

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
  PrivCbc();
  ~PrivCbc() override;

  // Both protocols run on the three-key EDE cipher; single DES uses its one
  // key three times (EDE with equal keys is DES), which keeps it available
  // without OpenSSL's legacy provider.
  static constexpr unsigned kEde3KeyLength = 24;
  // Fills the 24-octet EDE key from the privacy key.
  virtual void make_ede3_key(const unsigned char* priv_key, unsigned char* ede3_key) const = 0;
  // The 8 octets of the privacy key that form the pre-IV.
  virtual const unsigned char* pre_iv(const unsigned char* priv_key) const = 0;

 private:
  bool crypt(bool encrypt, const unsigned char* key, const unsigned char* salt,
             const unsigned char* in, unsigned in_len, const unsigned char* tail,
             unsigned tail_len, unsigned char* out) const;

  CipherPtr cipher_;
  mutable std::atomic<uint32_t> salt_counter_;
};

}  // namespace tessal
