// The library's log object: one process-wide sink (AgentLog) with a filter per
// log class, and LogEntry, which builds one message from a fixed text and the
// values appended after it.
//
// A level is a log class ORed with a sub-level 0-15 (ERROR_LOG | 1 == 0x11).
// A class filter of 0 turns the class off; otherwise a message passes when its
// sub-level is at most the filter. The check is one relaxed atomic load, so a
// filtered-out LOG call costs a compare and a branch: no formatting, no
// allocation. Keys, passphrases and key-change values are never appended.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessal {

constexpr int ERROR_LOG = 0x10;
constexpr int WARNING_LOG = 0x20;
constexpr int EVENT_LOG = 0x30;
constexpr int INFO_LOG = 0x40;
constexpr int DEBUG_LOG = 0x50;

// One log message: its level, the fixed text, then the values in order.
// Values are separated from the text and from each other by one space.
class LogEntry {
 public:
  explicit LogEntry(int level) : level_(level) {}

  int get_level() const { return level_; }
  int get_class() const { return level_ & 0xF0; }
  int get_sub_level() const { return level_ & 0x0F; }
  // The message text with every appended value.
  const std::string& get_value() const { return text_; }

  LogEntry& operator+=(std::string_view text);
  LogEntry& operator+=(const char* text) { return *this += std::string_view(text ? text : "(null)"); }
  LogEntry& operator+=(const std::string& text) { return *this += std::string_view(text); }
  LogEntry& operator+=(long long value);
  LogEntry& operator+=(unsigned long long value);
  LogEntry& operator+=(long value) { return *this += static_cast<long long>(value); }
  LogEntry& operator+=(unsigned long value) { return *this += static_cast<unsigned long long>(value); }
  LogEntry& operator+=(int value) { return *this += static_cast<long long>(value); }
  LogEntry& operator+=(unsigned value) { return *this += static_cast<unsigned long long>(value); }
  LogEntry& operator+=(const void* pointer);

 private:
  int level_;
  std::string text_;
};

// The sink of log messages. The default writes one line per message to
// stderr: a UTC timestamp, the class name and sub-level, the text.
class AgentLog {
 public:
  AgentLog();
  virtual ~AgentLog() = default;
  AgentLog(const AgentLog&) = delete;
  AgentLog& operator=(const AgentLog&) = delete;

  // Filter of one class (ERROR_LOG ... DEBUG_LOG); filter 0-15, 0 = off.
  void set_filter(int log_class, int filter);
  int get_filter(int log_class) const;
  // Sets the same filter on every class.
  void set_all_filters(int filter);

  // Whether a message of this level would be written.
  bool log_needed(int level) const {
    const unsigned index = static_cast<unsigned>(level) >> 4;
    if (index == 0 || index >= kClassSlots) return false;
    const int filter = filters_[index].load(std::memory_order_relaxed);
    return filter != 0 && (level & 0x0F) <= filter;
  }

  // Writes one message that passed the filter.
  virtual void write(const LogEntry& entry);

  // Name of a log class, "ERROR" ... "DEBUG".
  static const char* class_name(int log_class);

 private:
  static constexpr unsigned kClassSlots = 6;
  std::atomic<int> filters_[kClassSlots];
};

// Holder of the process-wide sink.
class DefaultLog {
 public:
  // The current sink; never null (a stderr sink is created on first use).
  static AgentLog* log();
  // Installs a new sink and takes ownership of it; the previous one is
  // deleted. Passing null restores a fresh stderr sink.
  static void init(AgentLog* sink);
};

// Low-level traces of datagram handling and BER coding. They are compiled
// out unless TESSAL_DEBUG_TRACES is defined, so they cost nothing in normal
// builds; the level is a plain number (higher means more detail).
#ifdef TESSAL_DEBUG_TRACES
void debugprintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debughexcprintf(int level, const char* comment, const unsigned char* data, unsigned len);
void set_debug_trace_level(int level);
#else
inline void debugprintf(int, const char*, ...) {}
inline void debughexcprintf(int, const char*, const unsigned char*, unsigned) {}
inline void set_debug_trace_level(int) {}
#endif

}  // namespace tessal

// Writes one log message: LOG_MESSAGE(ERROR_LOG | 1, "Thread: cannot start thread");
// values follow the text: LOG_MESSAGE(DEBUG_LOG | 1, "Thread: started (tid)", tid).
// The arguments are evaluated only when the level passes the filter.
#define LOG_MESSAGE(level, ...)                                         \
  do {                                                                  \
    ::tessal::AgentLog* tessal_log_sink_ = ::tessal::DefaultLog::log(); \
    if (tessal_log_sink_->log_needed(level)) {                          \
      ::tessal::LogEntry tessal_log_entry_(level);                      \
      ::tessal::log_detail::append_all(tessal_log_entry_, __VA_ARGS__); \
      tessal_log_sink_->write(tessal_log_entry_);                       \
    }                                                                   \
  } while (0)

namespace tessal::log_detail {
template <typename... Values>
void append_all(LogEntry& entry, const Values&... values) {
  (entry += ... += values);
}
}  // namespace tessal::log_detail
