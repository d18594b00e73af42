/*
 * Hands each thread a lasting shard index in turn; the seventeenth thread gets 0 again.
 */
#include "tessal/snmp/sharded_counters.h"

namespace tessal {

std::size_t this_thread_counter_shard() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kCounterShards;
  return shard;
}

}  // namespace tessal
