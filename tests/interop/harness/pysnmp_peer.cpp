/*
 * Runs the pysnmp script as a child process and turns its log file into structured notifications.
 * The log is the sole channel back: start() waits there for a READY line and takes the port from
 * it, while received() parses its NOTIFY lines and wait_for() polls received(). start() has to
 * succeed before address() is of use, since the port stays 0 until then. Failures come back as
 * text, with "" for success.
 */
#include "harness/pysnmp_peer.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace tessal::interop {

namespace {

constexpr auto kStartTimeout = std::chrono::milliseconds(20000);
const char* const kPython = "/usr/bin/python3";

}  // namespace

std::string PysnmpNotification::value_of(const std::string& oid) const {
  for (const auto& binding : bindings) {
    // The first binding with this OID wins; an absent OID gives "", the same as an empty value.
    if (binding.first == oid) return binding.second;
  }
  return "";
}

std::string PysnmpPeer::start(const std::string& mode, const std::vector<PysnmpUser>& users,
                              const std::string& sender_engine_hex) {
  if (!dir_.valid()) return "cannot create a temporary directory";
  if (find_program("python3", {"/usr/bin"}).empty()) {
    return missing_program_message(kPython, "python3");
  }
  const std::string log_file = dir_.file("pysnmp.log");
  write_file(log_file, "");
  // Fails fast, and names the package, when pysnmp is not installed.
  PeerProcess probe;
  if (!probe.start({kPython, "-c", "import pysnmp.entity.engine"}, {"PATH=/usr/bin:/bin"},
                   log_file)) {
    return "cannot start " + std::string(kPython);
  }
  const auto probe_deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (probe.running() && std::chrono::steady_clock::now() < probe_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  probe.stop();
  if (probe.exit_status() != 0) {
    return missing_program_message("the pysnmp module of " + std::string(kPython),
                                   "python3-pysnmp4") + "; output:\n" + log();
  }

  std::vector<std::string> argv{kPython, std::string(TESSAL_INTEROP_DIR) + "/pysnmp_peer.py", mode};
  for (const PysnmpUser& user : users) {
    argv.push_back("--user");
    // Six fields joined by colons without escaping. With no sender engine id the sixth is empty
    // and the argument ends in a colon.
    argv.push_back(user.spec.name + ":" + user.auth_keyword + ":" + user.priv_keyword + ":" +
                   user.spec.auth_pass + ":" + user.spec.priv_pass + ":" + sender_engine_hex);
  }
  // Clears what the probe printed, so the wait for READY looks at the script's own output.
  write_file(log_file, "");
  // PYTHONUNBUFFERED matters because output goes to a file: a buffered READY line could stay
  // unseen until the timeout.
  if (!process_.start(argv, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path(), "PYTHONUNBUFFERED=1"},
                      log_file)) {
    return "cannot start " + std::string(kPython);
  }
  if (!wait_for_text(log_file, "READY ", kStartTimeout, &process_)) {
    return "pysnmp_peer.py " + mode + " did not start; its output:\n" + log();
  }
  const std::string text = log();
  // The wait above succeeded, so find() has a match. For "READY 16100", adding 6 skips the word
  // and its space, and atoi reads 16100; without digits it gives 0, reported as no port.
  port_ = static_cast<uint16_t>(std::atoi(text.c_str() + text.find("READY ") + 6));
  return port_ == 0 ? "pysnmp_peer.py printed no port" : "";
}

std::vector<PysnmpNotification> PysnmpPeer::received() const {
  std::vector<PysnmpNotification> out;
  // Parses the whole log again on each call, so the result counts from start(), not from the
  // previous call.
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("NOTIFY|", 0) != 0) continue;
    const std::size_t bar = line.find('|', 7);
    if (bar == std::string::npos) continue;
    PysnmpNotification n;
    n.security_name = line.substr(7, bar - 7);
    std::istringstream bindings(line.substr(bar + 1));
    std::string binding;
    while (std::getline(bindings, binding, ';')) {
      const std::size_t eq = binding.find('=');
      // Splits at the first '=', so a value may itself contain one.
      if (eq != std::string::npos) n.bindings.emplace_back(binding.substr(0, eq), binding.substr(eq + 1));
    }
    out.push_back(n);
  }
  return out;
}

std::vector<PysnmpNotification> PysnmpPeer::wait_for(std::size_t count,
                                                     std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<PysnmpNotification> n = received();
    // Reads before checking the time, so even a zero timeout gets one look. On timeout the list is
    // shorter than count; callers must check its size.
    if (n.size() >= count || std::chrono::steady_clock::now() >= deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessal::interop
