#include "tessal/snmp/sharded_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessal {
namespace {

using Counters = ShardedCounters<3>;

// Runs `body` on `threads` threads at once and waits for them.
template <typename Body>
void on_threads(int threads, Body body) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back([&body, t] { body(t); });
  for (std::thread& t : running) t.join();
}

TEST(ShardedCountersTest, ThreadsGetShardsInTurnAndKeepTheirOwn) {
  std::vector<std::size_t> first(kCounterShards);
  std::vector<std::size_t> again(kCounterShards);
  on_threads(static_cast<int>(kCounterShards), [&](int t) {
    first[t] = this_thread_counter_shard();
    again[t] = this_thread_counter_shard();
  });
  std::vector<int> users(kCounterShards, 0);
  for (std::size_t t = 0; t < kCounterShards; ++t) {
    EXPECT_EQ(first[t], again[t]);
    ASSERT_LT(first[t], kCounterShards);
    ++users[first[t]];
  }
  // Handed out in turn: as many threads as shards, one thread per shard.
  for (std::size_t s = 0; s < kCounterShards; ++s) EXPECT_EQ(users[s], 1) << "shard " << s;
}

// More threads than shards: threads share shards and still lose nothing;
// the counters stay apart.
TEST(ShardedCountersTest, ConcurrentAddsFromMoreThreadsThanShardsAllCount) {
  static Counters counters;
  counters.reset();
  const int threads = static_cast<int>(kCounterShards) + 5;
  constexpr int kEach = 5000;
  on_threads(threads, [](int t) {
    for (int i = 0; i < kEach; ++i) {
      counters.add(0, 1);
      counters.add(2, static_cast<uint32_t>(t));
    }
  });
  EXPECT_EQ(counters.value(0), static_cast<uint32_t>(threads * kEach));
  EXPECT_EQ(counters.value(1), 0u);
  EXPECT_EQ(counters.value(2), static_cast<uint32_t>(kEach * threads * (threads - 1) / 2));
  counters.reset();
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(counters.value(c), 0u);
}

// The sum wraps at 2^32 like a Counter32 even when the counts sit in
// different threads' shards.
TEST(ShardedCountersTest, SumWrapsAt32BitsAcrossShards) {
  static Counters counters;
  counters.reset();
  on_threads(3, [](int t) { counters.add(1, t == 0 ? 0xFFFFFFF0u : 0x10u); });
  EXPECT_EQ(counters.value(1), 0x10u);
}

// A reader running beside the adders never sees the sum go backwards
// (modulo 2^32: each step is small) and ends at the exact total.
TEST(ShardedCountersTest, ReadsBesideAddsNeverGoBackwards) {
  static Counters counters;
  counters.reset();
  counters.add(0, 0xFFFFF000u);  // the run crosses the wrap
  constexpr int kAdders = 4;
  constexpr int kEach = 20000;
  std::atomic<int> running{kAdders};
  std::atomic<bool> backwards{false};
  std::thread reader([&] {
    uint32_t last = counters.value(0);
    while (running.load() > 0) {
      const uint32_t now = counters.value(0);
      if (static_cast<uint32_t>(now - last) > static_cast<uint32_t>(kAdders * kEach)) backwards = true;
      last = now;
    }
  });
  on_threads(kAdders, [&](int) {
    for (int i = 0; i < kEach; ++i) counters.add(0, 1);
    running.fetch_sub(1);
  });
  reader.join();
  EXPECT_FALSE(backwards.load());
  EXPECT_EQ(counters.value(0), 0xFFFFF000u + static_cast<uint32_t>(kAdders * kEach));
}

}  // namespace
}  // namespace tessal
