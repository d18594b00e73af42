#include "tessal/snmp/priv_des.h"

#include <cstring>

namespace tessal {

// RFC 3414 8.1.1.1: the first 8 octets of the privacy key are the DES key
// (its parity bits are ignored by the cipher).
void PrivDES::make_ede3_key(const unsigned char* priv_key, unsigned char* ede3_key) const {
  for (unsigned i = 0; i < 3; ++i) std::memcpy(ede3_key + 8 * i, priv_key, 8);
}

// RFC 3414 8.1.1.1: the last 8 octets of the 16-octet privacy key are the pre-IV.
const unsigned char* PrivDES::pre_iv(const unsigned char* priv_key) const { return priv_key + 8; }

}  // namespace tessal
