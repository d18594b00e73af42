/*
 * Builds log messages, filters them by class and writes them to a process-wide sink. An entry
 * collects text and values; the logging macros ask the current sink whether the level passes
 * before building one and handing it to write(). The sink pointer is read without a lock, while
 * creating or replacing a sink takes the registry mutex. Optional trace functions bypass the sink
 * and print straight to stderr under their own level.
 */
#include "tessal/snmp/log.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace tessal {

// The separator depends on text already being present, so the first piece gets no leading space:
// "started" then 42 gives "started 42".
LogEntry& LogEntry::operator+=(std::string_view text) {
  if (!text_.empty()) text_ += ' ';
  text_ += text;
  return *this;
}

LogEntry& LogEntry::operator+=(long long value) {
  // The longest 64-bit value takes 20 characters. to_chars writes no terminator, so the length
  // comes from result.ptr.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return *this += std::string_view(digits, static_cast<size_t>(result.ptr - digits));
}

LogEntry& LogEntry::operator+=(unsigned long long value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return *this += std::string_view(digits, static_cast<size_t>(result.ptr - digits));
}

LogEntry& LogEntry::operator+=(const void* pointer) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%p", pointer);
  return *this += std::string_view(digits, n > 0 ? static_cast<size_t>(n) : 0);
}

AgentLog::AgentLog() {
  // Errors and warnings on, the chattier classes off.
  for (auto& f : filters_) f.store(0, std::memory_order_relaxed);
  set_filter(ERROR_LOG, 15);
  set_filter(WARNING_LOG, 15);
}

void AgentLog::set_filter(int log_class, int filter) {
  // The class is the high nibble, so 0x35 selects slot 3. Slot 0 belongs to no class, and a
  // negative argument becomes a huge unsigned index that the range check rejects.
  const unsigned index = static_cast<unsigned>(log_class) >> 4;
  if (index == 0 || index >= kClassSlots) return;
  if (filter < 0) filter = 0;
  if (filter > 15) filter = 15;
  filters_[index].store(filter, std::memory_order_relaxed);
}

int AgentLog::get_filter(int log_class) const {
  const unsigned index = static_cast<unsigned>(log_class) >> 4;
  if (index == 0 || index >= kClassSlots) return 0;
  return filters_[index].load(std::memory_order_relaxed);
}

void AgentLog::set_all_filters(int filter) {
  for (int c = ERROR_LOG; c <= DEBUG_LOG; c += 0x10) set_filter(c, filter);
}

const char* AgentLog::class_name(int log_class) {
  // Masking off the sub-level lets a full level such as 0x11 be passed as well as a bare class.
  switch (log_class & 0xF0) {
    case ERROR_LOG: return "ERROR";
    case WARNING_LOG: return "WARNING";
    case EVENT_LOG: return "EVENT";
    case INFO_LOG: return "INFO";
    case DEBUG_LOG: return "DEBUG";
    default: return "LOG";
  }
}

void AgentLog::write(const LogEntry& entry) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // gmtime_r fills a local struct, so concurrent writers do not share the static one gmtime uses.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  // One fprintf per line keeps lines from different threads whole.
  std::fprintf(stderr, "%s.%03d %s %d: %s\n", stamp, static_cast<int>(millis),
               class_name(entry.get_class()), entry.get_sub_level(), entry.get_value().c_str());
}

namespace {

// Sinks that were replaced stay alive until exit: another thread may still be
// writing through the pointer it loaded a moment ago.
struct SinkRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<AgentLog>> retired;
  // Owned through a raw pointer so that it can be swapped atomically; the destructor deletes it,
  // and the retired sinks go with their vector.
  std::atomic<AgentLog*> current{nullptr};

  ~SinkRegistry() { delete current.load(); }
};

// A function-local static is built on first use, so logging from another file's static initializer
// works too.
SinkRegistry& registry() {
  static SinkRegistry instance;
  return instance;
}

}  // namespace

AgentLog* DefaultLog::log() {
  SinkRegistry& r = registry();
  AgentLog* sink = r.current.load(std::memory_order_acquire);
  if (sink) return sink;
  std::lock_guard<std::mutex> guard(r.mutex);
  // Another thread may have created the sink while this one waited for the mutex; without this
  // second look both would install one.
  sink = r.current.load(std::memory_order_acquire);
  if (!sink) {
    sink = new AgentLog();
    r.current.store(sink, std::memory_order_release);
  }
  return sink;
}

void DefaultLog::init(AgentLog* sink) {
  SinkRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!sink) sink = new AgentLog();
  AgentLog* previous = r.current.exchange(sink, std::memory_order_acq_rel);
  // Retiring instead of deleting means memory grows by one sink per replacement.
  if (previous) r.retired.emplace_back(previous);
}

#ifdef TESSAL_DEBUG_TRACES
namespace {
std::atomic<int> trace_level{0};
}

void set_debug_trace_level(int level) { trace_level.store(level); }

void debugprintf(int level, const char* format, ...) {
  // Higher levels mean more detail; at the initial 0, a call with level 1 prints nothing.
  if (level > trace_level.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void debughexcprintf(int level, const char* comment, const unsigned char* data, unsigned len) {
  if (level > trace_level.load(std::memory_order_relaxed)) return;
  if (comment) std::fprintf(stderr, "%s (%u bytes)\n", comment, len);
  // Breaks the line after 16 bytes and after the last one: 18 bytes print as rows of 16 and 2.
  for (unsigned i = 0; i < len; ++i)
    std::fprintf(stderr, "%02X%c", data[i], (i % 16 == 15 || i + 1 == len) ? '\n' : ' ');
}
#endif

}  // namespace tessal
