// tessal-agent --config FILE: a TOML file holding what the options hold. Bad files are
// refused with one line naming the file, the line and the problem (exit 2, nothing
// started); a good file alone configures a serving agent; the command line overrides it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

// One byte more than the agent reads.
constexpr std::size_t kTooLargeConfigFile = (1u << 20) + 1;

const UsmUserSpec kAlice{"alice", 5, 4, "SHA-256", "AES", "alice-auth-pass", "alice-priv-pass"};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes a configuration file with the given mode; its path.
std::string write_config(const TempDir& dir, const std::string& content, mode_t mode = 0600) {
  const std::string path = dir.file("agent.toml");
  EXPECT_TRUE(write_file(path, content));
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

ProgramResult run_agent_directly(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{agent_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, agent_environment(dir.path()), dir.file("run.out"), std::chrono::milliseconds(20000));
}

enum class Where { file, missing, directory };

struct BadFile {
  std::string content;
  int line;             // the line the message names; 0: none
  const char* problem;  // what the message must mention
  Where where = Where::file;
};

// Every kind of bad file: syntax, unknown key, wrong type, bad value, unreadable.
const std::vector<BadFile>& bad_files() {
  static const std::vector<BadFile> cases{
      {"port = 0\naddress = \n", 2, ""},
      {"port = 0\nport = 1\n", 2, "port"},
      {"# comment\nprot = 161\n", 2, "unknown key 'prot'"},
      {"[agent]\nport = 0\n", 1, "unknown key 'agent'"},
      {"config = \"other.toml\"\n", 1, "unknown key 'config'"},
      {"port = \"16161\"\n", 1, "port: expected an integer, got a string"},
      {"threads = 2.5\n", 1, "threads: expected an integer, got a floating-point number"},
      {"address = [\"127.0.0.1\"]\n", 1, "address: expected a string, got an array"},
      {"community = 5\n", 1, "community: expected a string or an array of them, got an integer"},
      {"community = [\n  \"a:ro\",\n  true,\n]\n", 3, "community: expected a string"},
      {"community = [[\"a:ro\"]]\n", 1, "community: expected a string"},
      {"port = 70000\n", 1, "port: expected a number from 0 to 65535"},
      {"port = -1\n", 1, "port: expected a number from 0 to 65535"},
      {"address = \"localhost\"\n", 1, "address: not an IPv4 or IPv6 address"},
      {"engine-id = \"0102\"\n", 1, "engine-id: "},
      {"log-level = 16\n", 1, "log-level"},
      {"demo-table = 2000000\n", 1, "demo-table"},
      {"config-dir = \"\"\n", 1, "config-dir: the directory name is empty"},
      {"community = [\"a:ro\",\n  \"b:rx\"]\n", 2, "community: expected NAME:MODE"},
      {"community = [\"a:ro\", \"a:rw\"]\n", 1, "community a: given twice"},
      {"user = [\"alice:sha:sekrit7:none:\"]\n", 1, "user alice: authentication passphrase shorter than 8"},
      {"user = \"bob:sha3:longenough:none:\"\n", 1, "user bob: unknown authentication protocol"},
      {"user = []\n\ntrap-dest = [\"127.0.0.1:162:v2c\",\n  \"127.0.0.1:162:v3:carol\"]\n", 4,
       "trap-dest: user carol is not given with --user"},
      // Of problems of one kind the first in the file is reported, whatever the keys' order.
      {"zzz = 1\nport = \"x\"\n", 1, "unknown key 'zzz'"},
      {"threads = 0\nport = 99999\n", 1, "threads"},
      {"", 0, "cannot read it: No such file or directory", Where::missing},
      {"", 0, "not a regular file", Where::directory},
      {std::string(kTooLargeConfigFile, '#'), 0, "larger than"},
  };
  return cases;
}

TEST(AgentConfigFile, RefusesBadFilesWithOneLineNamingFileAndLine) {
  for (const BadFile& c : bad_files()) {
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    std::string path = dir.file("agent.toml");
    if (c.where == Where::file) path = write_config(dir, c.content);
    if (c.where == Where::directory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    SCOPED_TRACE(c.content.substr(0, 80));
    // No --port, and --config-dir only when the file has none: the command
    // line would override the file's.
    std::vector<std::string> args{"--config", path};
    if (c.content.find("config-dir") == std::string::npos) args.insert(args.end(), {"--config-dir", dir.file("cfg")});
    const ProgramResult r = run_agent_directly(dir, args);
    ASSERT_TRUE(r.finished) << "the agent started instead of refusing: " << r.output;
    EXPECT_EQ(r.exit_code, 2) << r.output;
    const std::string where = c.line > 0 ? path + ":" + std::to_string(c.line) + ": " : path + ": ";
    EXPECT_EQ(r.output.rfind("tessal-agent: " + where, 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("sekrit7"), std::string::npos) << "a passphrase was printed";
    EXPECT_FALSE(exists(dir.file("cfg"))) << "something was started";
  }
}

TEST(AgentConfigFile, RefusesBadConfigOptions) {
  TempDir dir;
  const std::string path = write_config(dir, "port = 0\n");
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"--config"}, "--config needs a value"},
      {{"--config="}, "--config: the file name is empty"},
      {{"--config", path, "--config", path}, "--config: given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    const ProgramResult r = run_agent_directly(dir, c.args);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(r.output, std::string("tessal-agent: ") + c.problem + "\n");
  }
}

// Every option --help lists (but --help and --config) is a key of the file:
// a table as its value is refused for its type, not as an unknown key.
TEST(AgentConfigFile, EveryOptionIsAKey) {
  TempDir dir;
  const ProgramResult help = run_agent_directly(dir, {"--help"});
  ASSERT_EQ(help.exit_code, 0) << help.output;
  const std::regex option_line("^ +--([a-z][a-z-]*)");
  std::vector<std::string> keys;
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option_line) && m[1] != "help" && m[1] != "config") keys.push_back(m[1]);
  }
  EXPECT_GE(keys.size(), 11u) << help.output;
  for (const std::string& key : keys) {
    const std::string path = write_config(dir, key + " = {}\n");
    const ProgramResult r = run_agent_directly(dir, {"--config", path});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find(path + ":1: " + key + ": expected "), std::string::npos) << r.output;
  }
}

// A UDP socket on 127.0.0.1 with an ephemeral port that notifications can be sent to.
class UdpReceiver {
 public:
  UdpReceiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~UdpReceiver() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  uint16_t port() const { return port_; }
  // One datagram, or "" after `timeout_ms`.
  std::string receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return "";
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class AgentConfigFileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetSnmpTools::check("snmpget").empty()) << NetSnmpTools::check("snmpget");
    ASSERT_TRUE(dir_.valid());
  }

  static std::string get(NetSnmpTools& tools, const std::vector<std::string>& credentials, const std::string& oid) {
    std::vector<std::string> args = credentials;
    args.insert(args.end(), {"-t", "1", "-r", "1"});
    const std::vector<PrintedVar> vars = parse_vars(tools.run("snmpget", args, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "(no answer)";
  }

  TempDir dir_;
};

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kDemoName = "1.3.6.1.4.1.32473.9.1.1.2.";

// The agent started with nothing but --config: every key of the file takes effect.
TEST_F(AgentConfigFileRun, OnlyTheFileConfiguresAServingAgent) {
  UdpReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  const std::string data = dir_.file("data");
  const std::string path = write_config(dir_, "# tessal-agent test configuration\n"
                                              "address = \"127.0.0.1\"\n"
                                              "port = 0\n"
                                              "config-dir = \"" + data + "\"\n"
                                              "community = [\"file-ro:ro\"]\n"
                                              "user = [\n"
                                              "  \"alice:sha256:alice-auth-pass:aes:alice-priv-pass:rw\",\n"
                                              "]\n"
                                              "engine-id = \"80001f8804c0ffee01\"\n"
                                              "threads = 2\n"
                                              "demo-table = 3\n"
                                              "trap-dest = [\"127.0.0.1:" + std::to_string(receiver.port()) +
                                              ":v2c\"]\n"
                                              "trap-community = \"traps\"\n"
                                              "log-level = 1\n");
  AgentProcess agent;
  ASSERT_EQ(agent.start_exactly({"--config", path}), "");
  EXPECT_EQ(agent.address(), "127.0.0.1");
  EXPECT_EQ(agent.engine_id_hex(), "80001f8804c0ffee01");
  EXPECT_EQ(agent.log().find("warning"), std::string::npos) << agent.log();
  EXPECT_EQ(agent.log().find("serving community public"), std::string::npos) << agent.log();

  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_EQ(get(tools, {"-v2c", "-c", "file-ro"}, kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(get(tools, v3_options(kAlice), kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "public"}, kSysDescr), "(no answer)");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "file-ro"}, std::string(kDemoName) + "3"), "\"row-3\"");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "file-ro"}, std::string(kDemoName) + "4"), kNoSuchInstanceText);
  // The write access of the file's user.
  const ProgramResult set =
      tools.run("snmpset", v3_options(kAlice), {"1.3.6.1.2.1.1.6.0", "s", "from the file's user"});
  EXPECT_EQ(set.exit_code, 0) << set.output;

  // coldStart went to the file's destination with the file's trap community.
  const std::string trap = receiver.receive(10000);
  EXPECT_NE(trap.find("traps"), std::string::npos) << "no SNMPv2c trap with community traps arrived";
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  EXPECT_TRUE(exists(data + "/snmpv3_boot_counter"));
}

// Options on the command line replace the file's values for the same option
// (all of them for a repeatable one); the file's other keys stay in force.
TEST_F(AgentConfigFileRun, CommandLineOverridesTheFile) {
  const std::string path = write_config(dir_,
                                        "community = [\"file-a:ro\", \"file-b:ro\"]\n"
                                        "engine-id = \"80001f8804aaaaaaaa\"\n"
                                        "demo-table = 2\n"
                                        "port = 1\n",
                                        0640);
  AgentProcess agent;
  ASSERT_EQ(agent.start(dir_.file("cfg"), {"--config", path, "--community", "cli:ro", "--engine-id",
                                           "80001f8804bbbbbbbb"}),
            "");
  EXPECT_EQ(agent.engine_id_hex(), "80001f8804bbbbbbbb");
  EXPECT_NE(agent.port(), 1);
  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_EQ(get(tools, {"-v2c", "-c", "cli"}, kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "file-a"}, kSysDescr), "(no answer)");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "file-b"}, kSysDescr), "(no answer)");
  EXPECT_EQ(get(tools, {"-v2c", "-c", "cli"}, std::string(kDemoName) + "2"), "\"row-2\"");
  // The file is readable by its group: one warning line that names it.
  const std::string log = agent.log();
  const std::string warning = "tessal-agent: warning: " + path + " is readable by group or others";
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find("warning"), log.rfind("warning")) << log;
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

// A file in the private credentials directory systemd hands a service is
// readable by that service only, whatever its group bits: no warning there.
TEST_F(AgentConfigFileRun, NoWarningInTheServiceCredentialsDirectory) {
  const std::string credentials = dir_.file("credentials");
  ASSERT_EQ(::mkdir(credentials.c_str(), 0700), 0);
  const std::string path = credentials + "/agent.toml";
  ASSERT_TRUE(write_file(path, "community = \"svc:ro\"\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0440), 0);
  AgentProcess agent;
  agent.set_extra_environment({"CREDENTIALS_DIRECTORY=" + credentials});
  ASSERT_EQ(agent.start(dir_.file("cfg"), {"--config", path}), "");
  EXPECT_EQ(agent.log().find("warning"), std::string::npos) << agent.log();
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // The same file elsewhere gets the warning.
  AgentProcess elsewhere;
  elsewhere.set_extra_environment({"CREDENTIALS_DIRECTORY=" + dir_.file("other")});
  ASSERT_EQ(elsewhere.start(dir_.file("cfg"), {"--config", path}), "");
  EXPECT_NE(elsewhere.log().find("warning: " + path + " is readable by group or others"), std::string::npos)
      << elsewhere.log();
  EXPECT_EQ(elsewhere.stop(), 0) << elsewhere.log();
}

// The example file shipped with the agent starts it as its comments say.
TEST_F(AgentConfigFileRun, ShippedExampleFileServesItsCommunityAndUser) {
  const std::string example = std::string(TESSAL_INTEROP_DIR) + "/../../examples/agent/tessal-agent.toml.example";
  ASSERT_TRUE(exists(example)) << example;
  // Its notification destinations are replaced by one that nobody waits on.
  UdpReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  AgentProcess agent;
  ASSERT_EQ(agent.start(dir_.file("cfg"),
                        {"--config", example, "--trap-dest", "127.0.0.1:" + std::to_string(receiver.port()) + ":v2c"}),
            "");
  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_EQ(get(tools, {"-v2c", "-c", "demo"}, kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(get(tools, v3_options(kAlice), std::string(kDemoName) + "10"), "\"row-10\"");
  EXPECT_NE(receiver.receive(10000), "") << "no coldStart arrived";
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

// docs/example-agent.md shows the shipped example file as it is.
TEST(AgentConfigFile, DocumentationShowsTheShippedExample) {
  const std::string root = std::string(TESSAL_INTEROP_DIR) + "/../..";
  const std::string example = read_file(root + "/examples/agent/tessal-agent.toml.example");
  const std::string doc = read_file(root + "/docs/example-agent.md");
  ASSERT_FALSE(example.empty());
  const std::size_t start = doc.find("```toml\n");
  ASSERT_NE(start, std::string::npos) << "no TOML block in docs/example-agent.md";
  const std::size_t body = start + std::string("```toml\n").size();
  const std::size_t end = doc.find("```", body);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(doc.substr(body, end - body), example);
}

}  // namespace
}  // namespace tessal::interop
