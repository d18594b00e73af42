// The command line of tessal-agent: parsing and validation into AgentOptions.
// Runs once at start-up; every refusal is one line of text naming the problem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessal/agent/save_scheduler.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::example {

// Exit statuses of the agent.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // could not start (port in use, config dir, ...)
constexpr int kExitUsage = 2;    // bad command line: nothing was started

// Results of parse_options.
constexpr int kOptionsOk = 0;
constexpr int kOptionsHelp = 1;  // --help: print usage_text() and stop
constexpr int kOptionsBad = 2;   // `error` names the problem

// Passphrases shorter than this are refused (RFC 3414 11.2 recommends 8).
constexpr std::size_t kMinPassphraseLength = 8;
// Community and user names are VACM security names (1..32 octets).
constexpr std::size_t kMaxSecurityNameLength = 32;
// Upper bounds that keep a typing mistake from exhausting the machine.
constexpr int kMaxThreads = 256;
constexpr long kMaxDemoRows = 1000000;
// Longest --agentx-subagent value (a Unix socket path has at most 107 octets).
constexpr std::size_t kMaxAgentxAddressLength = 107;
// Upper bound of --save-mode periodic:MS (an hour).
constexpr long kMaxSaveIntervalMs = 3600000;

enum class AccessMode { read_only, read_write };

struct CommunitySpec {
  std::string name;
  AccessMode mode = AccessMode::read_only;
  // Requests are taken only from this network (empty: from anywhere): an
  // IPv4 or IPv6 literal (no brackets) and a prefix length.
  std::string network;
  int prefix = 0;
  // The context its requests are processed in (empty: the default context).
  std::string context;
};

// One SNMPv3 user with passphrases; protocols are the SNMP_AUTHPROTOCOL_* and
// SNMP_PRIVPROTOCOL_* numbers.
struct UserSpec {
  std::string name;
  int auth_protocol = 1;
  std::string auth_passphrase;
  int priv_protocol = 1;
  std::string priv_passphrase;
  AccessMode mode = AccessMode::read_write;

  // SNMP_SECURITY_LEVEL_*: what the protocols give.
  int security_level() const;
};

// One --trap-dest: where notifications go and in which form.
struct TrapDestSpec {
  std::string address;  // an IPv4 or IPv6 literal (no brackets)
  uint16_t port = 162;
  int mp_model = 1;     // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
  bool inform = false;
  std::string user;     // SNMPv3: a user given with --user
};

// One --proxy: requests for another engine's context engine id are
// forwarded to that agent with a community or an SNMPv3 user.
struct ProxySpec {
  std::string name;       // names the rows set up for it (1..32 characters)
  OctetStr engine_id;     // the proxied agent's snmpEngineID
  std::string address;    // an IPv4 or IPv6 literal (no brackets)
  uint16_t port = 161;
  std::string credential; // a --user name, else a community
  bool writable = false;  // SETs are forwarded too
};

struct AgentOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 16161;  // 0: an ephemeral port chosen by the system
  std::string config_dir = "./tessal-data/";
  std::vector<CommunitySpec> communities;
  std::vector<UserSpec> users;
  OctetStr engine_id;  // empty: derived from host and port
  int threads = 4;
  long demo_rows = 0;
  int log_level = -1;  // -1: errors and warnings only
  std::vector<TrapDestSpec> trap_destinations;
  std::vector<ProxySpec> proxies;
  // The AgentX master to serve the demo table under as a subagent: a Unix
  // socket path or tcp:HOST:PORT (empty: no AgentX).
  std::string agentx_subagent;
  // The community of SNMPv1/v2c notifications; it may only receive them.
  std::string trap_community = "public";
  SaveMode save_mode = SaveMode::write_through;
  unsigned int save_interval_ms = kDefaultSaveIntervalMs;  // SaveMode::periodic
  // Unix socket path subagents connect to; empty: no AgentX master.
  std::string agentx_master;
  // Neither --community nor --user was given, so "public" read-only was added.
  bool default_community = false;
  // Found while reading the options (a configuration file others can read);
  // printed before the agent starts.
  std::vector<std::string> warnings;
};

// One --community value: NAME:MODE[:ADDR/PREFIX[:CONTEXT]] (an empty
// ADDR/PREFIX field for a context without address restriction; IPv6 ADDR
// in brackets). false with `error` naming the problem.
[[nodiscard]] bool parse_community(std::string_view text, CommunitySpec& spec, std::string& error);

// Parses argv[1 .. argc-1] into `options` (which starts from its defaults),
// with the file of --config FILE read first: every option the command line
// gives replaces the file's values for that option.
// kOptionsOk, kOptionsHelp, or kOptionsBad with `error` set to one line that
// never repeats a passphrase.
[[nodiscard]] int parse_options(int argc, const char* const* argv, AgentOptions& options, std::string& error);

// The --help text.
std::string usage_text();

}  // namespace tessal::example
