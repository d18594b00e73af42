// tessal-sim-agent serving three simulated devices from one process, checked
// with Net-SNMP's tools: each device answers on its own port with its own
// engine id and data, a SET (also of the simulation mode) on one device
// leaves the others alone, and each device's data and mode come back from
// its own directory after a restart.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "agent_support/netsnmp_tools.h"
#include "agent_support/sim_agent_process.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

constexpr int kDevices = 3;
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char* kEngineId = ".1.3.6.1.6.3.10.2.1.1.0";
constexpr const char* kSimMode = ".1.3.6.1.4.1.32473.2.1.1.0";

// The engine id a device on `port` shows: RFC 3411 text format of
// enterprise 32473 with the text "tessal-sim-PORT", in hex digits.
std::string expected_engine_id(int port) {
  std::string hex = "80007ED904";
  char byte[3];
  for (const char c : "tessal-sim-" + std::to_string(port)) {
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    hex += byte;
  }
  return hex;
}

class SimAgentDevices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NetSnmpTools::check("snmpset"), ""); }
  void TearDown() override { process.stop(); }

  // Starts the agent with kDevices devices on ports the system chooses and
  // learns each device's port from its line.
  void start() {
    const std::string out = dir.file("sim-" + std::to_string(++starts) + ".out");
    write_file(out, "");
    ASSERT_TRUE(process.start({sim_agent_binary(), "--devices", std::to_string(kDevices), "--port", "0", "--data-dir",
                               dir.file("data"), "--threads", "2"},
                              agent_environment(dir.path()), out));
    ASSERT_TRUE(wait_for_text(out, "tessal-sim-agent serving 3 devices", std::chrono::milliseconds(30000), &process))
        << read_file(out);
    const std::string text = read_file(out);
    const std::regex line(R"(device (\d+) listening on 127\.0\.0\.1:(\d+) \((\w+) mode)");
    ports.assign(kDevices + 1, 0);
    modes.assign(kDevices + 1, "");
    for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m) {
      const int n = std::stoi((*m)[1]);
      ASSERT_TRUE(n >= 1 && n <= kDevices) << text;
      ports[n] = std::stoi((*m)[2]);
      modes[n] = (*m)[3];
    }
    for (int n = 1; n <= kDevices; ++n) ASSERT_NE(ports[n], 0) << "device " << n << ": " << text;
  }

  ProgramResult set(int device, const std::vector<std::string>& triples) {
    tools.set_target("udp:127.0.0.1:" + std::to_string(ports[device]));
    return tools.run("snmpset", {"-v2c", "-c", "public"}, triples);
  }
  std::string get(int device, const std::string& oid) {
    tools.set_target("udp:127.0.0.1:" + std::to_string(ports[device]));
    const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", "public"}, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "";
  }
  // The hex digits of an OCTET STRING the tools print as Hex-STRING, which
  // they break into lines of 16 octets.
  std::string get_hex(int device, const std::string& oid) {
    tools.set_target("udp:127.0.0.1:" + std::to_string(ports[device]));
    const std::string out = tools.run("snmpget", {"-v2c", "-c", "public"}, {oid}).output;
    const std::size_t at = out.find("Hex-STRING: ");
    if (at == std::string::npos) return out;
    std::string hex;
    for (const char c : out.substr(at + 12))
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    return hex;
  }
  static std::string descr(int device) { return "simulated device " + std::to_string(device); }

  TempDir dir;
  PeerProcess process;
  NetSnmpTools tools;
  std::vector<int> ports;
  std::vector<std::string> modes;
  int starts = 0;
};

TEST_F(SimAgentDevices, EachDeviceKeepsItsOwnEngineIdDataAndMode) {
  start();
  for (int n = 1; n <= kDevices; ++n) {
    EXPECT_EQ(modes[n], "configuration") << n;
    EXPECT_EQ(get_hex(n, kEngineId), expected_engine_id(ports[n])) << n;
    const ProgramResult r = set(n, {kSysDescr, "s", descr(n)});
    ASSERT_EQ(r.exit_code, 0) << n << ": " << r.output;
  }
  for (int n = 1; n <= kDevices; ++n) EXPECT_EQ(get(n, kSysDescr), "\"" + descr(n) + "\"") << n;

  // A SET on device 1 is not seen on the others.
  ASSERT_EQ(set(1, {kSysContact, "s", "ops"}).exit_code, 0);
  EXPECT_EQ(get(1, kSysContact), "\"ops\"");
  EXPECT_EQ(get(2, kSysContact), "\"\"");
  EXPECT_EQ(get(3, kSysContact), "\"\"");

  // Device 2 goes to normal mode alone: its sysDescr is read-only again,
  // the others' stay writable.
  ASSERT_EQ(set(2, {kSimMode, "i", "1"}).exit_code, 0);
  EXPECT_EQ(get(1, kSimMode), "2");
  EXPECT_EQ(get(2, kSimMode), "1");
  ProgramResult r = set(2, {kSysDescr, "s", "changed"});
  EXPECT_NE(r.output.find("notWritable"), std::string::npos) << r.output;
  r = set(3, {kSysDescr, "s", descr(3) + " again"});
  EXPECT_EQ(r.exit_code, 0) << r.output;

  process.stop();
  EXPECT_EQ(process.exit_status(), 0);
  for (int n = 1; n <= kDevices; ++n)
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data/device-" + std::to_string(n)))) << n;

  // Each device comes back from its own directory: data and mode.
  start();
  EXPECT_EQ(modes[1], "configuration");
  EXPECT_EQ(modes[2], "normal");
  EXPECT_EQ(modes[3], "configuration");
  EXPECT_EQ(get(1, kSysDescr), "\"" + descr(1) + "\"");
  EXPECT_EQ(get(2, kSysDescr), "\"" + descr(2) + "\"");
  EXPECT_EQ(get(3, kSysDescr), "\"" + descr(3) + " again\"");
  EXPECT_EQ(get(1, kSysContact), "\"ops\"");
  EXPECT_EQ(get(2, kSysContact), "\"\"");
  r = set(2, {kSysDescr, "s", "changed"});
  EXPECT_NE(r.output.find("notWritable"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tessal::interop
