// The agent's proxied agents from --proxy, written into the target, proxy
// and community MIBs, with a forwarder for each proxied engine.
#pragma once

#include "tessal/app/agent.h"

namespace tessal {
class Mib;
}

namespace tessal::app {

// For every --proxy NAME: the target row NAME and parameters row NAME-out
// (how the proxied agent is spoken to), the parameters row NAME-in (how
// the requests to forward come in: the same user, or the community over
// SNMPv2c), the proxy rows NAME-read and, with rw, NAME-write, and for a
// community the community row NAME mapping it to the proxied engine. Rows
// an earlier run stored under these names are replaced. Runs once at
// start-up, after the community rows.
void add_proxies(Mib &mib, const AgentOptions &options);

}  // namespace tessal::app
