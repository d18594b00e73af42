#include "shutdown_signal.h"

#include <atomic>
#include <csignal>

namespace tessal::example {

namespace {

// Lock-free, so the handler may set it, and atomic, since every receive
// loop thread reads it.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_shutdown_signal(int) { stop_flag.store(true, std::memory_order_relaxed); }

}  // namespace

void install_shutdown_handlers() {
  struct sigaction action {};
  action.sa_handler = on_shutdown_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write beyond the file size limit (a log on stdout, a persistence file)
  // then fails with EFBIG, which is reported, instead of ending the agent.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool shutdown_requested() { return stop_flag.load(std::memory_order_relaxed); }

}  // namespace tessal::example
