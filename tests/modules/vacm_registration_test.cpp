// A Vacm built on an agent: what it registers, an agent restart that brings
// the configuration back, and registrations the agent refuses.
#include <gtest/gtest.h>

#include "mib/mib_group_test_support.h"
#include "mib/tc_set_helpers.h"
#include "support/log_capture.h"
#include "tessal/agent/mib.h"
#include "tessal/mib/mib_group.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::LogCapture;
using testing::ScratchDir;

constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kAuth = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;

TEST(VacmRegistrationTest, RegistersTheGroupAndBothCountersInTheDefaultContext) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The agent keeps its group files under the scratch directory, so tests do not meet each other's
  // saved tables.
  Mib mib(OctetStr(dir.prefix().c_str()));
  Vacm vacm(mib);
  const Vacm::ClassPointers t = vacm.get_vacm_tables();
  ASSERT_NE(t.contextTable, nullptr);
  // Comparing pointers shows that the agent serves the very tables Vacm decides from, so a
  // manager's SET and a configuration call work on the same rows.
  EXPECT_EQ(mib.get(Oidx(oidVacmContextEntry)), t.contextTable);
  EXPECT_EQ(mib.get(Oidx(oidVacmSecurityToGroupEntry)), t.securityToGroupTable);
  EXPECT_EQ(mib.get(Oidx(oidVacmAccessEntry)), t.accessTable);
  EXPECT_EQ(mib.get(Oidx(oidVacmViewTreeFamilyEntry)), t.viewTreeFamilyTable);
  EXPECT_NE(mib.get(Oidx(oidVacmViewSpinLock)), nullptr);
  EXPECT_EQ(mib.get(Oidx(oidSnmpUnknownContexts)), t.unknownContexts);
  EXPECT_EQ(mib.get(Oidx(oidSnmpUnavailableContexts)), t.unavailableContexts);
  // The group is looked up through one of its members, which proves that the table was registered
  // as part of the group and not on its own.
  MibGroup* group = mib.find_group_of("", Oidx(oidVacmAccessEntry));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(*group->key(), Oidx(oidSnmpVacmMIB));
  EXPECT_EQ(group->get_persistency_name(), OctetStr("snmpVacmMIB"));
  // The counters are not part of the group.
  EXPECT_EQ(mib.find_group_of("", Oidx(oidSnmpUnknownContexts)), nullptr);

  // Counted through Vacm and read back through the agent, so both must reach the same object.
  vacm.incUnknownContexts();
  vacm.incUnknownContexts();
  EXPECT_EQ(testing::run_get(*mib.get(Oidx(oidSnmpUnknownContexts)), Oidx(oidSnmpUnknownContexts))
                .get_printable_value(),
            "2");
}

TEST(VacmRegistrationTest, ConfigurationSurvivesAnAgentRestart) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  {
    // The first agent lives only in this block. Vacm is declared after the agent it registers
    // with, so it is destroyed first.
    Mib mib(path);
    Vacm vacm(mib);
    // Nothing has been saved under this path yet, and init still reports success.
    ASSERT_EQ(mib.init(), 1);
    ASSERT_EQ(vacm.addNewContext("ctx"), 1);
    ASSERT_EQ(vacm.addNewGroup(kUsm, "alice", "admins", storageType_nonVolatile), 1);
    // With prefix matching, "c" fits "ctx" but not "", which the last decision below relies on.
    ASSERT_EQ(vacm.addNewAccessEntry("admins", "c", kUsm, kAuth, vacmContextMatch_prefix, "v", "", "",
                                     storageType_nonVolatile),
              1);
    ASSERT_EQ(vacm.addNewView("v", "1.3.6.1.2.1", "", 1, storageType_nonVolatile), 1);
    // Leaves a count of 1 behind, so that the zero at the end really tests that counters are not
    // saved.
    vacm.incUnknownContexts();
  }  // the agent saves its groups as it goes
  ASSERT_TRUE(testing::file_exists(dir.file("snmpVacmMIB.")));

  Mib mib(path);
  Vacm vacm(mib);
  // Alice has no group at this point either. The answer shows that the context is checked before
  // the group.
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kAuth, mibView_read, "ctx", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_noSuchContext);  // nothing loaded yet
  // Loading happens in init, not when Vacm registers its tables, so decisions made before this
  // call see none of the saved rows.
  ASSERT_EQ(mib.init(), 1);
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kAuth, mibView_read, "ctx", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_accessAllowed);
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kAuth, mibView_read, "ctx", Oidx("1.3.6.1.4.1")),
            VACM_notInView);
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kAuth, mibView_read, "", Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_noAccessEntry);  // prefix "c" does not fit the default context
  // Counters start again at zero.
  EXPECT_EQ(vacm.getUnknownContexts().get_value(), 0u);
}

TEST(VacmRegistrationTest, RefusedRegistrationsLeaveNoDanglingPointers) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  Mib mib(OctetStr(dir.prefix().c_str()));
  // Occupies the group's key and, with the leaf after it, the OID of one counter. The other
  // counter's OID stays free.
  ASSERT_NE(mib.add(new MibGroup(Oidx(oidSnmpVacmMIB), "taken")), nullptr);
  ASSERT_NE(mib.add(new MibLeaf(Oidx(oidSnmpUnknownContexts), READONLY, new Counter32(9))), nullptr);
  LogCapture log;
  Vacm vacm(mib);
  EXPECT_EQ(log.count("Vacm: registration refused (object) snmpVacmMIB", ERROR_LOG | 1), 1);
  EXPECT_EQ(log.count("Vacm: registration refused (object) snmpUnknownContexts", ERROR_LOG | 1), 1);
  const Vacm::ClassPointers t = vacm.get_vacm_tables();
  // A refused group takes all its tables with it. Their pointers become null, so Vacm falls back
  // to the answers it gives without tables.
  EXPECT_EQ(t.contextTable, nullptr);
  EXPECT_EQ(t.viewTreeFamilyTable, nullptr);
  EXPECT_EQ(t.unknownContexts, nullptr);
  // Each counter is registered separately from the group, so this one succeeds despite the two
  // refusals.
  ASSERT_NE(t.unavailableContexts, nullptr);
  EXPECT_EQ(mib.get(Oidx(oidSnmpUnavailableContexts)), t.unavailableContexts);
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kAuth, mibView_read, "", Oidx("1.3.6")), VACM_otherError);
  vacm.incUnknownContexts();
  // The leaf that holds the OID was created with 9. The answer 0 shows that Vacm does not read or
  // count in an object it did not register.
  EXPECT_EQ(vacm.getUnknownContexts().get_value(), 0u);
}

}  // namespace
}  // namespace tessal
