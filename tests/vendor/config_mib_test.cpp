// The configuration MIB: log levels act on the live log, path and format
// checks, and the storage table saving and loading a real Mib's data on its
// background thread, with failures visible in the operation column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mib/mib_group_test_support.h"
#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/agent/mib.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/threads/thread.h"
#include "tessal/vendor/config_mib.h"

namespace tessal {
namespace {

using testing::int_leaf;
using testing::int_vb;
using testing::run_set_all;
using testing::ScratchDir;

constexpr const char* kData = "1.3.6.1.4.1.32473.43";
constexpr const char* kDataLeaf = "1.3.6.1.4.1.32473.43.1.0";

Oidx name_index(const std::string& name) {
  Oidx index;
  index += static_cast<unsigned long>(name.size());
  for (unsigned char c : name) index += static_cast<unsigned long>(c);
  return index;
}

Oidx storage_cell(unsigned long column, const std::string& name) {
  return testing::cell(oidTessalCfgStorageEntry, column, name_index(name));
}

Oidx log_level_oid(unsigned long n) {
  Oidx o(oidTessalCfgLogLevelBase);
  o += n;
  o += 0UL;
  return o;
}

unsigned long ticks_of(MibLeaf* leaf) {
  unsigned long v = 0;
  if (leaf) (void)leaf->get_value(v);
  return v;
}

long long_of(MibLeaf* leaf) {
  long v = -100;
  if (leaf) (void)leaf->get_value(v);
  return v;
}

class ConfigMibTest : public ::testing::Test {
 protected:
  ConfigMibTest() {
    mib = std::make_unique<Mib>(OctetStr(dir.prefix().c_str()));
    auto* data = new MibGroup(Oidx(kData), "configTestData");
    data->add(int_leaf(kDataLeaf, 7));
    mib->add(data);
    mib->add(new tessal_config_mib(mib.get()));
    mib->init();
  }

  tessalCfgStorageEntry& table() { return *tessalCfgStorageEntry::instance; }
  MibLeaf* data_leaf() { return static_cast<MibLeaf*>(mib->get(Oidx(kDataLeaf))); }
  MibLeaf* cell(unsigned long column, const std::string& name) {
    return table().find(storage_cell(column, name));
  }
  int set_path(const std::string& name, const char* path) {
    return run_set_all(table(), {Vbx(storage_cell(2, name), OctetStr(path)),
                                 int_vb(storage_cell(8, name), rowCreateAndGo)});
  }
  // Starts `operation` on the row and waits until its thread has ended.
  // The table's monitor is held around the SET, as the dispatcher holds it,
  // since the operation's thread works on the table at once.
  int run_operation(const std::string& name, int operation) {
    table().start_synch();
    const int status = run_set_all(table(), {int_vb(storage_cell(6, name), operation)});
    table().end_synch();
    table().wait_for_operation();
    return status;
  }

  ScratchDir dir;
  std::unique_ptr<Mib> mib;
};

TEST_F(ConfigMibTest, PathChecksAcceptOnlyRelativeDirectoriesWithoutDots) {
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"config/", SNMP_ERROR_SUCCESS}, {"a\\b\\", SNMP_ERROR_SUCCESS},  {"/etc/", SNMP_ERROR_BAD_VALUE},
      {"\\x\\", SNMP_ERROR_BAD_VALUE}, {"config", SNMP_ERROR_BAD_VALUE}, {"../x/", SNMP_ERROR_BAD_VALUE},
      {"a.b/", SNMP_ERROR_BAD_VALUE},  {"", SNMP_ERROR_BAD_VALUE},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "row" + std::to_string(n++);
    EXPECT_EQ(set_path(name, c.path), c.status) << "path '" << c.path << "'";
    EXPECT_EQ(table().find_index(name_index(name)) != nullptr, c.status == SNMP_ERROR_SUCCESS) << c.path;
  }
  const std::string too_long(256, 'a');
  EXPECT_EQ(set_path("long", (too_long + "/").c_str()), SNMP_ERROR_WRONG_LENGTH);

  table().set_secure_paths(0);
  EXPECT_EQ(set_path("open", "/etc/"), SNMP_ERROR_SUCCESS);
}

TEST_F(ConfigMibTest, PrimaryRowServesTheDataPathAndCannotBeMovedOrDeleted) {
  const Oidx primary = tessalCfgStorageEntry::primary_index();
  MibTableRow* row = table().find_index(primary);
  ASSERT_NE(row, nullptr);
  OctetStr path;
  (void)row->get_nth(tessalCfgStorageEntry::colPath)->get_value(path);
  EXPECT_EQ(path.to_string(), dir.prefix());
  EXPECT_EQ(long_of(row->get_nth(tessalCfgStorageEntry::colStorageType)), storageType_permanent);
  EXPECT_EQ(run_set_all(table(), {Vbx(storage_cell(2, "primary"), OctetStr("other/"))}), SNMP_ERROR_NOT_WRITEABLE);
  // Its status column is read-only like the others, so a destroy is refused
  // before the storage-type vote.
  EXPECT_EQ(run_set_all(table(), {int_vb(storage_cell(8, "primary"), rowDestroy)}), SNMP_ERROR_NOT_WRITEABLE);
  EXPECT_NE(table().find_index(primary), nullptr);
}

TEST_F(ConfigMibTest, FormatAndOperationValuesAreChecked) {
  ASSERT_EQ(set_path("b", "b/"), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(run_set_all(table(), {int_vb(storage_cell(3, "b"), 2)}), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(run_set_all(table(), {int_vb(storage_cell(3, "b"), 1)}), SNMP_ERROR_SUCCESS);
  for (int bad : {0, 5, -2}) EXPECT_NE(run_set_all(table(), {int_vb(storage_cell(6, "b"), bad)}), 0) << bad;
  // An operation in progress refuses the next one.
  cell(6, "b")->set_value(SnmpInt32(tessalCfgOp_inProgress));
  EXPECT_EQ(run_set_all(table(), {int_vb(storage_cell(6, "b"), tessalCfgOp_save)}), SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(run_set_all(table(), {int_vb(storage_cell(8, "b"), rowDestroy)}), SNMP_ERROR_INCONSIST_VAL);
}

TEST_F(ConfigMibTest, SaveToABackupRowAndLoadItBack) {
  testing::LogCapture log;
  ASSERT_EQ(set_path("backup", "backup/"), SNMP_ERROR_SUCCESS);
  Thread::sleep(20);  // so that the uptime stamp of the save is not 0
  ASSERT_EQ(run_operation("backup", tessalCfgOp_save), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(cell(6, "backup")), tessalCfgOp_idle);
  EXPECT_GT(ticks_of(cell(4, "backup")), 0UL);
  EXPECT_EQ(ticks_of(cell(5, "backup")), 0UL);
  EXPECT_TRUE(std::filesystem::is_directory(dir.prefix() + "backup/")) << "confined below the data directory";
  EXPECT_EQ(log.count("tessalCfgStorageEntry: config saved successfully (path)", INFO_LOG | 1), 1);
  EXPECT_EQ(log.count("tessalCfgStorageEntry: Starting storage (operation)", EVENT_LOG | 1), 1);

  data_leaf()->set_value(SnmpInt32(99));
  ASSERT_EQ(run_operation("backup", tessalCfgOp_load), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(data_leaf()), 7);
  // The loaded table holds the row as saved, in progress; it is idle again.
  EXPECT_EQ(long_of(cell(6, "backup")), tessalCfgOp_idle);
  EXPECT_GT(ticks_of(cell(5, "backup")), 0UL);
  EXPECT_EQ(log.count("tessalCfgStorageEntry: config loaded successfully (path)", INFO_LOG | 1), 1);
}

TEST_F(ConfigMibTest, FailedSaveAndLoadShowAsFailedNotIdle) {
  // A plain file where the backup directory would go: the save cannot write.
  std::ofstream(dir.prefix() + "blocked") << "x";
  ASSERT_EQ(set_path("blocked", "blocked/"), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_operation("blocked", tessalCfgOp_save), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(cell(6, "blocked")), tessalCfgOp_failed);
  EXPECT_EQ(ticks_of(cell(4, "blocked")), 0UL);

  // Damaged files in a backup directory: the load fails and says so.
  ASSERT_EQ(set_path("damaged", "damaged/"), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_operation("damaged", tessalCfgOp_save), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(long_of(cell(6, "damaged")), tessalCfgOp_idle);
  int damaged = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.prefix() + "damaged/")) {
    std::ofstream(f.path()) << "\x30\x84garbage";
    ++damaged;
  }
  ASSERT_GT(damaged, 0);
  ASSERT_EQ(run_operation("damaged", tessalCfgOp_load), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(cell(6, "damaged")), tessalCfgOp_failed);
  EXPECT_EQ(ticks_of(cell(5, "damaged")), 0UL);
  // The damaged load dropped the manager's rows; the one that ran is put back.
  EXPECT_NE(table().find_index(name_index("damaged")), nullptr);
  // A path where nothing was saved is a failed load too.
  ASSERT_EQ(set_path("empty", "empty/"), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_operation("empty", tessalCfgOp_load), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(cell(6, "empty")), tessalCfgOp_failed);
  // A failed row can start again.
  ASSERT_EQ(run_operation("damaged", tessalCfgOp_save), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(long_of(cell(6, "damaged")), tessalCfgOp_idle);
}

TEST_F(ConfigMibTest, LogLevelChangesTheLiveFilterAndUndoRestoresIt) {
  testing::LogCapture log;  // all classes at 15
  MibEntry* debug = mib->get(log_level_oid(5));
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(run_set_all(*debug, {int_vb(log_level_oid(5), 16)}), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(DefaultLog::log()->get_filter(DEBUG_LOG), 15);
  ASSERT_EQ(run_set_all(*debug, {int_vb(log_level_oid(5), 0)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(DefaultLog::log()->get_filter(DEBUG_LOG), 0);
  LOG_MESSAGE(DEBUG_LOG | 1, "config test: dropped");
  EXPECT_EQ(log.count("config test: dropped"), 0);

  auto* leaf = static_cast<tessalCfgLogLevel*>(debug);
  ASSERT_EQ(leaf->set(int_vb(log_level_oid(5), 9)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(DefaultLog::log()->get_filter(DEBUG_LOG), 9);
  (void)leaf->unset();
  EXPECT_EQ(DefaultLog::log()->get_filter(DEBUG_LOG), 0);
}

TEST(ConfigMibScalars, ValidationIsNotAvailableWithoutCommunities) {
  tessal_config_mib group;
  tessalCfgSecSrcAddrValidation* v = tessalCfgSecSrcAddrValidation::instance;
  ASSERT_NE(v, nullptr);
  const Oidx oid(oidTessalCfgSecSrcAddrValidation);
  EXPECT_EQ(run_set_all(*v, {int_vb(oid, 1)}), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(run_set_all(*v, {int_vb(oid, 4)}), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(run_set_all(*v, {int_vb(oid, 2)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(tessalCfgStorageEntry::instance, nullptr) << "the variant without a Mib has no storage table";
}

}  // namespace
}  // namespace tessal
