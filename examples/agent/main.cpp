// tessal-agent: the example SNMP agent (see docs/example-agent.md).
#include <cstdio>
#include <memory>
#include <string>

#include "options.h"
#include "tessal/app/agent.h"

int main(int argc, char** argv) {
  using namespace tessal;
  using namespace tessal::example;
  CommandLine command;
  std::string error;
  switch (parse_options(argc, argv, command, error)) {
    case kOptionsHelp:
      std::fputs(usage_text().c_str(), stdout);
      return kExitOk;
    case kOptionsBad:
      std::fprintf(stderr, "tessal-agent: %s\n", error.c_str());
      return kExitUsage;
    default:
      break;
  }
  // Printed before the Agent is built, so they reach the user even if start-up fails.
  for (const std::string& warning : command.agent.warnings) {
    std::fprintf(stderr, "tessal-agent: warning: %s\n", warning.c_str());
  }
  command.agent.program_name = "tessal-agent";
  Agent agent(command.agent);
  // The notice would be misleading for an agent that failed to start, so it waits for ok(). run()
  // is called either way, and its result becomes the exit code.
  if (command.default_community && agent.ok()) {
    std::fprintf(stderr, "tessal-agent: no --community or --user given: serving community public read-only\n");
  }
  return agent.run();
}
