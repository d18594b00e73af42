#include "tessal/snmp/auth_sha.h"

namespace tessal {

// RFC 3414 7.2: the MAC is the first 12 octets of HMAC-SHA-1.
AuthSHA::AuthSHA() : AuthHmac(SNMP_AUTHPROTOCOL_HMACSHA, "HMAC-SHA-96", "SHA1", 12) {}

}  // namespace tessal
