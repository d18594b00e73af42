// The agent's settings as option arguments ("--port" = "16161"): each
// setting's parser and limits, shared by the configuration file reader and
// tessal-agent's command line, so a value means the same in both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tessal/app/agent.h"
#include "tessal/app/config_file.h"

namespace tessal::app {

// Passphrases shorter than this are refused (RFC 3414 11.2 recommends 8).
constexpr std::size_t kMinPassphraseLength = 8;
// Community and user names are VACM security names (1..32 octets).
constexpr std::size_t kMaxSecurityNameLength = 32;
// Upper bounds that keep a typing mistake from exhausting the machine.
constexpr int kMaxThreads = 256;
constexpr long kMaxDemoRows = 1000000;
// Longest --agentx-subagent value (a Unix socket path has at most 107 octets).
constexpr std::size_t kMaxAgentxAddressLength = 107;
// Upper bound of the periodic save interval (an hour).
constexpr long kMaxSaveIntervalMs = 3600000;

// Whether `name` ("--port") is a setting that takes a value.
bool is_agent_option(std::string_view name);

// One community value: NAME:MODE[:ADDR/PREFIX[:CONTEXT]] (an empty
// ADDR/PREFIX field for a context without address restriction; IPv6 ADDR
// in brackets). False with `error` naming the problem.
[[nodiscard]] bool parse_community(std::string_view text, CommunitySpec& spec, std::string& error);

// Applies the arguments in order to `options`, then checks that every
// SNMPv3 notification destination names a configured user. False with
// `error` set to one line ("FILE:LINE: key: ..." for an argument from a
// file) that never repeats a passphrase.
[[nodiscard]] bool apply_agent_options(const std::vector<OptionArgument>& arguments, AgentOptions& options,
                                       std::string& error);

}  // namespace tessal::app
