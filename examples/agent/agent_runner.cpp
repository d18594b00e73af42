#include "agent_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agentx_link.h"
#include "community_rows.h"
#include "config_dir.h"
#include "demo_table.h"
#include "engine_id.h"
#include "proxy_rows.h"
#include "shutdown_signal.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/agentx/agentx_master.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/notification_log_mib.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/proxy_mib.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/system_group.h"
#include "tessal/modules/target_mib.h"
#include "tessal/modules/usm_mib.h"
#include "tessal/modules/usm_stats.h"
#include "tessal/modules/v3_engine.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/boot_counter.h"
#include "tessal/vendor/config_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/threads/thread_pool.h"
#include "trap_destinations.h"
#include "vacm_seed.h"

namespace tessal::example {

namespace {

constexpr const char* kSysDescr = "Tessal SNMP agent";
constexpr const char* kSysObjectID = "1.3.6.1.4.1.32473.1";
constexpr int kSysServices = 72;  // applications and end-to-end (RFC 3418)
// The receive loop wakes at least this often to notice a stop request.
constexpr int kReceiveTimeoutSeconds = 1;
// Threads reading the socket; beyond this they only contend for it.
constexpr int kMaxReceiveLoops = 8;
// Rows that never became active are looked for at most this often.
constexpr auto kCleanupInterval = std::chrono::seconds(10);
// coldStart (RFC 3418 snmpTraps.1): sent once the agent answers requests.
constexpr const char* kColdStart = "1.3.6.1.6.3.1.1.5.1";

// The MIB modules the agent implements, as sysORTable rows.
struct Capability {
  const char* oid;
  const char* descr;
};
constexpr Capability kCapabilities[] = {
    {"1.3.6.1.6.3.1", "SNMPv2-MIB: system group and SNMP statistics"},
    {"1.3.6.1.6.3.10", "SNMP-FRAMEWORK-MIB: SNMP engine"},
    {"1.3.6.1.6.3.11", "SNMP-MPD-MIB: message processing statistics"},
    {"1.3.6.1.6.3.12", "SNMP-TARGET-MIB: notification targets"},
    {"1.3.6.1.6.3.13", "SNMP-NOTIFICATION-MIB: notifications and their filters"},
    {"1.3.6.1.6.3.15", "SNMP-USER-BASED-SM-MIB: users, keys and statistics"},
    {"1.3.6.1.6.3.16", "SNMP-VIEW-BASED-ACM-MIB: view-based access control"},
    {"1.3.6.1.2.1.92", "NOTIFICATION-LOG-MIB: log of the notifications sent"},
    {"1.3.6.1.6.3.18", "SNMP-COMMUNITY-MIB: communities and their source networks"},
};

// The USM group's file in the default context: where users' keys are kept.
constexpr const char* kUsmFileName = "usmMIB.";

int fail(const std::string& message) {
  std::fprintf(stderr, "tessal-agent: %s\n", message.c_str());
  return kExitFailure;
}

void set_log_levels(int level) {
  AgentLog* log = DefaultLog::log();
  if (level >= 0) {
    log->set_all_filters(level);
    return;
  }
  log->set_all_filters(0);
  log->set_filter(ERROR_LOG, 15);
  log->set_filter(WARNING_LOG, 15);
}

// ADDR:PORT, IPv6 literals in brackets so the port stays recognisable.
std::string endpoint_text(const std::string& address, uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string bind_failure(int status) {
  switch (status) {
    case SNMP_CLASS_TL_IN_USE: return "the port is in use";
    case SNMP_CLASS_TL_UNSUPPORTED: return "the address is not available on this host";
    case SNMP_CLASS_INVALID_ADDRESS: return "not a usable address";
    default: return "error " + std::to_string(status);
  }
}

void register_modules(Mib& mib, const AgentOptions& options) {
  mib.add(new sysGroup(kSysDescr, Oidx(kSysObjectID), kSysServices));
  mib.add(new snmpGroup());
  mib.add(new V3SnmpEngine());
  mib.add(new MPDGroup());
  mib.add(new usm_mib(new UsmUserTable()));
  mib.add(new UsmStats());
  mib.add(new snmp_target_mib());
  mib.add(new snmp_notification_mib());
  mib.add(new notification_log_mib());
  // After the target MIB, whose address table its extension table follows.
  mib.add(new snmp_community_mib());
  mib.add(new snmp_proxy_mib());
  if (options.demo_rows > 0) mib.add(new tessalDemoEntry(options.demo_rows));
  mib.add(new tessal_config_mib(&mib));  // log levels and storage operations
  // A context a community is mapped to serves a demo table of its own.
  std::vector<std::string> contexts;
  for (const CommunitySpec& c : options.communities) {
    if (c.context.empty() || std::find(contexts.begin(), contexts.end(), c.context) != contexts.end()) continue;
    contexts.push_back(c.context);
    mib.add(OctetStr(std::string_view(c.context)), new tessalDemoEntry(options.demo_rows));
  }
  for (const Capability& c : kCapabilities) {
    mib.add_agent_caps(OctetStr(""), Oidx(c.oid), OctetStr(c.descr));
  }
}

// The command line's users, by passphrase, for the local engine.
bool add_users(v3MP& engine, const AgentOptions& options) {
  for (const UserSpec& u : options.users) {
    const int added = engine.get_usm()->add_usm_user(OctetStr(u.name.c_str()), u.auth_protocol, u.priv_protocol,
                                                     OctetStr(u.auth_passphrase.c_str()),
                                                     OctetStr(u.priv_passphrase.c_str()));
    if (added != SNMPv3_USM_OK) {
      fail("cannot add user " + u.name + " (error " + std::to_string(added) + ")");
      return false;
    }
  }
  return true;
}

// Answers requests until a stop is asked for: GETs on this thread, SETs
// and proxied requests through the pool. The first loop (`cleans`) also
// removes rows that never became active.
void receive_loop(RequestList& requests, Mib& mib, bool cleans) {
  auto last_cleanup = std::chrono::steady_clock::now();
  while (!shutdown_requested()) {
    if (Request* req = requests.receive(kReceiveTimeoutSeconds)) {
      mib.serve_request(req);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (cleans && now - last_cleanup >= kCleanupInterval) {
      mib.cleanup();
      // Logged notifications also age out while none is being sent.
      if (nlmLogEntry* log = nlmLogEntry::instance) log->remove_aged_entries();
      last_cleanup = now;
    }
  }
}

// As many receive loops as workers, at most kMaxReceiveLoops: each answers
// the GETs it reads itself, so GETs scale with the loops while SETs still
// queue for the workers; the calling thread runs the first loop.
void run_receive_loops(RequestList& requests, Mib& mib, int count) {
  std::vector<std::thread> others;
  for (int i = 1; i < count; ++i) others.emplace_back([&requests, &mib] { receive_loop(requests, mib, false); });
  receive_loop(requests, mib, true);
  for (std::thread& t : others) t.join();
}

}  // namespace

int run_agent(const AgentOptions& options) {
  set_log_levels(options.log_level);
  std::string prefix;
  std::string error;
  if (!prepare_config_dir(options.config_dir, prefix, error)) return fail(error);
  std::string warning;
  if (!check_config_dir_access(prefix, {kUsmFileName}, warning, error)) return fail(error);
  if (!warning.empty()) std::fprintf(stderr, "tessal-agent: warning: %s\n", warning.c_str());
  if (options.default_community) {
    std::fprintf(stderr, "tessal-agent: no --community or --user given: serving community public read-only\n");
  }

  // 1. The UDP endpoint; the engine id may depend on the port it got.
  int status = SNMP_CLASS_SUCCESS;
  const UdpAddress local(IpAddress(options.address.c_str()), options.port);
  auto session = std::make_unique<Snmpx>(status, local);
  if (status != SNMP_CLASS_SUCCESS) {
    return fail("cannot listen on " + endpoint_text(options.address, options.port) + ": " + bind_failure(status));
  }
  const uint16_t port = session->get_listen_address().get_port();

  // The SNMPv3 engine: boots grow by one at every start of this directory.
  const OctetStr engine_id = options.engine_id.len() > 0 ? options.engine_id : derive_local_engine_id(port);
  const std::string boot_file = prefix + kBootCounterFileName;
  unsigned int boots = 0;
  if (const int counted = v3MP::next_engine_boots(boot_file.c_str(), engine_id, boots); counted != SNMPv3_USM_OK) {
    // RFC 3414 2.2.2: snmpEngineBoots must never go back, so no guessing.
    return fail("the boot counter file " + boot_file + " " + describe_boot_counter_status(counted) +
                "; not starting, since snmpEngineBoots must never go back");
  }
  auto engine = std::make_unique<v3MP>(engine_id, boots, status);
  if (status != SNMPv3_MP_OK) return fail("cannot start the SNMPv3 engine");

  // 2. - 5. Request list, Mib, modules, access control, pool and stored data.
  auto requests = std::make_unique<RequestList>();
  requests->set_snmp(session.get());
  requests->set_v3mp(engine.get());
  auto mib = std::make_unique<Mib>(OctetStr(prefix.c_str()));
  mib->set_request_list(requests.get());
  register_modules(*mib, options);
  Vacm vacm(*mib);
  requests->set_vacm(&vacm);
  mib->set_thread_pool(new ThreadPool(options.threads));
  mib->init();
  // After loading: what the options name replaces what was stored (a user
  // added here also replaces a stored usmUserTable row of the same name).
  if (!add_users(*engine, options)) return kExitFailure;
  seed_vacm(vacm, options);
  add_community_rows(*requests, options);
  add_proxies(*mib, options);
  auto* originator = new NotificationOriginator();
  add_trap_destinations(*originator, vacm, options);
  // The originator goes to the Mib (owned), through the subagent's sender
  // when there is one.
  std::unique_ptr<AgentxSubagent> subagent = start_agentx_subagent(*mib, originator, options);
  // What the options set up is set up again at every start; from here on
  // SETs are saved as the mode says.
  mib->set_save_mode(options.save_mode, options.save_interval_ms);
  // Subagents register into the Mib set up so far; the agent's own objects stay its own.
  std::unique_ptr<AgentxMaster> agentx;
  if (!options.agentx_master.empty()) {
    agentx = std::make_unique<AgentxMaster>(*mib);
    if (!agentx->listen(options.agentx_master, error)) return fail(error);
  }

  install_shutdown_handlers();
  std::printf("tessal-agent listening on %s engine-id %s\n", endpoint_text(options.address, port).c_str(),
              engine_id_hex(engine_id).c_str());
  std::fflush(stdout);

  // An inform waits for its acknowledgement: the loop must not wait with it.
  std::thread cold_start([&mib] { (void)mib->notify(OctetStr(""), Oidx(kColdStart), nullptr, 0, 0); });
  run_receive_loops(*requests, *mib, std::clamp(options.threads, 1, kMaxReceiveLoops));
  cold_start.join();
  // Subagent sessions end (and their entries leave the Mib) before the save.
  agentx.reset();
  // Before the workers and the data go: the master's requests end here.
  if (subagent) subagent->stop();

  // The workers finish what they are answering before anything is saved:
  // joining them also makes every value they set visible to this thread.
  const bool saved = mib->final_save() != 0;
  // The Mib before the request list and the session it answers through.
  mib.reset();
  subagent.reset();  // after the Mib, whose notification sender refers to it
  requests.reset();
  session.reset();
  if (!saved) return fail("saving the data in " + prefix + " failed at stop (see the log above)");
  return kExitOk;
}

}  // namespace tessal::example
