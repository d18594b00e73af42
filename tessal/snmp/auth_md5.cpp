#include "tessal/snmp/auth_md5.h"

namespace tessal {

// RFC 3414 6.2: the MAC is the first 12 octets of HMAC-MD5.
AuthMD5::AuthMD5() : AuthHmac(SNMP_AUTHPROTOCOL_HMACMD5, "HMAC-MD5-96", "MD5", 12) {}

}  // namespace tessal
