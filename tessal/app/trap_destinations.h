// The agent's notification targets from --trap-dest, written into the
// target and notification MIBs, and the notify-only VACM group of the trap
// community.
#pragma once

#include "tessal/app/agent.h"

namespace tessal {
class NotificationOriginator;
class Vacm;
}  // namespace tessal

namespace tessal::app {

// The VACM group that lets the trap community receive notifications of the
// full view, and nothing else.
inline constexpr const char* kTrapCommunityGroup = "trap-community";

// Rows for every --trap-dest: SNMPv1 and SNMPv2c traps through the default
// destinations of the originator, the others as rows "trapdest-N" (N its
// place in the options) that replace stored rows of that name.
void add_trap_destinations(NotificationOriginator& originator, Vacm& vacm, const AgentOptions& options);

}  // namespace tessal::app
