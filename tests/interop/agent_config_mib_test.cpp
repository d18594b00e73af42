// tessal-agent's configuration MIB with Net-SNMP's tools: snmpset saves the
// agent's data to a backup/ directory through the storage table while other
// requests go on being answered, and loads it back; unsafe paths are
// refused; a log level written over SNMP changes what the agent writes to
// stderr at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/community_manager.h"
#include "agent_support/netsnmp_tools.h"
#include "agent_support/shared_agent_test.h"

namespace tessal::interop {
namespace {

constexpr const char* kSysLocation = ".1.3.6.1.2.1.1.6.0";
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kStorageEntry = ".1.3.6.1.4.1.32473.3.3.1.3.1.1";
constexpr const char* kInfoLevel = ".1.3.6.1.4.1.32473.3.3.1.1.4.0";
constexpr const char* kSavedText = "tessalCfgStorageEntry: config saved successfully (path)";

// The OID of column `column` of the storage row `name`.
std::string storage_cell(int column, const std::string& name) {
  std::string o = std::string(kStorageEntry) + "." + std::to_string(column) + "." + std::to_string(name.size());
  for (unsigned char c : name) o += "." + std::to_string(c);
  return o;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AgentConfigMib : public SharedAgentTest<AgentConfigMib> {
 public:
  static constexpr const char* kTool = "snmpset";
  static std::vector<std::string> agent_args() { return {"--community", "admin:rw"}; }

 protected:

  static ProgramResult set(const std::vector<std::string>& triples) {
    return tools_->run("snmpset", {"-v2c", "-c", "admin"}, triples);
  }
  static std::string get(const std::string& oid) {
    const auto vars = parse_vars(tools_->run("snmpget", {"-v2c", "-c", "admin"}, {oid}).output);
    return vars.size() == 1 ? vars[0].value : "";
  }
  // Creates the storage row `name` for `path` (idempotent).
  static void create_row(const std::string& name, const std::string& path) {
    if (!get(storage_cell(8, name)).empty() && get(storage_cell(8, name)).find("No Such") == std::string::npos) return;
    const ProgramResult r = set({storage_cell(2, name), "s", path, storage_cell(8, name), "i", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // Starts `operation` on the row and waits (bounded) until it is no
  // longer in progress: its final operation value.
  static std::string run_operation(const std::string& name, int operation) {
    const ProgramResult r = set({storage_cell(6, name), "i", std::to_string(operation)});
    if (r.exit_code != 0) return "snmpset failed: " + r.output;
    std::string value;
    for (int i = 0; i < 200; ++i) {
      value = get(storage_cell(6, name));
      if (value != "2") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return value;
  }

};

TEST_F(AgentConfigMib, SavesToABackupWhileServingAndLoadsItBack) {
  ASSERT_EQ(set({kSysLocation, "s", "rack 7"}).exit_code, 0);
  create_row("backup", "backup/");

  // GETs from the test process all through the save.
  std::atomic<bool> saving{true};
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::thread reader([&] {
    CommunityManager manager(agent_->port(), "admin");
    for (int i = 0; i < 2000 && saving.load(); ++i) {
      Pdu out;
      (manager.get({Oid(kSysDescr)}, out) == SNMP_CLASS_SUCCESS ? answered : failed)++;
    }
  });
  const std::string after_save = run_operation("backup", 3);
  saving = false;
  reader.join();
  EXPECT_EQ(after_save, "1");
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_NE(get(storage_cell(4, "backup")), "0") << "the last-save stamp";
  const std::string backup = dir_->file("cfg") + "/backup/";
  ASSERT_TRUE(std::filesystem::is_directory(backup)) << "kept below the agent's config directory";
  EXPECT_FALSE(std::filesystem::is_empty(backup));

  ASSERT_EQ(set({kSysLocation, "s", "moved"}).exit_code, 0);
  EXPECT_EQ(run_operation("backup", 4), "1");
  EXPECT_EQ(get(kSysLocation), "\"rack 7\"");
}

TEST_F(AgentConfigMib, RefusesPathsOutsideTheDataDirectory) {
  int n = 0;
  for (const char* path : {"/etc/", "config", "../x/", "a.b/", ""}) {
    const std::string name = "bad" + std::to_string(n++);
    const ProgramResult r = set({storage_cell(2, name), "s", path, storage_cell(8, name), "i", "4"});
    EXPECT_NE(r.exit_code, 0) << "path '" << path << "'";
    EXPECT_NE(r.output.find("badValue"), std::string::npos) << path << ": " << r.output;
    EXPECT_NE(get(storage_cell(8, name)).find("No Such"), std::string::npos) << "no row for '" << path << "'";
  }
  // The primary row's path is the agent's own and cannot be moved.
  EXPECT_NE(set({storage_cell(2, "primary"), "s", "elsewhere/"}).exit_code, 0);
}

TEST_F(AgentConfigMib, LogLevelsChangeTheAgentsOutputAtOnce) {
  create_row("levels", "levels/");
  ASSERT_EQ(set({kInfoLevel, "i", "0"}).exit_code, 0);
  EXPECT_EQ(get(kInfoLevel), "0");
  const int before = count_of(agent_->log(), kSavedText);
  ASSERT_EQ(run_operation("levels", 3), "1");
  EXPECT_EQ(count_of(agent_->log(), kSavedText), before) << "info messages are off";

  ASSERT_EQ(set({kInfoLevel, "i", "15"}).exit_code, 0);
  ASSERT_EQ(run_operation("levels", 3), "1");
  EXPECT_EQ(count_of(agent_->log(), kSavedText), before + 1) << agent_->log();
  EXPECT_NE(set({kInfoLevel, "i", "16"}).exit_code, 0);
}

}  // namespace
}  // namespace tessal::interop
