// Helpers for tests that drive real SNMP programs on loopback: a temporary
// directory, a child process stopped by its pid, free ports, file polling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessal::interop {

// The first existing executable among `dirs`/`name`, or "" when none.
std::string find_program(const std::string& name, const std::vector<std::string>& dirs = {
                                                      "/usr/sbin", "/usr/bin", "/sbin", "/bin"});

// A fresh directory under $TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One child process with stdout and stderr going to a log file. Stopped
// (SIGTERM, then SIGKILL after a grace period) by its own pid only; it is
// killed as well when the test program dies.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] with `env` as its whole environment. False when it
  // could not be started.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& log_file);
  // Whether the child still runs (reaps it when it has ended).
  bool running();
  void stop();
  pid_t pid() const { return pid_; }
  // Exit status once the child ended, -1 while unknown.
  int exit_status() const { return exit_status_; }

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// A UDP port on `ip` that was free a moment ago (bound with port 0, then
// released); 0 when none could be had.
uint16_t free_udp_port(const char* ip = "127.0.0.1");

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& content);

// Polls `path` until it contains `needle`, `process` ended, or the timeout
// passed. True when found.
bool wait_for_text(const std::string& path, const std::string& needle,
                   std::chrono::milliseconds timeout, PeerProcess* process = nullptr);

// The environment for a Net-SNMP program confined to `dir`: its own
// configuration path and persistent directory, no MIB files, PATH.
std::vector<std::string> netsnmp_environment(const std::string& dir);

}  // namespace tessal::interop
