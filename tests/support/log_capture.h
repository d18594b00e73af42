// Test helper: records every log message written while it is alive, so a
// test can assert what the library logged and at which level.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tessal/snmp/log.h"

namespace tessal::testing {

struct LoggedMessage {
  int level;
  std::string text;
};

class LogCapture {
 public:
  // Installs a recording sink with every class at filter 15 (all messages).
  LogCapture();
  // Restores a fresh default stderr sink.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedMessage> messages() const;
  // Number of messages whose text starts with `prefix` (and, if level >= 0,
  // that have exactly that level).
  int count(const std::string& prefix, int level = -1) const;
  void clear();

 private:
  class Sink;
  Sink* sink_;  // owned by the log registry
};

}  // namespace tessal::testing
