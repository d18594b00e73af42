// The uptime clock, TimeStamp, DateAndTime and TimeStampTable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>

#include "support/log_capture.h"
#include "tessal/mib/tc_time.h"
#include "tessal/mib/uptime_clock.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

// Puts the uptime clock `hundredths` after its start, and restores it after the test.
class UptimeFixture : public ::testing::Test {
 protected:
  // The start time is static and shared by all tests in the program, so a value left behind would
  // shift the uptime seen by later ones.
  void SetUp() override { saved_ = UptimeClock::start.load(); }
  void TearDown() override { UptimeClock::start.store(saved_); }
  // Uptime is the absolute clock minus the start, so moving the start back by this amount makes it
  // the reading. The unsigned subtraction may wrap without harm: with the clock at 500 and 1000
  // requested, the start becomes 2^32 - 500, and 500 minus that is 1000 again.
  static void pretend_up_for(uint32_t hundredths) { UptimeClock::start.store(UptimeClock::absolute() - hundredths); }

 private:
  uint32_t saved_ = 0;
};

// The leaf delivers an unsigned long, which can be wider than the 32 bits of TimeTicks, so the
// value is narrowed for comparison with clock readings.
uint32_t ticks_of(const MibLeaf& leaf) {
  unsigned long v = 0;
  EXPECT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
  return static_cast<uint32_t>(v);
}

using UptimeClockTest = UptimeFixture;

TEST_F(UptimeClockTest, WrapArithmetic) {
  struct Case {
    uint32_t reading;
    uint32_t origin;
    uint32_t expected;
  };
  // The difference is taken modulo 2^32. From 0xFFFFFFFB it is 5 steps to the wrap and 5 more to
  // the reading 5, which makes 10. An origin one ahead of the reading gives the largest value, not
  // -1.
  const Case cases[] = {
      {1000, 400, 600},
      {5, 0xFFFFFFFBu, 10},
      {0, 1, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
      {7, 7, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UptimeClock::since(c.reading, c.origin), c.expected);

  // An uptime that started 50 hundredths "in the future" of the clock reads
  // just below 2^32 and wraps to small values 50 hundredths later.
  UptimeClock::start.store(UptimeClock::absolute() + 50);
  const uint32_t before_wrap = UptimeClock::now();
  // An uptime of -50 is 0xFFFFFFCE in 32 bits, one above this bound.
  EXPECT_GE(before_wrap, 0xFFFFFFFFu - 50);
  // 600 ms are 60 hundredths, enough to pass the 50 that remain before the wrap.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const uint32_t after_wrap = UptimeClock::now();
  EXPECT_LT(after_wrap, 1000u);
  // The cast keeps the difference in 32 bits. It should be about 60; 55 leaves room for rounding.
  EXPECT_GE(static_cast<uint32_t>(after_wrap - before_wrap), 55u) << "differences stay right across the wrap";
}

TEST_F(UptimeClockTest, MonotonicHundredths) {
  UptimeClock::restart();
  const uint32_t first = UptimeClock::now();
  EXPECT_LT(first, 100u);
  uint32_t last = first;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t t = UptimeClock::now();
    // Equal readings are allowed, since many calls fall within the same hundredth of a second.
    ASSERT_GE(t, last);
    last = t;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint32_t elapsed = UptimeClock::now() - first;
  // 300 ms are 30 hundredths, and one may be lost because both readings are cut to whole
  // hundredths. The wide upper bound tolerates a busy machine.
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 200u);

  const long wall = UptimeClock::current_time();
  // The second may change between the two calls, so a difference of one is accepted.
  EXPECT_LE(std::labs(wall - static_cast<long>(std::time(nullptr))), 1);
}

using TimeStampTest = UptimeFixture;

TEST_F(TimeStampTest, UpdateRecordsTheUptime) {
  TimeStamp stamp("1.3.6.1.2.1.1.8.0", READONLY, 0);
  EXPECT_EQ(stamp.get_syntax(), sNMP_SYNTAX_TIMETICKS);
  EXPECT_EQ(ticks_of(stamp), 0u);
  EXPECT_EQ(stamp.is_volatile(), 1);

  // The clock is moved before update(), which reads it at the moment of the call. The upper bound
  // below allows five seconds for a slow run.
  pretend_up_for(123400);
  stamp.update();
  const uint32_t t = ticks_of(stamp);
  EXPECT_GE(t, 123400u);
  EXPECT_LT(t, 123400u + 500u);

  std::unique_ptr<MibEntry> copy(stamp.clone());
  ASSERT_NE(dynamic_cast<TimeStamp*>(copy.get()), nullptr);
  // The clone is compared with the recorded value, not with the clock, since copying must not take
  // a new stamp.
  EXPECT_EQ(ticks_of(*dynamic_cast<TimeStamp*>(copy.get())), t);
}

TEST_F(TimeStampTest, UpdateWhileTheCallerHoldsTheMonitor) {
  tessal::testing::LogCapture cap;
  TimeStamp stamp("1.3.6.1.2.1.1.8.0", READONLY, 0);
  pretend_up_for(4200);
  // update() runs while this thread already holds the leaf's monitor. It must neither block on it
  // nor log an error.
  stamp.start_synch();
  stamp.update();
  stamp.end_synch();
  EXPECT_GE(ticks_of(stamp), 4200u);
  // The mask drops the low four bits, which hold the level within a class, so an error of any
  // level is caught.
  for (const auto& m : cap.messages()) EXPECT_NE(m.level & 0xF0, ERROR_LOG) << m.text;
}

TEST(DateAndTimeTest, EncodesLocalTimeWithOffset) {
  std::tm t{};
  // struct tm counts years from 1900 and months from 0, so the encoder has to add both back: the
  // expected octets hold 2024 and month 3.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  struct Case {
    // Seconds east of UTC, negative to the west.
    long offset;
    unsigned char sign;
    unsigned char hours;
    unsigned char minutes;
  };
  const Case cases[] = {
      {3600, '+', 1, 0},     // one hour east
      {7200, '+', 2, 0},     // east with daylight saving
      {-18000, '-', 5, 0},   // five hours west
      {-14400, '-', 4, 0},   // west with daylight saving
      {19800, '+', 5, 30},   // half-hour zone
      {3600 * 0, '-', 0, 0}, // UTC
  };
  for (const auto& c : cases) {
    const OctetStr s = DateAndTime::encode(t, c.offset);
    ASSERT_EQ(s.len(), DateAndTime::kLength);
    // The year takes two octets, high one first: 2024 is 7 * 256 + 232, or 0x07 0xE8. Octet 7, the
    // tenths of a second, is 0 because struct tm has none. An offset of 19800 splits into 5 hours
    // and 1800 seconds, giving '+', 5, 30; zero is written with a minus sign.
    const unsigned char expected[11] = {0x07, 0xE8, 3, 5, 14, 7, 9, 0, c.sign, c.hours, c.minutes};
    EXPECT_EQ(s, OctetStr(expected, 11)) << c.offset;
  }
}

TEST(DateAndTimeTest, ConstructionTakesTheCurrentTime) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  DateAndTime dt("1.3.6.1.4.1.32473.9.8.0", READONLY, 0);
  EXPECT_EQ(dt.is_volatile(), 1);
  const OctetStr s = dt.get_state();
  ASSERT_EQ(s.len(), 11u);
  // Only year and month are compared, because the finer fields could change between the call to
  // time() above and the construction of the leaf.
  EXPECT_EQ((s[0] << 8) | s[1], local.tm_year + 1900);
  EXPECT_EQ(s[2], local.tm_mon + 1);
  EXPECT_EQ(s[7], 0);
  EXPECT_TRUE(s[8] == '+' || s[8] == '-');
  // This reverses the encoding: sign, hours and minutes become seconds again, to match tm_gmtoff.
  const long offset = (s[8] == '+' ? 1 : -1) * (s[9] * 3600L + s[10] * 60L);
  if (local.tm_gmtoff != 0) {
    EXPECT_EQ(offset, local.tm_gmtoff);
  }

  const unsigned char fixed[11] = {0x07, 0xD0, 1, 1, 0, 0, 0, 0, '+', 0, 0};
  // The octets stand for midnight on 1 January 2000, so reading them back shows that get_state()
  // returns the stored value and not the current time.
  dt.set_state(OctetStr(fixed, 11));
  EXPECT_EQ(dt.get_state(), OctetStr(fixed, 11));
}

// A table of one integer-indexed column whose changes stamp `last_change`.
constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT, 0, 1, 1}};

class StampedTable : public TimeStampTable {
 public:
  explicit StampedTable(TimeStamp* stamp) : TimeStampTable("1.3.6.1.4.1.32473.9.8.1", kIndex, 1, stamp) {
    add_col(new MibLeaf("2", READONLY, new SnmpInt32(0), VMODE_DEFAULT));
  }
};

using TimeStampTableTest = UptimeFixture;

TEST_F(TimeStampTableTest, RowChangesStampTheTable) {
  // The stamp is declared before the table, so it outlives the table that points to it.
  TimeStamp stamp("1.3.6.1.4.1.32473.9.8.2.0", READONLY, 0);
  StampedTable table(&stamp);
  EXPECT_EQ(table.get_last_change(), &stamp);

  // Each step sets a much later uptime than the one before. A change that failed to stamp would
  // leave the earlier, smaller value, and the check after it would fail.
  pretend_up_for(1000);
  table.add_row("1");
  EXPECT_GE(ticks_of(stamp), 1000u);

  pretend_up_for(50000);
  table.remove_row("1");
  EXPECT_GE(ticks_of(stamp), 50000u);

  pretend_up_for(90000);
  table.updated();
  EXPECT_GE(ticks_of(stamp), 90000u);

  // Without a change stamp the hooks do nothing.
  StampedTable unstamped(nullptr);
  unstamped.add_row("1");
  unstamped.updated();
  EXPECT_EQ(unstamped.size(), 1);
}

}  // namespace
}  // namespace tessal
