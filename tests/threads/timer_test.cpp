/*
 * Checks Timer against the real clock in whole seconds, covering fresh, never stamped and expired
 * timers as well as lives of zero, below zero and above INT_MAX.
 */
#include "tessal/threads/timer.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace tessal {
namespace {

TEST(Timer, LifeCountsFromTheTimestamp) {
  Timer fresh(10);
  fresh.set_timestamp();
  // Read after stamping, so the timestamp cannot be later; the one second of slack covers a tick
  // between the two calls.
  const std::time_t now = std::time(nullptr);
  EXPECT_GE(fresh.get_timestamp(), now - 1);
  EXPECT_LE(fresh.get_timestamp(), now);
  EXPECT_EQ(fresh.get_life(), 10);
  EXPECT_TRUE(fresh.in_time());
  EXPECT_TRUE(fresh.in_time(2));
  EXPECT_GE(fresh.due_time(), 9);
  EXPECT_LE(fresh.due_time(), 10);
}

TEST(Timer, ExpiryTable) {
  // A timer never stamped has timestamp 0: any positive life has long run out.
  struct Case {
    int life;
    bool stamped;
    // Because 0 selects the overload without an argument, in_time(0) itself is not exercised.
    int part;  // 0: in_time(), else in_time(part)
    bool in_time;
  };
  // A life of 0 or less never runs out, even unstamped, while a life of 10 without a stamp has
  // expired.
  const Case cases[] = {
      {0, false, 0, true},   {0, true, 0, true},    {-5, false, 0, true}, {10, false, 0, false},
      {10, false, 3, false}, {10, true, 1, true},   {10, true, 5, true},  {10, true, 0, true},
      {10, true, -2, true},  {-1, false, 4, true},  {3, true, 0, true},
  };
  for (const auto& c : cases) {
    Timer timer(c.life);
    if (c.stamped) timer.set_timestamp();
    const bool result = c.part == 0 ? timer.in_time() : timer.in_time(c.part);
    EXPECT_EQ(result, c.in_time) << "life " << c.life << " stamped " << c.stamped << " part " << c.part;
    EXPECT_GE(timer.due_time(), 0) << "life " << c.life;
  }
}

TEST(Timer, DueTimeIsNeverNegativeAndLifeIsCapped) {
  Timer expired(30);  // timestamp 0
  EXPECT_EQ(expired.due_time(), 0);
  expired.set_life(UINT_MAX);
  EXPECT_EQ(expired.get_life(), INT_MAX);
  expired.set_timestamp();
  EXPECT_TRUE(expired.in_time());
  // A due time of 0 does not by itself mean expired: with life 0 the timer is still in time.
  expired.set_life(0);
  EXPECT_TRUE(expired.in_time());
  EXPECT_EQ(expired.due_time(), 0);
}

}  // namespace
}  // namespace tessal
