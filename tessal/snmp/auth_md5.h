// AuthMD5: HMAC-MD5-96 (RFC 3414 section 6), protocol 2: 16-octet keys,
// 12-octet MAC. Cost: see AuthHmac.
#pragma once

#include "tessal/snmp/auth_hmac.h"

namespace tessal {

// HMAC-MD5-96 authentication (usmHMACMD5AuthProtocol).
class AuthMD5 : public AuthHmac {
 public:
  AuthMD5();
};

}  // namespace tessal
