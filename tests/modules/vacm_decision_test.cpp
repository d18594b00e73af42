// The access decision of Vacm over security model, name, level, context, view
// type and object; getViewName, the result texts, the configuration calls and
// the unknown-contexts counter.
#include <gtest/gtest.h>

#include <string>

#include "mib/tc_set_helpers.h"
#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {
namespace {

using testing::octets;
using testing::run_get;
using testing::TestVacm;

// In an access entry, security model 0 fits requests of whatever model: the "readers" row below
// serves bob over USM as well as "public" over v2.
constexpr int kAny = 0;
constexpr int kV1 = SNMP_SECURITY_MODEL_V1;
constexpr int kV2 = SNMP_SECURITY_MODEL_V2;
constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
constexpr int kAuth = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
constexpr int kPriv = SNMP_SECURITY_LEVEL_AUTH_PRIV;
constexpr int kExact = vacmContextMatch_exact;
constexpr int kPrefix = vacmContextMatch_prefix;
constexpr int kNv = storageType_nonVolatile;

// The tables are rebuilt for each test, because gtest constructs a new fixture object every time.
// A test may therefore delete or replace rows without affecting the others.
class VacmDecisionTest : public ::testing::Test {
 protected:
  // The rows give each failure code its own cause, so a case that expects noAccessEntry cannot
  // pass because of, say, a missing group. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    // "ctx" has to be added, while the default context "" is accepted without any call.
    ASSERT_EQ(vacm.addNewContext("ctx"), 1);
    ASSERT_EQ(vacm.addNewGroup(kUsm, "alice", "admins", kNv), 1);
    ASSERT_EQ(vacm.addNewGroup(kUsm, "bob", "readers", kNv), 1);
    ASSERT_EQ(vacm.addNewGroup(kV2, "public", "readers", kNv), 1);
    // The mapping is keyed by model and name together, so "public" belongs to "readers" over v2
    // and to "v1" over v1.
    ASSERT_EQ(vacm.addNewGroup(kV1, "public", "v1", kNv), 1);
    // No access entry names the group "nobody". This mapping separates noAccessEntry (group known,
    // no row fits) from noGroupName.
    ASSERT_EQ(vacm.addNewGroup(kUsm, "orphan", "nobody", kNv), 1);

    // The level in an access entry is a minimum: alice gets in with kAuth or kPriv, but not with
    // kNoAuth. With prefix matching, the empty prefix fits any supported context.
    ASSERT_EQ(vacm.addNewAccessEntry("admins", "", kUsm, kAuth, kPrefix, "full", "full", "full", kNv), 1);
    // Exact matching on "" confines this row to the default context. The empty write view means
    // that the row is found, yet a write ends in noSuchView.
    ASSERT_EQ(vacm.addNewAccessEntry("readers", "", kAny, kNoAuth, kExact, "system", "", "system", kNv), 1);
    // Because this row asks for USM, bob finds it in "ctx", while "public" over v2 finds nothing
    // there and gets noAccessEntry.
    ASSERT_EQ(vacm.addNewAccessEntry("readers", "ctx", kUsm, kNoAuth, kExact, "mib2", "", "", kNv), 1);
    ASSERT_EQ(vacm.addNewAccessEntry("v1", "", kV1, kNoAuth, kExact, "", "", "", kNv), 1);

    ASSERT_EQ(vacm.addNewView("full", "1.3.6.1", "", 1, kNv), 1);
    ASSERT_EQ(vacm.addNewView("full", "1.3.6.1.6.3.15", "", 2, kNv), 1);
    ASSERT_EQ(vacm.addNewView("system", "1.3.6.1.2.1.1", "", 1, kNv), 1);
    // The whole subtree is included first, and the masked family below then cuts row 3 out of it.
    // The mask bits are 11111111 10111111, and the single 0 stands at position 9, the column. So
    // ...2.2.1.7.3 matches the exclusion despite its column 7, whereas ...2.2.1.7.4 differs at
    // position 10 and stays visible.
    ASSERT_EQ(vacm.addNewView("mib2", "1.3.6.1.2.1", "", 1, kNv), 1);
    // Row 3 of every ifTable column (position 9 is a wildcard).
    ASSERT_EQ(vacm.addNewView("mib2", "1.3.6.1.2.1.2.2.1.1.3", octets({0xFF, 0xBF}), 2, kNv), 1);
  }

  TestVacm vacm;
};

// One request and its answer. The level is the one the request arrived with, not the minimum of an
// access entry.
struct Decision {
  int model;
  const char* name;
  int level;
  int type;
  const char* context;
  const char* oid;
  int expected;
};

// Each case goes the whole way from model and name to a group, from there to an access entry and
// its view, and finally to the object. New cases must use the fixture's rows as they stand, since
// nothing is changed between cases.
TEST_F(VacmDecisionTest, FullDecision) {
  const Decision cases[] = {
      {kUsm, "alice", kAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_accessAllowed},
      {kUsm, "alice", kPriv, mibView_write, "ctx", "1.3.6.1.4.1.1", VACM_accessAllowed},  // prefix "" fits "ctx"
      {kUsm, "alice", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noAccessEntry},  // level too low
      {kUsm, "alice", kAuth, mibView_read, "ctxB", "1.3.6.1.2.1.1.1.0", VACM_noSuchContext},
      {kUsm, "alice", kAuth, mibView_read, "", "1.3.6.1.6.3.15.1.2", VACM_notInView},  // excluded family
      {kUsm, "alice", kAuth, mibView_notify, "", "1.3.6.1.6.3.16.1", VACM_accessAllowed},
      {kUsm, "alice", kAuth, mibView_read, "", "1.3.7", VACM_notInView},  // outside every family
      {kV2, "alice", kAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noGroupName},  // other model
      {kUsm, "carol", kPriv, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noGroupName},
      {kUsm, "bob", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.5.0", VACM_accessAllowed},
      {kUsm, "bob", kNoAuth, mibView_read, "", "1.3.6.1.2.1.2.1.0", VACM_notInView},  // system view only
      {kUsm, "bob", kNoAuth, mibView_write, "", "1.3.6.1.2.1.1.5.0", VACM_noSuchView},  // empty write view
      {kUsm, "bob", kNoAuth, mibView_notify, "", "1.3.6.1.2.1.1.3.0", VACM_accessAllowed},
      {kUsm, "bob", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.2.1.0", VACM_accessAllowed},  // mib2 in ctx
      {kUsm, "bob", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.2.2.1.7.3", VACM_notInView},  // masked exclusion
      {kUsm, "bob", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.2.2.1.7.4", VACM_accessAllowed},
      {kUsm, "bob", kNoAuth, mibView_notify, "ctx", "1.3.6.1.2.1.1.3.0", VACM_noSuchView},  // empty notify view
      {kV2, "public", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_accessAllowed},
      {kV2, "public", kNoAuth, mibView_read, "ctx", "1.3.6.1.2.1.1.1.0", VACM_noAccessEntry},  // USM-only row
      {kV1, "public", kNoAuth, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noSuchView},  // empty read view
      {kUsm, "orphan", kPriv, mibView_read, "", "1.3.6.1.2.1.1.1.0", VACM_noAccessEntry},
  };
  // EXPECT lets the loop continue after a mismatch, and the streamed text identifies the case,
  // because the line number is the same for all of them.
  for (const Decision& d : cases) {
    EXPECT_EQ(vacm.isAccessAllowed(d.model, d.name, d.level, d.type, d.context, Oidx(d.oid)), d.expected)
        << d.name << " model " << d.model << " level " << d.level << " type " << d.type << " context '" << d.context
        << "' " << d.oid;
  }
}

// The decision is split into its two halves here: getViewName resolves the request to a view name,
// and the two-argument isAccessAllowed tests an object against that name.
TEST_F(VacmDecisionTest, GetViewNameAndTheViewCheck) {
  OctetStr view;
  EXPECT_EQ(vacm.getViewName(kUsm, "bob", kNoAuth, mibView_read, "", view), VACM_viewFound);
  EXPECT_EQ(view, OctetStr("system"));
  EXPECT_EQ(vacm.isAccessAllowed(view, Oidx("1.3.6.1.2.1.1.1.0")), VACM_accessAllowed);
  EXPECT_EQ(vacm.isAccessAllowed(view, Oidx("1.3.6.1.2.1.2.1.0")), VACM_notInView);
  // An unknown or empty view name gives noSuchView. The answer notInView is for a view that has
  // families, none of which lets the object in.
  EXPECT_EQ(vacm.isAccessAllowed("nosuchview", Oidx("1.3.6.1.2.1.1.1.0")), VACM_noSuchView);
  EXPECT_EQ(vacm.isAccessAllowed("", Oidx("1.3.6.1.2.1.1.1.0")), VACM_noSuchView);

  // A failing lookup leaves no name behind, whatever the variable held.
  view = "stale";
  EXPECT_EQ(vacm.getViewName(kUsm, "bob", kNoAuth, mibView_read, "nosuchctx", view), VACM_noSuchContext);
  EXPECT_TRUE(view.empty());
  view = "stale";
  // An access entry is found for bob, but its write view is empty, which counts as a failed lookup
  // and clears the variable too.
  EXPECT_EQ(vacm.getViewName(kUsm, "bob", kNoAuth, mibView_write, "", view), VACM_noSuchView);
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(vacm.getViewName(kUsm, "nobody", kNoAuth, mibView_read, "", view), VACM_noGroupName);
  EXPECT_EQ(vacm.getViewName(kUsm, "alice", kNoAuth, mibView_read, "", view), VACM_noAccessEntry);
  EXPECT_EQ(vacm.getViewName(kUsm, "bob", kNoAuth, 9, "", view), VACM_noSuchView);  // no such view type
}

TEST_F(VacmDecisionTest, ConfigurationCallsChangeTheDecision) {
  // Reading at kAuth meets the minimum of both the "admins" and the "readers" rows, so the level
  // never explains a changed answer in this test.
  const auto read = [&](const char* name, const char* context, const char* oid) {
    return vacm.isAccessAllowed(kUsm, name, kAuth, mibView_read, context, Oidx(oid));
  };
  EXPECT_EQ(read("alice", "", "1.3.6.1.6.3.15.1"), VACM_notInView);
  vacm.deleteView("full", "1.3.6.1.6.3.15");
  EXPECT_EQ(read("alice", "", "1.3.6.1.6.3.15.1"), VACM_accessAllowed);
  EXPECT_EQ(vacm.addNewView("full", "1.3.6.1", "", 2, kNv), 0);  // exists: unchanged
  EXPECT_EQ(read("alice", "", "1.3.6.1.2"), VACM_accessAllowed);
  vacm.deleteView("full", "1.3.6.1");
  // That was the last family of "full". A view without families no longer exists, hence noSuchView
  // and not notInView.
  EXPECT_EQ(read("alice", "", "1.3.6.1.2"), VACM_noSuchView);

  EXPECT_EQ(read("dave", "", "1.3.6.1.2.1.1.1.0"), VACM_noGroupName);
  EXPECT_EQ(vacm.addNewGroup(kUsm, "dave", "readers", kNv), 1);
  EXPECT_EQ(vacm.addNewGroup(kUsm, "dave", "admins", kNv), 0);
  // "full" has lost its families by now, so as a member of "admins" dave would get noSuchView.
  // This answer shows that the refused second call left him in "readers".
  EXPECT_EQ(read("dave", "", "1.3.6.1.2.1.1.1.0"), VACM_accessAllowed);
  // Group, context prefix, model and level identify the row. The other "readers" row stays, but it
  // fits "ctx" exactly and so does not help dave in the default context.
  vacm.deleteAccessEntry("readers", "", kAny, kNoAuth);
  EXPECT_EQ(read("dave", "", "1.3.6.1.2.1.1.1.0"), VACM_noAccessEntry);
  EXPECT_EQ(vacm.addNewAccessEntry("readers", "", kAny, kNoAuth, kPrefix, "mib2", "", "", kNv), 1);
  // The match type and the view names are not part of the key, so this call meets the existing row
  // and is refused.
  EXPECT_EQ(vacm.addNewAccessEntry("readers", "", kAny, kNoAuth, kExact, "system", "", "", kNv), 0);
  // The object lies in "mib2" but outside "system", which shows that the refused call did not
  // replace the read view.
  EXPECT_EQ(read("dave", "", "1.3.6.1.2.1.2.1.0"), VACM_accessAllowed);
  vacm.deleteGroup(kUsm, "dave");
  EXPECT_EQ(read("dave", "", "1.3.6.1.2.1.2.1.0"), VACM_noGroupName);

  EXPECT_EQ(read("bob", "ctx", "1.3.6.1.2.1.2.1.0"), VACM_accessAllowed);
  vacm.deleteContext("ctx");
  EXPECT_EQ(read("bob", "ctx", "1.3.6.1.2.1.2.1.0"), VACM_noSuchContext);
  // Deleting the context left the group and access rows alone, so adding it again is enough to
  // restore bob's access.
  EXPECT_EQ(vacm.addNewContext("ctx"), 1);
  EXPECT_EQ(vacm.addNewContext("ctx"), 0);
  EXPECT_EQ(read("bob", "ctx", "1.3.6.1.2.1.2.1.0"), VACM_accessAllowed);
}

TEST(VacmTest, ResultTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "accessAllowed"}, {1, "notInView"},     {2, "noSuchView "}, {3, "noSuchContext"},
               {4, "noGroupName"},   {5, "noAccessEntry"}, {6, "otherError"},  {7, "unknownError"},
               {-1, "unknownError"}};
  // The comparison is exact, including the space at the end of the text for code 2. Codes on
  // either side of the range, 7 and -1, share one text.
  for (const auto& c : cases) EXPECT_STREQ(Vacm::getErrorMsg(c.code), c.text) << c.code;
}

// A default-constructed Vacm holds null table pointers. Decisions then answer otherError, adding a
// view returns 0, and the counter call has no effect, so callers need no check of their own.
TEST(VacmTest, WithoutTablesEveryDecisionIsOtherError) {
  Vacm vacm;
  OctetStr view;
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "alice", kPriv, mibView_read, "", Oidx("1.3.6")), VACM_otherError);
  EXPECT_EQ(vacm.isAccessAllowed("v", Oidx("1.3.6")), VACM_otherError);
  EXPECT_EQ(vacm.getViewName(kUsm, "alice", kPriv, mibView_read, "", view), VACM_otherError);
  EXPECT_EQ(vacm.addNewView("v", "1.3", "", 1, kNv), 0);
  vacm.incUnknownContexts();
  EXPECT_EQ(vacm.getUnknownContexts().get_value(), 0u);
  const Vacm::ClassPointers p = vacm.get_vacm_tables();
  EXPECT_EQ(p.contextTable, nullptr);
  EXPECT_EQ(p.unavailableContexts, nullptr);
}

TEST(VacmTest, CopiesShareTheTables) {
  TestVacm owner;
  Vacm copy(owner);
  // The view is added after the copy was made, so the copy can know it only through shared tables.
  ASSERT_EQ(owner.addNewView("v", "1.3.6", "", 1, kNv), 1);
  EXPECT_EQ(copy.isAccessAllowed("v", Oidx("1.3.6.1")), VACM_accessAllowed);
  EXPECT_EQ(copy.get_vacm_tables().viewTreeFamilyTable, owner.get_vacm_tables().viewTreeFamilyTable);
}

TEST(VacmTest, DecisionsAreLoggedAtDebugSeven) {
  TestVacm vacm;
  testing::LogCapture log;
  (void)vacm.isAccessAllowed(kUsm, "alice", kPriv, mibView_read, "", Oidx("1.3.6"));
  (void)vacm.isAccessAllowed("v", Oidx("1.3.6"));
  // The values follow the order of the labels: model 3 (USM), name alice, level 3 (authPriv), type
  // 1 (read). The tables are empty, so the request is logged even though it cannot succeed.
  EXPECT_EQ(log.count("Vacm: Access requested for: (model) (name) (level) (type) (context) (oid) 3 alice 3 1",
                      DEBUG_LOG | 7),
            1);
  EXPECT_EQ(log.count("Vacm: Access requested for: (viewName) (oid) v 1.3.6", DEBUG_LOG | 7), 1);
}

// ---- Context counters ------------------------------------------------------------------------

TEST(VacmTest, UnknownContextsCountsAndAnswersGets) {
  TestVacm vacm;
  for (int i = 0; i < 3; ++i) vacm.incUnknownContexts();
  EXPECT_EQ(vacm.getUnknownContexts().get_value(), 3u);
  SnmpUnknownContexts& unknown = *vacm.get_vacm_tables().unknownContexts;
  // The counter is read the way a manager reads it, which also checks the syntax sent in the
  // answer.
  const Vbx got = run_get(unknown, Oidx(oidSnmpUnknownContexts));
  EXPECT_EQ(got.get_syntax(), sNMP_SYNTAX_CNTR32);
  EXPECT_EQ(got.get_printable_value(), "3");
  EXPECT_EQ(run_get(*vacm.get_vacm_tables().unavailableContexts, Oidx(oidSnmpUnavailableContexts))
                .get_printable_value(),
            "0");
  // Managers cannot write the counter. The clone below still holds 3, so the refused 7 left no
  // trace.
  EXPECT_EQ(testing::run_set(unknown, Vbx(Oidx(oidSnmpUnknownContexts), Counter32(7))), SNMP_ERROR_NOT_WRITEABLE);
  EXPECT_EQ(unknown.is_volatile(), 1);
  // The caller owns what clone returns. The copy must keep both the concrete type and the current
  // count.
  std::unique_ptr<MibEntry> copy(unknown.clone());
  ASSERT_NE(dynamic_cast<SnmpUnknownContexts*>(copy.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SnmpUnknownContexts*>(copy.get())->getValue().get_value(), 3u);
}

}  // namespace
}  // namespace tessal
