// PrivDES: CBC-DES privacy (RFC 3414 section 8), protocol 2. The 16-octet
// privacy key is the DES key (8) followed by the pre-IV (8). Cost: see PrivCbc.
#pragma once

#include "tessal/snmp/priv_cbc.h"

namespace tessal {

// CBC-DES privacy (usmDESPrivProtocol).
class PrivDES : public PrivCbc {
 public:
  static constexpr unsigned kKeyLength = 16;

  int get_id() const override { return SNMP_PRIVPROTOCOL_DES; }
  const char* get_protocol_name() const override { return "DES-CBC"; }
  unsigned get_min_key_len() const override { return kKeyLength; }
  unsigned get_max_key_len() const override { return kKeyLength; }

 protected:
  void make_ede3_key(const unsigned char* priv_key, unsigned char* ede3_key) const override;
  const unsigned char* pre_iv(const unsigned char* priv_key) const override;
};

}  // namespace tessal
