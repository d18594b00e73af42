#include "tessal/mib/tc_time.h"

#include <cstdlib>

#include "tessal/mib/uptime_clock.h"
#include "tessal/snmp/integer.h"

namespace tessal {

// ---- TimeStamp ----------------------------------------------------------------------

TimeStamp::TimeStamp(const Oidx& o, mib_access a, int mode) : MibLeaf(o, a, new TimeTicks(0), mode) {}

MibEntry* TimeStamp::clone() { return new TimeStamp(*this); }

void TimeStamp::update() {
  // Changes are recorded from inside other objects' request handling; the
  // dispatcher may already hold this object's monitor on this thread.
  const bool lock = !monitor().held_by_caller();
  if (lock) start_synch();
  if (auto* ticks = dynamic_cast<TimeTicks*>(value)) {
    *ticks = UptimeClock::now();
    validity |= 1;
  } else {
    replace_value(new TimeTicks(UptimeClock::now()));
  }
  if (lock) end_synch();
}

// ---- DateAndTime --------------------------------------------------------------------

DateAndTime::DateAndTime(const Oidx& o, mib_access a, int mode) : MibLeaf(o, a, new OctetStr(), mode) { update(); }

MibEntry* DateAndTime::clone() { return new DateAndTime(*this); }

OctetStr DateAndTime::encode(const std::tm& local, long utc_offset) {
  const int year = local.tm_year + 1900;
  const long offset = std::labs(utc_offset);
  // The sign is '+' east of UTC; UTC itself is written '-' 0:00, which RFC
  // 2579 reads the same as '+'.
  const unsigned char octets[kLength] = {
      static_cast<unsigned char>((year >> 8) & 0xFF),
      static_cast<unsigned char>(year & 0xFF),
      static_cast<unsigned char>(local.tm_mon + 1),
      static_cast<unsigned char>(local.tm_mday),
      static_cast<unsigned char>(local.tm_hour),
      static_cast<unsigned char>(local.tm_min),
      static_cast<unsigned char>(local.tm_sec),
      0,
      static_cast<unsigned char>(utc_offset > 0 ? '+' : '-'),
      static_cast<unsigned char>(offset / 3600),
      static_cast<unsigned char>((offset % 3600) / 60),
  };
  return OctetStr(octets, kLength);
}

void DateAndTime::update() {
  const std::time_t now = static_cast<std::time_t>(UptimeClock::current_time());
  std::tm local{};
  if (!localtime_r(&now, &local)) return;
  // tm_gmtoff is the offset in effect at that moment, daylight saving included.
  set_state(encode(local, local.tm_gmtoff));
}

OctetStr DateAndTime::get_state() {
  const auto* s = dynamic_cast<const OctetStr*>(value);
  return s ? *s : OctetStr();
}

void DateAndTime::set_state(const OctetStr& s) { set_value(s); }

}  // namespace tessal
