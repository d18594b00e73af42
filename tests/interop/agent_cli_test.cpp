// tessal-agent's command line as a contract: refused options (one line naming the
// problem, exit 2, nothing started), the ready line, the engine id derived from host and
// port, the config directory, and stopping by SIGINT/SIGTERM.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

// Runs the agent binary as a child process and checks what a caller can observe: output, exit
// status, files and SNMP replies. Refusals and help go through run_agent_directly, which waits for
// the process to end. Serving cases use AgentProcess, which is started, queried with Net-SNMP
// tools and stopped. Exit 2 stands for a faulty command line, 1 for well-formed options that
// cannot be carried out, 0 for help and an orderly stop. Each test has its own temporary
// directory, and one that reuses a port or config directory for another serving agent stops the
// previous one first.
ProgramResult run_agent_directly(const TempDir& dir, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  std::vector<std::string> argv{agent_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, agent_environment(dir.path()), dir.file("run.out"), timeout);
}

// Any stat failure counts as absent, not just a missing file; a directory counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Two lowercase digits per byte, high half first, to match the agent's printed engine id: ":1"
// becomes "3a31".
std::string hex_of(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned because a plain char may be negative from 0x80 up, and the
  // shift would then index before the digit table.
  for (const unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// One refused command line. The args are appended to an otherwise valid set of options, so the
// case itself supplies the mistake.
struct BadOptions {
  std::vector<std::string> args;
  const char* problem;  // what the one line must mention
};

// Every way of getting the command line wrong that the agent must refuse.
const std::vector<BadOptions>& bad_options() {
  // Several values sit just past a limit: "sekrit7" has 7 characters where 8 are needed, and the
  // names of 33 characters exceed 32 by one. Keep "sekrit7" inside the short or misplaced
  // passphrases, since the test searches the output for that text; "sekrit77" contains it and is
  // covered too.
  static const std::vector<BadOptions> cases{
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port", "16x"}, "--port"},
      {{"--address", "localhost"}, "--address"},
      {{"--address", "300.1.1.1"}, "--address"},
      {{"--config-dir="}, "--config-dir"},
      {{"--community", "public"}, "--community"},
      {{"--community", "public:rx"}, "MODE must be ro or rw"},
      {{"--community", ":ro"}, "--community"},
      {{"--community", "a:ro:10.0.0.0/33"}, "ADDR/PREFIX a network"},
      {{"--community", "a:ro:10.0.0.1"}, "ADDR/PREFIX a network"},
      {{"--community", "a:ro:::1/128"}, "IPv6 in brackets"},
      {{"--community", "a:ro:[::1]/129"}, "ADDR/PREFIX a network"},
      {{"--community", "a:ro::"}, "CONTEXT 1 to 32 characters"},
      {{"--community", "a:ro::" + std::string(33, 'c')}, "CONTEXT 1 to 32 characters"},
      {{"--community", "a:ro:10.0.0.0/8:ctx:more"}, "--community"},
      {{"--community", "a:ro", "--community", "a:rw"}, "given twice"},
      {{"--user", "alice:sha:sekrit7:none:"}, "shorter than 8"},
      {{"--user", "alice:sha:longenough:aes:sekrit7"}, "shorter than 8"},
      {{"--user", "alice:sha3:longenough:none:"}, "unknown authentication protocol"},
      {{"--user", "alice:sha:longenough:blowfish:longenough"}, "unknown privacy protocol"},
      {{"--user", "alice:none::aes:longenough"}, "privacy needs an authentication protocol"},
      {{"--user", "alice:none:sekrit77:none:"}, "passphrase given for protocol none"},
      {{"--user", "alice:sha:sekrit77"}, "expected NAME:AUTH:AUTHPASS:PRIV:PRIVPASS"},
      {{"--user", "alice:sha:longenough:none::admin"}, "MODE must be ro or rw"},
      {{"--user", std::string(33, 'u') + ":none::none:"}, "1 to 32"},
      {{"--user", "bob:md5:longenough:des:longenough", "--user", "bob:none::none:"}, "given twice"},
      {{"--engine-id", "xyz"}, "--engine-id"},
      {{"--engine-id", "0102"}, "5 to 32 octets"},
      {{"--engine-id", "0000000000"}, "zeros"},
      {{"--engine-id", "800000001"}, "odd number"},
      {{"--threads", "0"}, "--threads"},
      {{"--demo-table", "-5"}, "--demo-table"},
      {{"--demo-table", "2000000"}, "--demo-table"},
      {{"--log-level", "16"}, "--log-level"},
      {{"--save-mode", "always"}, "expected write-through, periodic[:MS] or at-stop"},
      {{"--save-mode", "write-through:5"}, "expected write-through, periodic[:MS] or at-stop"},
      {{"--save-mode", "periodic:0"}, "MS must be a number from 1 to 3600000"},
      {{"--save-mode", "periodic:x"}, "MS must be a number from 1 to 3600000"},
  };
  return cases;
}

TEST(AgentCommandLine, RefusesBadOptionsWithOneLineAndExit2) {
  for (const BadOptions& c : bad_options()) {
    // A fresh directory per case, so a "cfg" found afterwards can only come from this run.
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // The valid options come first and the case last: a bare "--port" has to end the command line
    // to be without a value. Port 0 avoids depending on a fixed port being free.
    std::vector<std::string> args{"--config-dir", dir.file("cfg"), "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run_agent_directly(dir, args);
    std::string described;
    for (const std::string& a : c.args) described += a + " ";
    SCOPED_TRACE(described);
    // An agent that accepts the options keeps serving until the timeout, which shows up as not
    // finished. Being an ASSERT, this ends the whole loop, so later cases do not each wait 20
    // seconds.
    ASSERT_TRUE(r.finished) << "the agent started instead of refusing: " << r.output;
    EXPECT_EQ(r.exit_code, 2) << r.output;
    // Exactly one line, naming the problem.
    EXPECT_EQ(r.output.rfind("tessal-agent: ", 0), 0u) << r.output;
    // Counts newlines, so a message without its closing newline fails as well as one followed by
    // usage text.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
    // Nothing started: no config directory, no ready line, no passphrase echoed.
    EXPECT_FALSE(exists(dir.file("cfg")));
    EXPECT_EQ(r.output.find("listening"), std::string::npos);
    EXPECT_EQ(r.output.find("sekrit7"), std::string::npos) << "a passphrase was printed";
  }
}

TEST(AgentCommandLine, HelpListsEveryOptionAndExits0) {
  TempDir dir;
  const ProgramResult r = run_agent_directly(dir, {"--help"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--config", "--address", "--port", "--config-dir", "--community", "--user", "--engine-id",
                             "--threads", "--demo-table", "--log-level", "--save-mode", "--help"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

// GoogleTest builds a new fixture for each test, so dir_ starts out empty every time. A failed
// ASSERT in SetUp keeps the test body from running.
class AgentStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetSnmpTools::check("snmpget").empty()) << NetSnmpTools::check("snmpget");
    ASSERT_TRUE(dir_.valid());
  }
  TempDir dir_;
};

TEST_F(AgentStartup, DefaultsToPublicReadOnlyAndSaysSo) {
  AgentProcess agent;
  // An empty string from start means success; comparing with "" makes a failure print the reason
  // returned.
  ASSERT_EQ(agent.start(dir_.file("cfg"), {}), "");
  EXPECT_NE(agent.log().find("serving community public read-only"), std::string::npos) << agent.log();
  NetSnmpTools tools(agent.netsnmp_target());
  const ProgramResult got = tools.run("snmpget", {"-v2c", "-c", "public"}, {"1.3.6.1.2.1.1.1.0"});
  const auto vars = parse_vars(got.output);
  ASSERT_EQ(vars.size(), 1u) << got.output;
  EXPECT_EQ(vars[0].value, "\"Tessal SNMP agent\"");
  // Read-only: the SET gets no answer (the community has no write view).
  const ProgramResult set =
      tools.run("snmpset", {"-v2c", "-c", "public", "-t", "0.5", "-r", "0"}, {"1.3.6.1.2.1.1.4.0", "s", "x"});
  // With a 0.5 second timeout and no retries the silent refusal costs little time. An error reply
  // would not do: the tool must report that nothing came back.
  EXPECT_NE(set.output.find("Timeout"), std::string::npos) << set.output;
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

TEST_F(AgentStartup, ReadyLineAndEngineIdStableForHostAndPort) {
  AgentProcess first;
  ASSERT_EQ(first.start(dir_.file("cfg"), {"--community", "public:ro"}), "");
  const std::regex ready("tessal-agent listening on 127\\.0\\.0\\.1:([0-9]+) engine-id ([0-9a-f]+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.ready_line(), m, ready)) << first.ready_line();
  const uint16_t port = first.port();
  const std::string id = first.engine_id_hex();
  // RFC 3411 text format under enterprise 32473: 80 00 7E D9 04, then "host:port".
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is cut.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // An engine id holds at most 32 octets and 5 go to the prefix, leaving 27 for the text. The host
  // is cut, not the port: with port 16161, ":16161" takes 6, so up to 21 characters of the host
  // remain.
  std::string text = std::string(host).substr(0, 27 - (1 + std::to_string(port).size())) + ":" + std::to_string(port);
  EXPECT_EQ(id, "80007ed904" + hex_of(text));
  // 32 octets at two hex digits each.
  EXPECT_LE(id.size(), 64u);
  // The agent serves that id as snmpEngineID.0.
  NetSnmpTools tools(first.netsnmp_target());
  const auto vars =
      parse_vars(tools.run("snmpget", {"-v2c", "-c", "public", "-Ox"}, {"1.3.6.1.6.3.10.2.1.1.0"}).output);
  ASSERT_EQ(vars.size(), 1u);
  std::string served;
  // Reduces the tool's hex print to the agent's form by dropping separators and lowering case: "80
  // 00 7E" becomes "80007e".
  for (const char c : vars[0].value)
    if (std::isxdigit(static_cast<unsigned char>(c))) served += static_cast<char>(std::tolower(c));
  EXPECT_EQ(served, id);
  // Must succeed before going on, because the next agent binds the same port.
  ASSERT_EQ(first.stop(), 0) << first.log();

  // Same host and port: the same id, also from another config directory.
  AgentProcess again;
  ASSERT_EQ(again.start(dir_.file("other"), {"--port", std::to_string(port)}), "");
  EXPECT_EQ(again.engine_id_hex(), id);
  ASSERT_EQ(again.stop(), 0) << again.log();

  // An explicit id wins.
  AgentProcess given;
  // Uses the first agent's config directory again, so the option also has to win over what that
  // run left there. The 0x prefix and capitals are accepted, but the id is reported in lowercase
  // without the prefix.
  ASSERT_EQ(given.start(dir_.file("cfg"), {"--engine-id", "0x80001F8804AABBCCDD"}), "");
  EXPECT_EQ(given.engine_id_hex(), "80001f8804aabbccdd");
  EXPECT_EQ(given.stop(), 0) << given.log();
}

TEST_F(AgentStartup, CreatesConfigDirOwnerOnly) {
  // Neither "a" nor "a/b" exists yet, so the agent has to create the parents too.
  const std::string nested = dir_.file("a/b/cfg");
  AgentProcess agent;
  ASSERT_EQ(agent.start(nested, {}), "");
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // The boot counter lives there.
  EXPECT_TRUE(exists(nested + "/snmpv3_boot_counter"));
}

TEST_F(AgentStartup, RefusesAConfigDirThatIsAFile) {
  ASSERT_TRUE(write_file(dir_.file("plain"), "x"));
  const ProgramResult r = run_agent_directly(dir_, {"--config-dir", dir_.file("plain"), "--port", "0"});
  ASSERT_TRUE(r.finished);
  // The option is well formed and fails only against the file system, hence 1 and not 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("not a directory"), std::string::npos) << r.output;
}

TEST_F(AgentStartup, PortInUseIsOneLineAndExit1) {
  AgentProcess holder;
  ASSERT_EQ(holder.start(dir_.file("cfg"), {}), "");
  // A separate config directory leaves the port as the only thing the two agents share. The holder
  // stays up throughout, and its later exit status shows that it was still there to be stopped.
  const ProgramResult r =
      run_agent_directly(dir_, {"--config-dir", dir_.file("cfg2"), "--port", std::to_string(holder.port())});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("cannot listen on 127.0.0.1:" + std::to_string(holder.port())), std::string::npos)
      << r.output;
  EXPECT_EQ(holder.stop(), 0) << holder.log();
}

TEST_F(AgentStartup, SigintAndSigtermStopWithExit0) {
  for (const int sig : {SIGINT, SIGTERM}) {
    AgentProcess agent;
    // Both rounds use the same directory, so the SIGTERM round also starts from what the SIGINT
    // stop left behind.
    ASSERT_EQ(agent.start(dir_.file("cfg"), {}), "");
    EXPECT_EQ(agent.stop_with(sig), 0) << "signal " << sig << "\n" << agent.log();
  }
}

TEST_F(AgentStartup, ListensOnIpv6Loopback) {
  AgentProcess agent;
  ASSERT_EQ(agent.start(dir_.file("cfg"), {"--address", "::1", "--community", "public:ro"}), "");
  // The address is given bare but printed in brackets, which keeps its colons apart from the one
  // before the port.
  EXPECT_NE(agent.ready_line().find("listening on [::1]:"), std::string::npos) << agent.ready_line();
  NetSnmpTools tools(agent.netsnmp_target());
  const auto vars = parse_vars(tools.run("snmpget", {"-v2c", "-c", "public"}, {"1.3.6.1.2.1.1.2.0"}).output);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].value, ".1.3.6.1.4.1.32473.1");
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

}  // namespace
}  // namespace tessal::interop
