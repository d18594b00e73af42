/*
 * Puts a recording sink in place of the default log and takes it out again on destruction;
 * writing, reading, counting and clearing all lock the sink's mutex, so threads may log while a
 * test looks.
 */
#include "support/log_capture.h"

namespace tessal::testing {

class LogCapture::Sink : public AgentLog {
 public:
  void write(const LogEntry& entry) override {
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back({entry.get_level(), entry.get_value()});
  }
  mutable std::mutex mutex;
  std::vector<LoggedMessage> messages;
};

LogCapture::LogCapture() : sink_(new Sink()) {
  // Set before init(), so no message reaches the sink under other filters.
  sink_->set_all_filters(15);
  DefaultLog::init(sink_);
}

LogCapture::~LogCapture() { DefaultLog::init(nullptr); }

std::vector<LoggedMessage> LogCapture::messages() const {
  std::lock_guard<std::mutex> guard(sink_->mutex);
  return sink_->messages;
}

int LogCapture::count(const std::string& prefix, int level) const {
  std::lock_guard<std::mutex> guard(sink_->mutex);
  int n = 0;
  for (const auto& m : sink_->messages)
    if (m.text.compare(0, prefix.size(), prefix) == 0 && (level < 0 || m.level == level)) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(sink_->mutex);
  sink_->messages.clear();
}

}  // namespace tessal::testing
