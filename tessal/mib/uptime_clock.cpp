#include "tessal/mib/uptime_clock.h"

#include <chrono>
#include <ctime>

namespace tessal {

std::atomic<uint32_t> UptimeClock::start{0};

uint32_t UptimeClock::absolute() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Whole seconds times 100 plus the milliseconds' hundredths, reduced mod 2^32.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) / 10u);
}

long UptimeClock::current_time() { return static_cast<long>(std::time(nullptr)); }

}  // namespace tessal
