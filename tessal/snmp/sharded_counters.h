// ShardedCounters: statistics counters that many threads add to at once without writing
// the same cache line. Each thread adds to a shard of its own (one of kShards, given out in
// turn on a thread's first count); a reader sums the shards. Cost: kShards x the counters'
// size, rounded up to cache lines; a count is one uncontended relaxed atomic add.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessal {

// The shard index of the calling thread, in [0, kCounterShards): given out
// round-robin on the thread's first call and kept for its life. More threads
// than shards share shards (their adds stay atomic).
inline constexpr std::size_t kCounterShards = 16;
std::size_t this_thread_counter_shard();

// `N` Counter32-style counters (wrapping at 2^32) split into per-thread
// shards. value() is the sum of the shards modulo 2^32: it never misses a
// count that happened before the read, and two reads one after the other
// never go backwards (each shard only grows, and a later read sees every
// shard at least as far as an earlier one did).
template <std::size_t N>
class ShardedCounters {
 public:
  void add(std::size_t counter, uint32_t n) {
    shards_[this_thread_counter_shard()].count[counter].fetch_add(n, std::memory_order_relaxed);
  }

  uint32_t value(std::size_t counter) const {
    uint32_t sum = 0;
    for (const Shard& shard : shards_) sum += shard.count[counter].load(std::memory_order_relaxed);
    return sum;
  }

  // Sets every counter to 0. Counts made meanwhile by other threads may
  // survive it.
  void reset() {
    for (Shard& shard : shards_)
      for (std::atomic<uint32_t>& count : shard.count) count.store(0, std::memory_order_relaxed);
  }

 private:
  // Shards start on a cache line of their own and fill whole lines, so that
  // two threads' counts never share one.
  struct alignas(64) Shard {
    std::atomic<uint32_t> count[N]{};
  };
  Shard shards_[kCounterShards];
};

}  // namespace tessal
