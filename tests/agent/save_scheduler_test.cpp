// SaveScheduler on its own, with a saver that records what it is given: concurrent
// write-through changes share saves, failed saves keep their changes, periodic mode
// saves at most once per interval.
#include "tessal/agent/save_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessal {
namespace {

using namespace std::chrono_literals;

ChangedEntry entry(int n) { return ChangedEntry{"", Oidx(("1.3.6.1.4.1.32473.50." + std::to_string(n)).c_str())}; }

// Records every batch it saves; slow enough that changes pile up meanwhile.
struct RecordingSaver {
  bool save(const std::set<ChangedEntry>& batch) {
    std::this_thread::sleep_for(delay);
    const std::lock_guard<std::mutex> guard(mutex);
    if (fail_next > 0) {
      --fail_next;
      return false;
    }
    saved.insert(batch.begin(), batch.end());
    times.push_back(std::chrono::steady_clock::now());
    ++batches;
    return true;
  }
  bool has(const ChangedEntry& e) {
    const std::lock_guard<std::mutex> guard(mutex);
    return saved.contains(e);
  }
  int batch_count() {
    const std::lock_guard<std::mutex> guard(mutex);
    return batches;
  }

  std::chrono::milliseconds delay{0};
  std::mutex mutex;
  std::set<ChangedEntry> saved;
  std::vector<std::chrono::steady_clock::time_point> times;
  int batches = 0;
  int fail_next = 0;
};

TEST(SaveScheduler, WriteThroughReturnsAfterASaveThatHoldsTheChangeAndSharesSaves) {
  RecordingSaver saver;
  saver.delay = 20ms;
  SaveScheduler scheduler([&](const std::set<ChangedEntry>& b) { return saver.save(b); });
  scheduler.set_mode(SaveMode::write_through, 1000ms);
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::atomic<int> missing{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const ChangedEntry e = entry(t * 100 + r);
        if (!scheduler.changed({e})) ++failed;
        if (!saver.has(e)) ++missing;  // answered before it was on disk
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  // Changes that came while a save ran went together into the next one.
  EXPECT_LT(saver.batch_count(), kThreads * kRounds);
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(SaveScheduler, AFailedSaveReportsFailureAndKeepsItsChangesForTheNext) {
  RecordingSaver saver;
  SaveScheduler scheduler([&](const std::set<ChangedEntry>& b) { return saver.save(b); });
  scheduler.set_mode(SaveMode::write_through, 1000ms);
  saver.fail_next = 1;
  EXPECT_FALSE(scheduler.changed({entry(1)}));
  EXPECT_EQ(scheduler.pending(), 1u);
  EXPECT_TRUE(scheduler.changed({entry(2)}));
  EXPECT_TRUE(saver.has(entry(1)));
  EXPECT_TRUE(saver.has(entry(2)));
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(SaveScheduler, AtStopRecordsNothingAndFlushSavesWhatIsPending) {
  RecordingSaver saver;
  SaveScheduler scheduler([&](const std::set<ChangedEntry>& b) { return saver.save(b); });
  EXPECT_EQ(scheduler.get_mode(), SaveMode::at_stop);
  EXPECT_TRUE(scheduler.changed({entry(1)}));
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_TRUE(scheduler.flush());
  EXPECT_EQ(saver.batch_count(), 0);  // nothing to write: the saver is not bothered

  scheduler.set_mode(SaveMode::periodic, 3600000ms);
  // Nothing saved yet, so the first save is due at once; the second would
  // wait an hour, unless flushed.
  EXPECT_TRUE(scheduler.changed({entry(2)}));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!saver.has(entry(2)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(saver.has(entry(2)));
  EXPECT_TRUE(scheduler.changed({entry(3)}));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(saver.has(entry(3)));
  EXPECT_TRUE(scheduler.flush());
  EXPECT_TRUE(saver.has(entry(3)));
}

TEST(SaveScheduler, PeriodicSavesAtMostOncePerInterval) {
  RecordingSaver saver;
  SaveScheduler scheduler([&](const std::set<ChangedEntry>& b) { return saver.save(b); });
  constexpr auto kInterval = 100ms;
  scheduler.set_mode(SaveMode::periodic, kInterval);
  const auto start = std::chrono::steady_clock::now();
  int n = 0;
  // A steady stream of changes for about five intervals (bounded in count).
  while (std::chrono::steady_clock::now() - start < 5 * kInterval && n < 100000) {
    EXPECT_TRUE(scheduler.changed({entry(n++)}));  // returns at once
    std::this_thread::sleep_for(1ms);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!saver.has(entry(n - 1)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(saver.has(entry(n - 1)));  // the last change made it within an interval or so
  const std::lock_guard<std::mutex> guard(saver.mutex);
  EXPECT_EQ(saver.saved.size(), static_cast<std::size_t>(n));
  ASSERT_GE(saver.times.size(), 2u);
  EXPECT_LE(saver.times.size(), 8u);
  for (std::size_t i = 1; i < saver.times.size(); ++i) EXPECT_GE(saver.times[i] - saver.times[i - 1], kInterval);
}

}  // namespace
}  // namespace tessal
