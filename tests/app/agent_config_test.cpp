// load_agent_config: a TOML file becomes AgentOptions through the same
// parsers as tessal-agent's command line; every refusal is one line naming
// file, line and problem, and never a passphrase.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "mib/mib_group_test_support.h"
#include "tessal/app/agent.h"
#include "tessal/snmp/auth.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/priv.h"

namespace tessal {
namespace {

using testing::ScratchDir;

// Every test gets its own fixture object and so its own directory holder; the tests assert
// dir_.ok() before they use any path from it.
class LoadAgentConfig : public ::testing::Test {
 protected:
  // Writes `text` owner-only as the file `name` and returns its path.
  std::string write(const std::string& text, const std::string& name = "agent.toml") {
    const std::string path = dir_.file(name);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode changes and before the caller loads the file.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
  }

  ScratchDir dir_;
};

// Each key is given once and checked in the field it fills, with colon-separated values checked
// piece by piece.
TEST_F(LoadAgentConfig, EveryKeyReachesItsSetting) {
  ASSERT_TRUE(dir_.ok());
  const std::string path = write(
      "address = \"::1\"\n"
      "port = 1161\n"
      "config-dir = \"/var/lib/x\"\n"
      "community = [\"public:ro\", \"ops:rw:10.0.0.0/8\", \"tenant:ro::ctx-a\"]\n"
      "user = \"alice:sha256:alice-auth-pass:aes:alice-priv-pass:ro\"\n"
      "engine-id = \"80001f8804c0ffee\"\n"
      "threads = 3\n"
      "demo-table = 12\n"
      "trap-dest = [\"127.0.0.1:1162:v2c\", \"[::1]:1163:v3-inform:alice\"]\n"
      "trap-community = \"traps\"\n"
      "proxy = \"far:80001f8804aabbcc:127.0.0.1:2161:public:rw\"\n"
      "log-level = 6\n"
      "save-mode = \"periodic:250\"\n");
  AgentOptions options;
  std::string error;
  ASSERT_TRUE(load_agent_config(path, options, error)) << error;
  // A file with mode 0600 earns no warning; the 0644 case at the end of the file earns exactly
  // one.
  EXPECT_TRUE(options.warnings.empty());
  EXPECT_EQ(options.address, "::1");
  EXPECT_EQ(options.port, 1161);
  EXPECT_EQ(options.config_dir, "/var/lib/x");
  ASSERT_EQ(options.communities.size(), 3u);
  EXPECT_EQ(options.communities[0].name, "public");
  EXPECT_EQ(options.communities[0].mode, AccessMode::read_only);
  EXPECT_EQ(options.communities[1].mode, AccessMode::read_write);
  EXPECT_EQ(options.communities[1].network, "10.0.0.0");
  EXPECT_EQ(options.communities[1].prefix, 8);
  EXPECT_EQ(options.communities[2].context, "ctx-a");
  // In "tenant:ro::ctx-a" the empty third field keeps its place: the network stays empty and the
  // fourth field becomes the context.
  EXPECT_TRUE(options.communities[2].network.empty());
  ASSERT_EQ(options.users.size(), 1u);
  EXPECT_EQ(options.users[0].name, "alice");
  EXPECT_EQ(options.users[0].auth_protocol, SNMP_AUTHPROTOCOL_HMAC192SHA256);
  EXPECT_EQ(options.users[0].priv_protocol, SNMP_PRIVPROTOCOL_AES128);
  EXPECT_EQ(options.users[0].auth_passphrase, "alice-auth-pass");
  EXPECT_EQ(options.users[0].mode, AccessMode::read_only);
  // The level is derived rather than configured: alice has both an authentication and a privacy
  // protocol, which gives authPriv.
  EXPECT_EQ(options.users[0].security_level(), SNMP_SECURITY_LEVEL_AUTH_PRIV);
  // Two hex digits make one octet, so the 16 digits of 80001f8804c0ffee give a length of 8.
  EXPECT_EQ(options.engine_id.len(), 8u);
  EXPECT_EQ(options.threads, 3);
  EXPECT_EQ(options.demo_rows, 12);
  ASSERT_EQ(options.trap_destinations.size(), 2u);
  EXPECT_EQ(options.trap_destinations[0].port, 1162);
  // The numbers are SNMP message processing models: 1 for v2c and 3 for v3.
  EXPECT_EQ(options.trap_destinations[0].mp_model, 1);
  EXPECT_FALSE(options.trap_destinations[0].inform);
  // The brackets only keep the colons of the IPv6 address apart from the port separator, and they
  // are not part of the stored address.
  EXPECT_EQ(options.trap_destinations[1].address, "::1");
  EXPECT_EQ(options.trap_destinations[1].mp_model, 3);
  EXPECT_TRUE(options.trap_destinations[1].inform);
  EXPECT_EQ(options.trap_destinations[1].user, "alice");
  EXPECT_EQ(options.trap_community, "traps");
  ASSERT_EQ(options.proxies.size(), 1u);
  EXPECT_EQ(options.proxies[0].name, "far");
  EXPECT_EQ(options.proxies[0].port, 2161);
  EXPECT_EQ(options.proxies[0].credential, "public");
  EXPECT_TRUE(options.proxies[0].writable);
  EXPECT_EQ(options.log_level, 6);
  EXPECT_EQ(options.save_mode, SaveMode::periodic);
  // "periodic:250" fills two fields, the mode and the interval in milliseconds.
  EXPECT_EQ(options.save_interval_ms, 250u);
}

TEST_F(LoadAgentConfig, KeepsWhatTheFileDoesNotSet) {
  ASSERT_TRUE(dir_.ok());
  AgentOptions options;
  // These values are set before the load and named nowhere in the file, so they must come through
  // unchanged.
  options.threads = 7;
  options.program_name = "my-agent";
  options.users.push_back({"bob", SNMP_AUTHPROTOCOL_HMACSHA, "bob-auth-pass", SNMP_PRIVPROTOCOL_NONE, "",
                           AccessMode::read_write});
  // A notification destination may name a user the application set up.
  const std::string path = write("port = 0\ntrap-dest = \"127.0.0.1:1162:v3:bob\"\n");
  std::string error;
  ASSERT_TRUE(load_agent_config(path, options, error)) << error;
  // Zero is the lower bound of the accepted port range, not a sign that the key is absent.
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.threads, 7);
  EXPECT_EQ(options.program_name, "my-agent");
  ASSERT_EQ(options.trap_destinations.size(), 1u);
  EXPECT_EQ(options.trap_destinations[0].user, "bob");
}

TEST_F(LoadAgentConfig, RefusalsNameFileLineAndProblem) {
  ASSERT_TRUE(dir_.ok());
  struct Case {
    const char* text;
    const char* error;  // after "PATH:"
  };
  const Case cases[] = {
      {"port = 161\n\nbogus = 1\n", "3: unknown key 'bogus'"},
      {"port = \"161\"\n", "1: port: expected an integer, got a string"},
      {"threads = 2\nport = 70000\n", "2: port: expected a number from 0 to 65535, got '70000'"},
      {"community = [\"a:ro\", 5]\n", "1: community: expected a string or an array of them, got an integer"},
      {"user = \"carol:sha:short:none:\"\n", "1: user carol: authentication passphrase shorter than 8 characters"},
      {"trap-dest = \"127.0.0.1:162:v3:nobody\"\n", "1: trap-dest: user nobody is not given with --user"},
      {"save-mode = \"sometimes\"\n",
       "1: save-mode: expected write-through, periodic[:MS] or at-stop, got 'sometimes'"},
  };
  for (const Case& c : cases) {
    // All cases reuse the same file name; opening the stream truncates the file, so nothing of a
    // longer earlier text remains.
    const std::string path = write(c.text);
    // Fresh options for each case keep settings from one load out of the next.
    AgentOptions options;
    std::string error;
    EXPECT_FALSE(load_agent_config(path, options, error)) << c.text;
    EXPECT_EQ(error, path + ":" + c.error) << c.text;
  }
}

TEST_F(LoadAgentConfig, AnUnreadableOrMalformedFileIsOneLine) {
  ASSERT_TRUE(dir_.ok());
  AgentOptions options;
  std::string error;
  // The file is never created. With no line to blame, the message goes straight from the path to
  // the problem.
  const std::string missing = dir_.file("missing.toml");
  EXPECT_FALSE(load_agent_config(missing, options, error));
  EXPECT_EQ(error, missing + ": cannot read it: No such file or directory");

  const std::string broken = write("port = 1\nuser = \"alice:sha:secret-passphrase\n", "broken.toml");
  EXPECT_FALSE(load_agent_config(broken, options, error));
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test; the wording after the line number is left open.
  EXPECT_EQ(error.rfind(broken + ":2: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(error.find("secret-passphrase"), std::string::npos) << error;
}

TEST_F(LoadAgentConfig, AFileOthersCanReadGivesAWarning) {
  ASSERT_TRUE(dir_.ok());
  const std::string path = write("port = 1161\n");
  // write() has already set 0600, so the mode must be widened afterwards. The result is asserted
  // because the warning depends on it.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  AgentOptions options;
  std::string error;
  // Loose permissions are reported through warnings, while the load itself still succeeds.
  ASSERT_TRUE(load_agent_config(path, options, error)) << error;
  ASSERT_EQ(options.warnings.size(), 1u);
  EXPECT_EQ(options.warnings[0], path + " is readable by group or others and may hold passphrases (chmod 600 it)");
}

}  // namespace
}  // namespace tessal
