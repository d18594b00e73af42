#include "tessal/snmp/auth.h"

#include <algorithm>
#include <cstring>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

// RFC 3414 section 5. Both sides derive the same stream:
//   temp = old key; for each digest-sized block: temp = H(temp | random);
//   block of output = block of input XOR temp (the last block may be shorter).
// The generator XORs the new key to get delta, the receiver XORs delta to get
// the new key.
int Auth::key_change_xor(const unsigned char* old_key, unsigned key_len,
                         const unsigned char* random, const unsigned char* input,
                         unsigned char* out) const {
  const unsigned hash_len = get_hash_len();
  if (old_key == nullptr || random == nullptr || input == nullptr || out == nullptr ||
      key_len == 0 || hash_len == 0 || hash_len > kMaxDigestLength) {
    return SNMPv3_USM_ERROR;
  }
  SecureArray<kMaxDigestLength> temp;
  const unsigned char* previous = old_key;
  unsigned previous_len = key_len;
  for (unsigned offset = 0; offset < key_len; offset += hash_len) {
    if (hash(previous, previous_len, random, key_len, temp.data()) != SNMPv3_USM_OK) {
      return SNMPv3_USM_ERROR;
    }
    previous = temp.data();
    previous_len = hash_len;
    const unsigned block = std::min(hash_len, key_len - offset);
    for (unsigned i = 0; i < block; ++i) out[offset + i] = temp[i] ^ input[offset + i];
  }
  return SNMPv3_USM_OK;
}

int Auth::apply_key_change(const unsigned char* old_key, unsigned key_len,
                           const unsigned char* key_change, unsigned key_change_len,
                           unsigned char* new_key) const {
  if (key_change == nullptr || key_len == 0 || key_change_len != 2 * key_len) {
    return SNMPv3_USM_ERROR;
  }
  return key_change_xor(old_key, key_len, key_change, key_change + key_len, new_key);
}

int Auth::make_key_change(const unsigned char* old_key, const unsigned char* new_key,
                          unsigned key_len, const unsigned char* random,
                          unsigned char* key_change) const {
  if (key_change == nullptr || random == nullptr || key_len == 0) return SNMPv3_USM_ERROR;
  std::memmove(key_change, random, key_len);
  return key_change_xor(old_key, key_len, key_change, new_key, key_change + key_len);
}

}  // namespace tessal
