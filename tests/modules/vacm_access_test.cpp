// The context, security-to-group and access tables: their lookups, the RFC
// 3415 choice among several fitting access rows, and rows made by SET.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/vacm_test_support.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::cell;
using testing::int_vb;
using testing::run_get;
using testing::run_set_all;

// As the model of an access row, 0 fits a request of whichever model. It is not a valid model in
// the security-to-group table, where a SET with it is refused.
constexpr int kAny = 0;
constexpr int kV1 = SNMP_SECURITY_MODEL_V1;
constexpr int kV2 = SNMP_SECURITY_MODEL_V2;
constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
constexpr int kAuth = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
constexpr int kPriv = SNMP_SECURITY_LEVEL_AUTH_PRIV;
constexpr int kExact = vacmContextMatch_exact;
constexpr int kPrefix = vacmContextMatch_prefix;

// ---- Contexts -------------------------------------------------------------------------

TEST(VacmContextTableTest, DefaultContextAndAddedContexts) {
  VacmContextTable contexts;
  // The default context, with the empty name, is there from construction, so adding it again
  // returns 0 as a duplicate does.
  EXPECT_EQ(contexts.isContextSupported(""), 1);
  EXPECT_EQ(contexts.addNewRow(""), 0);
  EXPECT_EQ(contexts.isContextSupported("ctx"), 0);
  EXPECT_EQ(contexts.addNewRow("ctx"), 1);
  EXPECT_EQ(contexts.isContextSupported("ctx"), 1);
  // Both a shortened and a lengthened name must miss: context lookup compares whole names, unlike
  // the prefix match of access rows.
  EXPECT_EQ(contexts.isContextSupported("ct"), 0);
  EXPECT_EQ(contexts.isContextSupported("ctxA"), 0);
  // Managers read the names but cannot create or change contexts.
  const Oidx name_cell = cell(oidVacmContextEntry, 1, Oidx("3.99.116.120"));
  EXPECT_EQ(run_get(contexts, name_cell).get_printable_value(), "ctx");
  EXPECT_EQ(run_set_all(contexts, {Vbx(name_cell, OctetStr("other"))}), SNMP_ERROR_NOT_WRITEABLE);
  // Index 1.120 stands for "x", a context that does not exist, so this SET would have to create a
  // row. It gets the same refusal as the change to an existing one.
  EXPECT_EQ(run_set_all(contexts, {Vbx(cell(oidVacmContextEntry, 1, Oidx("1.120")), OctetStr("x"))}),
            SNMP_ERROR_NOT_WRITEABLE);
  contexts.deleteRow("ctx");
  EXPECT_EQ(contexts.isContextSupported("ctx"), 0);
  contexts.deleteRow("missing");  // nothing to delete
  EXPECT_EQ(contexts.isContextSupported(""), 1);
}

// ---- Groups -------------------------------------------------------------------------------

TEST(VacmGroupTableTest, LookupUsesActiveRowsOfTheExactModelAndName) {
  VacmSecurityToGroupTable groups;
  EXPECT_EQ(groups.addNewRow(kUsm, "alice", "admins", storageType_nonVolatile), 1);
  // Model and security name form the index, so a second "alice" under USM is refused even with
  // another group. The lookup below still finds "admins", so the refused call did not overwrite
  // the first row.
  EXPECT_EQ(groups.addNewRow(kUsm, "alice", "others", storageType_nonVolatile), 0);
  EXPECT_EQ(groups.addNewRow(kV2, "public", "readers", storageType_nonVolatile), 1);
  // A failed lookup has to leave the caller's string alone, which a recognizable starting value
  // makes visible.
  OctetStr group = "unchanged";
  EXPECT_EQ(groups.getGroupName(kV1, "alice", group), 0);
  EXPECT_EQ(group, OctetStr("unchanged"));
  // The security name is matched in full, so one that is a letter short finds nothing.
  EXPECT_EQ(groups.getGroupName(kUsm, "alic", group), 0);
  ASSERT_EQ(groups.getGroupName(kUsm, "alice", group), 1);
  EXPECT_EQ(group, OctetStr("admins"));
  ASSERT_EQ(groups.getGroupName(kV2, "public", group), 1);
  EXPECT_EQ(group, OctetStr("readers"));
  // The not-accessible columns follow the index.
  const Oidx idx("3.5.97.108.105.99.101");
  // Index 3.5.97.108.105.99.101 is model 3, length 5 and the octets of "alice". The first two
  // positions of the row must give back these parts, although nobody set them directly.
  EXPECT_EQ(groups.find_index(idx)->get_nth(0)->get_value().get_printable_value(), "3");
  EXPECT_EQ(groups.find_index(idx)->get_nth(1)->get_value().get_printable_value(), "alice");
  groups.deleteRow(kUsm, "alice");
  EXPECT_EQ(groups.getGroupName(kUsm, "alice", group), 0);
}

// Follows one row through its states: created but waiting, active, changed while active, and out
// of service. Only in the active states may getGroupName find it.
TEST(VacmGroupTableTest, RowMadeBySetServesOnlyOnceActive) {
  VacmSecurityToGroupTable groups;
  const Oidx idx("3.3.98.111.98");  // USM, "bob"
  const Oidx status = cell(oidVacmSecurityToGroupEntry, 5, idx);
  const Oidx group_cell = cell(oidVacmSecurityToGroupEntry, 3, idx);
  // With createAndWait a row is not activated even when nothing is missing. As the group name
  // comes in the same SET, the row settles at notInService(2), ready for activation.
  ASSERT_EQ(run_set_all(groups, {Vbx(group_cell, OctetStr("ops")), int_vb(status, rowCreateAndWait)}),
            SNMP_ERROR_SUCCESS);
  OctetStr group;
  EXPECT_EQ(groups.getGroupName(kUsm, "bob", group), 0);
  EXPECT_EQ(run_get(groups, status).get_printable_value(), "2");  // complete: notInService
  ASSERT_EQ(run_set_all(groups, {int_vb(status, rowActive)}), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(groups.getGroupName(kUsm, "bob", group), 1);
  EXPECT_EQ(group, OctetStr("ops"));
  // Changing the group of an active row takes effect at once.
  ASSERT_EQ(run_set_all(groups, {Vbx(group_cell, OctetStr("admins"))}), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(groups.getGroupName(kUsm, "bob", group), 1);
  EXPECT_EQ(group, OctetStr("admins"));
  // Taking the row out of service keeps it in the table but hides it from lookups, so access
  // through it stops without the row being deleted.
  ASSERT_EQ(run_set_all(groups, {int_vb(status, rowNotInService)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(groups.getGroupName(kUsm, "bob", group), 0);
}

TEST(VacmGroupTableTest, SetRefusesRowsWithoutGroupOrWithBadIndex) {
  VacmSecurityToGroupTable groups;
  // The helpers build the cells of one row from its index text: column 5 is the row status and
  // column 3 the group name.
  const auto status_of = [](const char* idx) { return cell(oidVacmSecurityToGroupEntry, 5, Oidx(idx)); };
  const auto group_of = [](const char* idx) { return cell(oidVacmSecurityToGroupEntry, 3, Oidx(idx)); };
  // The cases share one table and run in order. Several use index 3.1.120, which is USM and "x",
  // and the last one creates it successfully. A refused SET that left a row behind would therefore
  // disturb the later cases or the row count.
  struct Case {
    const char* name;
    std::vector<Vbx> vbs;
    int expected;
  } cases[] = {
      {"no group name", {int_vb(status_of("3.1.120"), rowCreateAndGo)}, SNMP_ERROR_INCONSIST_VAL},
      {"empty group name", {Vbx(group_of("3.1.120"), OctetStr("")), int_vb(status_of("3.1.120"), rowCreateAndGo)},
       SNMP_ERROR_WRONG_LENGTH},
      {"group name too long",
       {Vbx(group_of("3.1.120"), OctetStr(std::string(33, 'g'))), int_vb(status_of("3.1.120"), rowCreateAndGo)},
       SNMP_ERROR_WRONG_LENGTH},
      {"model 0", {Vbx(group_of("0.1.120"), OctetStr("g")), int_vb(status_of("0.1.120"), rowCreateAndGo)},
       SNMP_ERROR_NO_CREATION},
      {"model 4", {Vbx(group_of("4.1.120"), OctetStr("g")), int_vb(status_of("4.1.120"), rowCreateAndGo)},
       SNMP_ERROR_NO_CREATION},
      {"empty security name", {int_vb(status_of("3.0"), rowCreateAndGo)}, SNMP_ERROR_NO_CREATION},
      {"complete", {Vbx(group_of("3.1.120"), OctetStr("g")), int_vb(status_of("3.1.120"), rowCreateAndGo)},
       SNMP_ERROR_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(run_set_all(groups, c.vbs), c.expected) << c.name;
  // Just the "complete" case may have left a row.
  EXPECT_EQ(groups.size(), 1);
  // A group name has 1 to 32 octets. Both ends are tried from each side: 0 and 33 are refused, 1
  // and 32 accepted.
  EXPECT_EQ(groups.isGroupNameOK(""), 0);
  EXPECT_EQ(groups.isGroupNameOK("g"), 1);
  EXPECT_EQ(groups.isGroupNameOK(OctetStr(std::string(32, 'g'))), 1);
  EXPECT_EQ(groups.isGroupNameOK(OctetStr(std::string(33, 'g'))), 0);
}

// ---- Access entries ---------------------------------------------------------------------------

struct AccessRow {
  const char* prefix;
  int model;
  int level;
  int match;
  const char* read;
};

// One request put to the rows of a case: the context, model and level it arrives with.
struct AccessProbe {
  const char* context;
  int model;
  int level;
  const char* expected;  // the read view chosen; null: no row fits
};

struct SelectionCase {
  const char* name;
  std::vector<AccessRow> rows;
  std::vector<AccessProbe> probes;
};

// Among the rows that fit, an exact model is preferred first, then an exact context match, then
// the longer prefix, then the higher level. Each case sets these criteria against each other.
TEST(VacmAccessTableTest, SelectsThePreferredFittingRow) {
  // The case with "ct" and "c" shows the order at work. For context "ct" at authNoPriv the exact
  // row wins although the prefix row is as long and has a higher level. For "ctx" the exact row no
  // longer fits, and of the prefixes "ct" and "c" the longer is taken. At noAuthNoPriv both prefix
  // rows ask for too much, so nothing fits. For "cx" only "c" is left. The "ct" row of the other
  // model is never chosen, as these requests all use USM.
  const SelectionCase cases[] = {
      {"exact model and context beat any model and prefix",
       {{"", kAny, kNoAuth, kPrefix, "any"}, {"ctx", kUsm, kNoAuth, kExact, "exact"}},
       {{"ctx", kUsm, kNoAuth, "exact"}, {"ctxA", kUsm, kNoAuth, "any"}, {"ctx", kV2, kNoAuth, "any"}}},
      {"longer prefix wins",
       {{"a", kUsm, kNoAuth, kPrefix, "a"}, {"ab", kUsm, kNoAuth, kPrefix, "ab"}},
       {{"abc", kUsm, kNoAuth, "ab"}, {"ac", kUsm, kNoAuth, "a"}, {"b", kUsm, kNoAuth, nullptr}}},
      {"higher level wins among equals; a row needs at least its level",
       {{"", kUsm, kNoAuth, kPrefix, "level1"}, {"", kUsm, kAuth, kPrefix, "level2"}},
       {{"x", kUsm, kAuth, "level2"}, {"x", kUsm, kPriv, "level2"}, {"x", kUsm, kNoAuth, "level1"}}},
      {"exact model before exact context",
       {{"ctx", kAny, kNoAuth, kExact, "anyModelExact"}, {"", kUsm, kNoAuth, kPrefix, "usmPrefix"}},
       {{"ctx", kUsm, kNoAuth, "usmPrefix"}, {"ctx", kV1, kNoAuth, "anyModelExact"}}},
      {"exact context before a prefix as long and a higher level",
       {{"ct", kUsm, kNoAuth, kExact, "exact"}, {"ct", kUsm, kAuth, kPrefix, "prefix level2"},
        {"c", kUsm, kAuth, kPrefix, "c"}, {"ct", kV2, kNoAuth, kPrefix, "other model"}},
       {{"ct", kUsm, kAuth, "exact"}, {"ctx", kUsm, kAuth, "prefix level2"}, {"ctx", kUsm, kNoAuth, nullptr},
        {"cx", kUsm, kAuth, "c"}}},
      {"empty prefix with prefix match fits every context",
       {{"", kUsm, kNoAuth, kPrefix, "all"}},
       {{"", kUsm, kNoAuth, "all"}, {"anything", kUsm, kNoAuth, "all"}, {"x", kV1, kNoAuth, nullptr}}},
      {"exact match needs the whole context",
       {{"ctx", kUsm, kNoAuth, kExact, "ctx"}},
       {{"ctx", kUsm, kNoAuth, "ctx"}, {"ctxA", kUsm, kNoAuth, nullptr}, {"ct", kUsm, kNoAuth, nullptr}}},
      {"a level above the request never fits",
       {{"", kUsm, kPriv, kPrefix, "priv"}},
       {{"", kUsm, kAuth, nullptr}, {"", kUsm, kPriv, "priv"}}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table for each case keeps the rows of one from competing in the next. It is built
    // without a group table, so rows can be added here with no security-to-group entries.
    VacmAccessTable access(nullptr);
    for (const AccessRow& r : c.rows)
      ASSERT_EQ(access.addNewRow("g", r.prefix, r.model, r.level, r.match, r.read, "w", "n", storageType_nonVolatile),
                1);
    // Rows of another group never fit.
    ASSERT_EQ(access.addNewRow("h", "", kAny, kNoAuth, kPrefix, "other group", "", "", storageType_nonVolatile), 1);
    for (const AccessProbe& p : c.probes) {
      // Reset for each probe, so the check after a miss cannot be met by a view left from the
      // probe before.
      OctetStr view = "unchanged";
      int model = p.model;
      int level = p.level;
      const int fits = access.getViewName("g", p.context, model, level, mibView_read, view);
      if (!p.expected) {
        EXPECT_EQ(fits, 0) << p.context;
        EXPECT_EQ(view, OctetStr("unchanged"));
      } else {
        EXPECT_EQ(fits, 1) << p.context;
        EXPECT_EQ(view, OctetStr(p.expected)) << p.context;
      }
    }
  }
}

// The return value and the view are separate answers: 1 says that a row fits, and the type then
// picks which of its three views is copied out.
TEST(VacmAccessTableTest, ViewTypeChoosesTheColumn) {
  VacmAccessTable access(nullptr);
  // The row has an empty prefix with exact match, so it fits the default context alone, which is
  // the one asked for below. Its notify view is deliberately empty.
  ASSERT_EQ(access.addNewRow("g", "", kUsm, kNoAuth, kExact, "r", "w", "", storageType_nonVolatile), 1);
  const struct {
    int type;
    const char* view;
  } cases[] = {{mibView_read, "r"}, {mibView_write, "w"}, {mibView_notify, ""}, {4, "kept"}, {0, "kept"}};
  // An empty notify view is still delivered and replaces "kept" with "". Types 4 and 0 name no
  // view, so the string stays as it was, yet the call returns 1 because the row itself fits.
  for (const auto& c : cases) {
    OctetStr view = "kept";
    int model = kUsm;
    int level = kNoAuth;
    EXPECT_EQ(access.getViewName("g", "", model, level, c.type, view), 1);
    EXPECT_EQ(view, OctetStr(c.view)) << c.type;
  }
}

TEST(VacmAccessTableTest, RowsMadeBySetAndTheirIndexChecks) {
  VacmSecurityToGroupTable groups;
  // Here the access table is given a group table, but it holds no rows. The SETs below succeed all
  // the same, so an access row may be made for a group that has no members yet.
  VacmAccessTable access(&groups);
  // "g", prefix "", USM, noAuthNoPriv.
  const Oidx idx("1.103.0.3.1");
  // The index reads as length 1 and "g" (103), length 0 for the empty prefix, model 3 and level 1.
  const Oidx status = cell(oidVacmAccessEntry, 9, idx);
  // The match column is set to prefix in the same SET because the lookup below asks for context
  // "any", which an empty prefix would not fit by exact match.
  ASSERT_EQ(run_set_all(access, {Vbx(cell(oidVacmAccessEntry, 5, idx), OctetStr("rv")),
                                 int_vb(cell(oidVacmAccessEntry, 4, idx), kPrefix), int_vb(status, rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  OctetStr view;
  int model = kUsm;
  int level = kNoAuth;
  ASSERT_EQ(access.getViewName("g", "any", model, level, mibView_read, view), 1);
  EXPECT_EQ(view, OctetStr("rv"));
  // The not-accessible columns follow the index.
  EXPECT_EQ(run_get(access, cell(oidVacmAccessEntry, 2, idx)).get_syntax(), sNMP_SYNTAX_NOSUCHOBJECT);
  // Position 1 of the row is the security model, taken from the fourth number of the index.
  EXPECT_EQ(access.find_index(idx)->get_nth(1)->get_value().get_printable_value(), "3");

  // Out of service, the row no longer fits but still exists. Destroying it is what brings the size
  // to 0.
  ASSERT_EQ(run_set_all(access, {int_vb(status, rowNotInService)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(access.getViewName("g", "any", model, level, mibView_read, view), 0);
  ASSERT_EQ(run_set_all(access, {int_vb(status, rowDestroy)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(access.size(), 0);

  // Each entry spoils one part of an otherwise good index, so the refusal can be traced to that
  // part. In 1.103.1.300.3.1 the prefix length of 1 is fine, but 300 cannot be an octet.
  const struct {
    const char* index;
    int expected;
  } bad[] = {
      {"0.0.3.1", SNMP_ERROR_NO_CREATION},           // empty group name
      {"1.103.0.4.1", SNMP_ERROR_NO_CREATION},       // model 4
      {"1.103.0.3.4", SNMP_ERROR_NO_CREATION},       // level 4
      {"1.103.1.300.3.1", SNMP_ERROR_NO_CREATION},   // prefix octet above 255
      {"1.103.0.3", SNMP_ERROR_NO_CREATION},         // level missing
      {"1.103.0.0.0", SNMP_ERROR_SUCCESS},           // any model, level 0
  };
  // These SETs carry nothing but the row status, so the last one also shows that an access row can
  // be created from defaults. That row, 1.103.0.0.0, is kept because the final check needs an
  // existing row to refuse the match value 3 on.
  for (const auto& b : bad)
    EXPECT_EQ(run_set_all(access, {int_vb(cell(oidVacmAccessEntry, 9, Oidx(b.index)), rowCreateAndGo)}), b.expected)
        << b.index;
  // Context match is exact or prefix only.
  EXPECT_EQ(run_set_all(access, {int_vb(cell(oidVacmAccessEntry, 4, Oidx("1.103.0.0.0")), 3)}),
            SNMP_ERROR_WRONG_VALUE);
}

}  // namespace
}  // namespace tessal
