// The notification MIB: the filter decision of RFC 3413 6.1 over the profile
// and filter tables, and the checks on rows managers create.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/vacm_test_support.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::int_vb;
using testing::octets;
using testing::run_set_all;

// Exercises the notification filter decision twice over: on rows written straight into the profile
// and filter tables, and on rows created through SET requests. The fixture keeps one MIB group
// alive, because the table objects are reached through static instance pointers that are null
// without it. A profile row maps a parameters name to a profile name, filter rows are keyed by
// that profile name plus a subtree, and passes() asks for the verdict, 1 to send and 0 to hold
// back. The last test leaves the fixture out to see the state once the group is gone.
constexpr const char* kColdStart = "1.3.6.1.6.3.1.1.5.1";
constexpr const char* kLinkDown = "1.3.6.1.6.3.1.1.5.3";
constexpr const char* kTraps = "1.3.6.1.6.3.1.1.5";

// The filter table index of (profile, subtree).
Oidx filter_index(const char* profile, const char* subtree) {
  // The profile name goes in with its length in front, while the subtree, last in the index, has
  // none. "prof" with kTraps becomes 4.112.114.111.102 followed by 1.3.6.1.6.3.1.1.5. The length
  // keeps "idle" (4...) and "idler" (5...) apart although one name begins with the other.
  Oidx index = Oidx::from_string(OctetStr(profile), 1);
  index += Oidx(subtree);
  return index;
}

class NotificationMibTest : public ::testing::Test {
 protected:
  snmpNotifyFilterProfileEntry& profiles() { return *snmpNotifyFilterProfileEntry::instance; }
  snmpNotifyFilterEntry& filters() { return *snmpNotifyFilterEntry::instance; }

  void add_profile(const char* params, const char* profile) {
    MibTableRow* row = profiles().add_row(admin_rows::name_index(params));
    admin_rows::set_at(row, filter_profile_col::kName, OctetStr(profile));
    // The status is written last, so the row turns active with its profile name already in place.
    admin_rows::set_integer_at(row, filter_profile_col::kRowStatus, rowActive);
  }
  void add_filter(const char* profile, const char* subtree, int type, const OctetStr& mask = OctetStr(),
                  int status = rowActive) {
    // Rows are added directly and not by SET, so a test can set up any status, such as a row that
    // is not in service.
    MibTableRow* row = filters().add_row(filter_index(profile, subtree));
    admin_rows::set_at(row, filter_col::kMask, mask);
    admin_rows::set_integer_at(row, filter_col::kType, type);
    admin_rows::set_integer_at(row, filter_col::kRowStatus, status);
  }
  // The decision for the parameters row `params`.
  int passes(const char* params, const char* id, const std::vector<const char*>& bindings = {}) {
    std::vector<Vbx> vbs;
    // The value is a filler; the cases differ in the binding's OID alone.
    for (const char* b : bindings) vbs.emplace_back(Oidx(b), SnmpInt32(1));
    return snmpNotifyFilterEntry::passes_filter(admin_rows::name_index(params), Oidx(id), vbs.data(),
                                                static_cast<unsigned>(vbs.size()));
  }

  // Must stay alive for the whole test: profiles() and filters() dereference the instance pointers
  // without a null check.
  snmp_notification_mib mib;
};

TEST_F(NotificationMibTest, WithoutAProfileOrActiveFiltersEverythingPasses) {
  EXPECT_EQ(passes("nobody", kLinkDown, {"1.3.6.1.2.1.2.2.1.1.1"}), 1);
  add_profile("p", "idle");
  // The profile exists, but its one filter is not in service. Were it counted, linkDown lies below
  // kTraps and the answer would be 0.
  add_filter("idle", kTraps, kFilterExcluded, OctetStr(), rowNotInService);
  EXPECT_EQ(passes("p", kLinkDown), 1);
  // A filter of another profile whose name is a prefix does not count.
  add_filter("idler", kTraps, kFilterExcluded);
  EXPECT_EQ(passes("p", kLinkDown), 1);
}

TEST_F(NotificationMibTest, TheMostSpecificFilterDecides) {
  // linkDown is covered by two families, kTraps with nine arcs (included) and its own with ten
  // (excluded), and the longer one wins. The ifAdminStatus pair turns this round: ten arcs exclude
  // the column, eleven include instance 5 again.
  add_profile("p", "prof");
  add_filter("prof", kTraps, kFilterIncluded);
  add_filter("prof", kLinkDown, kFilterExcluded);
  add_filter("prof", "1.3.6.1.2.1.2.2.1.7", kFilterExcluded);  // ifAdminStatus
  add_filter("prof", "1.3.6.1.2.1.2.2.1.7.5", kFilterIncluded);

  struct Case {
    const char* id;
    std::vector<const char*> bindings;
    int expected;
  };
  // The notification OID and the bindings follow different rules. An OID that no filter covers is
  // held back, an uncovered binding is harmless. One excluded binding is enough for 0: in the last
  // case instance 5 passes, but instance 6 falls to the excluded column.
  const Case cases[] = {
      {kColdStart, {}, 1},
      {kLinkDown, {}, 0},
      {"1.3.6.1.6.3.1.1.5.3.1", {}, 0},  // below the excluded subtree
      {"1.3.6.1.4.1.32473.0.1", {}, 0},  // filters exist, none covers it
      {kColdStart, {"1.3.6.1.2.1.1.3.0"}, 1},  // a binding no filter covers does not block
      {kColdStart, {"1.3.6.1.2.1.2.2.1.7.4"}, 0},  // the binding's family is excluded
      {kColdStart, {"1.3.6.1.2.1.2.2.1.7.5"}, 1},  // ... except the included instance
      {kColdStart, {"1.3.6.1.2.1.2.2.1.7.5", "1.3.6.1.2.1.2.2.1.7.6"}, 0},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the one EXPECT below.
    SCOPED_TRACE(std::string(c.id) + " with " + std::to_string(c.bindings.size()) + " bindings");
    EXPECT_EQ(passes("p", c.id, c.bindings), c.expected);
  }
}

TEST_F(NotificationMibTest, MasksMakeWildcardsAndEqualLengthsGoToTheGreaterSubtree) {
  add_profile("p", "prof");
  // 1.3.6.1.6.3.1.1.5.x with the last position a wildcard (mask 0xFF 0x80:
  // nine positions set, the tenth clear).
  add_filter("prof", "1.3.6.1.6.3.1.1.5.9", kFilterIncluded, octets({0xff, 0x80}));
  EXPECT_EQ(passes("p", kLinkDown), 1);
  EXPECT_EQ(passes("p", "1.3.6.1.6.3.1.1.5"), 0);  // shorter than the subtree
  // The ninth arc is 6 where the subtree has 5, and the mask bit for that position is set, so the
  // family does not match and nothing else covers the OID.
  EXPECT_EQ(passes("p", "1.3.6.1.6.3.1.1.6.3"), 0);
  // A second family of the same length that also covers linkDown: the
  // lexicographically greater subtree (…5.9 over …5.3) decides.
  add_filter("prof", kLinkDown, kFilterExcluded);
  EXPECT_EQ(passes("p", kLinkDown), 1);
  // Arcs compare as numbers, so 5.10 is greater than 5.9 although "10" sorts before "9" as text.
  // With its tenth arc a wildcard as well, this family covers linkDown and takes the decision over
  // from 5.9.
  add_filter("prof", "1.3.6.1.6.3.1.1.5.10", kFilterExcluded, octets({0xff, 0x80}));
  EXPECT_EQ(passes("p", kLinkDown), 0);
}

TEST_F(NotificationMibTest, RowsCreatedBySetAreChecked) {
  const Oidx filter = filter_index("prof", kTraps);
  const auto filter_cell = [&](unsigned long column) { return testing::cell(oidSnmpNotifyFilterEntry, column, filter); };
  // A filter type is included (1) or excluded (2); 3 is refused when the row is to become active.
  EXPECT_EQ(run_set_all(filters(), {int_vb(filter_cell(3), 3), int_vb(filter_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_INCONSIST_VAL);
  // The mask holds at most 16 octets, one bit for each of the 128 arcs an OID may have, so 17 are
  // too long.
  EXPECT_EQ(run_set_all(filters(), {Vbx(filter_cell(2), OctetStr(std::string_view(std::string(17, '\xff')))),
                                    int_vb(filter_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_WRONG_LENGTH);
  // Uses the same index as the two refused requests. createAndGo needs a row that does not exist
  // yet, so success here also shows that those requests left nothing behind.
  ASSERT_EQ(run_set_all(filters(), {int_vb(filter_cell(3), kFilterExcluded), int_vb(filter_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);

  const auto notify_cell = [](unsigned long column) {
    return testing::cell(oidSnmpNotifyEntry, column, admin_rows::name_index("n"));
  };
  snmpNotifyEntry& notifies = *snmpNotifyEntry::instance;
  EXPECT_EQ(run_set_all(notifies, {int_vb(notify_cell(3), 3), int_vb(notify_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_INCONSIST_VAL);
  // A notify row holds a single tag value, and a space is a delimiter between tags, so "two tags"
  // cannot be one.
  EXPECT_EQ(run_set_all(notifies, {Vbx(notify_cell(2), OctetStr("two tags")), int_vb(notify_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_INCONSIST_VAL);
  ASSERT_EQ(run_set_all(notifies, {Vbx(notify_cell(2), OctetStr("v2trap")), int_vb(notify_cell(5), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);

  const auto profile_cell = [](unsigned long column) {
    return testing::cell(oidSnmpNotifyFilterProfileEntry, column, admin_rows::name_index("params"));
  };
  // A profile name needs at least one octet, so the empty string fails on its length.
  EXPECT_EQ(run_set_all(profiles(), {Vbx(profile_cell(1), OctetStr("")), int_vb(profile_cell(3), rowCreateAndGo)}),
            SNMP_ERROR_WRONG_LENGTH);
  ASSERT_EQ(run_set_all(profiles(), {Vbx(profile_cell(1), OctetStr("prof")), int_vb(profile_cell(3), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  // The filter made by SET now applies to the parameters row "params".
  EXPECT_EQ(passes("params", kColdStart), 0);
  // Outside the excluded subtree, yet still held back: the profile now has an active filter, and
  // none covers this OID.
  EXPECT_EQ(passes("params", "1.3.6.1.4.1.1"), 0);
}

TEST_F(NotificationMibTest, AddEntryCreatesAnActiveRowOnce) {
  snmpNotifyEntry& notifies = *snmpNotifyEntry::instance;
  MibTableRow* row = notifies.add_entry("n", "v3trap", kNotifyInform);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->get_row_status()->get(), rowActive);
  EXPECT_EQ(admin_rows::integer_at(row, notify_col::kType), kNotifyInform);
  EXPECT_EQ(admin_rows::integer_at(row, notify_col::kStorageType), storageType_nonVolatile);
  // The name alone decides whether an entry is a duplicate. The second call returns null although
  // its tag and type differ, and the check below shows that the first row kept its tag.
  EXPECT_EQ(notifies.add_entry("n", "other", kNotifyTrap), nullptr);
  EXPECT_EQ(admin_rows::octets_at(row, notify_col::kTag).to_string(), "v3trap");
}

// A plain TEST, because the fixture's own group would keep the instance pointers set.
TEST(NotificationMibLifetime, InstancesAreNullWithoutTheGroupAndFiltersPass) {
  { snmp_notification_mib mib; }
  EXPECT_EQ(snmpNotifyEntry::instance, nullptr);
  EXPECT_EQ(snmpNotifyFilterProfileEntry::instance, nullptr);
  EXPECT_EQ(snmpNotifyFilterEntry::instance, nullptr);
  // passes_filter is static and so can be called without a table object; having no filter table
  // counts as having no filters, and the answer is 1.
  EXPECT_EQ(snmpNotifyFilterEntry::passes_filter(Oidx("1.2"), Oidx(kLinkDown), nullptr, 0), 1);
}

}  // namespace
}  // namespace tessal
