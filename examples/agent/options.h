// The command line of tessal-agent: parsing and validation into AgentOptions.
// Runs once at start-up; every refusal is one line of text naming the problem.
#pragma once

#include <string>

#include "tessal/app/agent.h"

namespace tessal::example {

// Results of parse_options.
constexpr int kOptionsOk = 0;
constexpr int kOptionsHelp = 1;  // --help: print usage_text() and stop
constexpr int kOptionsBad = 2;   // `error` names the problem

// What the command line gave besides the agent's settings.
struct CommandLine {
  AgentOptions agent;
  // Neither --community nor --user was given, so "public" read-only was added.
  bool default_community = false;
};

// Parses argv[1 .. argc-1] into `options` (whose settings start from their
// defaults), with the file of --config FILE read first: every option the
// command line gives replaces the file's values for that option.
// kOptionsOk, kOptionsHelp, or kOptionsBad with `error` set to one line that
// never repeats a passphrase.
[[nodiscard]] int parse_options(int argc, const char* const* argv, CommandLine& options, std::string& error);

// The --help text.
std::string usage_text();

}  // namespace tessal::example
