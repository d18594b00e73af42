// tessal-agent: the example SNMP agent (see docs/example-agent.md).
#include <cstdio>
#include <string>

#include "agent_runner.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace tessal::example;
  AgentOptions options;
  std::string error;
  switch (parse_options(argc, argv, options, error)) {
    case kOptionsHelp:
      std::fputs(usage_text().c_str(), stdout);
      return kExitOk;
    case kOptionsBad:
      std::fprintf(stderr, "tessal-agent: %s\n", error.c_str());
      return kExitUsage;
    default:
      for (const std::string& warning : options.warnings) {
        std::fprintf(stderr, "tessal-agent: warning: %s\n", warning.c_str());
      }
      return run_agent(options);
  }
}
