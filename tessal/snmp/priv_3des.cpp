#include "tessal/snmp/priv_3des.h"

#include <cstring>

namespace tessal {

// The first 24 octets are K1 | K2 | K3 of the encrypt-decrypt-encrypt cipher.
void Priv3DES::make_ede3_key(const unsigned char* priv_key, unsigned char* ede3_key) const {
  std::memcpy(ede3_key, priv_key, kEde3KeyLength);
}

// The last 8 octets of the 32-octet privacy key are the pre-IV.
const unsigned char* Priv3DES::pre_iv(const unsigned char* priv_key) const {
  return priv_key + kEde3KeyLength;
}

}  // namespace tessal
