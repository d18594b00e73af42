// pysnmp (Debian python3-pysnmp4) as a manager of the agent under test:
// tests/interop/agent_pysnmp_manager.py sends one request and prints the answer.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "harness/netsnmp_peers.h"
#include "harness/peer_process.h"

namespace tessal::interop {

struct PysnmpVar {
  std::string oid;   // dotted, no leading dot
  std::string type;  // pysnmp class: OctetString, Integer, Counter64, NoSuchObject, EndOfMibView ...
  std::string value;
};

struct PysnmpAnswer {
  std::string error;  // no answer: pysnmp's indication; or why the script failed
  int error_status = -1;
  int error_index = -1;
  std::vector<PysnmpVar> vars;
  std::string output;
};

class PysnmpManager {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";

  // "" when /usr/bin/python3 can import pysnmp, else the message naming the package.
  static std::string check() {
    TempDir dir;
    const ProgramResult r = run_program({kPython, "-c", "import pysnmp.entity.engine"}, {"PATH=/usr/bin:/bin"},
                                        dir.file("probe.out"), std::chrono::milliseconds(30000));
    if (r.exit_code == 0) return "";
    return missing_program_message("the pysnmp module of /usr/bin/python3", "python3-pysnmp4") + "\n" + r.output;
  }

  // `security`: {"--user", "name:auth:priv:authpass:privpass"} or {"--community", "x"}.
  PysnmpAnswer run(const std::string& target, const std::vector<std::string>& security, const std::string& command,
                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, std::string(TESSAL_INTEROP_DIR) + "/agent_pysnmp_manager.py", "--target",
                                  target};
    argv.insert(argv.end(), security.begin(), security.end());
    argv.push_back(command);
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = run_program(argv, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path()},
                                        dir_.file("pysnmp-" + std::to_string(++runs_) + ".out"),
                                        std::chrono::milliseconds(60000));
    PysnmpAnswer answer;
    answer.output = r.output;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("VB|", 0) == 0) {
        const std::size_t a = line.find('|', 3);
        const std::size_t b = a == std::string::npos ? a : line.find('|', a + 1);
        if (b == std::string::npos) continue;
        answer.vars.push_back({line.substr(3, a - 3), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
      } else if (line.rfind("STATUS|", 0) == 0) {
        answer.error_status = std::atoi(line.c_str() + 7);
        answer.error_index = std::atoi(line.c_str() + line.rfind('|') + 1);
      } else if (line.rfind("ERROR|", 0) == 0) {
        answer.error = line.substr(6);
      }
    }
    if (answer.error.empty() && answer.error_status < 0) answer.error = "no result printed";
    return answer;
  }

 private:
  TempDir dir_;
  int runs_ = 0;
};

}  // namespace tessal::interop
