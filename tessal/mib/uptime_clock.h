// UptimeClock: the library's time base, hundredths of a second since the
// agent's uptime object was built, on a monotonic clock; a few ns per read.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessal {

// Readings are unsigned 32-bit and wrap after about 497 days, as TimeTicks
// do; differences of readings stay right across the wrap when taken in
// uint32_t arithmetic. The system group's sysUpTime::get() returns now().
class UptimeClock {
 public:
  // The monotonic clock in hundredths of a second, modulo 2^32. Never goes
  // back when the wall clock is set.
  static uint32_t absolute();
  // Hundredths of a second since `start`, wrapping at 2^32. Until restart()
  // has been called (start is 0) this is the absolute reading.
  static uint32_t now() { return since(absolute(), start.load(std::memory_order_relaxed)); }
  // The uptime arithmetic itself: `reading - origin` modulo 2^32.
  static constexpr uint32_t since(uint32_t reading, uint32_t origin) { return reading - origin; }
  // Makes the current moment the start of the uptime.
  static void restart() { start.store(absolute(), std::memory_order_relaxed); }
  // Wall-clock time in seconds since the epoch (calendar values, not uptime).
  static long current_time();

  // The absolute reading at which the uptime started; 0 at load.
  static std::atomic<uint32_t> start;
};

}  // namespace tessal
