// The options' communities as rows of the community MIB, so that
// requests are admitted through it: one community row each (security name =
// the community), and for a community restricted to a network a target row
// with its mask selected by the row's transport tag. Runs once at start-up.
#pragma once

#include "tessal/app/agent.h"

namespace tessal {
class RequestList;
}

namespace tessal::app {

// Points stored rows at this run's engine id (the agent forwards nothing).
// Replaces the community rows (and source-network target rows) an earlier
// run may have left for these communities; adds a row for the trap
// community too, so that notifications find their community (its group
// cannot read or write). Switches source-address validation on when a
// community row (also one stored by an earlier run) is restricted by a
// transport tag. The rows are stored like the VACM
// memberships, so a community of an earlier run comes back with them.
void add_community_rows(RequestList& requests, const AgentOptions& options);

}  // namespace tessal::app
