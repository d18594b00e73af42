// Time textual conventions: TimeStamp (the uptime of the last change),
// DateAndTime (RFC 2579 calendar time) and TimeStampTable; each update is O(1).
#pragma once

#include <ctime>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// TimeStamp: TimeTicks, 0 until update() records the current uptime.
// Volatile: never saved.
class TimeStamp : public MibLeaf {
 public:
  TimeStamp(const Oidx& oid, mib_access access, int mode);
  TimeStamp(const TimeStamp&) = default;

  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  // The value becomes the current uptime (UptimeClock::now()), under the
  // object's monitor unless the calling thread holds it already.
  void update();
};

// DateAndTime: 11 octets of local calendar time with the offset from UTC,
// set at construction and by update(). Volatile: never saved.
class DateAndTime : public MibLeaf {
 public:
  static constexpr std::size_t kLength = 11;

  DateAndTime(const Oidx& oid, mib_access access, int mode);
  DateAndTime(const DateAndTime&) = default;

  MibEntry* clone() override;
  int is_volatile() const override { return 1; }

  // The value becomes the current local date and time.
  void update();
  virtual OctetStr get_state();
  virtual void set_state(const OctetStr& s);

  // The RFC 2579 octets for a broken-down local time and its offset east
  // of UTC in seconds (tm_gmtoff); deci-seconds are 0.
  static OctetStr encode(const std::tm& local, long utc_offset);
};

// A table that keeps a TimeStamp object current: adding or deleting a row,
// and updated(), set it to the current uptime.
class TimeStampTable : public MibTable {
 public:
  // `last_change` is not owned and may be null.
  TimeStampTable(const Oidx& oid, const index_info* index, unsigned int count, TimeStamp* last_change);
  TimeStampTable(const TimeStampTable& other);

  MibEntry* clone() override;
  // Subclasses that override these call them too.
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

  // Refreshes the change stamp; for subclasses after other changes.
  virtual void updated();

  TimeStamp* get_last_change() const { return last_change; }
  void set_last_change(TimeStamp* t) { last_change = t; }

 protected:
  TimeStamp* last_change;  // not owned
};

}  // namespace tessal
