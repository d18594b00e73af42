// Log output of one's own: a sink that appends each message to a file, and
// per-class filters. Usage: file_log FILE [EVENT_FILTER] (0..15, default 3).
#include <tessal/tessal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace tessal;

namespace {
// Messages come from any thread: one line at a time, under a mutex.
class FileLog : public AgentLog {
 public:
  explicit FileLog(std::FILE* file) : file_(file) {}
  ~FileLog() override { std::fclose(file_); }

  void write(const LogEntry& entry) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(file_, "%s %d: %s\n", class_name(entry.get_class()), entry.get_sub_level(),
                 entry.get_value().c_str());
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_log FILE [EVENT_FILTER]\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "a");
  if (!file) return 1;
  DefaultLog::init(new FileLog(file));  // the library owns the sink from here on

  AgentLog* log = DefaultLog::log();
  log->set_filter(ERROR_LOG, 15);  // every error
  log->set_filter(WARNING_LOG, 15);
  log->set_filter(EVENT_LOG, argc > 2 ? std::atoi(argv[2]) : 3);
  // INFO_LOG and DEBUG_LOG stay 0: switched off.

  LOG_MESSAGE(ERROR_LOG | 1, "file_log: an error (code)", 42);
  LOG_MESSAGE(EVENT_LOG | 1, "file_log: an important event");
  LOG_MESSAGE(EVENT_LOG | 5, "file_log: a detailed event (items)", 3, "queued");
  LOG_MESSAGE(DEBUG_LOG | 1, "file_log: never written (value)", 7);
  DefaultLog::init(nullptr);  // closes the file: back to stderr
}
