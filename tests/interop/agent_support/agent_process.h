// tessal-agent as a test subject: started from this build tree on loopback with an
// ephemeral port and a config directory of the test's choosing, stopped by its pid.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/peer_process.h"

namespace tessal::interop {

// The agent binary of the build tree this test belongs to (the ThreadSanitizer
// tree runs its own ThreadSanitizer agent).
inline std::string agent_binary() {
#ifdef TESSAL_AGENT_BINARY
  return TESSAL_AGENT_BINARY;
#else
  // <build>/tests/interop/<test> -> <build>/examples/agent/tessal-agent
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../../examples/agent/tessal-agent";
#endif
}

// The environment of a started agent: a plain PATH plus the sanitizer
// settings of the test run, so a race or a leak in the agent fails the test.
inline std::vector<std::string> agent_environment(const std::string& home) {
  std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home};
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Runs a program to its end (bounded): its exit code and everything it printed.
struct ProgramResult {
  bool finished = false;  // false: killed at the timeout
  int exit_code = -1;     // -1 when it did not exit normally
  std::string output;     // stdout and stderr together
};

inline ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& output_file, std::chrono::milliseconds timeout) {
  ProgramResult result;
  PeerProcess process;
  write_file(output_file, "");
  if (!process.start(argv, env, output_file)) {
    result.output = "cannot start " + (argv.empty() ? std::string("(nothing)") : argv[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.finished = !process.running();
  process.stop();
  const int status = process.exit_status();
  if (result.finished && status >= 0 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.output = read_file(output_file);
  return result;
}

class AgentProcess {
 public:
  // Generous: sanitizer builds start slowly, and so does a large demo table.
  static constexpr auto kReadyTimeout = std::chrono::milliseconds(60000);
  static constexpr auto kStopTimeout = std::chrono::milliseconds(30000);
  static constexpr const char* kReadyPrefix = "tessal-agent listening on ";

  AgentProcess() = default;
  ~AgentProcess() { (void)stop(); }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts the agent with --config-dir `config_dir`, --address 127.0.0.1 and
  // --port 0 (unless `args` give them) and `args`, and waits for its ready
  // line. "" on success, else what went wrong with the agent's output.
  std::string start(const std::string& config_dir, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--config-dir", config_dir};
    const auto given = [&](const char* option) {
      for (const std::string& a : args)
        if (a == option || a.rfind(std::string(option) + "=", 0) == 0) return true;
      return false;
    };
    if (!given("--address")) all.insert(all.end(), {"--address", "127.0.0.1"});
    if (!given("--port")) all.insert(all.end(), {"--port", "0"});
    all.insert(all.end(), args.begin(), args.end());
    return start_exactly(all);
  }

  // Starts the agent with exactly `args` (nothing added) and waits for its
  // ready line, as start() does.
  std::string start_exactly(const std::vector<std::string>& args) {
    if (!logs_.valid()) return "cannot create a temporary directory";
    const std::string binary = agent_binary();
    if (::access(binary.c_str(), X_OK) != 0) return "tessal-agent not found at " + binary + " (build it first)";
    std::vector<std::string> argv = wrapper_;
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    log_file_ = logs_.file("agent-" + std::to_string(++starts_) + ".log");
    write_file(log_file_, "");
    std::vector<std::string> env = agent_environment(logs_.path());
    env.insert(env.end(), extra_environment_.begin(), extra_environment_.end());
    if (!process_.start(argv, env, log_file_)) return "cannot start " + binary;
    if (!wait_for_text(log_file_, kReadyPrefix, kReadyTimeout, &process_) || !parse_ready_line()) {
      const std::string out = log();
      (void)stop();
      return "tessal-agent did not get ready; its output:\n" + out;
    }
    return "";
  }

  // NAME=VALUE entries added to the environment of the next starts.
  void set_extra_environment(std::vector<std::string> entries) { extra_environment_ = std::move(entries); }

  // SIGTERM, then waits for the exit (SIGKILL after kStopTimeout). The exit
  // code, or -1 when it did not exit by itself (or was not running).
  int stop() { return stop_with(SIGTERM); }
  int stop_with(int signal_number) {
    if (process_.running()) {
      ::kill(process_.pid(), signal_number);
      const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
      while (process_.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      process_.stop();  // SIGKILL if it is still there
    }
    const int status = process_.exit_status();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A program that runs the agent, with its arguments (for instance prlimit
  // and its limits); it must exec the agent, so that the pid is the agent's.
  void set_wrapper(std::vector<std::string> wrapper) { wrapper_ = std::move(wrapper); }

  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  const std::string& engine_id_hex() const { return engine_id_; }
  const std::string& ready_line() const { return ready_line_; }
  // Everything the current (or last) run printed.
  std::string log() const { return read_file(log_file_); }
  // The agent as Net-SNMP's tools name it.
  std::string netsnmp_target() const {
    return address_.find(':') != std::string::npos ? "udp6:[" + address_ + "]:" + std::to_string(port_)
                                                    : "udp:" + address_ + ":" + std::to_string(port_);
  }

 private:
  // "tessal-agent listening on ADDR:PORT engine-id HEX" (IPv6 in brackets).
  bool parse_ready_line() {
    const std::string text = log();
    const std::size_t at = text.find(kReadyPrefix);
    const std::size_t end = text.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    ready_line_ = text.substr(at, end - at);
    std::istringstream fields(ready_line_.substr(std::string(kReadyPrefix).size()));
    std::string endpoint;
    std::string keyword;
    fields >> endpoint >> keyword >> engine_id_;
    const std::size_t colon = endpoint.rfind(':');
    if (keyword != "engine-id" || colon == std::string::npos || engine_id_.empty()) return false;
    address_ = endpoint.substr(0, colon);
    if (address_.size() > 2 && address_.front() == '[') address_ = address_.substr(1, address_.size() - 2);
    port_ = static_cast<uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
    return port_ != 0;
  }

  TempDir logs_;
  std::vector<std::string> wrapper_;
  PeerProcess process_;
  int starts_ = 0;
  std::string log_file_;
  std::string ready_line_;
  std::string address_;
  uint16_t port_ = 0;
  std::string engine_id_;
  std::vector<std::string> extra_environment_;
};

}  // namespace tessal::interop
