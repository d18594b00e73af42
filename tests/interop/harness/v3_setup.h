// The local SNMPv3 engine of an interop test program: the process-wide v3MP
// with a fixed engine id, and the USM users the peers are configured with.
#pragma once

#include <string>
#include <vector>

#include "harness/netsnmp_peers.h"

namespace tessal::interop {

// Creates v3MP::I on first use and adds each user by passphrase (a user
// "" on success, else the error.
std::string setup_local_engine(const std::vector<UsmUserSpec>& users);
// The local engine id in hex (no separators), for peers that need to know
// the sender of SNMPv3 traps.
std::string local_engine_id_hex();

}  // namespace tessal::interop
