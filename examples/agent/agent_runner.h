// tessal-agent's life: start-up in the library's order, the receive loop, and
// the shutdown that saves persistent data. One call per process.
#pragma once

#include "options.h"

namespace tessal::example {

// Runs the agent until SIGINT or SIGTERM: kExitOk after a clean stop,
// kExitFailure (with one line on stderr) when it could not start.
int run_agent(const AgentOptions& options);

}  // namespace tessal::example
