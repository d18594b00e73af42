// The four VACM tables saved to and loaded from their group's file through a
// context, as the agent does at shutdown and start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "modules/vacm_test_support.h"
#include "tessal/mib/mib_context.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::cell;
using testing::int_vb;
using testing::octets;
using testing::run_set_all;
using testing::ScratchDir;
using testing::TestVacm;

constexpr int kV2 = SNMP_SECURITY_MODEL_V2;
constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
constexpr int kAuth = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;

struct Probe {
  int model;
  const char* name;
  int level;
  int type;
  const char* context;
  const char* oid;
  int expected;
};

// The configuration under test, and what it decides.
void configure(Vacm& vacm, TestVacm& tables) {
  ASSERT_EQ(vacm.addNewContext("ctx"), 1);
  ASSERT_EQ(vacm.addNewGroup(kUsm, "bob", "readers", storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewGroup(kUsm, "carol", "readers", storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewGroup(kV2, "public", "readers", storageType_volatile), 1);  // not saved
  ASSERT_EQ(vacm.addNewAccessEntry("readers", "", 0, kNoAuth, vacmContextMatch_prefix, "rv", "", "nv",
                                   storageType_nonVolatile),
            1);
  ASSERT_EQ(vacm.addNewAccessEntry("readers", "ctx", kUsm, kAuth, vacmContextMatch_exact, "all", "all", "",
                                   storageType_permanent),
            1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.2.1", "", 1, storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.2.1.2.2.1.1.3", octets({0xFF, 0xBF}), 2, storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.4", "", 1, storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewView("nv", "1.3.6.1.6.3.1.1.5", "", 1, storageType_readOnly), 1);
  ASSERT_EQ(vacm.addNewView("all", "", "", 1, storageType_nonVolatile), 1);
  // Inactive rows are saved inactive.
  ASSERT_EQ(run_set_all(tables.groups(), {int_vb(cell(oidVacmSecurityToGroupEntry, 5, Oidx("3.5.99.97.114.111.108")),
                                                 rowNotInService)}),
            SNMP_ERROR_SUCCESS);
  ASSERT_EQ(run_set_all(tables.views(), {int_vb(cell(oidVacmViewTreeFamilyEntry, 6,
                                                     vacm_index::view_family("rv", Oidx("1.3.6.1.4"))),
                                                rowNotInService)}),
            SNMP_ERROR_SUCCESS);
}

const std::vector<Probe> kProbes = {
    {kUsm, "bob", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_accessAllowed},
    {kUsm, "bob", kNoAuth, mibView_read, "other", "1.3.6.1.2.1.1.1.0", VACM_noSuchContext},
    {kUsm, "bob", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.2.2.1.5.3", VACM_notInView},  // masked exclusion
    {kUsm, "bob", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.2.2.1.5.4", VACM_accessAllowed},
    {kUsm, "bob", kNoAuth, mibView_read, "", "1.3.6.1.4.1", VACM_notInView},  // family not in service
    {kUsm, "bob", kAuth, mibView_read, "ctx", "1.3.6.1.4.1", VACM_accessAllowed},  // the permanent row
    {kUsm, "bob", kNoAuth, mibView_write, "", "1.3.6.1.2.1.1.1.0", VACM_noSuchView},
    {kUsm, "bob", kNoAuth, mibView_notify, "", "1.3.6.1.6.3.1.1.5.1", VACM_accessAllowed},
    {kUsm, "carol", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noGroupName},  // not in service
};

TEST(VacmPersistenceTest, FourTablesRoundTripThroughTheGroupFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  TestVacm saved;
  configure(saved, saved);
  MibContext saving;
  ASSERT_NE(saving.add(saved.release_group()), nullptr);
  ASSERT_EQ(saving.save_to(dir.prefix().c_str()), 1);
  ASSERT_TRUE(testing::file_exists(dir.file("snmpVacmMIB.")));

  // The loading agent has its own rows: a permanent one stays, the others
  // give way to what was saved.
  TestVacm loaded;
  ASSERT_EQ(loaded.addNewView("old", "1.3", "", 1, storageType_nonVolatile), 1);
  ASSERT_EQ(loaded.addNewView("kept", "1.3", "", 1, storageType_permanent), 1);
  ASSERT_EQ(loaded.addNewGroup(kUsm, "eve", "readers", storageType_nonVolatile), 1);
  MibContext loading;
  ASSERT_NE(loading.add(loaded.release_group()), nullptr);
  ASSERT_EQ(loading.load_from(dir.prefix().c_str()), 1);

  for (const Probe& p : kProbes) {
    const int before = saved.isAccessAllowed(p.model, p.name, p.level, p.type, p.context, Oidx(p.oid));
    const int after = loaded.isAccessAllowed(p.model, p.name, p.level, p.type, p.context, Oidx(p.oid));
    EXPECT_EQ(before, p.expected) << p.name << " " << p.context << " " << p.oid;
    EXPECT_EQ(after, p.expected) << p.name << " " << p.context << " " << p.oid;
  }
  // The volatile mapping was not saved.
  EXPECT_EQ(saved.isAccessAllowed(kV2, "public", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_accessAllowed);
  EXPECT_EQ(loaded.isAccessAllowed(kV2, "public", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_noGroupName);
  EXPECT_EQ(loaded.isAccessAllowed("old", Oidx("1.3.6")), VACM_noSuchView);
  EXPECT_EQ(loaded.isAccessAllowed("kept", Oidx("1.3.6")), VACM_accessAllowed);
  EXPECT_EQ(loaded.isAccessAllowed(kUsm, "eve", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1")),
            VACM_noGroupName);
  EXPECT_EQ(loaded.contexts().size(), 2);
  EXPECT_EQ(loaded.groups().size(), 2);  // bob, carol (inactive)
  EXPECT_EQ(loaded.access().size(), 2);
  EXPECT_EQ(loaded.views().size(), 6);  // five saved families and the permanent one
  EXPECT_EQ(loaded.views().family_count("rv"), 2);

  // The loaded rows are managed like any others.
  ASSERT_EQ(run_set_all(loaded.groups(), {int_vb(cell(oidVacmSecurityToGroupEntry, 5, Oidx("3.5.99.97.114.111.108")),
                                                 rowActive)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(loaded.isAccessAllowed(kUsm, "carol", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_accessAllowed);
}

TEST(VacmPersistenceTest, DamagedFileKeepsEveryCompleteRow) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  TestVacm saved;
  configure(saved, saved);
  const int saved_views = saved.views().size();
  MibContext saving;
  ASSERT_NE(saving.add(saved.release_group()), nullptr);
  ASSERT_EQ(saving.save_to(dir.prefix().c_str()), 1);
  testing::Bytes bytes = testing::read_bytes(dir.file("snmpVacmMIB."));
  ASSERT_GT(bytes.size(), 100u);
  // Cut the file in the middle of the view table's block, its last row.
  bytes.resize(bytes.size() - 20);
  testing::write_bytes(dir.file("snmpVacmMIB."), bytes);

  TestVacm loaded;
  MibContext loading;
  ASSERT_NE(loading.add(loaded.release_group()), nullptr);
  (void)loading.load_from(dir.prefix().c_str());
  // The blocks before the damage are in.
  EXPECT_EQ(loaded.contexts().isContextSupported(""), 1);
  EXPECT_EQ(loaded.contexts().isContextSupported("ctx"), 1);
  OctetStr group;
  EXPECT_EQ(loaded.groups().getGroupName(kUsm, "bob", group), 1);
  // So are the complete rows of the view table, and the decisions know them;
  // the cut row (view "all", last in index order) is not.
  EXPECT_EQ(loaded.views().size(), saved_views - 1);
  EXPECT_EQ(loaded.isAccessAllowed(kUsm, "bob", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_accessAllowed);
  EXPECT_EQ(loaded.isAccessAllowed(kUsm, "bob", kAuth, mibView_read, "ctx", Oidx("1.3.6.1.4.1")), VACM_noSuchView);
  // The damaged file is kept as it was.
  const std::vector<std::string> kept = testing::kept_copies(dir.file("snmpVacmMIB."));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_bytes(kept[0]), bytes);
}

}  // namespace
}  // namespace tessal
