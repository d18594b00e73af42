// AuthSHA: HMAC-SHA-96 (RFC 3414 section 7), protocol 3: 20-octet keys,
// 12-octet MAC. Cost: see AuthHmac.
#pragma once

#include "tessal/snmp/auth_hmac.h"

namespace tessal {

// HMAC-SHA-96 authentication (usmHMACSHAAuthProtocol).
class AuthSHA : public AuthHmac {
 public:
  AuthSHA();
};

}  // namespace tessal
