// The SHA-2 authentication protocols of RFC 7860, protocols 4 to 7: keys as
// long as the hash, MACs of 16, 24, 32 and 48 octets. Cost: see AuthHmac.
#pragma once

#include "tessal/snmp/auth_hmac.h"

namespace tessal {

// usmHMAC128SHA224AuthProtocol: 28-octet keys, 16-octet MAC.
class AuthHMAC128SHA224 : public AuthHmac {
 public:
  AuthHMAC128SHA224();
};

// usmHMAC192SHA256AuthProtocol: 32-octet keys, 24-octet MAC.
class AuthHMAC192SHA256 : public AuthHmac {
 public:
  AuthHMAC192SHA256();
};

// usmHMAC256SHA384AuthProtocol: 48-octet keys, 32-octet MAC.
class AuthHMAC256SHA384 : public AuthHmac {
 public:
  AuthHMAC256SHA384();
};

// usmHMAC384SHA512AuthProtocol: 64-octet keys, 48-octet MAC.
class AuthHMAC384SHA512 : public AuthHmac {
 public:
  AuthHMAC384SHA512();
};

}  // namespace tessal
