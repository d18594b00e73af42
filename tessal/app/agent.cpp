#include "tessal/app/agent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/agentx/agentx_master.h"
#include "tessal/agentx/agentx_subagent.h"
#include "tessal/app/agentx_link.h"
#include "tessal/app/community_rows.h"
#include "tessal/app/config_dir.h"
#include "tessal/app/demo_table.h"
#include "tessal/app/engine_id.h"
#include "tessal/app/proxy_rows.h"
#include "tessal/app/shutdown_signal.h"
#include "tessal/app/trap_destinations.h"
#include "tessal/app/vacm_seed.h"
#include "tessal/mib/mib_group.h"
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
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/threads/thread_pool.h"
#include "tessal/vendor/config_mib.h"

namespace tessal {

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

void register_standard_modules(Mib& mib, const AgentOptions& options) {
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
  if (options.demo_rows > 0) mib.add(new app::tessalDemoEntry(options.demo_rows));
  mib.add(new tessal_config_mib(&mib));  // log levels and storage operations
  // A context a community is mapped to serves a demo table of its own.
  std::vector<std::string> contexts;
  for (const CommunitySpec& c : options.communities) {
    if (c.context.empty() || std::find(contexts.begin(), contexts.end(), c.context) != contexts.end()) continue;
    contexts.push_back(c.context);
    mib.add(OctetStr(std::string_view(c.context)), new app::tessalDemoEntry(options.demo_rows));
  }
  for (const Capability& c : kCapabilities) {
    mib.add_agent_caps(OctetStr(""), Oidx(c.oid), OctetStr(c.descr));
  }
}

}  // namespace

// Everything the agent is made of, in the order it is built; torn down in
// the order the library needs (see ~Agent).
struct Agent::Parts {
  AgentOptions options;
  std::string prefix;  // the configuration directory, ending in '/'
  std::string error;   // the first failure, empty while all is well
  bool started = false;
  uint16_t port = 0;
  OctetStr engine_id;
  std::unique_ptr<Snmpx> session;
  std::unique_ptr<v3MP> engine;
  std::unique_ptr<RequestList> requests;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;
  std::unique_ptr<AgentxSubagent> subagent;  // with options.agentx_subagent
  std::unique_ptr<AgentxMaster> agentx_master;  // with options.agentx_master
  std::atomic<bool> stop_requested{false};

  // Records and prints the first failure; kExitFailure.
  int fail(const std::string& message) {
    if (error.empty()) error = message;
    std::fprintf(stderr, "%s: %s\n", options.program_name.c_str(), message.c_str());
    return kExitFailure;
  }
  bool stopping() const { return stop_requested.load(std::memory_order_relaxed) || app::ShutdownSignals::requested(); }

  bool open_config_dir();
  bool open_endpoint();
  bool add_users();
  void receive_loop(bool cleans);
  void run_receive_loops(int count);
};

bool Agent::Parts::open_config_dir() {
  std::string why;
  if (!app::prepare_config_dir(options.config_dir, prefix, why)) {
    fail(why);
    return false;
  }
  std::string warning;
  if (!app::check_config_dir_access(prefix, {kUsmFileName}, warning, why)) {
    fail(why);
    return false;
  }
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", options.program_name.c_str(), warning.c_str());
  return true;
}

// The UDP endpoint, then the SNMPv3 engine, whose id may depend on the port
// the endpoint got.
bool Agent::Parts::open_endpoint() {
  int status = SNMP_CLASS_SUCCESS;
  const UdpAddress local(IpAddress(options.address.c_str()), options.port);
  session = std::make_unique<Snmpx>(status, local);
  if (status != SNMP_CLASS_SUCCESS) {
    session.reset();
    fail("cannot listen on " + endpoint_text(options.address, options.port) + ": " + bind_failure(status));
    return false;
  }
  port = session->get_listen_address().get_port();

  // Boots grow by one at every start of this directory.
  engine_id = options.engine_id.len() > 0 ? options.engine_id : app::derive_local_engine_id(port);
  const std::string boot_file = prefix + kBootCounterFileName;
  unsigned int boots = 0;
  if (const int counted = v3MP::next_engine_boots(boot_file.c_str(), engine_id, boots); counted != SNMPv3_USM_OK) {
    // RFC 3414 2.2.2: snmpEngineBoots must never go back, so no guessing.
    fail("the boot counter file " + boot_file + " " + describe_boot_counter_status(counted) +
         "; not starting, since snmpEngineBoots must never go back");
    return false;
  }
  engine = std::make_unique<v3MP>(engine_id, boots, status);
  if (status != SNMPv3_MP_OK) {
    engine.reset();
    fail("cannot start the SNMPv3 engine");
    return false;
  }
  return true;
}

// The options' users, by passphrase, for the local engine.
bool Agent::Parts::add_users() {
  for (const UserSpec& u : options.users) {
    const int added = engine->get_usm()->add_usm_user(OctetStr(u.name.c_str()), u.auth_protocol, u.priv_protocol,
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
void Agent::Parts::receive_loop(bool cleans) {
  auto last_cleanup = std::chrono::steady_clock::now();
  // The answers to the requests of one read leave together; the session
  // sends them before it waits for more.
  const UdpTransport::SendBatching batching;
  while (!stopping()) {
    if (Request* req = requests->receive(kReceiveTimeoutSeconds)) {
      mib->serve_request(req);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (cleans && now - last_cleanup >= kCleanupInterval) {
      mib->cleanup();
      // Logged notifications also age out while none is being sent.
      if (nlmLogEntry* log = nlmLogEntry::instance) log->remove_aged_entries();
      last_cleanup = now;
    }
  }
}

// As many receive loops as workers, at most kMaxReceiveLoops: each answers
// the GETs it reads itself, so GETs scale with the loops while SETs still
// queue for the workers; the calling thread runs the first loop.
void Agent::Parts::run_receive_loops(int count) {
  std::vector<std::thread> others;
  for (int i = 1; i < count; ++i) others.emplace_back([this] { receive_loop(false); });
  receive_loop(true);
  for (std::thread& t : others) t.join();
}

// Steps 1 - 4 of the library's start-up order: endpoint and engine, request
// list, Mib and its modules, access control. A failure leaves an empty Mib
// and Vacm behind, so that mib() and vacm() stay usable.
Agent::Agent(AgentOptions options) : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.options = std::move(options);
  set_log_levels(p.options.log_level);
  const bool ready = p.open_config_dir() && p.open_endpoint();
  p.requests = std::make_unique<RequestList>();
  p.mib = std::make_unique<Mib>(OctetStr(p.prefix.c_str()));
  if (ready) {
    p.requests->set_snmp(p.session.get());
    p.requests->set_v3mp(p.engine.get());
    p.mib->set_request_list(p.requests.get());
    register_standard_modules(*p.mib, p.options);
  }
  p.vacm = std::make_unique<Vacm>(*p.mib);
  if (ready) p.requests->set_vacm(p.vacm.get());
}

Agent::~Agent() {
  Parts& p = *parts_;
  // The Mib (its workers, its final saves) before the request list and the
  // session it answers through; the engine last.
  p.agentx_master.reset();
  p.mib.reset();
  p.subagent.reset();  // after the Mib, whose notification sender refers to it
  p.requests.reset();
  p.session.reset();
  p.vacm.reset();
  p.engine.reset();
}

MibEntry* Agent::add(std::unique_ptr<MibEntry> entry) { return add(std::string_view(), std::move(entry)); }

MibEntry* Agent::add(std::unique_ptr<MibGroup> group) { return add(std::string_view(), std::move(group)); }

MibEntry* Agent::add(std::string_view context, std::unique_ptr<MibEntry> entry) {
  if (!entry) return nullptr;
  const OctetStr name(context);
  MibEntry* added = context.empty() ? parts_->mib->add(entry.get()) : parts_->mib->add(name, entry.get());
  // Registered: the Mib owns it now. Refused: it stays ours and goes.
  if (added) (void)entry.release();
  return added;
}

MibEntry* Agent::add(std::string_view context, std::unique_ptr<MibGroup> group) {
  return add(context, std::unique_ptr<MibEntry>(std::move(group)));
}

// Step 5: pool, stored data, then what the options set up, which replaces
// what was stored (a user added here also replaces a stored usmUserTable
// row of the same name).
int Agent::start() {
  Parts& p = *parts_;
  if (!p.error.empty()) return kExitFailure;
  if (p.started) return kExitOk;
  p.started = true;
  p.mib->set_thread_pool(new ThreadPool(p.options.threads));
  p.mib->init();
  if (!p.add_users()) return kExitFailure;
  app::seed_vacm(*p.vacm, p.options);
  app::add_community_rows(*p.requests, p.options);
  app::add_proxies(*p.mib, p.options);
  auto* originator = new NotificationOriginator();
  app::add_trap_destinations(*originator, *p.vacm, p.options);
  // The originator goes to the Mib (owned), through the subagent's sender
  // when there is one.
  p.subagent = app::start_agentx_subagent(*p.mib, originator, p.options);
  // What the options set up is set up again at every start; from here on
  // SETs are saved as the mode says.
  p.mib->set_save_mode(p.options.save_mode, p.options.save_interval_ms);
  // Subagents register into the Mib set up so far; the agent's own objects
  // stay its own.
  if (!p.options.agentx_master.empty()) {
    p.agentx_master = std::make_unique<AgentxMaster>(*p.mib);
    std::string why;
    if (!p.agentx_master->listen(p.options.agentx_master, why)) return p.fail(why);
  }
  return kExitOk;
}

int Agent::run() {
  Parts& p = *parts_;
  if (start() != kExitOk) return kExitFailure;
  const app::ShutdownSignals signals;
  std::printf("%s listening on %s engine-id %s\n", p.options.program_name.c_str(),
              endpoint_text(p.options.address, p.port).c_str(), app::engine_id_hex(p.engine_id).c_str());
  std::fflush(stdout);

  // An inform waits for its acknowledgement: the loop must not wait with it.
  Mib* mib = p.mib.get();
  std::thread cold_start([mib] { (void)mib->notify(OctetStr(""), Oidx(kColdStart), nullptr, 0, 0); });
  p.run_receive_loops(std::clamp(p.options.threads, 1, kMaxReceiveLoops));
  cold_start.join();
  // Subagent sessions end (and their entries leave the Mib) before the save.
  p.agentx_master.reset();
  // Before the workers and the data go: the master's requests end here.
  if (p.subagent) p.subagent->stop();

  // The workers finish what they are answering before anything is saved:
  // joining them also makes every value they set visible to this thread.
  if (p.mib->final_save() == 0) {
    return p.fail("saving the data in " + p.prefix + " failed at stop (see the log above)");
  }
  return kExitOk;
}

void Agent::stop() { parts_->stop_requested.store(true, std::memory_order_relaxed); }

bool Agent::ok() const { return parts_->error.empty(); }

const std::string& Agent::error() const { return parts_->error; }

uint16_t Agent::port() const { return parts_->port; }

const OctetStr& Agent::engine_id() const { return parts_->engine_id; }

Mib& Agent::mib() { return *parts_->mib; }

Vacm& Agent::vacm() { return *parts_->vacm; }

}  // namespace tessal
