#include "shutdown_signal.h"

#include <csignal>

namespace tessal::example {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void on_shutdown_signal(int) { stop_flag = 1; }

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

bool shutdown_requested() { return stop_flag != 0; }

}  // namespace tessal::example
