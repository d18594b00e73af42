// NOTIFICATION-LOG-MIB (RFC 3014): named logs of the notifications this agent
// sent, configured by managers (nlmConfigLogTable), with global and per-log
// entry limits, a global age limit, statistics, and one row per variable
// binding. Logging one notification costs O(logs x (filters + bindings)) plus
// O(log size) for the limits.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "tessal/core/list.h"
#include "tessal/core/oid_list.h"
#include "tessal/core/oidx.h"
#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_static_entry.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal {

inline constexpr const char* oidNotificationLogMIB = "1.3.6.1.2.1.92";
inline constexpr const char* oidNlmConfigGlobalEntryLimit = "1.3.6.1.2.1.92.1.1.1.0";
inline constexpr const char* oidNlmConfigGlobalAgeOut = "1.3.6.1.2.1.92.1.1.2.0";
inline constexpr const char* oidNlmConfigLogEntry = "1.3.6.1.2.1.92.1.1.3.1";
inline constexpr const char* oidNlmStatsGlobalNotificationsLogged = "1.3.6.1.2.1.92.1.2.1.0";
inline constexpr const char* oidNlmStatsGlobalNotificationsBumped = "1.3.6.1.2.1.92.1.2.2.0";
inline constexpr const char* oidNlmStatsLogEntry = "1.3.6.1.2.1.92.1.2.3.1";
inline constexpr const char* oidNlmLogEntry = "1.3.6.1.2.1.92.1.3.1.1";
inline constexpr const char* oidNlmLogVariableEntry = "1.3.6.1.2.1.92.1.3.2.1";

// nlmConfigLogAdminStatus values.
constexpr int nlmAdminEnabled = 1;
constexpr int nlmAdminDisabled = 2;
// nlmConfigLogOperStatus values.
constexpr int nlmOperDisabled = 1;
constexpr int nlmOperOperational = 2;
constexpr int nlmOperNoFilter = 3;

// nlmLogVariableValueType values.
constexpr int nlmValueCounter32 = 1;
constexpr int nlmValueUnsigned32 = 2;
constexpr int nlmValueTimeTicks = 3;
constexpr int nlmValueInteger32 = 4;
constexpr int nlmValueIpAddress = 5;
constexpr int nlmValueOctetString = 6;
constexpr int nlmValueObjectId = 7;
constexpr int nlmValueCounter64 = 8;
constexpr int nlmValueOpaque = 9;

// Positions of the cells in the rows of the four tables.
namespace nlm_config_col {
constexpr int kFilterName = 0;
constexpr int kEntryLimit = 1;
constexpr int kAdminStatus = 2;
constexpr int kOperStatus = 3;
constexpr int kStorageType = 4;
constexpr int kEntryStatus = 5;
constexpr int kViewName = 6;  // not accessible: the creator's notify view
}  // namespace nlm_config_col
namespace nlm_stats_col {
constexpr int kLogged = 0;
constexpr int kBumped = 1;
}  // namespace nlm_stats_col
namespace nlm_log_col {
constexpr int kTime = 0;
constexpr int kDateAndTime = 1;
constexpr int kEngineID = 2;
constexpr int kEngineTAddress = 3;
constexpr int kEngineTDomain = 4;
constexpr int kContextEngineID = 5;
constexpr int kContextName = 6;
constexpr int kNotificationID = 7;
}  // namespace nlm_log_col
namespace nlm_variable_col {
constexpr int kID = 0;
constexpr int kValueType = 1;
constexpr int kCounter32Val = 2;
constexpr int kUnsigned32Val = 3;
constexpr int kTimeTicksVal = 4;
constexpr int kInteger32Val = 5;
constexpr int kOctetStringVal = 6;
constexpr int kIpAddressVal = 7;
constexpr int kOidVal = 8;
constexpr int kCounter64Val = 9;
constexpr int kOpaqueVal = 10;
}  // namespace nlm_variable_col

// An unsigned scalar of the log that the sending thread reads or counts up
// while the dispatcher may be answering a request for it.
class NlmScalar : public MibLeaf {
 public:
  NlmScalar(const Oidx& oid, mib_access access, SnmpSyntax* value);
  NlmScalar(const NlmScalar&) = default;

  // The value, under the leaf's monitor unless the caller holds it.
  unsigned long get_state();
  // Stores `value` in the leaf's syntax.
  void set_state(unsigned long value);

 protected:
  // Runs `op` under the leaf's monitor unless the calling thread holds it.
  template <class Op>
  auto locked(Op op) {
    if (monitor().held_by_caller()) return op();
    ThreadSynchronize guard(*this);
    return op();
  }
  // The value with the leaf's syntax.
  SnmpSyntax* make_value(uint32_t value) const;
};

// A Gauge32 configuration scalar, read-write and saved with the group.
class NlmGaugeScalar : public NlmScalar {
 public:
  NlmGaugeScalar(const Oidx& oid, unsigned long value);
  NlmGaugeScalar(const NlmGaugeScalar&) = default;
};

// A Counter32 statistics scalar, read-only and never saved.
class NlmCounterScalar : public NlmScalar {
 public:
  explicit NlmCounterScalar(const Oidx& oid);
  NlmCounterScalar(const NlmCounterScalar&) = default;

  int is_volatile() const override { return 1; }
  // Reads, adds one (wrapping at 2^32), stores and returns the new value.
  unsigned long inc();
};

// nlmConfigGlobalEntryLimit: most entries over all logs; 0 means no limit.
class nlmConfigGlobalEntryLimit : public NlmGaugeScalar {
 public:
  static nlmConfigGlobalEntryLimit* instance;

  nlmConfigGlobalEntryLimit();
  nlmConfigGlobalEntryLimit(const nlmConfigGlobalEntryLimit& other);
  ~nlmConfigGlobalEntryLimit() override;
  MibEntry* clone() override;
};

// nlmConfigGlobalAgeOut: minutes an entry is kept (default 1440); 0 means
// entries never age out.
class nlmConfigGlobalAgeOut : public NlmGaugeScalar {
 public:
  static nlmConfigGlobalAgeOut* instance;

  nlmConfigGlobalAgeOut();
  nlmConfigGlobalAgeOut(const nlmConfigGlobalAgeOut& other);
  ~nlmConfigGlobalAgeOut() override;
  MibEntry* clone() override;
};

// nlmStatsGlobalNotificationsLogged: entries created in all logs.
class nlmStatsGlobalNotificationsLogged : public NlmCounterScalar {
 public:
  static nlmStatsGlobalNotificationsLogged* instance;

  nlmStatsGlobalNotificationsLogged();
  nlmStatsGlobalNotificationsLogged(const nlmStatsGlobalNotificationsLogged& other);
  ~nlmStatsGlobalNotificationsLogged() override;
  MibEntry* clone() override;
};

// nlmStatsGlobalNotificationsBumped: entries removed to respect an entry limit.
class nlmStatsGlobalNotificationsBumped : public NlmCounterScalar {
 public:
  static nlmStatsGlobalNotificationsBumped* instance;

  nlmStatsGlobalNotificationsBumped();
  nlmStatsGlobalNotificationsBumped(const nlmStatsGlobalNotificationsBumped& other);
  ~nlmStatsGlobalNotificationsBumped() override;
  MibEntry* clone() override;
};

// nlmConfigLogFilterName: the snmpNotifyFilterTable profile that selects what
// the log records (0..32 octets; empty: the log records nothing).
class nlmConfigLogFilterName : public SnmpAdminString {
 public:
  explicit nlmConfigLogFilterName(const Oidx& column);
  nlmConfigLogFilterName(const nlmConfigLogFilterName&) = default;
  MibEntry* clone() override;
};

// nlmConfigLogEntryLimit: most entries of this log; 0 means no limit.
class nlmConfigLogEntryLimit : public MibLeaf {
 public:
  explicit nlmConfigLogEntryLimit(const Oidx& column);
  nlmConfigLogEntryLimit(const nlmConfigLogEntryLimit&) = default;
  MibEntry* clone() override;
};

// nlmConfigLogAdminStatus: enabled (1) or disabled (2).
class nlmConfigLogAdminStatus : public SnmpInt32MinMax {
 public:
  explicit nlmConfigLogAdminStatus(const Oidx& column);
  nlmConfigLogAdminStatus(const nlmConfigLogAdminStatus&) = default;
  MibEntry* clone() override;
};

// nlmConfigLogOperStatus: disabled (1), operational (2) or noFilter (3),
// worked out from the admin status and the filter table whenever it is read.
class nlmConfigLogOperStatus : public MibLeaf {
 public:
  explicit nlmConfigLogOperStatus(const Oidx& column);
  nlmConfigLogOperStatus(const nlmConfigLogOperStatus&) = default;
  MibEntry* clone() override;
  void get_request(Request* req, int index) override;

  // The status for a log with this admin status and filter name.
  static int status_for(long admin_status, const OctetStr& filter_name);
};

// nlmConfigLogStorageType: where the log's configuration lives.
class nlmConfigLogStorageType : public StorageType {
 public:
  explicit nlmConfigLogStorageType(const Oidx& column);
  nlmConfigLogStorageType(const nlmConfigLogStorageType&) = default;
  MibEntry* clone() override;
};

// nlmConfigLogEntryStatus: a log may only be created by a manager that has a
// notify view; that view then limits what the log records.
class nlmConfigLogEntryStatus : public snmpRowStatus {
 public:
  explicit nlmConfigLogEntryStatus(const Oidx& column);
  nlmConfigLogEntryStatus(const nlmConfigLogEntryStatus& other);
  MibEntry* clone() override;
  // noAccess (6) for a createAndGo or createAndWait from a manager without
  // a notify view.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // commitFailed (14) when the notify view went away since prepare; the
  // view name is kept in the row's hidden column.
  [[nodiscard]] int commit_set_request(Request* req, int index) override;

  // The notify view of the manager that sent `req`; false when there is none.
  static bool notify_view_of(Request* req, OctetStr& view);
};

// nlmConfigLogEntry, index nlmLogName (0..255 octets, length first): one
// row per named log.
class nlmConfigLogEntry : public StorageTable {
 public:
  static nlmConfigLogEntry* instance;

  nlmConfigLogEntry();
  nlmConfigLogEntry(const nlmConfigLogEntry& other);
  ~nlmConfigLogEntry() override;
  MibEntry* clone() override;

  // Replaces every value of `row`, in column order. No lock, no check.
  void set_row(MibTableRow* row, const OctetStr& filterName, unsigned long entryLimit, int adminStatus,
               int operStatus, int storageType, int rowStatus);
  // A new active row for the log `name`, created by the application (no
  // creator view, so the log's access is not limited), or null when the
  // log exists.
  MibTableRow* add_log(const OctetStr& name, const OctetStr& filterName, unsigned long entryLimit = 0);

  // The index of the log `name`: its length, then one sub-identifier per octet.
  static Oidx log_index(const OctetStr& name);
};

// nlmStatsLogEntry: notifications logged and bumped per log, one row per
// configuration row. Never saved.
class nlmStatsLogEntry : public MibTable {
 public:
  static nlmStatsLogEntry* instance;

  nlmStatsLogEntry();
  nlmStatsLogEntry(const nlmStatsLogEntry& other);
  ~nlmStatsLogEntry() override;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  void set_row(MibTableRow* row, unsigned long logged, unsigned long bumped);
  // Adds one to a counter column of the row for the log `log_index`, if
  // there is such a row. The caller holds the table's monitor.
  void count(const Oidx& log_index, int column);

  // Rows follow the configuration table's rows.
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
};

// nlmLogEntry, index (nlmLogName, nlmLogIndex): the logged notifications of
// every log. Never saved. Besides its rows it keeps the last nlmLogIndex of
// each log and its rows in the order they were logged.
class nlmLogEntry : public MibTable {
 public:
  static nlmLogEntry* instance;

  nlmLogEntry();
  nlmLogEntry(const nlmLogEntry& other);
  ~nlmLogEntry() override;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  // Enters a sent notification into every enabled log whose creator view and
  // filter let it through, then enforces the limits. Called on the sending
  // thread after every send with the target, the PDU sent and the local
  // engine id.
  void add_notification(const SnmpTarget& target, const Pdux& pdu, const OctetStr& engineID);
  // 1 when the creator view of the configuration row `config` permits the
  // notification (every binding and the notification OID), else 0.
  int check_access(const Pdux& pdu, MibTableRow* config);
  // Enforces, in this order, the global entry limit, the age limit and the
  // per-log limits of the configuration rows in `configs`.
  void check_limits(List<MibTableRow>* configs);
  // Removes the entries older than nlmConfigGlobalAgeOut. Applications call
  // it now and then so that entries also age out while nothing is sent.
  void remove_aged_entries();

  void set_row(MibTableRow* row, unsigned long time, const OctetStr& dateAndTime, const OctetStr& engineID,
               const OctetStr& engineTAddress, const char* engineTDomain, const OctetStr& contextEngineID,
               const OctetStr& contextName, const char* notificationID);
  // The last nlmLogIndex given out in the log `log_index`; false when the
  // log has no counter (no configuration row).
  bool last_index(const Oidx& log_index, unsigned long& last);
  // Deletes every row and forgets their order.
  void clear() override;

  // The age list and the index counters follow rows and configuration rows.
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

 private:
  // The stats, log and variable tables' monitors, taken in that order (the
  // order in which a SET on the configuration table locks its listeners)
  // and given back in reverse. Each is skipped when the caller holds it.
  class LogLocks {
   public:
    explicit LogLocks(nlmLogEntry& log);
    ~LogLocks();
    LogLocks(const LogLocks&) = delete;
    LogLocks& operator=(const LogLocks&) = delete;

   private:
    std::unique_ptr<ScopedLock> stats;
    std::unique_ptr<ScopedLock> this_log;
    std::unique_ptr<ScopedLock> variables;
  };

  // The next nlmLogIndex of the log; false without a counter.
  bool next_index(const Oidx& log_index, unsigned long& next);
  // Logs the notification in the log `config`; false when the log refuses it.
  // `vbs` are copies of the PDU's bindings.
  bool log_into(MibTableRow* config, const Pdux& pdu, const std::vector<Vbx>& vbs, const OctetStr& engineID,
                const OctetStr& address, const char* domain);
  // Steps of check_limits; all run under LogLocks.
  void enforce_global_limit();
  void enforce_age_limit();
  void enforce_log_limit(const Oidx& log_index, unsigned long limit);
  // Deletes the row at `index` (its variables go with it).
  void bump(const Oidx& index);

  std::mutex counters_lock;  // guards counters: config events arrive under the config table's monitor
  OidList<MibStaticEntry> counters;  // per log: the last nlmLogIndex (Counter32 value)
  std::list<Oidx> age_list;  // indexes of the rows, oldest first; under the monitor
};

// nlmLogVariableEntry, index (nlmLogName, nlmLogIndex, nlmLogVariableIndex):
// one row per binding of a logged notification, with only the value column
// of the binding's type accessible. Never saved.
class nlmLogVariableEntry : public MibTable {
 public:
  static nlmLogVariableEntry* instance;

  nlmLogVariableEntry();
  nlmLogVariableEntry(const nlmLogVariableEntry& other);
  ~nlmLogVariableEntry() override;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  // Adds row `n` (counted from 0) of the log entry `log_entry` for `vb`.
  void add_variable(const Oidx& log_entry, unsigned int n, const Vbx& vb);
  void set_row(MibTableRow* row, const char* variableID, int valueType, unsigned long counter32,
               unsigned long unsigned32, unsigned long timeTicks, int integer32, const OctetStr& octetString,
               const char* ipAddress, const char* oid, unsigned long counter64High, unsigned long counter64Low,
               const OctetStr& opaque);

  // A deleted log entry takes its variables with it.
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
};

// The NOTIFICATION-LOG-MIB group, saved as "notificationLogMIB": the two
// configuration scalars and the configuration table are saved, the rest is
// rebuilt as notifications are sent. While its nlmLogEntry exists, the
// notification originator records every notification it sends there.
class notification_log_mib : public MibGroup {
 public:
  notification_log_mib();
};

}  // namespace tessal
