/*
 * Runs a child process with its output in a log file, and supplies the temporary directory, port
 * and file helpers around it. PeerProcess keeps the child's pid as its whole state: start() sets
 * it, and running() or stop() clears it once the child has been reaped. Waiting for readiness
 * means polling the log with wait_for_text, which also asks running() so that a dead child ends
 * the wait early.
 */
#include "harness/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessal::interop {

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(3000);
constexpr auto kPollStep = std::chrono::milliseconds(20);

}  // namespace

std::string find_program(const std::string& name, const std::vector<std::string>& dirs) {
  // The order of `dirs` decides when a program exists in several of them.
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/tessal-interop-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer. On
  // failure `path_` stays empty, which is what valid() reports.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The overload taking an error code does not throw on file system errors, which would be fatal
  // inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool PeerProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& log_file) {
  // One object holds one child, so a previous one is stopped before its pid is overwritten.
  stop();
  if (argv.empty()) return false;
  // Everything the child needs is prepared before fork: between fork and
  // exec it only makes system calls.
  std::vector<char*> args;
  // These pointers borrow from the caller's strings, which outlive the call. The const_cast only
  // suits execve's signature; it does not modify them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Close-on-exec keeps both descriptors out of other children. The dup2 copies in the child do
  // not inherit the flag, so its standard streams survive execve.
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log_out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (null_in < 0 || log_out < 0) {
    if (null_in >= 0) ::close(null_in);
    if (log_out >= 0) ::close(log_out);
    return false;
  }
  // Taken before fork so that the child can compare it with getppid().
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test program that is killed (a timeout, a crash) takes its peers
    // with it instead of leaving them bound to loopback ports.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come. The changed
    // parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(log_out, STDOUT_FILENO);
    ::dup2(log_out, STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(null_in);
  ::close(log_out);
  // True means only that fork worked. A failed execve ends the child with status 127, which shows
  // up later through running().
  if (pid < 0) return false;
  pid_ = pid;
  exit_status_ = -1;
  return true;
}

bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // waitpid with WNOHANG gives 0 while the child runs and its pid once it has ended. In the latter
  // case, or on an error, the pid is cleared so that no later signal can hit an unrelated process
  // that reuses the number.
  if (done == 0) return true;
  if (done == pid_) exit_status_ = status;
  pid_ = -1;
  return false;
}

void PeerProcess::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    // running() reaps the child here, so a clean exit within the grace period returns without
    // SIGKILL.
    if (!running()) return;
    std::this_thread::sleep_for(kPollStep);
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be ignored, so this wait blocks, and it leaves no zombie behind.
  if (::waitpid(pid_, &status, 0) == pid_) exit_status_ = status;
  pid_ = -1;
}

uint16_t free_udp_port(const char* ip) {
  // Zero-initialised, so the port is 0 and bind lets the kernel choose one.
  sockaddr_storage address{};
  socklen_t len = 0;
  int family = AF_INET;
  if (std::string(ip).find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, ip, &a6->sin6_addr) != 1) return 0;
    family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip, &a4->sin_addr) != 1) return 0;
    len = sizeof(sockaddr_in);
  }
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint16_t port = 0;
  // bind leaves `address` unchanged; getsockname fills in the chosen port, in network byte order.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0) {
    port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ::close(fd);
  return port;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as "", so polling may begin before the log exists.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing first flushes the buffer, so a failed write is seen in the stream state checked next.
  out.close();
  return static_cast<bool>(out) && ::chmod(path.c_str(), 0600) == 0;
}

bool wait_for_text(const std::string& path, const std::string& needle,
                   std::chrono::milliseconds timeout, PeerProcess* process) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The text is looked for before the process and the clock are checked, so a match already in
    // the file counts even if the process has ended or the timeout is zero.
    if (read_file(path).find(needle) != std::string::npos) return true;
    if (process != nullptr && !process->running()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::vector<std::string> netsnmp_environment(const std::string& dir) {
  // execve gets this list as the complete environment, so SNMP settings in the user's shell or
  // home directory do not reach the daemon.
  return {
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + dir,
      "SNMPCONFPATH=" + dir,
      "SNMP_PERSISTENT_DIR=" + dir + "/persist",
      "MIBS=",
      "MIBDIRS=" + dir,
  };
}

}  // namespace tessal::interop
