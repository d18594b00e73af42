/*
 * Tests the limiter with invented times and with the real clock. The step table and the threaded
 * test pass time points to admit, so interval ends are reached without waiting, while the macro
 * test has to sleep through a real interval. In all of them a refusal is silent and adds to a
 * count, which the next interval's first admitted call hands over and thereby resets. The macro
 * tests read the result from captured log lines.
 */
#include "tessal/snmp/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace tessal {
namespace {

using std::chrono::milliseconds;

// One call of admit at a time offset, and what it must give.
struct Step {
  int at_ms;
  bool admitted;
  uint64_t suppressed;  // reported with an admitted message
};

TEST(LogRateLimiter, LetsABurstThroughPerIntervalAndReportsWhatItRefused) {
  struct Case {
    const char* name;
    unsigned burst;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"burst of 2, then refused until the interval ends",
       2,
       {{0, true, 0}, {1, true, 0}, {2, false, 0}, {999, false, 0}, {1000, true, 2}, {1001, true, 0},
        {1002, false, 0}}},
      {"a quiet interval reports nothing", 1, {{0, true, 0}, {5000, true, 0}, {5001, false, 0}, {9000, true, 1}}},
      {"refusals over several intervals add up until one is let through",
       1,
       {{0, true, 0}, {10, false, 0}, {20, false, 0}, {30, false, 0}, {1030, true, 3}}},
      {"a burst of 0 still lets one through", 0, {{0, true, 0}, {1, false, 0}, {1000, true, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRateLimiter limiter(c.burst, milliseconds(1000));
    // All steps of a case share this base time, which makes the offsets exact: 999 ms still lies
    // in the first interval and 1000 ms opens the next. In the first case the refusals at 2 and
    // 999 ms are reported as 2 at 1000 ms, and the call at 1001 ms reports 0 again.
    const auto start = LogRateLimiter::Clock::now();
    for (const Step& s : c.steps) {
      // A marker value: a refused call must leave the out parameter as it was, so 12345 has to
      // survive it.
      uint64_t suppressed = 12345;
      const bool admitted = limiter.admit(start + milliseconds(s.at_ms), suppressed);
      EXPECT_EQ(admitted, s.admitted) << "at " << s.at_ms << " ms";
      EXPECT_EQ(suppressed, admitted ? s.suppressed : 12345u) << "at " << s.at_ms << " ms";
    }
  }
}

TEST(LogRateLimiter, ConcurrentCallersNeitherLoseNorDoubleCount) {
  // With an interval of an hour the threads stay within one interval, so exactly the burst of 3
  // gets through however they interleave.
  LogRateLimiter limiter(3, std::chrono::hours(1));
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        uint64_t suppressed = 0;
        if (limiter.admit(suppressed)) admitted.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 3);
  // The next interval's first message reports every refusal.
  uint64_t suppressed = 0;
  // Two hours ahead lies past the end of the interval. Of 4 * 2000 calls 3 were admitted, so 7997
  // refusals must be reported.
  ASSERT_TRUE(limiter.admit(LogRateLimiter::Clock::now() + std::chrono::hours(2), suppressed));
  EXPECT_EQ(suppressed, uint64_t{kThreads * kCalls - 3});
}

// The macro as the agent uses it: a flood of one kind leaves a few lines,
// and the first line after the pause says how many were left out.
TEST(LogLimited, AFloodOfOneKindLeavesAFewLinesAndTheCountOfTheRest) {
  testing::LogCapture capture;
  // Both floods go through this one use of the macro; the second is expected to report what the
  // first left out.
  auto flood = [](int n) {
    for (int i = 0; i < n; ++i) LOG_LIMITED(WARNING_LOG | 1, "Test: refused (from)", i);
  };
  flood(200);
  std::vector<testing::LoggedMessage> lines = capture.messages();
  ASSERT_EQ(lines.size(), LogRateLimiter::kDefaultBurst);
  EXPECT_EQ(lines[0].text, "Test: refused (from) 0");
  EXPECT_EQ(lines[0].level, WARNING_LOG | 1);
  // The macro takes no time argument, so the interval must really pass; the extra 50 ms put the
  // next call beyond its end.
  std::this_thread::sleep_for(LogRateLimiter::kDefaultInterval + milliseconds(50));
  capture.clear();
  flood(1);
  lines = capture.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Test: refused (from) 0 (" + std::to_string(200 - LogRateLimiter::kDefaultBurst) +
                               " more suppressed)");
}

TEST(LogLimited, MessagesBelowTheFilterAreNeitherWrittenNorCountedAsSuppressed) {
  testing::LogCapture capture;
  auto write = [] { LOG_LIMITED(EVENT_LOG | 1, "Test: filtered"); };
  // With the class off, 20 calls are dropped by the filter. Had they used up the burst or been
  // counted, the write after the filter opens would be refused or carry a suppressed count.
  DefaultLog::log()->set_filter(EVENT_LOG, 0);
  for (int i = 0; i < 20; ++i) write();
  DefaultLog::log()->set_filter(EVENT_LOG, 15);
  write();
  const std::vector<testing::LoggedMessage> lines = capture.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Test: filtered");
}

}  // namespace
}  // namespace tessal
