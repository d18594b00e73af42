#include "tessal/snmp/log_rate_limiter.h"

namespace tessal {

LogRateLimiter::LogRateLimiter(unsigned burst, Clock::duration interval)
    : burst_(burst == 0 ? 1 : burst), interval_(interval) {}

bool LogRateLimiter::admit(Clock::time_point now, uint64_t& suppressed) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A caller that read the clock just before another one took the mutex
  // arrives with a time before the window's start: it belongs to the window
  // (starting a new one there would let a concurrent burst through twice).
  if (!started_ || now - window_start_ >= interval_) {
    started_ = true;
    window_start_ = now;
    in_window_ = 0;
  }
  if (in_window_ >= burst_) {
    ++suppressed_;
    return false;
  }
  ++in_window_;
  suppressed = suppressed_;
  suppressed_ = 0;
  return true;
}

}  // namespace tessal
