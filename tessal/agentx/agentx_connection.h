// The stream socket between an AgentX subagent and its master: connecting
// to a Unix-domain or TCP address, and writing whole PDUs. One call each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessal {

// Connects to the master at `address`: a Unix-domain socket path (or
// "unix:PATH"), or a TCP endpoint "tcp:HOST:PORT", "HOST:PORT" or
// "[V6]:PORT". The connected socket, or -1.
int connect_agentx_master(const std::string& address);

// Writes all of `bytes` (retrying after signals): false when the
// connection is gone.
bool send_all_bytes(int fd, const std::vector<uint8_t>& bytes);

}  // namespace tessal
