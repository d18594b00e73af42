#include "tessal/app/shutdown_signal.h"

#include <atomic>

namespace tessal::app {

namespace {

// Lock-free, so the handler may set it, and atomic, since every receive
// loop thread reads it.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_shutdown_signal(int) { stop_flag.store(true, std::memory_order_relaxed); }

}  // namespace

ShutdownSignals::ShutdownSignals() {
  stop_flag.store(false, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = on_shutdown_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &previous_int_);
  sigaction(SIGTERM, &action, &previous_term_);
  // A write beyond the file size limit (a log on stdout, a persistence file)
  // then fails with EFBIG, which is reported, instead of ending the agent.
  std::signal(SIGXFSZ, SIG_IGN);
}

ShutdownSignals::~ShutdownSignals() {
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
}

bool ShutdownSignals::requested() { return stop_flag.load(std::memory_order_relaxed); }

}  // namespace tessal::app
