// Net-SNMP's command-line managers (snmpget, snmpwalk, snmpset, ...) run against an
// agent under test, each in a private configuration directory, bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "harness/netsnmp_peers.h"
#include "harness/peer_process.h"

namespace tessal::interop {

// One binding as the tools print it with -On: ".1.3.6.1.2.1.1.1.0 = STRING: "x"".
struct PrintedVar {
  std::string oid;    // ".1.3.6..."
  std::string type;   // "STRING", "INTEGER", ... or "" for exceptions
  std::string value;  // the rest of the line after "TYPE: " (the whole text for exceptions)
};

// Printed texts of the three exceptions.
inline constexpr const char* kNoSuchObjectText = "No Such Object available on this agent at this OID";
inline constexpr const char* kNoSuchInstanceText = "No Such Instance currently exists at this OID";
inline constexpr const char* kEndOfMibViewText = "No more variables left in this MIB View";

inline std::vector<PrintedVar> parse_vars(const std::string& output) {
  std::vector<PrintedVar> vars;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '.') continue;
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    PrintedVar v;
    v.oid = line.substr(0, eq);
    const std::string rest = line.substr(eq + 3);
    const std::size_t colon = rest.find(": ");
    const bool typed = colon != std::string::npos && rest.compare(0, 2, "No") != 0;
    v.type = typed ? rest.substr(0, colon) : "";
    v.value = typed ? rest.substr(colon + 2) : rest;
    vars.push_back(v);
  }
  return vars;
}

// A Net-SNMP user line for -v3: the options that select user, level and keys.
inline std::vector<std::string> v3_options(const UsmUserSpec& user, int level = 0) {
  if (level == 0) level = user.security_level();
  std::vector<std::string> args{"-v3", "-u", user.name, "-l",
                                level == 3 ? "authPriv" : (level == 2 ? "authNoPriv" : "noAuthNoPriv")};
  if (level >= 2) args.insert(args.end(), {"-a", user.auth_keyword, "-A", user.auth_pass});
  if (level == 3) args.insert(args.end(), {"-x", user.priv_keyword, "-X", user.priv_pass});
  return args;
}

class NetSnmpTools {
 public:
  static constexpr auto kToolTimeout = std::chrono::milliseconds(60000);

  // `target` as the tools take it ("udp:127.0.0.1:PORT").
  explicit NetSnmpTools(std::string target = "") : target_(std::move(target)) {}
  void set_target(const std::string& target) { target_ = target; }
  const std::string& dir() const { return dir_.path(); }

  // "" when `tool` is installed, else the message naming the package.
  static std::string check(const std::string& tool) {
    return find_program(tool).empty() ? missing_program_message(tool, "snmp") : "";
  }

  // Runs `tool` with numeric OIDs, 1 s timeout and 1 retry (unless `args`
  // say otherwise), then `args`, the target and `tail` (OIDs, SET triples).
  ProgramResult run(const std::string& tool, const std::vector<std::string>& args,
                    const std::vector<std::string>& tail = {}) {
    const std::string program = find_program(tool);
    if (program.empty()) return ProgramResult{false, -1, missing_program_message(tool, "snmp")};
    // snmptable names its columns from the MIB, so it keeps symbolic output.
    std::vector<std::string> argv{program};
    if (tool != "snmptable") argv.push_back("-On");
    argv.insert(argv.end(), {"-t", "1", "-r", "1"});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(target_);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return run_program(argv, netsnmp_environment(dir_.path()), dir_.file("tool-" + std::to_string(++runs_) + ".out"),
                       kToolTimeout);
  }

 private:
  TempDir dir_;
  std::string target_;
  // Numbers the output files; tests may run tools from several threads.
  std::atomic<int> runs_{0};
};

}  // namespace tessal::interop
