#include "agentx_link.h"

namespace tessal::example {

std::unique_ptr<AgentxSubagent> start_agentx_subagent(Mib& mib, NotificationSender* local,
                                                      const AgentOptions& options) {
  if (options.agentx_subagent.empty()) {
    mib.set_notification_sender(local);
    return nullptr;
  }
  auto subagent = std::make_unique<AgentxSubagent>(&mib, options.agentx_subagent);
  subagent->set_identity(Oid("1.3.6.1.4.1.32473.1.1"), OctetStr("tessal-agent"));
  // Without the table the subtree stays the master's (or another
  // subagent's): a registration would only answer noSuchObject there.
  if (options.demo_rows > 0) {
    AgentxSubagent::Registration demo;
    demo.subtree = Oid(kAgentxDemoSubtree);
    (void)subagent->add_registration(demo);  // sent once the session is open
  }
  mib.set_notification_sender(subagent->make_notification_sender(local));
  subagent->start();
  return subagent;
}

}  // namespace tessal::example
