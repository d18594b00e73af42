// Where the build puts tessal-sim-agent, beside tessal-agent.
#pragma once

#include <string>

#include "agent_support/agent_process.h"

namespace tessal::interop {

inline std::string sim_agent_binary() {
  const std::string agent = agent_binary();  // <build>/examples/agent/tessal-agent
  return agent.substr(0, agent.rfind("/agent/")) + "/sim-agent/tessal-sim-agent";
}

}  // namespace tessal::interop
