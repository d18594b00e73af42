// LogRateLimiter: lets at most a few messages of one kind through per interval and counts
// the rest, so input nobody authenticated cannot fill the log. One short mutex hold per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "tessal/snmp/log.h"

namespace tessal {

// A few messages of one kind per interval; the rest are counted and the count
// is appended to the next message let through.
class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kDefaultBurst = 5;
  static constexpr Clock::duration kDefaultInterval = std::chrono::seconds(1);

  // At most `burst` messages per `interval` (a burst of 0 is taken as 1).
  explicit LogRateLimiter(unsigned burst = kDefaultBurst, Clock::duration interval = kDefaultInterval);
  LogRateLimiter(const LogRateLimiter&) = delete;
  LogRateLimiter& operator=(const LogRateLimiter&) = delete;

  // Whether one more message may be written at `now`. When it may,
  // `suppressed` is the number of messages refused since the last one that
  // was let through (the caller reports it); otherwise it is left alone.
  bool admit(Clock::time_point now, uint64_t& suppressed);
  bool admit(uint64_t& suppressed) { return admit(Clock::now(), suppressed); }

 private:
  const unsigned burst_;
  const Clock::duration interval_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  bool started_ = false;
  unsigned in_window_ = 0;
  uint64_t suppressed_ = 0;
};

namespace log_detail {
// Writes the entry built from `values`, followed by "(N more suppressed)"
// when messages of this kind were refused before it.
template <typename... Values>
void write_limited(AgentLog* sink, LogRateLimiter& limiter, int level, const Values&... values) {
  uint64_t suppressed = 0;
  if (!limiter.admit(suppressed)) return;
  LogEntry entry(level);
  append_all(entry, values...);
  if (suppressed > 0) entry += "(" + std::to_string(suppressed) + " more suppressed)";
  sink->write(entry);
}
}  // namespace log_detail

}  // namespace tessal

// LOG_MESSAGE for messages that outside input can cause at any rate: each
// use has its own limiter (one kind of message), letting through
// LogRateLimiter::kDefaultBurst messages per second.
#define LOG_LIMITED(level, ...)                                                          \
  do {                                                                                   \
    ::tessal::AgentLog* tessal_log_sink_ = ::tessal::DefaultLog::log();                  \
    if (tessal_log_sink_->log_needed(level)) {                                           \
      static ::tessal::LogRateLimiter tessal_log_limiter_;                               \
      ::tessal::log_detail::write_limited(tessal_log_sink_, tessal_log_limiter_, level, __VA_ARGS__); \
    }                                                                                    \
  } while (0)

// The same with a limiter of the caller's (one per kind where one call site
// writes several kinds).
#define LOG_LIMITED_BY(limiter, level, ...)                                              \
  do {                                                                                   \
    ::tessal::AgentLog* tessal_log_sink_ = ::tessal::DefaultLog::log();                  \
    if (tessal_log_sink_->log_needed(level))                                             \
      ::tessal::log_detail::write_limited(tessal_log_sink_, (limiter), level, __VA_ARGS__); \
  } while (0)
