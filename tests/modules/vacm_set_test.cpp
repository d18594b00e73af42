// Managers configuring VACM over SET: the decision follows committed SETs
// and undone ones, StorageType rules, and the group with its spin lock.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "modules/vacm_test_support.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::cell;
using testing::int_vb;
using testing::octets;
using testing::run_get;
using testing::run_set_all;
using testing::set_request;
using testing::TestVacm;

constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;

// Names one cell of the view table by column, view and subtree. The columns used in this file are
// 3 for the mask, 4 for the type (2 excludes), 5 for the storage type and 6 for the row status.
Oidx view_cell(unsigned long column, const char* view, const char* subtree) {
  return cell(oidVacmViewTreeFamilyEntry, column, vacm_index::view_family(view, Oidx(subtree)));
}

// The fixture is one unbroken chain: bob over USM, group "readers", its access entry, view "rv",
// family 1.3.6.1.2.1. Breaking any link changes the answer of read.
class VacmSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vacm.addNewGroup(kUsm, "bob", "readers", storageType_nonVolatile), 1);
    // The write and notify views are empty, which leaves the write view for a manager to fill in
    // by SET.
    ASSERT_EQ(vacm.addNewAccessEntry("readers", "", 0, kNoAuth, vacmContextMatch_exact, "rv", "", "",
                                     storageType_nonVolatile),
              1);
    ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.2.1", "", 1, storageType_nonVolatile), 1);
  }
  // Asks for the full decision, so a change to the group, access or view table shows in the
  // result.
  int read(const char* oid) { return vacm.isAccessAllowed(kUsm, "bob", kNoAuth, mibView_read, "", Oidx(oid)); }

  TestVacm vacm;
};

TEST_F(VacmSetTest, CreateAndGoOfAFamilyChangesTheDecision) {
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_accessAllowed);
  // Type and row status travel in one request, so the family is excluding from the moment it
  // becomes active. Its subtree is longer than 1.3.6.1.2.1 and wins for ...4.1.0, while ...5.1.0
  // still falls under the shorter one.
  ASSERT_EQ(run_set_all(vacm.views(), {int_vb(view_cell(4, "rv", "1.3.6.1.2.1.4"), 2),
                                       int_vb(view_cell(6, "rv", "1.3.6.1.2.1.4"), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_notInView);
  EXPECT_EQ(read("1.3.6.1.2.1.5.1.0"), VACM_accessAllowed);
  // A family for a view nobody's access entry names yet.
  ASSERT_EQ(run_set_all(vacm.views(), {int_vb(view_cell(6, "wv", "1.3.6.1.6"), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  // The request set nothing but the row status, so this answer also shows that a new family is an
  // including one by default.
  EXPECT_EQ(vacm.isAccessAllowed("wv", Oidx("1.3.6.1.6.3.1")), VACM_accessAllowed);
  // And the access row that points the group's write view at it.
  const Oidx access_idx("7.114.101.97.100.101.114.115.0.0.1");  // "readers", "", any model, noAuthNoPriv
  // In the index, 7 is the length of "readers", the first 0 the length of the empty prefix, the
  // second 0 the model and 1 the level. Column 6 is the write view.
  ASSERT_EQ(run_set_all(vacm.access(), {Vbx(cell(oidVacmAccessEntry, 6, access_idx), OctetStr("wv"))}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "bob", kNoAuth, mibView_write, "", Oidx("1.3.6.1.6.3.1")),
            VACM_accessAllowed);
}

// A SET whose commit is undone (another binding of the request failed)
// leaves the decisions as they were.
TEST_F(VacmSetTest, UndoneSetsLeaveTheDecisionAsItWas) {
  // Runs the phases of a SET by hand, because a normal run would not undo a successful commit. An
  // ASSERT in a lambda returns from the lambda alone, so after a failure the rest of the test
  // still runs.
  const auto commit_then_undo = [](MibEntry& entry, const std::vector<Vbx>& vbs) {
    auto req = set_request(vbs);
    for (int i = 0; i < req->subrequests(); ++i) {
      // Bindings that an earlier call has already made ready are skipped, since one call may deal
      // with several bindings of the same row.
      if (req->is_ready(i)) continue;
      int at = i;
      // The index is passed through a copy, so the call cannot move the loop counter.
      ASSERT_EQ(entry.prepare_set_request(req.get(), at), SNMP_ERROR_SUCCESS);
    }
    for (int i = 0; i < req->subrequests(); ++i) {
      if (!req->is_done(i)) {
        ASSERT_EQ(entry.commit_set_request(req.get(), i), SNMP_ERROR_SUCCESS);
      }
    }
    int at = 0;
    // A single undo call has to take back the whole request, including the first case below with
    // its two bindings.
    ASSERT_EQ(entry.undo_set_request(req.get(), at), SNMP_ERROR_SUCCESS);
  };
  // A new excluding family.
  commit_then_undo(vacm.views(), {int_vb(view_cell(4, "rv", "1.3.6.1.2.1.4"), 2),
                                  int_vb(view_cell(6, "rv", "1.3.6.1.2.1.4"), rowCreateAndGo)});
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_accessAllowed);
  // The decision alone would not reveal a leftover inactive row. The count of 1 shows that just
  // the fixture's family remains.
  EXPECT_EQ(vacm.views().family_count("rv"), 1);
  // A changed type of an existing family.
  commit_then_undo(vacm.views(), {int_vb(view_cell(4, "rv", "1.3.6.1.2.1"), 2)});
  // Had type 2 stayed in place, the fixture's only family would exclude the object.
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_accessAllowed);
  // A deactivated group mapping.
  const Oidx group_status = cell(oidVacmSecurityToGroupEntry, 5, Oidx("3.3.98.111.98"));
  // The index 3.3.98.111.98 is model 3 (USM), then the length 3 and the letters of "bob". If the
  // mapping stayed out of service, bob would have no group.
  commit_then_undo(vacm.groups(), {int_vb(group_status, rowNotInService)});
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_accessAllowed);
  // A deactivated family.
  commit_then_undo(vacm.views(), {int_vb(view_cell(6, "rv", "1.3.6.1.2.1"), rowNotInService)});
  EXPECT_EQ(read("1.3.6.1.2.1.4.1.0"), VACM_accessAllowed);
}

// Permanent rows can be changed but not destroyed, and readOnly rows refuse both. A row cannot be
// moved into or out of permanent storage, though nonVolatile may become volatile.
TEST_F(VacmSetTest, StorageTypeRulesForManagers) {
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.4", "", 1, storageType_permanent), 1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.6", "", 1, storageType_readOnly), 1);
  const struct {
    const char* what;
    Vbx vb;
    int expected;
  } cases[] = {
      {"destroy a permanent row", int_vb(view_cell(6, "rv", "1.3.6.1.4"), rowDestroy), SNMP_ERROR_INCONSIST_VAL},
      {"write a column of a readOnly row", Vbx(view_cell(3, "rv", "1.3.6.1.6"), octets({0x80})),
       SNMP_ERROR_NOT_WRITEABLE},
      {"destroy a readOnly row", int_vb(view_cell(6, "rv", "1.3.6.1.6"), rowDestroy), SNMP_ERROR_NOT_WRITEABLE},
      {"make a permanent row nonVolatile", int_vb(view_cell(5, "rv", "1.3.6.1.4"), storageType_nonVolatile),
       SNMP_ERROR_WRONG_VALUE},
      {"make a nonVolatile row permanent", int_vb(view_cell(5, "rv", "1.3.6.1.2.1"), storageType_permanent),
       SNMP_ERROR_WRONG_VALUE},
      {"write a column of a permanent row", int_vb(view_cell(4, "rv", "1.3.6.1.4"), 2), SNMP_ERROR_SUCCESS},
      {"make a nonVolatile row volatile", int_vb(view_cell(5, "rv", "1.3.6.1.2.1"), storageType_volatile),
       SNMP_ERROR_SUCCESS},
      {"destroy a volatile row", int_vb(view_cell(6, "rv", "1.3.6.1.2.1"), rowDestroy), SNMP_ERROR_SUCCESS},
  };
  // The cases share one set of tables and run in order: the fixture's row must turn volatile
  // before the last case destroys it, and the decisions below depend on what the successful cases
  // changed.
  for (const auto& c : cases) EXPECT_EQ(run_set_all(vacm.views(), {c.vb}), c.expected) << c.what;
  EXPECT_EQ(vacm.isAccessAllowed("rv", Oidx("1.3.6.1.4.1")), VACM_notInView);  // its type was changed
  EXPECT_EQ(vacm.isAccessAllowed("rv", Oidx("1.3.6.1.6.1")), VACM_accessAllowed);
  // "rv" still has its other two families, so the view exists and the answer is notInView, not
  // noSuchView.
  EXPECT_EQ(vacm.isAccessAllowed("rv", Oidx("1.3.6.1.2.1.1")), VACM_notInView);  // destroyed
  // The application itself may still remove them.
  vacm.deleteView("rv", "1.3.6.1.6");
  // The storage type binds managers and not deleteView, which removed a readOnly row. The
  // excluding permanent family keeps the view in existence.
  EXPECT_EQ(vacm.isAccessAllowed("rv", Oidx("1.3.6.1.6.1")), VACM_notInView);
}

TEST(VacmMibTest, GroupHoldsTheFourTablesAndTheSpinLock) {
  TestVacm vacm;
  VacmMIB& group = vacm.group();
  EXPECT_EQ(*group.key(), Oidx(oidSnmpVacmMIB));
  EXPECT_EQ(group.get_persistency_name(), OctetStr("snmpVacmMIB"));
  const Vacm::ClassPointers t = vacm.get_vacm_tables();
  // The group must hold the tables in this order, with the spin lock after them as the fifth
  // member.
  std::vector<MibEntry*> expected = {t.contextTable, t.securityToGroupTable, t.accessTable, t.viewTreeFamilyTable};
  std::vector<MibEntry*> members;
  for (ListCursor<MibEntry> cur = group.get_content(); cur.get(); cur.next()) members.push_back(cur.get());
  // This has to be an ASSERT, because the code below indexes up to members[4].
  ASSERT_EQ(members.size(), 5u);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(members[i], expected[i]) << i;

  auto* spin = dynamic_cast<TestAndIncr*>(members[4]);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(*spin->key(), Oidx(oidVacmViewSpinLock));
  const Oidx lock_oid(oidVacmViewSpinLock);
  EXPECT_EQ(run_get(*spin, lock_oid).get_printable_value(), "0");
  // The lock accepts a value equal to its current one and then adds one. The first 0 is accepted
  // and makes it 1, so a second manager who also read 0 is refused.
  EXPECT_EQ(testing::run_set(*spin, int_vb(lock_oid, 0)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(testing::run_set(*spin, int_vb(lock_oid, 0)), SNMP_ERROR_INCONSIST_VAL);  // lost the race
  // Still 1: the refused SET did not advance the lock.
  EXPECT_EQ(run_get(*spin, lock_oid).get_printable_value(), "1");
}

}  // namespace
}  // namespace tessal
