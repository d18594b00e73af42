// tessal-agent with a damaged or unsafe config directory, as an operator may leave it:
// a cut persistence file loads as far as it is whole and is kept before the next save,
// a directory or a huge file in place of a persistence file does not stop the start, an
// empty boot counter stops it with a message naming the file, and a config directory that
// others can write is warned about, or refused when it holds keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSysContact = ".1.3.6.1.2.1.1.4.0";
constexpr const char* kSysName = ".1.3.6.1.2.1.1.5.0";
constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";

ProgramResult run_agent_directly(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{agent_binary(), "--address", "127.0.0.1", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, agent_environment(dir.path()), dir.file("run.out"), std::chrono::milliseconds(20000));
}

// The copies the agent kept of a damaged `file`.
std::vector<std::string> kept_copies(const std::string& file) {
  const fs::path p(file);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    if (e.path().filename().string().rfind(p.filename().string() + ".damaged-", 0) == 0)
      kept.push_back(e.path().string());
  }
  return kept;
}

class AgentDamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetSnmpTools::check("snmpget").empty()) << NetSnmpTools::check("snmpget");
    ASSERT_TRUE(dir_.valid());
    ASSERT_TRUE(fs::create_directory(config()));
    ::chmod(config().c_str(), 0700);
  }
  std::string config() const { return dir_.file("cfg"); }
  std::string config_file(const std::string& name) const { return config() + "/" + name; }
  std::string value(NetSnmpTools& tools, const std::string& oid) {
    const auto v = parse_vars(tools.run("snmpget", {"-v2c", "-c", "private"}, {oid}).output);
    return v.size() == 1 ? v[0].value : "";
  }

  TempDir dir_;
};

TEST_F(AgentDamagedFiles, ACutFileLoadsItsWholeBlocksAndIsKeptBeforeTheNextSave) {
  const std::vector<std::string> args{"--community", "private:rw"};
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), args), "");
  NetSnmpTools tools(agent.netsnmp_target());
  const ProgramResult set = tools.run("snmpset", {"-v2c", "-c", "private"},
                                      {kSysContact, "s", "contact-kept", kSysName, "s", "name-kept", kSysLocation, "s",
                                       "location-cut"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  ASSERT_EQ(agent.stop(), 0) << agent.log();

  // Every block of this group is a leaf's: 0x30 0x82 and a two-octet length.
  // Cut the file in the middle of the block that holds the location.
  const std::string file = config_file("systemGroup.");
  std::string bytes = read_file(file);
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos + 4 <= bytes.size();) {
    ASSERT_EQ(static_cast<unsigned char>(bytes[pos]), 0x30) << pos;
    const auto octet = [&bytes](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]));
    };
    const std::size_t len = 4 + (octet(pos + 2) << 8 | octet(pos + 3));
    if (bytes.substr(pos, len).find("location-cut") != std::string::npos) cut = pos + len / 2;
    pos += len;
  }
  ASSERT_GT(cut, 0u);
  const std::string damaged = bytes.substr(0, cut);
  const bool contact_whole = damaged.find("contact-kept") != std::string::npos;
  const bool name_whole = damaged.find("name-kept") != std::string::npos;
  ASSERT_TRUE(write_file(file, damaged));

  ASSERT_EQ(agent.start(config(), args), "");
  tools.set_target(agent.netsnmp_target());
  EXPECT_EQ(value(tools, kSysContact), contact_whole ? "\"contact-kept\"" : "\"\"");
  EXPECT_EQ(value(tools, kSysName), name_whole ? "\"name-kept\"" : "\"\"");
  EXPECT_NE(value(tools, kSysLocation), "\"location-cut\"");
  const std::string log = agent.log();
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("MibGroup: damaged data skipped"), std::string::npos) << log;
  EXPECT_NE(log.find(file), std::string::npos) << log;
  std::vector<std::string> kept = kept_copies(file);
  ASSERT_EQ(kept.size(), 1u) << log;
  EXPECT_NE(log.find("damaged persistence file kept"), std::string::npos) << log;
  EXPECT_NE(log.find(kept[0]), std::string::npos) << log;
  ASSERT_EQ(agent.stop(), 0) << agent.log();

  // The save wrote what was loaded; the damaged original is still there.
  EXPECT_EQ(read_file(kept[0]), damaged);
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(agent.start(config(), args), "");
  EXPECT_EQ(agent.log().find("MibGroup:"), std::string::npos) << agent.log();
  EXPECT_EQ(kept_copies(file).size(), 1u);
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

TEST_F(AgentDamagedFiles, ADirectoryOrAHugeFileInPlaceOfAPersistenceFileIsMovedAside) {
  // A directory for the VACM file, a 100 GiB sparse file for the system group.
  ASSERT_TRUE(fs::create_directory(config_file("snmpVacmMIB.")));
  const int fd = ::open(config_file("systemGroup.").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{100} << 30), 0);
  ::close(fd);

  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), {"--community", "private:rw"}), "");
  NetSnmpTools tools(agent.netsnmp_target());
  EXPECT_EQ(value(tools, ".1.3.6.1.2.1.1.1.0"), "\"Tessal SNMP agent\"");
  const std::string log = agent.log();
  EXPECT_NE(log.find("persistence file not loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("is not a regular file"), std::string::npos) << log;
  EXPECT_NE(log.find("is larger than the limit"), std::string::npos) << log;
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  // Both kept aside, and the agent's own files written in their place.
  for (const char* name : {"snmpVacmMIB.", "systemGroup."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kept_copies(config_file(name)).size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(config_file(name)));
    EXPECT_LT(fs::file_size(config_file(name)), 1u << 20);
  }
}

TEST_F(AgentDamagedFiles, AnEmptyBootCounterStopsTheStartAndNamesTheFile) {
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), {}), "");
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  const std::string counter = config_file("snmpv3_boot_counter");
  ASSERT_FALSE(read_file(counter).empty());
  ASSERT_TRUE(write_file(counter, ""));

  const ProgramResult r = run_agent_directly(dir_, {"--config-dir", config()});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("the boot counter file " + counter + " holds no boot count for this engine"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("cannot write"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(counter), "");  // left for the operator to look at
}

TEST_F(AgentDamagedFiles, AConfigDirOthersCanWriteIsWarnedAboutAndRefusedOnceItHoldsKeys) {
  ASSERT_EQ(::chmod(config().c_str(), 0777), 0);
  AgentProcess agent;
  ASSERT_EQ(agent.start(config(), {}), "");
  const std::string warning =
      "warning: the config directory " + config() + "/ (mode 0777) can be written by every user";
  EXPECT_NE(agent.log().find(warning), std::string::npos)
      << agent.log();
  ASSERT_EQ(agent.stop(), 0) << agent.log();

  // Users' keys in it: refused before anything is read or written.
  ASSERT_TRUE(write_file(config_file("usmMIB."), std::string("\x30\x03\x30\x01\x00", 5)));
  const std::string counter_before = read_file(config_file("snmpv3_boot_counter"));
  const ProgramResult refused = run_agent_directly(dir_, {"--config-dir", config()});
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find("can be written by every user and holds keys (" + config() + "/usmMIB.)"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(read_file(config_file("snmpv3_boot_counter")), counter_before);

  // Group-writable: a warning only; owner-only: silent.
  ASSERT_EQ(::chmod(config().c_str(), 0770), 0);
  ASSERT_EQ(agent.start(config(), {}), "");
  EXPECT_NE(agent.log().find("can be written by its group"), std::string::npos) << agent.log();
  ASSERT_EQ(agent.stop(), 0) << agent.log();
  ASSERT_EQ(::chmod(config().c_str(), 0700), 0);
  ASSERT_EQ(agent.start(config(), {}), "");
  EXPECT_EQ(agent.log().find("warning: the config directory"), std::string::npos) << agent.log();
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

}  // namespace
}  // namespace tessal::interop
