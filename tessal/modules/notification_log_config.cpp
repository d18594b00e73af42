// The configuration and statistics side of the notification log: the global
// scalars, the log configuration table with its columns, the per-log
// statistics and the group that registers everything.
#include <memory>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_log_mib.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {

// Holds the settings that steer the notification log and the counters that report on it. A manager
// creates a log by setting its row status; the status column then stores the creator's notify view
// in a hidden column, which the log table checks before it records. The statistics table listens
// to the configuration table and keeps one row of counters per log, which the log table increases
// through count. The group at the end creates the objects in the order in which they depend on
// each other.
nlmConfigGlobalEntryLimit* nlmConfigGlobalEntryLimit::instance = nullptr;
nlmConfigGlobalAgeOut* nlmConfigGlobalAgeOut::instance = nullptr;
nlmStatsGlobalNotificationsLogged* nlmStatsGlobalNotificationsLogged::instance = nullptr;
nlmStatsGlobalNotificationsBumped* nlmStatsGlobalNotificationsBumped::instance = nullptr;
nlmConfigLogEntry* nlmConfigLogEntry::instance = nullptr;
nlmStatsLogEntry* nlmStatsLogEntry::instance = nullptr;

namespace {

using namespace admin_rows;

constexpr const char* kPersistencyName = "notificationLogMIB";
constexpr unsigned long kDefaultAgeOut = 1440;  // minutes: one day
// nlmLogName: 0..255 octets with a length sub-identifier.
constexpr index_info kLogNameIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 0, 255}};

unsigned long unsigned_value(const MibLeaf& leaf) {
  unsigned long v = 0;
  (void)leaf.get_value(v);
  return v;
}

}  // namespace

// ---- Scalars ----------------------------------------------------------------------------

NlmScalar::NlmScalar(const Oidx& o, mib_access a, SnmpSyntax* value) : MibLeaf(o, a, value, VMODE_DEFAULT) {}

unsigned long NlmScalar::get_state() {
  return locked([this] { return unsigned_value(*this); });
}

void NlmScalar::set_state(unsigned long value) {
  locked([this, value] { replace_value(make_value(static_cast<uint32_t>(value))); });
}

// Picks the class by the leaf's syntax, so set_state keeps a counter a Counter32 and a limit a
// Gauge32.
SnmpSyntax* NlmScalar::make_value(uint32_t value) const {
  if (get_syntax() == sNMP_SYNTAX_CNTR32) return new Counter32(value);
  return new Gauge32(value);
}

NlmGaugeScalar::NlmGaugeScalar(const Oidx& o, unsigned long value)
    : NlmScalar(o, READWRITE, new Gauge32(static_cast<uint32_t>(value))) {}

NlmCounterScalar::NlmCounterScalar(const Oidx& o) : NlmScalar(o, READONLY, new Counter32(0)) {}

// Reading and writing happen under one lock, so no increment is lost between two callers. After
// 4294967295 the 32-bit sum starts again at 0, as a Counter32 does. The new value is returned.
unsigned long NlmCounterScalar::inc() {
  return locked([this] {
    const uint32_t next = static_cast<uint32_t>(unsigned_value(*this)) + 1U;
    replace_value(new Counter32(next));
    return static_cast<unsigned long>(next);
  });
}

// A copy is not the agent's object: it leaves `instance` alone.
#define TESSAL_NLM_SCALAR(Class, Base, ...)        \
  Class::Class() : Base(__VA_ARGS__) { instance = this; } \
  Class::Class(const Class& other) : Base(other) {}   \
  Class::~Class() {                                   \
    if (instance == this) instance = nullptr;         \
  }                                                   \
  MibEntry* Class::clone() { return new Class(*this); }

// A limit of 0 leaves the number of entries unbounded, and an age-out of 0 turns ageing off;
// enforce_global_limit and enforce_age_limit read them that way.
TESSAL_NLM_SCALAR(nlmConfigGlobalEntryLimit, NlmGaugeScalar, Oidx(oidNlmConfigGlobalEntryLimit), 0)
TESSAL_NLM_SCALAR(nlmConfigGlobalAgeOut, NlmGaugeScalar, Oidx(oidNlmConfigGlobalAgeOut), kDefaultAgeOut)
TESSAL_NLM_SCALAR(nlmStatsGlobalNotificationsLogged, NlmCounterScalar, Oidx(oidNlmStatsGlobalNotificationsLogged))
TESSAL_NLM_SCALAR(nlmStatsGlobalNotificationsBumped, NlmCounterScalar, Oidx(oidNlmStatsGlobalNotificationsBumped))
#undef TESSAL_NLM_SCALAR

// ---- Configuration columns ----------------------------------------------------------------

nlmConfigLogFilterName::nlmConfigLogFilterName(const Oidx& column)
    : SnmpAdminString(column, READCREATE, new OctetStr(), VMODE_DEFAULT, 0, 32) {}

MibEntry* nlmConfigLogFilterName::clone() { return new nlmConfigLogFilterName(*this); }

nlmConfigLogEntryLimit::nlmConfigLogEntryLimit(const Oidx& column)
    : MibLeaf(column, READCREATE, new Gauge32(0), VMODE_DEFAULT) {}

MibEntry* nlmConfigLogEntryLimit::clone() { return new nlmConfigLogEntryLimit(*this); }

nlmConfigLogAdminStatus::nlmConfigLogAdminStatus(const Oidx& column)
    : SnmpInt32MinMax(column, READCREATE, nlmAdminEnabled, VMODE_DEFAULT, nlmAdminEnabled, nlmAdminDisabled) {}

MibEntry* nlmConfigLogAdminStatus::clone() { return new nlmConfigLogAdminStatus(*this); }

// The stored value is only a start: get_request works out the status anew for a cell that belongs
// to a row.
nlmConfigLogOperStatus::nlmConfigLogOperStatus(const Oidx& column)
    : MibLeaf(column, READONLY, new SnmpInt32(nlmOperDisabled), VMODE_DEFAULT) {}

MibEntry* nlmConfigLogOperStatus::clone() { return new nlmConfigLogOperStatus(*this); }

int nlmConfigLogOperStatus::status_for(long admin_status, const OctetStr& filter_name) {
  if (admin_status != nlmAdminEnabled) return nlmOperDisabled;
  snmpNotifyFilterEntry* filters = snmpNotifyFilterEntry::instance;
  if (!filters) return nlmOperNoFilter;
  const Oidx prefix = Oidx::from_string(filter_name, 1);
  std::unique_ptr<List<MibTableRow>> rows(filters->get_rows_cloned(&prefix, rowActive));
  return rows && !rows->empty() ? nlmOperOperational : nlmOperNoFilter;
}

// Filter rows can change without any change to this row, so the status is worked out at each GET
// instead of being kept up to date.
void nlmConfigLogOperStatus::get_request(Request* req, int index) {
  if (const MibTableRow* row = get_reference_to_row()) {
    const long admin = integer_at(row, nlm_config_col::kAdminStatus, nlmAdminEnabled);
    replace_value(new SnmpInt32(status_for(admin, octets_at(row, nlm_config_col::kFilterName))));
  }
  MibLeaf::get_request(req, index);
}

nlmConfigLogStorageType::nlmConfigLogStorageType(const Oidx& column)
    : StorageType(column, storageType_nonVolatile) {}

MibEntry* nlmConfigLogStorageType::clone() { return new nlmConfigLogStorageType(*this); }

nlmConfigLogEntryStatus::nlmConfigLogEntryStatus(const Oidx& column) : snmpRowStatus(column, READCREATE) {}

nlmConfigLogEntryStatus::nlmConfigLogEntryStatus(const nlmConfigLogEntryStatus& other) : snmpRowStatus(other) {}

// As snmpRowStatus::clone: the copy is the status of a row not created yet.
MibEntry* nlmConfigLogEntryStatus::clone() {
  // Built from the column OID instead of the copy constructor, so the present row status is not
  // carried over. Access and table have to be set by hand for that reason.
  auto* copy = new nlmConfigLogEntryStatus(oid);
  copy->set_access(access);
  copy->set_reference_to_table(my_table);
  return copy;
}

// Finds the notify view that access control grants the sender of the request, by its security
// model, name, level and context. False if there is no request, no access control or no such view.
bool nlmConfigLogEntryStatus::notify_view_of(Request* req, OctetStr& view) {
  Mib* mib = Mib::instance;
  RequestList* list = mib ? mib->get_request_list() : nullptr;
  Vacm* vacm = list ? list->get_vacm() : nullptr;
  if (!req || !vacm) return false;
  const UTarget* from = req->get_address();
  return vacm->getViewName(from->get_security_model(), from->get_security_name(), req->get_pdu()->get_security_level(),
                           mibView_notify, req->get_context(), view) == VACM_viewFound;
}

namespace {

bool creates_row(Request* req, int index) {
  long requested = 0;
  return req->get_value(index).get_value(requested) == SNMP_CLASS_SUCCESS &&
         (requested == rowCreateAndGo || requested == rowCreateAndWait);
}

}  // namespace

// A sender without a notify view may not create a log. Refusing it here, after the base class has
// made its own checks, stops the request before the commit.
int nlmConfigLogEntryStatus::prepare_set_request(Request* req, int& index) {
  const int status = snmpRowStatus::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS || !creates_row(req, index)) return status;
  OctetStr view;
  return notify_view_of(req, view) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_NO_ACCESS;
}

// The view is looked up before the base class commits, so a failure leaves the row status
// untouched, and it is stored only once that commit has succeeded. Status changes that create no
// row take the first line, so the log keeps the view of its creator.
int nlmConfigLogEntryStatus::commit_set_request(Request* req, int index) {
  if (!creates_row(req, index)) return snmpRowStatus::commit_set_request(req, index);
  OctetStr view;
  if (!notify_view_of(req, view)) return SNMP_ERROR_COMITFAIL;
  const int status = snmpRowStatus::commit_set_request(req, index);
  if (status == SNMP_ERROR_SUCCESS) set_at(get_reference_to_row(), nlm_config_col::kViewName, view);
  return status;
}

// ---- nlmConfigLogEntry ------------------------------------------------------------------

nlmConfigLogEntry::nlmConfigLogEntry() : StorageTable(Oidx(oidNlmConfigLogEntry), kLogNameIndex, 1) {
  add_col(new nlmConfigLogFilterName(Oidx("2")));
  add_col(new nlmConfigLogEntryLimit(Oidx("3")));
  add_col(new nlmConfigLogAdminStatus(Oidx("4")));
  add_col(new nlmConfigLogOperStatus(Oidx("5")));
  add_storage_col(new nlmConfigLogStorageType(Oidx("6")));
  add_col(new nlmConfigLogEntryStatus(Oidx("7")));
  // Holds the view name of the log's creator for check_access. NOACCESS keeps it out of a
  // manager's reach; it stays empty for logs made by add_log.
  add_col(new MibLeaf(Oidx("100"), NOACCESS, new OctetStr(), VMODE_DEFAULT));
  instance = this;
}

nlmConfigLogEntry::nlmConfigLogEntry(const nlmConfigLogEntry& other) : StorageTable(other) {}

nlmConfigLogEntry::~nlmConfigLogEntry() {
  if (instance == this) instance = nullptr;
}

MibEntry* nlmConfigLogEntry::clone() { return new nlmConfigLogEntry(*this); }

// The name ab gives 2.97.98, its length first.
Oidx nlmConfigLogEntry::log_index(const OctetStr& name) { return Oidx::from_string(name, 1); }

void nlmConfigLogEntry::set_row(MibTableRow* row, const OctetStr& filterName, unsigned long entryLimit,
                                int adminStatus, int operStatus, int storageType, int rowStatus) {
  set_at(row, nlm_config_col::kFilterName, filterName);
  set_at(row, nlm_config_col::kEntryLimit, Gauge32(static_cast<uint32_t>(entryLimit)));
  set_integer_at(row, nlm_config_col::kAdminStatus, adminStatus);
  set_integer_at(row, nlm_config_col::kOperStatus, operStatus);
  set_integer_at(row, nlm_config_col::kStorageType, storageType);
  set_integer_at(row, nlm_config_col::kEntryStatus, rowStatus);
}

// Creates an active log from within the agent and returns its row, or null if the name is taken or
// longer than 255 octets. The statistics table is locked because its listener hooks take no lock.
// The log table needs none here: for a new log it touches only its counters, which have their own
// mutex.
MibTableRow* nlmConfigLogEntry::add_log(const OctetStr& name, const OctetStr& filterName, unsigned long entryLimit) {
  // The table and its listener, in the order a SET request locks them.
  ScopedLock lock(*this);
  std::unique_ptr<ScopedLock> stats_lock;
  if (nlmStatsLogEntry::instance) stats_lock = std::make_unique<ScopedLock>(*nlmStatsLogEntry::instance);
  const Oidx index = log_index(name);
  if (name.len() > 255 || find_index(index)) return nullptr;
  MibTableRow* row = add_row(index);
  set_row(row, filterName, entryLimit, nlmAdminEnabled, nlmConfigLogOperStatus::status_for(nlmAdminEnabled, filterName),
          storageType_nonVolatile, rowActive);
  return row;
}

// ---- nlmStatsLogEntry -------------------------------------------------------------------

nlmStatsLogEntry::nlmStatsLogEntry() : MibTable(Oidx(oidNlmStatsLogEntry), kLogNameIndex, 1) {
  add_col(new MibLeaf(Oidx("1"), READONLY, new Counter32(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("2"), READONLY, new Counter32(0), VMODE_DEFAULT));
  instance = this;
  // This works only if the configuration table exists already; otherwise new logs would get no
  // statistics row.
  if (nlmConfigLogEntry::instance) nlmConfigLogEntry::instance->add_listener(this);
}

nlmStatsLogEntry::nlmStatsLogEntry(const nlmStatsLogEntry& other) : MibTable(other) {}

nlmStatsLogEntry::~nlmStatsLogEntry() {
  if (instance != this) return;
  instance = nullptr;
  if (nlmConfigLogEntry::instance) nlmConfigLogEntry::instance->remove_listener(this);
}

MibEntry* nlmStatsLogEntry::clone() { return new nlmStatsLogEntry(*this); }

void nlmStatsLogEntry::set_row(MibTableRow* row, unsigned long logged, unsigned long bumped) {
  set_at(row, nlm_stats_col::kLogged, Counter32(static_cast<uint32_t>(logged)));
  set_at(row, nlm_stats_col::kBumped, Counter32(static_cast<uint32_t>(bumped)));
}

// Adds one to a counter of a log. It takes no lock, so the caller must hold this table, as
// add_notification does through LogLocks. A log without a row here is ignored.
void nlmStatsLogEntry::count(const Oidx& log_index, int column) {
  MibTableRow* row = find_index(log_index);
  if (!row) return;
  const MibLeaf* cell = row->get_nth(column);
  set_at(row, column, Counter32(static_cast<uint32_t>(cell ? unsigned_value(*cell) : 0) + 1U));
}

// Listener hooks take no lock: a SET request locks a table's listeners with
// the table, and other callers lock them before changing the table.
void nlmStatsLogEntry::row_added(MibTableRow*, const Oidx& index, MibTable* source) {
  // Null is tested on its own because instance is null too when there is no configuration table.
  // Rows of this table, which come with a null source, thus add nothing further.
  if (!source || source != nlmConfigLogEntry::instance) return;
  // A row that is there already keeps its counts.
  if (!find_index(index)) add_row(index);
}

void nlmStatsLogEntry::row_init(MibTableRow* row, const Oidx& index, MibTable* source) {
  row_added(row, index, source);
}

void nlmStatsLogEntry::row_delete(MibTableRow*, const Oidx& index, MibTable* source) {
  if (!source || source != nlmConfigLogEntry::instance) return;
  remove_row(index);
}

// ---- notification_log_mib ---------------------------------------------------------------

notification_log_mib::notification_log_mib() : MibGroup(Oidx(oidNotificationLogMIB), OctetStr(kPersistencyName)) {
  // The order matters, because the constructors register with tables that exist by then:
  // statistics and log with the configuration table, variables with the log table. Statistics come
  // before the log, which matches the order in which LogLocks takes the two.
  add(new nlmConfigGlobalEntryLimit());
  add(new nlmConfigGlobalAgeOut());
  add(new nlmConfigLogEntry());
  add(new nlmStatsGlobalNotificationsLogged());
  add(new nlmStatsGlobalNotificationsBumped());
  add(new nlmStatsLogEntry());
  add(new nlmLogEntry());
  add(new nlmLogVariableEntry());
}

}  // namespace tessal
