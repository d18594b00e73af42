// Priv3DES: 3DES-EDE privacy (draft-reeder-snmpv3-usm-3desede), protocol 3, 32-octet key.
// Cost: see PrivCbc; extending a short key costs one more password to key.
#pragma once

#include "tessal/snmp/priv_cbc.h"

namespace tessal {

// 3DES-EDE privacy in CBC mode.
class Priv3DES : public PrivCbc {
 public:
  static constexpr unsigned kKeyLength = 32;

  int get_id() const override { return SNMP_PRIVPROTOCOL_3DESEDE; }
  const char* get_protocol_name() const override { return "3DES-EDE"; }
  unsigned get_min_key_len() const override { return kKeyLength; }
  unsigned get_max_key_len() const override { return kKeyLength; }

  // Localized keys of MD5 (16) and SHA-1 (20) are extended to 32 octets by
  // the draft's repeated password-to-key.
  KeyExtension get_key_extension() const override { return KeyExtension::password_to_key; }

 protected:
  void make_ede3_key(const unsigned char* priv_key, unsigned char* ede3_key) const override;
  const unsigned char* pre_iv(const unsigned char* priv_key) const override;
};

}  // namespace tessal
