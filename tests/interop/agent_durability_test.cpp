// tessal-agent keeps what it acknowledged: a burst of SETs (scalars, VACM rows created
// and destroyed, users created by snmpusm, a key change, a user deleted) survives a
// SIGKILL right after the last response; kills in the middle of saves never leave files
// of two different saves; a full disk or the file size limit fails a save without
// stopping the agent or touching the stored files, and a failed final save is an error.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/community_manager.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::interop {
namespace {

using namespace std::chrono_literals;

// Keys of users created over SNMP are localized to the engine id: the same
// id at every start.
constexpr const char* kEngineIdHex = "80007ed90464757261626c652d74657374";
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char* kSysName = ".1.3.6.1.2.1.1.5.0";
constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";
constexpr const char* kEnableAuthenTraps = ".1.3.6.1.2.1.11.30.0";

// vacmSecurityToGroupEntry column `column` of (model, name).
std::string group_cell(int column, int model, const std::string& name) {
  std::string oid = ".1.3.6.1.6.3.16.1.2.1." + std::to_string(column) + "." + std::to_string(model) + "." +
                    std::to_string(name.size());
  for (unsigned char c : name) oid += "." + std::to_string(c);
  return oid;
}

const UsmUserSpec kAdmin{"admin", 3, 4, "SHA", "AES", "admin-auth-pass", "admin-priv-pass"};
const UsmUserSpec kTemplate{"templ", 3, 4, "SHA", "AES", "template-pass", "template-pass"};

UsmUserSpec cloned(const std::string& name, const std::string& pass) {
  UsmUserSpec u = kTemplate;
  u.name = name;
  u.auth_pass = pass;
  u.priv_pass = pass;
  return u;
}

bool has(const ProgramResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// Temporary files and commit records in the config directory.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename();
    if (name.find(".tmp") != std::string::npos || name == "save_commit") found.push_back(name);
  }
  return found;
}

// Lines the agent logged at ERROR level.
std::string errors_in(const std::string& log) {
  std::string errors;
  std::size_t at = 0;
  while ((at = log.find(" ERROR ", at)) != std::string::npos) {
    const std::size_t start = log.rfind('\n', at);
    const std::size_t end = log.find('\n', at);
    errors += log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    errors += "\n";
    at = end == std::string::npos ? log.size() : end;
  }
  return errors;
}

class AgentDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"snmpusm", "snmpget", "snmpset"}) {
      const std::string missing = NetSnmpTools::check(tool);
      ASSERT_TRUE(missing.empty()) << missing;
    }
    ASSERT_TRUE(dir_.valid());
    config_ = dir_.file("cfg");
  }
  std::vector<std::string> args() const {
    std::vector<std::string> a{"--engine-id", kEngineIdHex, "--community", "private:rw"};
    const std::vector<std::string> users = agent_user_options({kAdmin, kTemplate});
    a.insert(a.end(), users.begin(), users.end());
    return a;
  }
  void start() {
    const std::string failure = agent_.start(config_, args());
    ASSERT_TRUE(failure.empty()) << failure;
    tools_.set_target(agent_.netsnmp_target());
  }
  ProgramResult set(const std::vector<std::string>& tail) { return tools_.run("snmpset", {"-v2c", "-c", "private"}, tail); }
  std::string get(const std::string& oid) {
    const auto v = parse_vars(tools_.run("snmpget", {"-v2c", "-c", "private"}, {oid}).output);
    return v.size() == 1 ? v[0].value : "";
  }
  ProgramResult as(const UsmUserSpec& who, const std::string& tool, const std::vector<std::string>& tail) {
    std::vector<std::string> a = v3_options(who);
    a.insert(a.end(), {"-t", "1", "-r", "0"});
    return tools_.run(tool, a, tail);
  }
  // "" when `who` reads sysDescr, else what the tool said.
  std::string read_as(const UsmUserSpec& who) {
    const ProgramResult r = as(who, "snmpget", {kSysDescr});
    return r.exit_code == 0 && has(r, "Tessal SNMP agent") ? "" : (r.output.empty() ? "no output" : r.output);
  }

  TempDir dir_;
  std::string config_;
  AgentProcess agent_;
  NetSnmpTools tools_;
};

TEST_F(AgentDurability, EveryAcknowledgedChangeSurvivesSigkill) {
  start();
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(set({kSysContact, "s", "contact-" + n, kSysName, "s", "name-" + n, kSysLocation, "s", "loc-" + n})
                  .exit_code,
              0);
  }
  ASSERT_EQ(set({kEnableAuthenTraps, "i", "1"}).exit_code, 0);
  // Communities added and removed through the VACM group table.
  for (const char* c : {"c1", "c2", "c3", "c4"}) {
    const ProgramResult r = set({group_cell(3, 2, c), "s", "community-ro", group_cell(4, 2, c), "i", "3",
                                 group_cell(5, 2, c), "i", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  for (const char* c : {"c2", "c4"}) ASSERT_EQ(set({group_cell(5, 2, c), "i", "6"}).exit_code, 0);
  // Users: created by cloning, one with a new key, one deleted again.
  for (const char* u : {"u1", "u2", "gone"}) {
    const ProgramResult r = as(kAdmin, "snmpusm", {"create", u, kTemplate.name});
    ASSERT_TRUE(has(r, "User successfully created.")) << r.output << agent_.log();
    ASSERT_EQ(set({group_cell(3, 3, u), "s", "usm-authPriv-rw", group_cell(5, 3, u), "i", "4"}).exit_code, 0);
  }
  const ProgramResult passwd = as(kAdmin, "snmpusm", {"passwd", "template-pass", "u1-new-pass", "u1"});
  ASSERT_TRUE(has(passwd, "SNMPv3 Key(s) successfully changed.")) << passwd.output;
  ASSERT_EQ(read_as(cloned("gone", "template-pass")), "");
  const ProgramResult deleted = as(kAdmin, "snmpusm", {"delete", "gone"});
  ASSERT_TRUE(has(deleted, "User successfully deleted.")) << deleted.output;

  // Right after the last response.
  EXPECT_EQ(agent_.stop_with(SIGKILL), -1);
  start();
  EXPECT_EQ(errors_in(agent_.log()), "");
  EXPECT_EQ(get(kSysContact), "\"contact-20\"");
  EXPECT_EQ(get(kSysName), "\"name-20\"");
  EXPECT_EQ(get(kSysLocation), "\"loc-20\"");
  EXPECT_EQ(get(kEnableAuthenTraps), "1");
  for (const char* c : {"c1", "c3"}) EXPECT_EQ(get(group_cell(3, 2, c)), "\"community-ro\"") << c;
  for (const char* c : {"c2", "c4"}) EXPECT_EQ(get(group_cell(3, 2, c)), kNoSuchInstanceText) << c;
  EXPECT_EQ(read_as(cloned("u1", "u1-new-pass")), "");
  EXPECT_TRUE(has(as(cloned("u1", "template-pass"), "snmpget", {kSysDescr}), "Authentication failure"));
  EXPECT_EQ(read_as(cloned("u2", "template-pass")), "");
  // The revoked user stays revoked.
  EXPECT_TRUE(has(as(cloned("gone", "template-pass"), "snmpget", {kSysDescr}), "Unknown user name"));
  EXPECT_EQ(agent_.stop(), 0) << agent_.log();
}

// A SET of one request changes the system group's file and the VACM file;
// the agent is killed while such SETs are being saved. Whatever the moment,
// the next start finds both files from the same save, at least as new as
// the last acknowledged SET, and no temporary file.
TEST_F(AgentDurability, KillsDuringSavesNeverMixTwoSaves) {
  constexpr int kRounds = 40;
  const std::string member = "killed";
  std::mt19937 random(20261225);
  long acknowledged = 0;
  long next = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(agent_.start(config_, {"--community", "private:rw"}), "");
    EXPECT_EQ(leftovers(config_), std::vector<std::string>{});
    EXPECT_EQ(errors_in(agent_.log()), "");
    CommunityManager manager(agent_.port(), "private");
    ASSERT_TRUE(manager.ok());
    Pdu got;
    ASSERT_EQ(manager.get({Oid(kSysContact), Oid(group_cell(3, 2, member).c_str())}, got), SNMP_CLASS_SUCCESS);
    if (round > 0) {
      OctetStr contact, group;
      ASSERT_EQ(got[0].get_value(contact), SNMP_CLASS_SUCCESS);
      ASSERT_EQ(got[1].get_value(group), SNMP_CLASS_SUCCESS);
      // Both from one save ...
      ASSERT_EQ(contact.to_string(), group.to_string());
      // ... that holds every acknowledged SET (and none that was not sent).
      const long stored = std::stol(contact.to_string().substr(1));
      EXPECT_GE(stored, acknowledged);
      EXPECT_LE(stored, next);
    } else {
      // The membership row the rounds change.
      ASSERT_EQ(manager.set({Vb(Oid(group_cell(3, 2, member).c_str()), OctetStr("v0")),
                             Vb(Oid(group_cell(5, 2, member).c_str()), SnmpInt32(4))}),
                SNMP_CLASS_SUCCESS);
    }
    std::atomic<bool> go{true};
    std::atomic<long> last_ack{acknowledged};
    std::thread writer([&] {
      // Half a second: the last request meets a killed agent.
      CommunityManager m(agent_.port(), "private", 50);
      for (int k = 0; k < 100000 && go.load(); ++k) {
        const long value = ++next;
        const OctetStr text(("v" + std::to_string(value)).c_str());
        if (m.set({Vb(Oid(kSysContact), text), Vb(Oid(group_cell(3, 2, member).c_str()), text)}) !=
            SNMP_CLASS_SUCCESS)
          break;  // killed under way
        last_ack = value;
      }
    });
    // Killed at some moment after the first acknowledged SET of the round.
    const auto first_by = std::chrono::steady_clock::now() + 10s;
    while (last_ack.load() == acknowledged && std::chrono::steady_clock::now() < first_by)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
    EXPECT_EQ(agent_.stop_with(SIGKILL), -1);
    go = false;
    writer.join();
    acknowledged = last_ack.load();
  }
  EXPECT_GT(acknowledged, kRounds);
}

// The config directory on a small file system of its own.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills it up with one file; false when it did not fill.
  bool fill(const std::string& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1024 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size())), out.flush();
    return !out;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A membership row that needs the VACM file (several kilobytes) rewritten.
std::vector<std::string> add_member(const std::string& name) {
  return {group_cell(3, 2, name), "s", "community-ro", group_cell(5, 2, name), "i", "4"};
}

// After a SET that could not be saved the agent answers on, the stored file
// is the previous one, and the stop reports the failed final save.
void expect_failed_saves_are_survived(AgentProcess& agent, NetSnmpTools& tools, const std::string& config) {
  const std::string stored = config + "/snmpVacmMIB.";
  const std::string before = read_file(stored);
  ASSERT_FALSE(before.empty());
  const ProgramResult r = tools.run("snmpset", {"-v2c", "-c", "private"}, add_member("after"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const auto got = parse_vars(tools.run("snmpget", {"-v2c", "-c", "private"}, {kSysDescr}).output);
  ASSERT_EQ(got.size(), 1u) << agent.log();
  EXPECT_TRUE(agent.running());
  EXPECT_NE(agent.log().find("Mib: set request committed but not saved"), std::string::npos) << agent.log();
  EXPECT_EQ(read_file(stored), before);
  EXPECT_EQ(leftovers(config), std::vector<std::string>{});
  EXPECT_EQ(agent.stop(), 1);
  EXPECT_NE(agent.log().find("Mib: final save failed"), std::string::npos) << agent.log();
}

TEST_F(AgentDurability, AFullDiskFailsSavesButNotTheAgent) {
  SmallFileSystem small(config_);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  start();
  ASSERT_EQ(set(add_member("before")).exit_code, 0);
  ASSERT_TRUE(small.fill(config_ + "/filler"));
  expect_failed_saves_are_survived(agent_, tools_, config_);
}

TEST_F(AgentDurability, TheFileSizeLimitFailsSavesButNotTheAgent) {
  const std::string prlimit = find_program("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit not installed (util-linux)";
  start();
  ASSERT_EQ(set(add_member("before")).exit_code, 0);
  ASSERT_EQ(agent_.stop(), 0);
  // Room for the boot counter and the agent's log, not for the VACM file.
  agent_.set_wrapper({prlimit, "--fsize=3000"});
  start();
  expect_failed_saves_are_survived(agent_, tools_, config_);
}

}  // namespace
}  // namespace tessal::interop
