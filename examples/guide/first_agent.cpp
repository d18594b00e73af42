// The first agent: the system group and one read-only scalar, served to the
// community "public" on 127.0.0.1. Usage: first_agent [PORT [DATA_DIR]]
// (PORT 0: any free port).
#include <tessal/tessal.h>

#include <cstdlib>
#include <memory>

using namespace tessal;

int main(int argc, char** argv) {
  AgentOptions options;
  options.port = static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 16161);
  options.config_dir = argc > 2 ? argv[2] : "first-agent-data";
  options.program_name = "first_agent";
  CommunitySpec community;
  community.name = "public";  // read-only (the default mode), all of 1.3.6.1
  options.communities.push_back(community);

  // The agent brings the system group and the standard modules; add yours.
  Agent agent(options);
  agent.add(std::make_unique<MibLeaf>("1.3.6.1.4.1.32473.20.1.0", READONLY, new OctetStr("hello, manager")));
  return agent.run();
}
