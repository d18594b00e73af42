// The system group of SNMPv2-MIB (1.3.6.1.2.1.1) as one ready-made MibGroup,
// with the library's uptime clock and the object-resources table (sysORTable).
#pragma once

#include <atomic>
#include <cstdint>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_time.h"
#include "tessal/mib/uptime_clock.h"

namespace tessal {

inline constexpr const char* oidSysGroup = "1.3.6.1.2.1.1";
inline constexpr const char* oidSysDescr = "1.3.6.1.2.1.1.1.0";
inline constexpr const char* oidSysObjectID = "1.3.6.1.2.1.1.2.0";
inline constexpr const char* oidSysUpTime = "1.3.6.1.2.1.1.3.0";
inline constexpr const char* oidSysContact = "1.3.6.1.2.1.1.4.0";
inline constexpr const char* oidSysName = "1.3.6.1.2.1.1.5.0";
inline constexpr const char* oidSysLocation = "1.3.6.1.2.1.1.6.0";
inline constexpr const char* oidSysServices = "1.3.6.1.2.1.1.7.0";
inline constexpr const char* oidSysORLastChange = "1.3.6.1.2.1.1.8.0";
inline constexpr const char* oidSysOREntry = "1.3.6.1.2.1.1.9.1";

// The read-only scalars below are saved with the group like any leaf, so the
// file layout stays that of the whole group, but loading only consumes their
// block: the values the application gives at start-up (a new version text,
// say) win over the ones stored by an earlier run.

// sysDescr: read-only text describing the agent.
class sysDescr : public SnmpDisplayString {
 public:
  explicit sysDescr(const char* descr);
  sysDescr(const sysDescr&) = default;
  MibEntry* clone() override;
  [[nodiscard]] int deserialize(char* buf, int& len) override;
};

// sysObjectID: read-only, the agent's vendor object identifier.
class sysObjectID : public MibLeaf {
 public:
  explicit sysObjectID(const Oidx& id);
  sysObjectID(const sysObjectID&) = default;
  MibEntry* clone() override;
  [[nodiscard]] int deserialize(char* buf, int& len) override;
};

// sysUpTime: read-only TimeTicks computed on each GET or GETNEXT. Building
// one starts the library's uptime clock; copies do not restart it.
class sysUpTime : public MibLeaf {
 public:
  sysUpTime();
  sysUpTime(const sysUpTime&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  // Sets the value to get(), then answers as a MibLeaf.
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;

  // Hundredths of a second since the uptime object was built, wrapping at
  // 2^32 (before that, the absolute monotonic reading).
  static unsigned int get() { return UptimeClock::now(); }
  // Wall-clock seconds since the epoch.
  static long get_currentTime() { return UptimeClock::current_time(); }

  // The absolute reading at which the uptime started; 0 at load.
  static inline std::atomic<uint32_t>& start = UptimeClock::start;
};

// sysServices: read-only Integer32, the services value given to the group.
class sysServices : public MibLeaf {
 public:
  explicit sysServices(int services);
  sysServices(const sysServices&) = default;
  MibEntry* clone() override;
  [[nodiscard]] int deserialize(char* buf, int& len) override;
};

// sysORLastChange as a leaf of its own: read-only TimeTicks, volatile.
// sysGroup registers a TimeStamp at this OID instead.
class sysORLastChange : public MibLeaf {
 public:
  sysORLastChange();
  sysORLastChange(const sysORLastChange&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
};

// sysOREntry: the MIB modules the agent supports, indexed by sysORIndex,
// columns sysORID (2), sysORDescr (3), sysORUpTime (4), all read-only.
// Volatile: the rows are rebuilt by the application at every start.
class sysOREntry : public TimeStampTable {
 public:
  // The table most recently constructed, or null.
  static sysOREntry* instance;

  // `last_change` (not owned) is refreshed on every row change.
  explicit sysOREntry(TimeStamp* last_change);
  sysOREntry(const sysOREntry& other);
  // Clears `instance` when it points here.
  ~sysOREntry() override;

  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  // The rows are never stored, so a reload of the group must keep them.
  void reset() override {}

  // The first row, in row order, whose sysORID equals `id`; null when none.
  // Searches by column value (MibTable::find looks a cell up by OID).
  MibTableRow* find(const Oidx& id) const;
  // Replaces the row's sysORID, sysORDescr and sysORUpTime, then updated().
  void set_row(MibTableRow* row, const Oidx& id, const OctetStr& descr, int upTime);
};

// The whole group, "systemGroup" for persistence: sysDescr, sysObjectID,
// sysUpTime, sysContact, sysName, sysLocation (writable display strings),
// sysServices, sysORLastChange (a TimeStamp) and sysOREntry, in that order.
class sysGroup : public MibGroup {
 public:
  sysGroup(const char* descr, const Oidx& objectID, int services);
  // A new group holding clones of `other`'s entries.
  sysGroup(const sysGroup& other);
  // Not assignable: a registered group's entries belong to its context.
  sysGroup& operator=(const sysGroup&) = delete;
};

}  // namespace tessal
