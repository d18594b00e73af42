// UsmSecurityParams: the msgSecurityParameters of the user-based security model
// (RFC 3414 2.4). Parsing borrows the message bytes; writing reports where the MAC goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessal/snmp/ber_writer.h"

namespace tessal {

// RFC 3411 SnmpEngineID: 5 to 32 octets (an empty one asks for discovery).
constexpr size_t kMinEngineIdLength = 5;
constexpr size_t kMaxEngineIdLength = 32;
// RFC 3414 msgUserName OCTET STRING (SIZE(0..32)).
constexpr size_t kMaxUserNameLength = 32;
// Largest boots or time value (INTEGER (0..2147483647)).
constexpr uint32_t kMaxEngineBoots = 2147483647u;

// UsmSecurityParameters ::= SEQUENCE { msgAuthoritativeEngineID OCTET STRING,
//   msgAuthoritativeEngineBoots INTEGER, msgAuthoritativeEngineTime INTEGER,
//   msgUserName OCTET STRING, msgAuthenticationParameters OCTET STRING,
//   msgPrivacyParameters OCTET STRING }
struct UsmSecurityParamsView {
  std::span<const uint8_t> engine_id;
  uint32_t engine_boots = 0;
  uint32_t engine_time = 0;
  std::span<const uint8_t> user_name;
  std::span<const uint8_t> auth_params;
  std::span<const uint8_t> priv_params;
};

// Parses the content of msgSecurityParameters. SNMPv3_USM_OK, or
// SNMPv3_USM_PARSE_ERROR when the octets are not exactly one
// UsmSecurityParameters (RFC 3414 3.2 step 1): malformed BER, bytes after the
// SEQUENCE or inside it, boots or time outside 0..2^31-1, an engine id of 1
// to 4 or more than 32 octets, a user name of more than 32 octets.
[[nodiscard]] int parse_usm_security_params(std::span<const uint8_t> blob,
                                            UsmSecurityParamsView& out);

// The values of UsmSecurityParameters for an outgoing message. The
// authentication and privacy parameters are written as zero octets of the
// given lengths; the caller fills them in afterwards (salt, then MAC).
struct UsmSecurityParamsLayout {
  std::span<const uint8_t> engine_id;
  uint32_t engine_boots = 0;
  uint32_t engine_time = 0;
  std::span<const uint8_t> user_name;
  size_t auth_params_len = 0;
  size_t priv_params_len = 0;
};

// Octets of the whole UsmSecurityParameters SEQUENCE.
size_t usm_security_params_size(const UsmSecurityParamsLayout& layout);

// Where the two placeholders of a written UsmSecurityParameters start,
// counted from the start of the writer's buffer.
struct UsmParamsPositions {
  size_t auth_params = 0;
  size_t priv_params = 0;
};

// Writes the SEQUENCE; the writer fails when it does not fit.
UsmParamsPositions write_usm_security_params(BerWriter& writer,
                                             const UsmSecurityParamsLayout& layout);

}  // namespace tessal
