// Simulation support: configuration mode makes simulated objects writable
// and simulated tables accept any row; the simulation MIB switches the mode
// and deletes rows and table contents of a real Mib.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "modules/vacm_test_support.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/snmp/constants.h"
#include "tessal/threads/thread.h"
#include "tessal/vendor/sim_mib.h"

namespace tessal {
namespace {

using testing::int_vb;
using testing::run_set_all;
using testing::ScratchDir;

constexpr const char* kEntry = "1.3.6.1.4.1.32473.44.1.1";
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSimMode = "1.3.6.1.4.1.32473.2.1.1.0";
constexpr const char* kDeleteRow = "1.3.6.1.4.1.32473.2.1.2.0";
constexpr const char* kDeleteTable = "1.3.6.1.4.1.32473.2.1.3.0";

// A simulated table whose name column is read-only and whose rows need a
// value before they can go active: creation rules that configuration mode
// lifts.
class SimTestTable : public SimMibTable {
 public:
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  SimTestTable() : SimMibTable(Oidx(kEntry), kIndex, 1) {
    add_col(new SimMibLeaf(Oidx("2"), READONLY, new OctetStr("")));
    add_col(new SimMibLeaf(Oidx("3"), READCREATE, new SnmpInt32(0)));
    add_col(new SimRowStatus(Oidx("4"), READCREATE));
    Oidx one;
    one += 1UL;
    MibTableRow* row = add_row(one);
    row->get_nth(0)->set_value(OctetStr("first"));
    row->get_nth(1)->set_value(SnmpInt32(1));
    row->get_nth(2)->set_value(SnmpInt32(rowActive));
  }
};

Oidx cell(unsigned long column, unsigned long row) {
  Oidx o(kEntry);
  o += column;
  o += row;
  return o;
}

class SimMibTest : public ::testing::Test {
 protected:
  SimMibTest() {
    mib = std::make_unique<SimMib>();
    mib->add(new simSysGroup());
    table = new SimTestTable();
    mib->add(table);
    mib->add(new tessal_simulation_mib(mib.get()));
  }
  ~SimMibTest() override { SimMibLeaf::unset_config_mode(); }

  MibEntry& at(const char* oid) { return *mib->get(Oidx(oid)); }
  int set_mode(int mode) { return run_set_all(at(kSimMode), {int_vb(Oidx(kSimMode), mode)}); }
  int set_oid(const char* object, const Oidx& value) {
    return run_set_all(at(object), {Vbx(Oidx(object), Oid(value))});
  }

  std::unique_ptr<SimMib> mib;
  SimTestTable* table = nullptr;
};

TEST_F(SimMibTest, ConfigurationModeMakesReadOnlyScalarsWritable) {
  const Vbx descr(Oidx(kSysDescr), OctetStr("simulated router"));
  EXPECT_EQ(run_set_all(at(kSysDescr), {descr}), SNMP_ERROR_NOT_WRITEABLE);
  ASSERT_EQ(set_mode(2), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(SimMibLeaf::get_config_mode(), 1);
  EXPECT_EQ(run_set_all(at(kSysDescr), {descr}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(static_cast<MibLeaf&>(at(kSysDescr)).get_value().get_printable_value(), "simulated router");
  ASSERT_EQ(set_mode(1), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(run_set_all(at(kSysDescr), {descr}), SNMP_ERROR_NOT_WRITEABLE);
}

TEST_F(SimMibTest, ModeAcceptsOnlyNormalAndConfiguration) {
  for (int bad : {0, 3, -1}) EXPECT_EQ(set_mode(bad), SNMP_ERROR_WRONG_VALUE) << bad;
  EXPECT_EQ(SimMibLeaf::get_config_mode(), 0);
}

TEST_F(SimMibTest, ModeIsAppliedWhenLoadedFromStoredData) {
  ScratchDir dir;
  {
    SimMib saved{OctetStr(dir.prefix().c_str())};
    saved.add(new tessal_simulation_mib());
    saved.init();
    SimMibLeaf::set_config_mode();
    tessalSimMode::instance->set_state(2);
    ASSERT_EQ(saved.save_all(), 1);
  }
  SimMibLeaf::unset_config_mode();
  SimMib loaded{OctetStr(dir.prefix().c_str())};
  loaded.add(new tessal_simulation_mib());
  loaded.init();
  EXPECT_EQ(SimMibLeaf::get_config_mode(), 1);
}

TEST_F(SimMibTest, ConfigurationModeLiftsTheTablesCreationRules) {
  // A read-only column in a new row: refused in normal mode.
  const std::vector<Vbx> row2 = {Vbx(cell(2, 2), OctetStr("second")), int_vb(cell(4, 2), rowCreateAndGo)};
  EXPECT_NE(run_set_all(*table, row2), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table->find_index(table->index(cell(2, 2))), nullptr);
  // active -> createAndGo on an existing row is not a row-status transition.
  EXPECT_NE(run_set_all(*table, {int_vb(cell(4, 1), rowCreateAndWait)}), SNMP_ERROR_SUCCESS);

  SimMibLeaf::set_config_mode();
  EXPECT_EQ(run_set_all(*table, row2), SNMP_ERROR_SUCCESS);
  MibTableRow* created = table->find_index(table->index(cell(2, 2)));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->get_nth(0)->get_value().get_printable_value(), "second");
  EXPECT_EQ(run_set_all(*table, {int_vb(cell(4, 1), rowCreateAndWait)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(run_set_all(*table, {Vbx(cell(2, 1), OctetStr("renamed"))}), SNMP_ERROR_SUCCESS);
}

TEST_F(SimMibTest, DeleteRowAndTableContents) {
  Oidx two;
  two += 2UL;
  table->add_row(two);
  EXPECT_EQ(set_oid(kDeleteRow, cell(3, 1)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table->find_index(table->index(cell(3, 1))), nullptr);
  EXPECT_NE(table->find_index(two), nullptr);

  const struct {
    const char* object;
    Oidx value;
  } refused[] = {
      {kDeleteRow, cell(3, 1)},                         // that row is gone
      {kDeleteRow, Oidx("1.3.6.1.4.1.32473.99.1.0")},   // no table manages it
      {kDeleteTable, Oidx(kSysDescr)},                  // a scalar, not a table
  };
  for (const auto& r : refused) EXPECT_EQ(set_oid(r.object, r.value), SNMP_ERROR_WRONG_VALUE) << r.value.get_printable();

  EXPECT_EQ(set_oid(kDeleteTable, Oidx(kEntry)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table->size(), 0);
}

// Two simulated devices in one process, each a SimMib with a mode of its
// own: switching one device (by SET or from its stored data) leaves the
// other device and the process-wide mode alone, also for the cells of rows
// that existed before the table was registered and of rows made later.
class SimDevicePair : public ::testing::Test {
 protected:
  struct Device {
    explicit Device(const std::string& path) : mib(std::make_unique<SimMib>(OctetStr(path.c_str()))) {
      mib->use_own_config_mode();
      mib->add(new simSysGroup());
      table = new SimTestTable();
      mib->add(table);
      mib->add(new tessal_simulation_mib(mib.get()));
    }
    MibEntry& at(const char* oid) { return *mib->get(Oidx(oid)); }
    int set_mode(int mode) { return run_set_all(at(kSimMode), {int_vb(Oidx(kSimMode), mode)}); }
    int set_descr() { return run_set_all(at(kSysDescr), {Vbx(Oidx(kSysDescr), OctetStr("device"))}); }
    int rename_row(unsigned long row) { return run_set_all(*table, {Vbx(cell(2, row), OctetStr("renamed"))}); }

    std::unique_ptr<SimMib> mib;
    SimTestTable* table = nullptr;
  };

  ~SimDevicePair() override { SimMibLeaf::unset_config_mode(); }

  ScratchDir dir_a;
  ScratchDir dir_b;
  Device a{dir_a.prefix()};
  Device b{dir_b.prefix()};
};

TEST_F(SimDevicePair, EachDeviceSwitchesItsOwnObjects) {
  ASSERT_TRUE(a.mib->has_own_config_mode());
  ASSERT_EQ(a.set_mode(2), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(a.mib->get_config_mode(), 1);
  EXPECT_EQ(b.mib->get_config_mode(), 0);
  EXPECT_EQ(SimMibLeaf::get_config_mode(), 0);

  EXPECT_EQ(a.set_descr(), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(b.set_descr(), SNMP_ERROR_NOT_WRITEABLE);
  // Row 1 was in the table before it was registered.
  EXPECT_EQ(a.rename_row(1), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(b.rename_row(1), SNMP_ERROR_NOT_WRITEABLE);
  // A row created now, from the template, and its cells follow device a.
  const std::vector<Vbx> row2 = {Vbx(cell(2, 2), OctetStr("second")), int_vb(cell(4, 2), rowCreateAndGo)};
  EXPECT_EQ(run_set_all(*a.table, row2), SNMP_ERROR_SUCCESS);
  EXPECT_NE(run_set_all(*b.table, row2), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(a.set_mode(1), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(a.rename_row(2), SNMP_ERROR_NOT_WRITEABLE);

  // The process-wide mode no longer reaches the devices' objects.
  SimMibLeaf::set_config_mode();
  EXPECT_EQ(b.set_descr(), SNMP_ERROR_NOT_WRITEABLE);
}

TEST_F(SimDevicePair, StoredModeComesBackForThatDeviceOnly) {
  a.mib->init();
  ASSERT_EQ(a.set_mode(2), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(a.mib->save_all(), 1);
  a = Device(dir_a.prefix());
  a.mib->init();
  b.mib->init();
  EXPECT_EQ(a.mib->get_config_mode(), 1);
  EXPECT_EQ(b.mib->get_config_mode(), 0);
  EXPECT_EQ(SimMibLeaf::get_config_mode(), 0);
}

TEST(SimSysUpTime, CountsWholeSecondsInHundredths) {
  simSysUpTime uptime;
  const long first = simSysUpTime::get();
  EXPECT_EQ(first % 100, 0);
  Thread::sleep(1100);
  const long later = simSysUpTime::get();
  EXPECT_EQ(later % 100, 0);
  EXPECT_GE(later - first, 100);
}

}  // namespace
}  // namespace tessal
