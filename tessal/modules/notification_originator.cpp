/*
 * Sends a notification to the targets that the configuration tables select, and fills those tables
 * for default destinations. generate pairs active address rows with active notify rows by tag; for
 * each match check_access applies the filter and access control and creates the target, then
 * send_notify builds the PDU, sends it through a fresh session and passes it to the recorder. One
 * NotificationOriginatorParams carries the state between these steps, and send_notify relies on
 * the target that a successful check_access left there. The resolver, recorder and default trap
 * community are shared by all originators, while the engine id is kept per object under its own
 * lock.
 */
#include "tessal/modules/notification_originator.h"

#include <optional>
#include <string>

#include "tessal/agent/default_community.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/system_group.h"
#include "tessal/modules/target_mib.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

using namespace admin_rows;

constexpr int kViewNotify = 3;  // VACM view type notify
// snmpTrapAddress.0 (RFC 3584 3.2): names the agent-addr of an SNMPv1 trap.
constexpr const char* kSnmpTrapAddress = "1.3.6.1.6.3.18.1.3.0";

// Atomic because they may be replaced while another thread is sending; null means that the step is
// skipped.
std::atomic<NotificationOriginator::CommunityResolver> community_resolver{nullptr};
std::atomic<NotificationOriginator::NotificationRecorder> notification_recorder{nullptr};

// A function-local static is built on first use, so the lock also works for callers that run
// during static initialization.
std::mutex& trap_community_lock() {
  static std::mutex m;
  return m;
}
// The community set for the default destinations; unset, they use the
// library's default community setting.
std::optional<OctetStr>& trap_community() {
  // The optional tells "never set" apart from a community that was set to an empty string.
  static std::optional<OctetStr> community;
  return community;
}

// The TAddress form of a UDP address: its address octets, then the port
// high byte first.
OctetStr taddress_of(const UdpAddress& address) { return address.get_transport_octets(); }

// Where the fresh session of one send is bound: the agent's own address
// with an ephemeral port, or the unspecified address of the target's family
// when the agent listens on the other family (or there is no agent).
UdpAddress local_address_for(const UdpAddress& destination) {
  const bool v6 = destination.get_ip_version() == IpAddress::version_ipv6;
  UdpAddress local(IpAddress(v6 ? "::" : "0.0.0.0"), 0);
  // Any link of this chain may be null, in which case the unspecified address chosen above stays.
  const Mib* mib = Mib::instance;
  const RequestList* requests = mib ? mib->get_request_list() : nullptr;
  const Snmpx* session = requests ? requests->get_snmp() : nullptr;
  if (session) {
    UdpAddress agent = session->get_listen_address();
    if (agent.valid() && agent.get_ip_version() == destination.get_ip_version()) {
      // The agent already occupies its listen port; port 0 lets the system pick a free one for
      // this session.
      agent.set_port(0);
      local = agent;
    }
  }
  return local;
}

// The agent-addr an SNMPv1 trap names: snmpTrapAddress.0 when the
// notification carries it (RFC 3584 3.2), otherwise the session's address.
void set_v1_agent_address(Pdux& pdu, const Vbx* vbs, int count) {
  const Oid trap_address(kSnmpTrapAddress);
  // The first binding that has this OID and also converts to an IP address wins. One with the
  // right OID but another type is passed over, and without a match the PDU is left untouched.
  for (int i = 0; i < count; ++i) {
    IpAddress address;
    if (vbs[i].get_oid() == trap_address && vbs[i].get_value(address) == SNMP_CLASS_SUCCESS) {
      pdu.set_v1_trap_address(address);
      return;
    }
  }
}

// SNMPv1 does not come through here, since send_notify logs it in a branch of its own.
const char* version_name(int mp_model) { return mp_model == kMPModelV3 ? "3" : "2c"; }

}  // namespace

// One default destination: its parameters, notify row and tag.
struct NotificationOriginator::DefaultDestination {
  // Names both the parameters row and the notify row, and is the parameters reference in the
  // address row.
  const char* name;
  // Ties the address row to the notify row: generate sends only where the two tags match.
  const char* tag;
  int mp_model;
  int security_model;
  const char* security_name;  // null: the default trap community
  int security_level;
  int notify_type;
};

// ---- Settings ---------------------------------------------------------------------------

void NotificationOriginator::set_community_resolver(CommunityResolver resolver) { community_resolver.store(resolver); }

NotificationOriginator::CommunityResolver NotificationOriginator::get_community_resolver() {
  return community_resolver.load();
}

void NotificationOriginator::set_notification_recorder(NotificationRecorder recorder) {
  notification_recorder.store(recorder);
}

NotificationOriginator::NotificationRecorder NotificationOriginator::get_notification_recorder() {
  return notification_recorder.load();
}

void NotificationOriginator::set_default_trap_community(const OctetStr& community) {
  const std::lock_guard<std::mutex> lock(trap_community_lock());
  trap_community() = community;
}

OctetStr NotificationOriginator::get_default_trap_community() {
  {
    // The inner scope ends the lock before the library's default is asked for; the stored
    // community is copied while the lock is still held.
    const std::lock_guard<std::mutex> lock(trap_community_lock());
    if (trap_community()) return *trap_community();
  }
  return get_default_community();
}

// ---- Life -------------------------------------------------------------------------------

NotificationOriginator::NotificationOriginator() = default;

// The source is locked because another thread may be setting or fetching its engine id. The mutex
// is not copied; each object guards its own id.
NotificationOriginator::NotificationOriginator(const NotificationOriginator& other) : NotificationSender(other) {
  const std::lock_guard<std::mutex> lock(other.engine_lock);
  if (other.local_engine_id) local_engine_id = std::make_unique<OctetStr>(*other.local_engine_id);
}

NotificationOriginator& NotificationOriginator::operator=(const NotificationOriginator& other) {
  if (this == &other) return *this;
  // The id is copied under the source's lock and stored under this object's lock, never holding
  // both, so a = b and b = a in two threads cannot deadlock.
  std::unique_ptr<OctetStr> copy;
  {
    const std::lock_guard<std::mutex> lock(other.engine_lock);
    if (other.local_engine_id) copy = std::make_unique<OctetStr>(*other.local_engine_id);
  }
  const std::lock_guard<std::mutex> lock(engine_lock);
  local_engine_id = std::move(copy);
  return *this;
}

NotificationOriginator::~NotificationOriginator() = default;

void NotificationOriginator::set_local_engine_id(const OctetStr& id) {
  const std::lock_guard<std::mutex> lock(engine_lock);
  local_engine_id = std::make_unique<OctetStr>(id);
}

// The first call without a set id fetches it from v3MP and keeps it; later calls return the kept
// one until set_local_engine_id replaces it. On false, `id` is unchanged and nothing is cached, so
// a later call tries again.
bool NotificationOriginator::ensure_engine_id(OctetStr& id) {
  const std::lock_guard<std::mutex> lock(engine_lock);
  if (!local_engine_id) {
    if (!v3MP::I) return false;
    local_engine_id = std::make_unique<OctetStr>(v3MP::I->get_local_engine_id());
  }
  id = *local_engine_id;
  return true;
}

// ---- Generating -------------------------------------------------------------------------

int NotificationOriginator::notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count,
                                   unsigned int timestamp) {
  // Zero stands for "now", so a caller cannot ask for a literal timestamp of 0 through this
  // method.
  if (timestamp == 0) timestamp = sysUpTime::get();
  return generate(vbs, count, id, timestamp, Oidx(), context);
}

// The status is dropped; a caller that has to learn about failures uses notify instead.
void NotificationOriginator::generate(Vbx* vbs, int count, const Oidx& id, const Oidx& enterprise,
                                      const OctetStr& context) {
  (void)generate(vbs, count, id, sysUpTime::get(), enterprise, context);
}

// The timestamp goes out as given: unlike in notify, 0 is not replaced by the current uptime.
void NotificationOriginator::generate(Vbx* vbs, int count, const Oidx& id, unsigned int timestamp,
                                      const OctetStr& context) {
  (void)generate(vbs, count, id, timestamp, Oidx(), context);
}

int NotificationOriginator::generate(Vbx* vbs, int count, const Oidx& id, unsigned int timestamp,
                                     const Oidx& enterprise, const OctetStr& context) {
  // Without these tables there is no destination to find, so nothing is sent. check_access and
  // send_notify rely on this test and use the target tables without checking them again.
  if (!snmpNotifyEntry::instance || !snmpTargetAddrEntry::instance || !snmpTargetParamsEntry::instance) return 0;
  // Copies: managers may change the tables while the notification goes out.
  std::unique_ptr<List<MibTableRow>> notifies(snmpNotifyEntry::instance->get_rows_cloned(rowActive));
  std::unique_ptr<List<MibTableRow>> targets(snmpTargetAddrEntry::instance->get_rows_cloned(rowActive));
  OctetStr engine_id;
  // Fetched before the loop so that a missing v3MP fails once, for the whole notification;
  // send_notify then finds the id cached.
  if (!ensure_engine_id(engine_id)) {
    LOG_MESSAGE(ERROR_LOG | 0, "NotificationOriginator: v3MP has to be initialized before notifications can be sent");
    return SNMPv3_MP_NOT_INITIALIZED;
  }

  // Reused for every pair. check_access rewrites the security fields from the parameters row each
  // time, so a community put in for one target does not leak into the next.
  NotificationOriginatorParams params;
  params.vbs = vbs;
  params.count = count;
  params.id = id;
  params.timestamp = timestamp;
  params.enterprise = enterprise;
  params.contextName = context;
  int result = SNMP_CLASS_SUCCESS;
  for (ListCursor<MibTableRow> target(targets.get()); target.get(); target.next()) {
    // Null when the cell is not a tag list; such a target matches no notify row.
    auto* tags = dynamic_cast<SnmpTagList*>(target.get()->get_nth(target_addr_col::kTagList));
    bool tag_found = false;
    // There is no early exit: a target tagged "a b" gets two messages when one active notify row
    // has tag "a" and another has "b".
    for (ListCursor<MibTableRow> notify(notifies.get()); notify.get(); notify.next()) {
      const std::string tag = octets_at(notify.get(), notify_col::kTag).to_string();
      // RFC 3413 (snmpNotifyTag): a zero-length tag selects no entries, not
      // the targets whose tag list is empty.
      if (tag.empty() || !tags || !tags->contains(tag.c_str())) continue;
      tag_found = true;
      const int type = static_cast<int>(integer_at(notify.get(), notify_col::kType, kNotifyTrap));
      // check_access fills this only when it succeeds, so after a refusal the delete below acts on
      // null, which does nothing.
      params.target = nullptr;
      if (check_access(target, params)) {
        const int status = send_notify(target, params, type);
        // Keeps the last failure; a later success does not clear it. A refusal by check_access
        // leaves the result alone, so success does not prove that anything was sent.
        if (status != SNMP_CLASS_SUCCESS) result = status;
      }
      delete params.target;
      params.target = nullptr;
    }
    if (!tag_found) LOG_MESSAGE(DEBUG_LOG | 6, "NotificationOriginator: generate: could not find valid tag");
  }
  return result;
}

// Runs the filter, the parameters lookup, access control and the address conversion in that order,
// and stops at the first that refuses. On 1, `params` holds the security settings and a new target
// that the caller must delete; on 0, no target was created.
int NotificationOriginator::check_access(ListCursor<MibTableRow>& target, NotificationOriginatorParams& params) {
  MibTableRow* row = target.get();
  const OctetStr params_name = octets_at(row, target_addr_col::kParams);
  if (!snmpNotifyFilterEntry::passes_filter(name_index(params_name), params.id, params.vbs,
                                            static_cast<unsigned int>(params.count))) {
    LOG_MESSAGE(INFO_LOG | 2, "NotificationOriginator: generate: event did not pass notification filter (trapoid)(filter)",
                params.id.get_printable(), params_name.get_printable());
    return 0;
  }

  const OctetStr taddress = octets_at(row, target_addr_col::kTAddress);
  TargetParamsValues values;
  // Reads the live table, not a snapshot, so the row may have gone or become inactive since
  // generate copied the targets; the notification is then not sent to this target.
  const int found = snmpTargetParamsEntry::instance->read_active(params_name, values);
  if (found != kParamsRowActive) {
    LOG_MESSAGE(WARNING_LOG | 3, "NotificationOriginator: generate: target addr parameter row not found.",
                params_name.get_printable(), snmpTargetParamsEntry::absence_text(found));
    return 0;
  }
  params.mpModel = values.mpModel;
  params.securityName = values.securityName;
  params.securityModel = values.securityModel;
  params.securityLevel = values.securityLevel;

  // Without access control, no notification goes anywhere.
  Mib* mib = Mib::instance;
  RequestList* requests = mib ? mib->get_request_list() : nullptr;
  Vacm* vacm = requests ? requests->get_vacm() : nullptr;
  if (!vacm) {
    LOG_MESSAGE(ERROR_LOG | 0, "NotificationOriginator: Mib or its requestList are not initialized, aborting!");
    return 0;
  }
  // The bound is inclusive on purpose: with 2 bindings, i = 0 and 1 check the bindings and i = 2
  // checks the notification OID. A single refusal stops the whole notification for this target,
  // since bindings are not dropped one by one.
  for (int i = 0; i <= params.count; ++i) {
    const Oidx oid = i < params.count ? Oidx(params.vbs[i].get_oid()) : params.id;
    if (vacm->isAccessAllowed(params.securityModel, params.securityName, params.securityLevel, kViewNotify,
                              params.contextName, oid) != VACM_accessAllowed) {
      LOG_MESSAGE(EVENT_LOG | 2, "Notification not sent (reason) (addr) (params)", "no access",
                  taddress.get_printable_hex(), params_name.get_printable());
      return 0;
    }
  }

  // The converted address is owned here and freed on return; when the conversion gives null, the
  // target is refused.
  std::unique_ptr<Address> address(snmpTargetAddrEntry::instance->get_address(row));
  if (!address) return 0;
  params.target = new UTarget(*address, params.securityName, params.securityModel);
  return 1;
}

// ---- Sending ----------------------------------------------------------------------------

Pdux NotificationOriginator::build_pdu(const NotificationOriginatorParams& params, int type) const {
  Pdux pdu;
  // Any type other than trap becomes an inform. For SNMPv1, send_notify overwrites this type
  // afterwards.
  pdu.set_type(type == kNotifyTrap ? sNMP_PDU_TRAP : sNMP_PDU_INFORM);
  for (int i = 0; i < params.count; ++i) pdu += params.vbs[i];
  // The notification OID and the timestamp travel in fields of their own and are not expected
  // among the bindings.
  pdu.set_notify_id(params.id);
  pdu.set_notify_enterprise(params.enterprise);
  pdu.set_notify_timestamp(TimeTicks(params.timestamp));
  pdu.set_security_level(params.securityLevel);
  pdu.set_context_name(params.contextName);
  return pdu;
}

void NotificationOriginator::resolve_community(NotificationOriginatorParams& params, const OctetStr& engine_id) const {
  // Loaded once, so the null test and the call use the same function even if another thread
  // replaces the resolver in between.
  const CommunityResolver resolver = get_community_resolver();
  if (!resolver) return;  // no community MIB: the security name is the community
  // The resolver rewrites its argument in place; working on a copy keeps the original security
  // name when the lookup fails.
  OctetStr name = params.securityName;
  if (resolver(name, engine_id, params.contextName)) {
    params.securityName = name;
    // The target was built with the old name in check_access, so changing `params` alone would not
    // change what is sent.
    params.target->set_security_name(name);
    return;
  }
  // The security name is sent as the community then: a credential.
  LOG_MESSAGE(WARNING_LOG | 2, "NotificationOriginator: community lookup failed for (securityName) (context)",
              credential_tag(params.securityName), params.contextName.get_printable());
}

int NotificationOriginator::send_notify(ListCursor<MibTableRow>& target, NotificationOriginatorParams& params,
                                        int type) {
  const MibTableRow* row = target.get();
  const Oidx domain = oid_at(row, target_addr_col::kTDomain);
  const int code = domain_code(domain);
  Pdux pdu = build_pdu(params, type);
  OctetStr engine_id;
  (void)ensure_engine_id(engine_id);
  // For SNMPv3 the security name is a user and not a community, so it is left as it is.
  if (params.mpModel == kMPModelV1 || params.mpModel == kMPModelV2c) resolve_community(params, engine_id);
  const std::string address = params.target->get_udp_address().get_printable();

  int status = SNMP_CLASS_SUCCESS;
  // Decides both the send call and whether the timeout and retries are set; a v1 target with an
  // inform row yields false.
  const bool inform = params.mpModel != kMPModelV1 && type != kNotifyTrap;
  if (params.mpModel == kMPModelV1) {
    // SNMPv1 has no inform: a notify row asking for one still gets a trap.
    pdu.set_type(sNMP_PDU_V1TRAP);
    set_v1_agent_address(pdu, params.vbs, params.count);
    params.target->set_version(version1);
    status = send(*params.target, pdu, false);
    LOG_MESSAGE(EVENT_LOG | 1, "NotificationGenerator: sent v1 trap (id)(tdomain)(addr)(vbs)(community)",
                params.id.get_printable(), code, address, params.count, credential_tag(params.securityName));
  } else {
    // Any model that is neither v1 nor v3 is sent as v2c.
    params.target->set_version(params.mpModel == kMPModelV3 ? version3 : version2c);
    if (inform) {
      // Only an inform waits for an answer, so only then do the row's timeout and retry count
      // matter; 1500 and 3 are the fallbacks.
      params.target->set_timeout(static_cast<unsigned long>(integer_at(row, target_addr_col::kTimeout, 1500)));
      params.target->set_retry(static_cast<int>(integer_at(row, target_addr_col::kRetryCount, 3)));
    }
    status = send(*params.target, pdu, inform);
    LOG_MESSAGE(EVENT_LOG | 1,
                inform ? "NotificationGenerator: sent inform (vers)(id)(tdomain)(addr)(vbs)(community/secName)(status)"
                       : "NotificationGenerator: sent trap (vers)(id)(tdomain)(addr)(vbs)(community/secName)(status)",
                version_name(params.mpModel), params.id.get_printable(), code, address, params.count,
                params.mpModel == kMPModelV3 ? params.securityName.get_printable()
                                             : credential_tag(params.securityName),
                status);
  }
  // Runs whatever the status, so failed sends reach the recorder too. It comes after the send,
  // when the PDU has its final type, including the switch to a v1 trap.
  if (const NotificationRecorder record = get_notification_recorder()) record(*params.target, pdu, engine_id);
  // The drop is counted and logged, and the status still goes back to generate, which reports it
  // to the caller.
  if (status == SNMP_ERROR_TOO_BIG) {
    // Cutting bindings would change what the notification says: drop it.
    oversized.fetch_add(1, std::memory_order_relaxed);
    LOG_MESSAGE(ERROR_LOG | 2, "NotificationOriginator: notification too big for the message size limit (id)(addr)",
                params.id.get_printable(), address);
  }
  return status;
}

int NotificationOriginator::send(UTarget& target, const Pdux& pdu, bool inform) {
  // The session constructor reports through `status` whether it could be set up; if not, its error
  // is returned and nothing is sent. The session lives for this one call.
  int status = SNMP_CLASS_ERROR;
  Snmp session(status, local_address_for(target.get_udp_address()));
  if (status != SNMP_CLASS_SUCCESS) return status;
  if (!inform) return session.trap(pdu, target);
  // inform takes a PDU it may change, so it gets a copy; the caller's PDU stays as built for the
  // recorder.
  Pdu exchange(pdu);
  return session.inform(exchange, target);
}

// ---- Default destinations ---------------------------------------------------------------

int NotificationOriginator::add_v1_trap_destination(const UdpAddress& address) {
  // The null security name makes add_trap_destination look up the default trap community at each
  // call, although this description is built only once.
  static const DefaultDestination v1{"defaultV1Trap", "v1trap", kMPModelV1, SNMP_SECURITY_MODEL_V1, nullptr,
                                     SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, kNotifyTrap};
  return add_trap_destination(v1, address);
}

int NotificationOriginator::add_v2_trap_destination(const UdpAddress& address) {
  static const DefaultDestination v2{"defaultV2Trap", "v2trap", kMPModelV2c, SNMP_SECURITY_MODEL_V2, nullptr,
                                     SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, kNotifyTrap};
  return add_trap_destination(v2, address);
}

int NotificationOriginator::add_v3_trap_destination(const UdpAddress& address) {
  // The security name is fixed, so the default trap community plays no part. The notify type is
  // inform, so these targets are sent to with the timeout and retries of their address row.
  static const DefaultDestination v3{"defaultV3Trap", "v3trap", kMPModelV3, SNMP_SECURITY_MODEL_USM, "MD5DES",
                                     SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, kNotifyInform};
  return add_trap_destination(v3, address);
}

// Links the rows by name: the address row refers to the parameters row through variant.name and to
// the notify row through variant.tag. The notify row is tried only when the parameters row was
// added, and its outcome is ignored, because add_entry leaves an existing row of that name
// unchanged.
int NotificationOriginator::add_trap_destination(const DefaultDestination& variant, const UdpAddress& address) {
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  snmpTargetParamsEntry* params = snmpTargetParamsEntry::instance;
  if (!targets || !params) return 0;
  // Read at the time of the call; setting another default community later does not change rows
  // that were already added.
  const OctetStr security_name = variant.security_name ? OctetStr(variant.security_name) : get_default_trap_community();
  if (params->add_entry(variant.name, variant.mp_model, variant.security_model, security_name,
                        variant.security_level) &&
      snmpNotifyEntry::instance) {
    (void)snmpNotifyEntry::instance->add_entry(variant.name, variant.tag, variant.notify_type);
  }
  const OctetStr name(std::string_view(address.get_printable()));
  // The result reflects the address row alone: 1 when it was added, whatever happened to the other
  // two rows.
  return targets->add_entry(name, Oidx(oidSnmpUDPDomain), taddress_of(address), variant.tag, variant.name) ? 1 : 0;
}

}  // namespace tessal
