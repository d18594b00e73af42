// What the session logged during a test, for failure messages: a timeout
// against a real peer says little, the session's log says which reply it
// ignored and why.
#pragma once

#include <string>

#include "support/log_capture.h"

namespace tessal::interop {

inline std::string session_log(const tessal::testing::LogCapture& capture) {
  std::string text = "\nsession log:";
  for (const tessal::testing::LoggedMessage& message : capture.messages()) {
    if (message.text.rfind("Snmp:", 0) == 0) text += "\n  " + message.text;
  }
  return text;
}

}  // namespace tessal::interop
