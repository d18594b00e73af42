// The library's default community: what outgoing requests use when the caller names no
// community. A setting, not a constant: an application replaces it at start-up.
#pragma once

#include "tessal/snmp/octet_str.h"

namespace tessal {

// The current default community; "vortex" (kDefaultCommunity) until an
// application sets its own. Safe to call from any thread.
OctetStr get_default_community();
// Replaces the default community for every later call.
void set_default_community(const OctetStr& community);

}  // namespace tessal
