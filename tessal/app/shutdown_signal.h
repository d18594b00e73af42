// SIGINT and SIGTERM ask a running agent to stop: the handler only sets a
// lock-free flag, which the receive loops read once per turn (they wake at
// least once a second), so nothing unsafe runs inside the handler.
#pragma once

#include <csignal>

namespace tessal::app {

// Installs the handlers for its lifetime (without SA_RESTART, so a waiting
// receive wakes up) and puts the previous ones back when it goes; a signal
// caught by an earlier instance does not stop a later one.
class ShutdownSignals {
 public:
  ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;
  ~ShutdownSignals();

  // Whether SIGINT or SIGTERM arrived since construction.
  static bool requested();

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

}  // namespace tessal::app
