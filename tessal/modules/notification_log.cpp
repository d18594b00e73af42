// The log side of the notification log: nlmLogEntry records the notifications
// the originator sent and enforces the limits, nlmLogVariableEntry keeps one
// row per binding.
#include <memory>
#include <string>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/tc_time.h"
#include "tessal/mib/uptime_clock.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_log_mib.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/target_mib_columns.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

// Copies sent notifications into the log tables and drops entries again when a limit is passed.
// The originator calls record_sent, which leads to add_notification; this offers the notification
// to a copy of each active configuration row, and log_into tests status, filter and view before it
// writes a log row and its variable rows. check_limits then applies the global, age and per-log
// limits. age_list keeps the order of arrival, counters the last index given out per log. The
// tables find each other through their instance pointers, and changes made while logging run under
// LogLocks.
nlmLogEntry* nlmLogEntry::instance = nullptr;
nlmLogVariableEntry* nlmLogVariableEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// nlmLogName (0..255 octets, length first), nlmLogIndex.
constexpr index_info kLogIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 0, 255}, {sNMP_SYNTAX_INT32, 0, 1, 1}};
// ... and nlmLogVariableIndex.
constexpr index_info kVariableIndex[] = {
    {sNMP_SYNTAX_OCTETS, 0, 0, 255}, {sNMP_SYNTAX_INT32, 0, 1, 1}, {sNMP_SYNTAX_INT32, 0, 1, 1}};

// 60 seconds of 100 ticks each, as TimeTicks count hundredths of a second.
constexpr uint64_t kTicksPerMinute = 6000;

// The originator's recorder while a log exists.
void record_sent(const UTarget& target, const Pdux& pdu, const OctetStr& engine_id) {
  if (nlmLogEntry* log = nlmLogEntry::instance) log->add_notification(target, pdu, engine_id);
}

// The log a log row or a variable row belongs to: its index without the
// last sub-identifier.
Oidx owner_of(const Oidx& index) { return index.cut_right(1); }

// A missing row or cell reads as 0, which check_limits takes as no limit.
unsigned long unsigned_at(const MibTableRow* row, int pos) {
  const MibLeaf* cell = row ? row->get_nth(pos) : nullptr;
  unsigned long v = 0;
  if (cell) (void)cell->get_value(v);
  return v;
}

Vacm* agent_vacm() {
  RequestList* list = Mib::instance ? Mib::instance->get_request_list() : nullptr;
  return list ? list->get_vacm() : nullptr;
}

// Where the target column of a binding's syntax lies and its value type;
// false for syntaxes the log has no column for (NULL, exceptions).
bool variable_column(uint8_t syntax, int& column, int& type) {
  using namespace nlm_variable_col;
  // Each case sets both outputs, while the default leaves them alone, so they count only after
  // true. A Counter32 binding, for example, gives kCounter32Val and nlmValueCounter32.
  switch (syntax) {
    case sNMP_SYNTAX_INT32: column = kInteger32Val, type = nlmValueInteger32; return true;
    case sNMP_SYNTAX_BITS:
    case sNMP_SYNTAX_OCTETS: column = kOctetStringVal, type = nlmValueOctetString; return true;
    case sNMP_SYNTAX_OID: column = kOidVal, type = nlmValueObjectId; return true;
    case sNMP_SYNTAX_IPADDR: column = kIpAddressVal, type = nlmValueIpAddress; return true;
    case sNMP_SYNTAX_CNTR32: column = kCounter32Val, type = nlmValueCounter32; return true;
    case sNMP_SYNTAX_GAUGE32: column = kUnsigned32Val, type = nlmValueUnsigned32; return true;
    case sNMP_SYNTAX_TIMETICKS: column = kTimeTicksVal, type = nlmValueTimeTicks; return true;
    case sNMP_SYNTAX_OPAQUE: column = kOpaqueVal, type = nlmValueOpaque; return true;
    case sNMP_SYNTAX_CNTR64: column = kCounter64Val, type = nlmValueCounter64; return true;
    default: return false;
  }
}

// The value a variable column stores for a binding: octet strings for BITS
// and Opaque, a copy of the value otherwise.
SnmpSyntax* column_value(const Vbx& vb, int column) {
  const SnmpSyntax* value = vb.get_value();
  if (!value) return nullptr;
  if (column == nlm_variable_col::kOctetStringVal || column == nlm_variable_col::kOpaqueVal) {
    // The cells of these two columns are built with a plain OctetStr, so the octets are copied
    // into one instead of cloning the binding's own class. The caller owns the new object.
    const auto* octets = dynamic_cast<const OctetStr*>(value);
    return octets ? new OctetStr(*octets) : nullptr;
  }
  return value->clone();
}

}  // namespace

// Locks the tables that exist in one fixed order: statistics, log, variables. Code that needs
// several of them has to keep this order, or two threads could each hold a table the other waits
// for.
nlmLogEntry::LogLocks::LogLocks(nlmLogEntry& log) {
  if (nlmStatsLogEntry::instance) stats = std::make_unique<ScopedLock>(*nlmStatsLogEntry::instance);
  this_log = std::make_unique<ScopedLock>(log);
  if (nlmLogVariableEntry::instance) variables = std::make_unique<ScopedLock>(*nlmLogVariableEntry::instance);
}

nlmLogEntry::LogLocks::~LogLocks() {
  // The reverse order is spelled out, so it does not depend on how the members are declared.
  variables.reset();
  this_log.reset();
  stats.reset();
}

// ---- nlmLogEntry ------------------------------------------------------------------------

nlmLogEntry::nlmLogEntry() : MibTable(Oidx(oidNlmLogEntry), kLogIndex, 2) {
  add_col(new MibLeaf(Oidx("2"), READONLY, new TimeTicks(0), VMODE_DEFAULT));
  add_col(new DateAndTime(Oidx("3"), READONLY, VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("4"), READONLY, new OctetStr(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("5"), READONLY, new OctetStr(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("6"), READONLY, new Oid(oidSnmpUDPDomain), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("7"), READONLY, new OctetStr(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("8"), READONLY, new OctetStr(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("9"), READONLY, new Oid(), VMODE_DEFAULT));
  // instance is set before the recorder is installed, because record_sent reaches the table
  // through it. Without the listener on the configuration table, new logs would get no counter and
  // next_index would fail.
  instance = this;
  if (nlmConfigLogEntry::instance) nlmConfigLogEntry::instance->add_listener(this);
  NotificationOriginator::set_notification_recorder(&record_sent);
}

// A copy is not the agent's table: no counters, no listener, no recorder.
nlmLogEntry::nlmLogEntry(const nlmLogEntry& other) : MibTable(other) {}

nlmLogEntry::~nlmLogEntry() {
  // A copy made by clone was never registered, so its end must not undo the registration of the
  // agent's table.
  if (instance != this) return;
  NotificationOriginator::set_notification_recorder(nullptr);
  instance = nullptr;
  if (nlmConfigLogEntry::instance) nlmConfigLogEntry::instance->remove_listener(this);
}

MibEntry* nlmLogEntry::clone() { return new nlmLogEntry(*this); }

void nlmLogEntry::set_row(MibTableRow* row, unsigned long time, const OctetStr& dateAndTime, const OctetStr& engineID,
                          const OctetStr& engineTAddress, const char* engineTDomain, const OctetStr& contextEngineID,
                          const OctetStr& contextName, const char* notificationID) {
  set_at(row, nlm_log_col::kTime, TimeTicks(static_cast<uint32_t>(time)));
  set_at(row, nlm_log_col::kDateAndTime, dateAndTime);
  set_at(row, nlm_log_col::kEngineID, engineID);
  set_at(row, nlm_log_col::kEngineTAddress, engineTAddress);
  set_at(row, nlm_log_col::kEngineTDomain, Oid(engineTDomain));
  set_at(row, nlm_log_col::kContextEngineID, contextEngineID);
  set_at(row, nlm_log_col::kContextName, contextName);
  set_at(row, nlm_log_col::kNotificationID, Oid(notificationID));
}

bool nlmLogEntry::last_index(const Oidx& log_index, unsigned long& last) {
  std::lock_guard<std::mutex> guard(counters_lock);
  Oidx key(log_index);
  const MibStaticEntry* counter = counters.find(&key);
  if (!counter) return false;
  Counter32 value;
  if (counter->get_value(value) != SNMP_CLASS_SUCCESS) return false;
  last = value;
  return true;
}

// Reads and stores the counter under one hold of counters_lock, so two callers at once get
// different numbers. A log without a counter gives false and leaves next alone.
bool nlmLogEntry::next_index(const Oidx& log_index, unsigned long& next) {
  std::lock_guard<std::mutex> guard(counters_lock);
  Oidx key(log_index);
  MibStaticEntry* counter = counters.find(&key);
  if (!counter) return false;
  Counter32 value;
  if (counter->get_value(value) != SNMP_CLASS_SUCCESS) return false;
  // nlmLogIndex is 1..4294967295: after the last one the log starts over.
  const uint32_t n = static_cast<uint32_t>(value) + 1U;
  // A new counter holds 0, so the first entry gets 1. After 4294967295 the 32-bit sum is 0, which
  // is no valid index, and 1 is used instead.
  next = n == 0 ? 1 : n;
  counter->set_value(Counter32(static_cast<uint32_t>(next)));
  return true;
}

// A null source means a row of this table, whose index joins the end of age_list. A row of the
// configuration table is a new log and gets an index counter. Other sources are ignored.
void nlmLogEntry::row_added(MibTableRow*, const Oidx& index, MibTable* source) {
  if (!source) {
    age_list.push_back(index);
    return;
  }
  if (source != nlmConfigLogEntry::instance) return;
  std::lock_guard<std::mutex> guard(counters_lock);
  Oidx key(index);
  // An existing counter is kept, so a second call for the same log does not restart its numbering.
  if (!counters.find(&key)) counters.add(new MibStaticEntry(index, Counter32(0)));
}

void nlmLogEntry::row_init(MibTableRow* row, const Oidx& index, MibTable* source) {
  if (source) row_added(row, index, source);
}

// Mirror of row_added: a deleted log row leaves age_list, a deleted configuration row takes its
// counter along.
void nlmLogEntry::row_delete(MibTableRow*, const Oidx& index, MibTable* source) {
  if (!source) {
    age_list.remove(index);
    return;
  }
  if (source != nlmConfigLogEntry::instance) return;
  std::lock_guard<std::mutex> guard(counters_lock);
  Oidx key(index);
  counters.remove(&key);
}

void nlmLogEntry::clear() {
  ScopedLock lock(*this);
  MibTable::clear();
  age_list.clear();
}

// Tests the view of the log's creator against the OID of each binding and then the notification
// ID; the first refusal settles it. 1 means the notification may be logged. An empty view name
// skips the test, as for logs made by add_log, which stores no view.
int nlmLogEntry::check_access(const Pdux& pdu, MibTableRow* config) {
  const OctetStr view = octets_at(config, nlm_config_col::kViewName);
  if (view.len() == 0) return 1;
  Vacm* vacm = agent_vacm();
  // Without access control the creator's view cannot be checked: the log
  // records nothing rather than more than its creator may see.
  int result = vacm ? VACM_accessAllowed : VACM_otherError;
  for (int i = 0; vacm && result == VACM_accessAllowed && i < pdu.get_vb_count(); ++i) {
    result = vacm->isAccessAllowed(view, Oidx(pdu.vb(i).get_oid()));
  }
  if (vacm && result == VACM_accessAllowed) result = vacm->isAccessAllowed(view, Oidx(pdu.get_notify_id()));
  if (result == VACM_accessAllowed) return 1;
  LOG_MESSAGE(EVENT_LOG | 2, "Notification not logged (reason)(viewName)", "no access", view.get_printable());
  return 0;
}

bool nlmLogEntry::log_into(MibTableRow* config, const Pdux& pdu, const std::vector<Vbx>& vbs, const OctetStr& engineID,
                           const OctetStr& address, const char* domain) {
  if (integer_at(config, nlm_config_col::kAdminStatus, nlmAdminEnabled) == nlmAdminDisabled) return false;
  const OctetStr filter = octets_at(config, nlm_config_col::kFilterName);
  if (filter.len() == 0) return false;
  if (!check_access(pdu, config)) return false;

  const Oidx id(pdu.get_notify_id());
  // A profile without active filters selects nothing: the log is noFilter.
  if (snmpNotifyFilterEntry::passes_profile(filter, id, vbs.data(), static_cast<unsigned>(vbs.size())) != 1) {
    return false;
  }

  const Oidx log = config->get_index();
  unsigned long n = 0;
  // The index is taken only after the tests have passed, so a refused notification leaves no gap
  // in the numbering. This fails if the log was deleted after add_notification copied its row,
  // since row_delete removed the counter.
  if (!next_index(log, n)) return false;
  Oidx index(log);
  // For a log named ab the index is 2.97.98, length first, and its entry 5 becomes 2.97.98.5.
  // owner_of cuts the last part off again to find the log.
  index += n;
  MibTableRow* row = add_row(index);
  auto* stamp = dynamic_cast<DateAndTime*>(row->get_nth(nlm_log_col::kDateAndTime));
  // The cell is set to the current time and read back below, because set_row writes this column
  // too and would otherwise replace the stamp.
  if (stamp) stamp->update();
  OctetStr context_engine = pdu.get_context_engine_id();
  OctetStr context_name = pdu.get_context_name();
  set_row(row, UptimeClock::now(), stamp ? stamp->get_state() : OctetStr(), engineID, address, domain,
          context_engine, context_name, id.get_printable().c_str());

  if (nlmLogVariableEntry* variables = nlmLogVariableEntry::instance) {
    for (unsigned int i = 0; i < vbs.size(); ++i) variables->add_variable(index, i, vbs[i]);
  }
  return true;
}

void nlmLogEntry::add_notification(const SnmpTarget& target, const Pdux& pdu, const OctetStr& engineID) {
  if (target.get_type() == TARGET_BASE) {
    LOG_MESSAGE(ERROR_LOG | 1, "nlmLogEntry: invalid target given");
    return;
  }
  // snmpUDPDomain addresses are IPv4 with a port; an IPv6 target is logged
  // in its own domain (RFC 3419) rather than cut to a wrong address.
  const UdpAddress& to = target.get_udp_address();
  const OctetStr address = to.get_transport_octets();
  const char* domain = to.get_ip_version() == IpAddress::version_ipv6 ? oidTransportDomainUdpIpv6 : oidSnmpUDPDomain;
  LOG_MESSAGE(EVENT_LOG | 5, "NotificationLog: Logging (target)(oid)(vbs)", address.get_printable_hex(),
              Oidx(pdu.get_notify_id()).get_printable(), pdu.get_vb_count());
  nlmConfigLogEntry* configs = nlmConfigLogEntry::instance;
  nlmStatsLogEntry* stats = nlmStatsLogEntry::instance;
  if (!configs || !stats || !nlmLogVariableEntry::instance) return;

  // Copies first: the configuration table is not held while logging. Then
  // stats, log and variables in the order a SET request on the
  // configuration table locks them (with its listeners), so that the two
  // never wait for each other.
  std::unique_ptr<List<MibTableRow>> active(configs->get_rows_cloned(rowActive));
  std::vector<Vbx> vbs;
  vbs.reserve(static_cast<std::size_t>(pdu.get_vb_count()));
  for (int i = 0; i < pdu.get_vb_count(); ++i) vbs.emplace_back(pdu.vb(i));
  const LogLocks locks(*this);
  for (ListCursor<MibTableRow> cur(active.get()); MibTableRow* config = cur.get(); cur.next()) {
    if (!log_into(config, pdu, vbs, engineID, address, domain)) continue;
    stats->count(config->get_index(), nlm_stats_col::kLogged);
    if (nlmStatsGlobalNotificationsLogged::instance) nlmStatsGlobalNotificationsLogged::instance->inc();
  }
  // The limits are applied once, after all logs had their turn. With a global limit of 10, ten
  // rows and two logs that accept, the table grows to 12 and then loses its two oldest entries.
  check_limits(active.get());
}

// The second step also covers an index whose row is gone already. Without it, the loops that take
// age_list.front() could meet the same index again and again.
void nlmLogEntry::bump(const Oidx& index) {
  if (find_index(index)) remove_row(index);
  age_list.remove(index);
}

// Drops entries from the front of age_list, whichever log they belong to, until the table fits; a
// limit of 0 switches this off. The caller must hold LogLocks.
void nlmLogEntry::enforce_global_limit() {
  nlmConfigGlobalEntryLimit* global = nlmConfigGlobalEntryLimit::instance;
  const unsigned long limit = global ? global->get_state() : 0;
  if (limit == 0) return;
  while (static_cast<unsigned long>(size()) > limit && !age_list.empty()) {
    const Oidx oldest = age_list.front();
    const bool existed = find_index(oldest) != nullptr;
    bump(oldest);
    if (!existed) continue;
    if (nlmStatsGlobalNotificationsBumped::instance) nlmStatsGlobalNotificationsBumped::instance->inc();
    // RFC 3014: the log's own bumped count includes entries discarded for
    // the global limit.
    if (nlmStatsLogEntry::instance) nlmStatsLogEntry::instance->count(owner_of(oldest), nlm_stats_col::kBumped);
  }
}

// age_list runs from oldest to newest, so the loop can stop at the first entry that is young
// enough. An index without a row does not stop it and is dropped. An age-out of 0 minutes switches
// this off.
void nlmLogEntry::enforce_age_limit() {
  const unsigned long minutes = nlmConfigGlobalAgeOut::instance ? nlmConfigGlobalAgeOut::instance->get_state() : 0;
  if (minutes == 0) return;
  const uint32_t now = UptimeClock::now();
  // 1440 minutes give 8640000 ticks. The product is formed in 64 bits because from 715828 minutes
  // on it no longer fits in 32.
  const uint64_t max_age = uint64_t{minutes} * kTicksPerMinute;
  while (!age_list.empty()) {
    const Oidx oldest = age_list.front();
    const MibTableRow* row = find_index(oldest);
    if (row && UptimeClock::since(now, static_cast<uint32_t>(unsigned_at(row, nlm_log_col::kTime))) <= max_age) {
      break;
    }
    // Aged-out entries are not counted as bumped (RFC 3014 nlmStats*Bumped).
    bump(oldest);
  }
}

void nlmLogEntry::enforce_log_limit(const Oidx& log_index, unsigned long limit) {
  std::vector<Oidx> rows;  // in index order: lowest nlmLogIndex first
  // The indices are collected first, because bump takes rows out of content, which must not happen
  // while the cursor walks it.
  for (OidListCursor<MibTableRow> cur(&content); MibTableRow* row = cur.get(); cur.next()) {
    if (owner_of(row->get_index()) == log_index) rows.push_back(row->get_index());
  }
  // With five rows and a limit of 3 the test reads 5 > 3, 4 > 3, then 3 > 3, so two rows go. The
  // subtraction cannot fall below zero, as a difference of 0 ends the loop.
  for (std::size_t i = 0; rows.size() - i > limit; ++i) {
    bump(rows[i]);
    if (nlmStatsGlobalNotificationsBumped::instance) nlmStatsGlobalNotificationsBumped::instance->inc();
    if (nlmStatsLogEntry::instance) nlmStatsLogEntry::instance->count(log_index, nlm_stats_col::kBumped);
  }
}

// With null configs only the global and the age limit apply. add_notification calls this while it
// holds LogLocks, so the code relies on a thread being able to lock a table it holds already.
void nlmLogEntry::check_limits(List<MibTableRow>* configs) {
  const LogLocks locks(*this);
  enforce_global_limit();
  enforce_age_limit();
  if (!configs) return;
  for (ListCursor<MibTableRow> cur(configs); MibTableRow* config = cur.get(); cur.next()) {
    const unsigned long limit = unsigned_at(config, nlm_config_col::kEntryLimit);
    if (limit != 0) enforce_log_limit(config->get_index(), limit);
  }
}

// Lets entries age out even while no notification arrives to trigger check_limits.
void nlmLogEntry::remove_aged_entries() {
  const LogLocks locks(*this);
  enforce_age_limit();
}

// ---- nlmLogVariableEntry ----------------------------------------------------------------

nlmLogVariableEntry::nlmLogVariableEntry() : MibTable(Oidx(oidNlmLogVariableEntry), kVariableIndex, 3) {
  // Columns 4 to 12 hold the values, one column per type. add_variable walks from kCounter32Val to
  // kOpaqueVal, so these columns have to stay together with those two at the ends.
  add_col(new MibLeaf(Oidx("2"), READONLY, new Oid(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("3"), READONLY, new SnmpInt32(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("4"), READONLY, new Counter32(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("5"), READONLY, new Gauge32(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("6"), READONLY, new TimeTicks(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("7"), READONLY, new SnmpInt32(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("8"), READONLY, new OctetStr(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("9"), READONLY, new IpAddress("0.0.0.0"), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("10"), READONLY, new Oid(), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("11"), READONLY, new Counter64(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("12"), READONLY, new OctetStr(), VMODE_DEFAULT));
  instance = this;
  if (nlmLogEntry::instance) nlmLogEntry::instance->add_listener(this);
}

nlmLogVariableEntry::nlmLogVariableEntry(const nlmLogVariableEntry& other) : MibTable(other) {}

nlmLogVariableEntry::~nlmLogVariableEntry() {
  if (instance != this) return;
  instance = nullptr;
  if (nlmLogEntry::instance) nlmLogEntry::instance->remove_listener(this);
}

MibEntry* nlmLogVariableEntry::clone() { return new nlmLogVariableEntry(*this); }

void nlmLogVariableEntry::add_variable(const Oidx& log_entry, unsigned int n, const Vbx& vb) {
  ScopedLock lock(*this);
  Oidx index(log_entry);
  index += static_cast<unsigned long>(n);
  MibTableRow* row = add_row(index);
  // The value columns are all hidden first and the matching one is opened at the end, so the
  // defaults of the others are not shown as values. For a TimeTicks binding only kTimeTicksVal is
  // opened again.
  for (int p = nlm_variable_col::kCounter32Val; p <= nlm_variable_col::kOpaqueVal; ++p) {
    row->get_nth(p)->set_access(NOACCESS);
  }
  set_at(row, nlm_variable_col::kID, Oid(vb.get_oid()));
  int column = 0;
  int type = 0;
  SnmpSyntax* value = variable_column(vb.get_syntax(), column, type) ? column_value(vb, column) : nullptr;
  if (!value) {
    // Nothing the log can show as a value: the row has its ID only.
    row->get_nth(nlm_variable_col::kValueType)->set_access(NOACCESS);
    return;
  }
  set_integer_at(row, nlm_variable_col::kValueType, type);
  MibLeaf* cell = row->get_nth(column);
  cell->replace_value(value);
  cell->set_access(READONLY);
}

// Unlike add_variable, this fills every column and leaves the access as it is. The 64-bit counter
// comes in two halves: high 1 and low 0 stand for 4294967296.
void nlmLogVariableEntry::set_row(MibTableRow* row, const char* variableID, int valueType, unsigned long counter32,
                                  unsigned long unsigned32, unsigned long timeTicks, int integer32,
                                  const OctetStr& octetString, const char* ipAddress, const char* oid,
                                  unsigned long counter64High, unsigned long counter64Low, const OctetStr& opaque) {
  using namespace nlm_variable_col;
  set_at(row, kID, Oid(variableID));
  set_integer_at(row, kValueType, valueType);
  set_at(row, kCounter32Val, Counter32(static_cast<uint32_t>(counter32)));
  set_at(row, kUnsigned32Val, Gauge32(static_cast<uint32_t>(unsigned32)));
  set_at(row, kTimeTicksVal, TimeTicks(static_cast<uint32_t>(timeTicks)));
  set_integer_at(row, kInteger32Val, integer32);
  set_at(row, kOctetStringVal, octetString);
  set_at(row, kIpAddressVal, IpAddress(ipAddress));
  set_at(row, kOidVal, Oid(oid));
  set_at(row, kCounter64Val, Counter64(static_cast<uint32_t>(counter64High), static_cast<uint32_t>(counter64Low)));
  set_at(row, kOpaqueVal, opaque);
}

// Deletes the variable rows of a deleted log row. Null is tested on its own because instance is
// null too when there is no log table, and a null source would then pass the comparison.
void nlmLogVariableEntry::row_delete(MibTableRow*, const Oidx& index, MibTable* source) {
  // No lock of its own: whoever deletes log rows holds this table too.
  if (!source || source != nlmLogEntry::instance) return;
  // Two passes, as remove_row changes the list the cursor walks.
  std::vector<Oidx> doomed;
  for (OidListCursor<MibTableRow> cur(&content); MibTableRow* row = cur.get(); cur.next()) {
    if (owner_of(row->get_index()) == index) doomed.push_back(row->get_index());
  }
  for (const Oidx& d : doomed) remove_row(d);
}

}  // namespace tessal
