// The common case in one object: an SNMP agent on one UDP endpoint with the
// standard modules, access for the configured communities and users,
// persistence in a configuration directory and a signal-safe stop. The
// classes underneath (Snmpx, RequestList, Mib, Vacm, ...) stay available
// through mib() and vacm() for what the options do not cover.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessal/agent/save_scheduler.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class Mib;
class MibEntry;
class MibGroup;
class Vacm;

// Exit statuses of Agent::run (and of tessal-agent).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // could not start (port in use, config dir, ...)
constexpr int kExitUsage = 2;    // bad command line: nothing was started

// What a community or user may do in the view "full" (all of 1.3.6.1).
enum class AccessMode { read_only, read_write };

// One community: its name, its rights, and optionally the network its
// requests must come from and the context they are processed in.
struct CommunitySpec {
  CommunitySpec() = default;
  // From anywhere, in the default context.
  CommunitySpec(std::string community, AccessMode access) : name(std::move(community)), mode(access) {}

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

// One notification destination: where notifications go and in which form.
struct TrapDestSpec {
  std::string address;  // an IPv4 or IPv6 literal (no brackets)
  uint16_t port = 162;
  int mp_model = 1;     // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
  bool inform = false;
  std::string user;     // SNMPv3: one of AgentOptions::users
};

// One proxied agent: requests for another engine's context engine id are
// forwarded to that agent with a community or an SNMPv3 user.
struct ProxySpec {
  std::string name;       // names the rows set up for it (1..26 characters)
  OctetStr engine_id;     // the proxied agent's snmpEngineID
  std::string address;    // an IPv4 or IPv6 literal (no brackets)
  uint16_t port = 161;
  std::string credential; // a user name of AgentOptions::users, else a community
  bool writable = false;  // SETs are forwarded too
};

// Everything an Agent is built from: the settings of tessal-agent's
// configuration file (load_agent_config reads one). Plain data, no parsing.
struct AgentOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 16161;  // 0: an ephemeral port chosen by the system
  std::string config_dir = "./tessal-data/";
  std::vector<CommunitySpec> communities;
  std::vector<UserSpec> users;
  OctetStr engine_id;  // empty: derived from host and port
  int threads = 4;
  long demo_rows = 0;  // rows of the demo table (0: not registered)
  int log_level = -1;  // 0..15 for every log class; -1: errors and warnings only
  std::vector<TrapDestSpec> trap_destinations;
  std::vector<ProxySpec> proxies;
  // The AgentX master to serve the demo table under as a subagent: a Unix
  // socket path or tcp:HOST:PORT (empty: no AgentX).
  std::string agentx_subagent;
  // Unix socket path subagents connect to; empty: no AgentX master.
  std::string agentx_master;
  // The community of SNMPv1/v2c notifications; it may only receive them.
  std::string trap_community = "public";
  SaveMode save_mode = SaveMode::write_through;
  unsigned int save_interval_ms = kDefaultSaveIntervalMs;  // SaveMode::periodic
  // Prefixes the lines the agent prints ("NAME: error", "NAME listening on ...").
  std::string program_name = "tessal";
  // Found while reading the options (a configuration file others can read);
  // printed by the caller before the agent starts.
  std::vector<std::string> warnings;
};

// Reads tessal-agent's TOML configuration file into `options` (which keeps
// what the file does not set). False with `error` set to one line naming
// the file, the line and the problem (never a passphrase). A warning (the
// file is readable by others) is appended to options.warnings.
[[nodiscard]] bool load_agent_config(const std::string& path, AgentOptions& options, std::string& error);

// An SNMP agent wired from AgentOptions: the UDP session, SNMPv3 engine,
// request list, Mib with the standard modules, VACM, persistence in the
// configuration directory, and a stop on SIGINT/SIGTERM or stop().
//
//   Agent agent(options);
//   agent.add(std::make_unique<MyGroup>());
//   return agent.run();
//
// Construction binds the socket and registers the standard modules (a
// failure is kept: ok() false, run() returns kExitFailure); start() loads the
// stored data and sets up access; run() calls start() when it has not run,
// answers requests until a stop, and saves. One Agent at a time per process
// (the library's Mib::instance and engine are process-wide).
class Agent {
 public:
  explicit Agent(AgentOptions options);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  ~Agent();

  // Registers an entry or group in the default context or the named one;
  // before start(), so that its stored values are loaded. The registered
  // object, or null when the Mib refused it (it is then deleted).
  MibEntry* add(std::unique_ptr<MibEntry> entry);
  MibEntry* add(std::unique_ptr<MibGroup> group);
  MibEntry* add(std::string_view context, std::unique_ptr<MibEntry> entry);
  MibEntry* add(std::string_view context, std::unique_ptr<MibGroup> group);
  // Any subclass, so that add(std::make_unique<MyGroup>()) needs no cast
  // (it would otherwise match both overloads above).
  template <std::derived_from<MibEntry> T>
  MibEntry* add(std::unique_ptr<T> entry) {
    return add(std::string_view(), std::move(entry));
  }
  template <std::derived_from<MibEntry> T>
  MibEntry* add(std::string_view context, std::unique_ptr<T> entry) {
    return add(context, std::unique_ptr<MibEntry>(std::move(entry)));
  }

  // Loads the stored data, then sets up the options' users, access,
  // communities, proxies and notification targets (replacing stored rows of
  // the same names). kExitOk, or kExitFailure with error() set and printed.
  [[nodiscard]] int start();
  // start() unless done, then answers requests until SIGINT, SIGTERM or
  // stop(); finishes the requests in hand and saves. kExitOk after a clean
  // stop, kExitFailure when it could not start or the final save failed.
  int run();
  // Asks run() to return (within about a second, the receive timeout); from
  // any thread, also from before run() began, which then returns at once.
  void stop();

  // False when construction or start() failed; error() says why.
  bool ok() const;
  const std::string& error() const;
  // The UDP port the agent listens on (the system's choice for port 0).
  uint16_t port() const;
  // The local snmpEngineID.
  const OctetStr& engine_id() const;

  // The underlying objects, for full control. mib() and vacm() exist from
  // construction on, also when it failed.
  Mib& mib();
  Vacm& vacm();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tessal
