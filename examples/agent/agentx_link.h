// tessal-agent as an AgentX subagent (--agentx-subagent): the session that
// serves the demo table under a master agent. Set up once at start-up.
#pragma once

#include <memory>

#include "options.h"
#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_subagent.h"

namespace tessal::example {

// The demo table's subtree, registered with the master.
inline constexpr const char* kAgentxDemoSubtree = "1.3.6.1.4.1.32473.9.1";

// Null without --agentx-subagent. Otherwise a started subagent of `mib`
// with the demo table registered (in the default context) when there is
// one (--demo-table), and the Mib's
// notifications sent to the master as well as to `local` (which the Mib
// then owns through the new sender).
std::unique_ptr<AgentxSubagent> start_agentx_subagent(Mib& mib, NotificationSender* local,
                                                      const AgentOptions& options);

}  // namespace tessal::example
