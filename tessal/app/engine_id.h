// The agent's SNMPv3 engine id: derived from host name and port (RFC 3411 text
// format under enterprise 32473) or given in hex in the options. O(length).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/octet_str.h"

namespace tessal::app {

// RFC 3411 SnmpEngineID sizes.
constexpr std::size_t kMinEngineIdLength = 5;
constexpr std::size_t kMaxEngineIdLength = 32;

// 80 00 7E D9 04 followed by "<host>:<port>", the host name cut so that the
// port always fits in the 27 octets of text: the same id at every start on
// the same host and port.
OctetStr derive_engine_id(std::string_view host_name, uint16_t port);
// derive_engine_id with this machine's host name ("localhost" when unknown).
OctetStr derive_local_engine_id(uint16_t port);

// Hex digits (an optional 0x prefix, ':' between octets allowed) of 5..32
// octets, not all zero. False with `why` set otherwise.
[[nodiscard]] bool parse_engine_id_hex(std::string_view text, OctetStr& id, std::string& why);

// Lower-case hex without separators, as the ready line prints it.
std::string engine_id_hex(const OctetStr& id);

}  // namespace tessal::app
