// The view tree family table: membership with masks and the best-family
// rule, the per-view index through row status changes, SETs, deletes and loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {
namespace {

using testing::cell;
using testing::int_vb;
using testing::octets;
using testing::run_set_all;

// The row type is not the result of a check: isInMibView and check give 0 for an OID in the view,
// 1 for one outside it and, from isInMibView, 2 when the view has no active family. A row of type
// 1 therefore leads to result 0.
constexpr int kIncluded = 1;
constexpr int kExcluded = 2;
// Column sub-identifiers for cell(), which puts them between the entry OID and the row index.
constexpr unsigned long kColMask = 3;
constexpr unsigned long kColType = 4;
constexpr unsigned long kColStatus = 6;

// Exposes the per-view row index.
class InspectableViewTable : public VacmViewTreeFamilyTable {
 public:
  using VacmViewTreeFamilyTable::viewsOf;
  // Rows of the view's index, or -1 when the view has none.
  int indexed(const OctetStr& view) {
    // A null index is told apart from an empty one, so that -1 proves the view itself is gone and
    // not just that its last row was unlinked.
    ViewNameIndex* v = viewsOf(view);
    return v ? v->size() : -1;
  }
};

// An empty mask makes every position of the subtree significant. The random test leaves view and
// subtree as dummies and carries the parsed OID next to the Family.
struct Family {
  const char* view;
  const char* subtree;
  OctetStr mask;
  int type;
};

// The expected value is a result of isInMibView (0, 1 or 2), not a row type.
struct Probe {
  const char* view;
  const char* oid;
  int expected;
};

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the calling
// test goes on with the rows added so far.
void add_all(VacmViewTreeFamilyTable& table, const std::vector<Family>& families) {
  for (const Family& f : families)
    ASSERT_EQ(table.addNewRow(f.view, Oidx(f.subtree), f.mask, f.type, storageType_nonVolatile), 1) << f.subtree;
}

// The index carries the name and the subtree, each with its length in front: view "v" with subtree
// 1.3 gives 1.118.2.1.3. It has to match the index of the row made by addNewRow, or the SETs below
// would address another row.
Oidx family_index(const char* view, const char* subtree) { return vacm_index::view_family(view, Oidx(subtree)); }

// ---- Membership ------------------------------------------------------------------

TEST(VacmViewTreeTest, MembershipOverMasksExclusionsAndLongerFamilies) {
  VacmViewTreeFamilyTable table;
  // Mask bits belong to positions counted from 0, the highest bit first. 0xFF 0xBF is 11111111
  // 10111111, so only position 9, the column, is free. 0xFF 0xA0 has 1010 in its second octet,
  // which also frees position 9 and keeps 8. One 0x00 octet frees positions 0 to 7; "w8" has nine
  // sub-identifiers, so its last lies beyond the mask and must match.
  add_all(table, {
                     {"v", "1.3.6.1.2.1", OctetStr(), kIncluded},
                     {"v", "1.3.6.1.2.1.1", OctetStr(), kExcluded},
                     {"v", "1.3.6.1.2.1.1.5", OctetStr(), kIncluded},
                     // Row 3 of every ifTable column: position 9 is a wildcard.
                     {"v", "1.3.6.1.2.1.2.2.1.1.3", octets({0xFF, 0xBF}), kExcluded},
                     {"if", "1.3.6.1.2.1.2.2.1.1", octets({0xFF, 0xA0}), kIncluded},
                     {"w0", "1.3.6.1.4.1.9", octets({0x00}), kIncluded},
                     {"w8", "1.1.1.1.1.1.1.1.5", octets({0x00}), kIncluded},
                     {"short", "1.3.6.1", octets({0x00}), kIncluded},
                     {"all", "", OctetStr(), kIncluded},
                     {"ex", "1.3.6.1.4", OctetStr(), kExcluded},
                 });
  // The longest matching family decides. 1.3.6.1.2.1.2.2.1.7.3 matches the included subtree of
  // length 6 and, with column 7 under the wildcard, the excluded one of length 11, so the result
  // is 1. With row 4 in place of 3 the longer family no longer matches and the shorter one gives
  // 0.
  const Probe probes[] = {
      {"v", "1.3.6.1.2.1.1.1.0", 1},            // under the excluded 1.3.6.1.2.1.1
      {"v", "1.3.6.1.2.1.2.1.0", 0},
      {"v", "1.3.6.1.4.1", 1},                  // outside every family
      {"v", "1.3.6.1.2.1.1.5.0", 0},            // re-included by the longest family
      {"v", "1.3.6.1.2.1.1.4.0", 1},
      {"v", "1.3.6.1.2.1", 0},                  // the subtree itself
      {"v", "1.3.6.1.2", 1},                    // shorter than every family
      {"v", "1.3.6.1.2.1.2.2.1.7.3", 1},        // the masked exclusion, any column
      {"v", "1.3.6.1.2.1.2.2.1.2.3.0", 1},
      {"v", "1.3.6.1.2.1.2.2.1.7.4", 0},        // another row
      {"if", "1.3.6.1.2.1.2.2.1.7.5", 0},       // wildcard at position 9
      {"if", "1.3.6.1.2.1.2.2.2.1.5", 1},       // position 8 is significant
      {"if", "1.3.6.1.2.1.2.2.1", 1},
      {"w0", "1.2.3.4.5.6.7", 0},               // seven wildcards match any seven
      {"w0", "9.9.9.9.9.9.9.9.9", 0},
      {"w0", "1.2.3.4.5.6", 1},                 // shorter than the family
      {"w8", "9.9.9.9.9.9.9.9.5.1", 0},         // position 8 is significant again
      {"w8", "9.9.9.9.9.9.9.9.6", 1},
      {"short", "1.3.6", 1},                    // wildcards never make up for length
      {"short", "7.7.7.7", 0},
      {"all", "1.3.6.1.4.1.32473", 0},          // the empty subtree covers everything
      {"all", "", 0},
      {"ex", "1.3.6.1.4.1", 1},
      {"ex", "1.3.6.1.2", 1},
      {"nope", "1.3.6.1.2.1", 2},
      {"", "1.3.6.1.2.1", 2},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(table.isInMibView(p.view, Oidx(p.oid)), p.expected) << p.view << " " << p.oid;
}

// Among matching families of the same length the lexicographically greatest
// subtree decides, whatever the type and whatever the order of creation.
TEST(VacmViewTreeTest, EquallyLongFamiliesTieByGreatestSubtree) {
  // 0xFD is 11111101: the seventh bit from the top is clear, which is position 6, the last one of
  // these subtrees.
  const OctetStr wildcard6 = octets({0xFD});  // position 6 is a wildcard
  // For 1.3.6.1.2.1.5.1 both families match with length 7. Subtree ...5 is greater than ...1, so
  // the exclusion decides.
  const std::vector<Family> excluded_wins = {
      {"t", "1.3.6.1.2.1.1", wildcard6, kIncluded},
      {"t", "1.3.6.1.2.1.5", OctetStr(), kExcluded},
  };
  // Here the masked subtree ends in 9, which is greater than 5, so the inclusion decides although
  // the other family matches without a wildcard.
  const std::vector<Family> included_wins = {
      {"t", "1.3.6.1.2.1.9", wildcard6, kIncluded},
      {"t", "1.3.6.1.2.1.5", OctetStr(), kExcluded},
  };
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    // Fresh tables in each pass, because the order of insertion is the only thing that may differ
    // between the two.
    VacmViewTreeFamilyTable a;
    VacmViewTreeFamilyTable b;
    std::vector<Family> first = excluded_wins;
    std::vector<Family> second = included_wins;
    if (reversed) {
      std::swap(first[0], first[1]);
      std::swap(second[0], second[1]);
    }
    add_all(a, first);
    add_all(b, second);
    EXPECT_EQ(a.isInMibView("t", Oidx("1.3.6.1.2.1.5.1")), 1);
    // Position 6 is 4 here, which the unmasked family ending in 5 does not match, so no tie arises
    // and the included family decides alone.
    EXPECT_EQ(a.isInMibView("t", Oidx("1.3.6.1.2.1.4.1")), 0);  // only the masked family
    EXPECT_EQ(b.isInMibView("t", Oidx("1.3.6.1.2.1.5.1")), 0);
  }
}

// The membership rule written out plainly, to check the trie against.
int reference_check(const std::vector<std::pair<Family, Oidx>>& families, const Oidx& oid) {
  const Family* best = nullptr;
  Oidx best_subtree;
  for (const auto& [f, subtree] : families) {
    // The length test comes first: it keeps oid[i] below within the OID, and it holds for masked
    // families too, since a wildcard still needs a sub-identifier to stand on.
    if (subtree.len() > oid.len()) continue;
    bool match = true;
    // An empty subtree skips the loop and stays a match, so it covers any OID with the lowest
    // precedence.
    for (unsigned i = 0; i < subtree.len() && match; ++i)
      match = oid[i] == subtree[i] || ViewFamilyTree::bit(i, f.mask) == 0;
    if (!match) continue;
    // Length goes before order. Two families of one view never have equal subtrees, so the
    // comparison with > settles every tie and the result does not depend on the order of the
    // vector.
    if (!best || subtree.len() > best_subtree.len() ||
        (subtree.len() == best_subtree.len() && subtree > best_subtree)) {
      best = &f;
      best_subtree = subtree;
    }
  }
  // Without a match the answer is 1. Result 2 has no place here, because a single tree knows
  // nothing of view names.
  if (!best) return 1;
  return best->type == kIncluded ? 0 : 1;
}

TEST(VacmViewTreeTest, AgreesWithThePlainRuleOnRandomFamilies) {
  // The fixed seed makes a failure repeatable with the same standard library;
  // uniform_int_distribution may draw other values from the same engine elsewhere.
  std::mt19937 rng(20240611);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Mismatches are counted and checked once at the end, so a broken trie gives one failure instead
  // of up to 200 * 40.
  int mismatches = 0;
  for (int round = 0; round < 200; ++round) {
    ViewFamilyTree tree;
    std::vector<std::pair<Family, Oidx>> families;
    const int count = pick(1, 12);
    std::set<Oidx> seen;
    for (int k = 0; k < count; ++k) {
      Oidx subtree;
      const int len = pick(0, 5);
      // Values 1 to 3 and short lengths make nested families, ties and matches through wildcards
      // frequent; wide ranges would yield mostly probes that match nothing.
      for (int i = 0; i < len; ++i) subtree += static_cast<unsigned long>(pick(1, 3));
      // A repeated subtree is dropped before it reaches either side, so a round may have fewer
      // than count families but has at least one.
      if (!seen.insert(subtree).second) continue;  // one family per subtree in a view
      OctetStr mask;
      // About one family in three gets a mask. One octet covers eight positions, more than the
      // longest subtree of five, so the trailing bits have no effect.
      if (pick(0, 2) == 0) mask = octets({static_cast<unsigned char>(pick(0, 255))});
      const int type = pick(1, 2);
      tree.add(subtree, mask, type);
      families.push_back({Family{"r", "", mask, type}, subtree});
    }
    // Probes reach length 7, two more than the longest family, and may be shorter than some
    // families or empty.
    for (int probe = 0; probe < 40; ++probe) {
      Oidx oid;
      const int len = pick(0, 7);
      for (int i = 0; i < len; ++i) oid += static_cast<unsigned long>(pick(1, 3));
      if (tree.check(oid) != reference_check(families, oid)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ---- The per-view index ---------------------------------------------------------------

TEST(VacmViewTreeTest, StatusChangesMoveRowsInAndOutOfTheirView) {
  testing::LogCapture log;
  InspectableViewTable table;
  ASSERT_EQ(table.addNewRow("v", Oidx("1.3.6.1.2.1"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  ASSERT_EQ(table.addNewRow("v", Oidx("1.3.6.1.4"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  EXPECT_EQ(table.indexed("v"), 2);
  const Oidx status = cell(oidVacmViewTreeFamilyEntry, kColStatus, family_index("v", "1.3.6.1.2.1"));

  // The row stays in the table but leaves the index. The view still has its family 1.3.6.1.4, so
  // the OID is now outside the view (1) and the view is not unknown (2).
  ASSERT_EQ(run_set_all(table, {int_vb(status, rowNotInService)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.indexed("v"), 1);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.1.0")), 1);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.4.1")), 0);
  EXPECT_EQ(log.count("VacmViewTreeFamilyTable: (sub)view disabled (viewName)", INFO_LOG | 2), 1);

  ASSERT_EQ(run_set_all(table, {int_vb(status, rowActive)}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.indexed("v"), 2);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.1.0")), 0);
  // The row rejoins a view that still exists, hence the message about updating; a view that gets
  // its first family by activation is logged as added, as in the next test.
  EXPECT_EQ(log.count("VacmViewTreeFamilyTable: updating view (viewName)", INFO_LOG | 2), 1);

  // Setting an active row active again changes nothing.
  ASSERT_EQ(run_set_all(table, {int_vb(status, rowActive)}), SNMP_ERROR_SUCCESS);
  // A second link of the same row would show here as 3.
  EXPECT_EQ(table.indexed("v"), 2);

  // Deleting the last family makes the view vanish.
  table.deleteRow("v", Oidx("1.3.6.1.2.1"));
  // One row goes by a direct deleteRow and the other by a SET to destroy, since both ways have to
  // unlink the row from its view.
  EXPECT_EQ(table.indexed("v"), 1);
  ASSERT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, family_index("v", "1.3.6.1.4")),
                                       rowDestroy)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.indexed("v"), -1);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.4.1")), 2);
  EXPECT_EQ(table.view_count(), 0);
  EXPECT_EQ(log.count("VacmViewTreeFamilyTableStatus: internal error"), 0);
}

TEST(VacmViewTreeTest, FamilyCreatedBySetChangesTheDecision) {
  testing::LogCapture log;
  InspectableViewTable table;
  ASSERT_EQ(table.addNewRow("v", Oidx("1.3.6.1.2.1"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  const Oidx idx = family_index("v", "1.3.6.1.2.1.1");
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.1.3.0")), 0);

  // The type comes before the status in the same request, so it names a row that does not exist
  // yet. Both bindings have to work together: the new family must be an exclusion from the moment
  // it becomes active.
  ASSERT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColType, idx), kExcluded),
                                int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, idx), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.1.3.0")), 1);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.2.1.0")), 0);
  EXPECT_EQ(table.indexed("v"), 2);

  // A new view by createAndWait joins the decisions only when activated.
  const Oidx w = family_index("w", "1.3.6.1.6");
  // A waiting row exists in the table but not in the index, and as "w" has no other family its
  // result stays 2 until the activation.
  ASSERT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, w), rowCreateAndWait)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.isInMibView("w", Oidx("1.3.6.1.6.3")), 2);
  ASSERT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, w), rowActive)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.isInMibView("w", Oidx("1.3.6.1.6.3")), 0);
  EXPECT_EQ(log.count("VacmViewTreeFamilyTable: adding view name (viewName)", INFO_LOG | 2), 1);
  // Promoting the waiting row to notInService is no anomaly.
  EXPECT_EQ(log.count("VacmViewTreeFamilyTableStatus: internal error"), 0);
}

TEST(VacmViewTreeTest, MaskAndTypeSetOnAnActiveRowTakeEffect) {
  VacmViewTreeFamilyTable table;
  ASSERT_EQ(table.addNewRow("v", Oidx("1.3.6.1.2.1.2.2.1.1"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  const Oidx idx = family_index("v", "1.3.6.1.2.1.2.2.1.1");
  // Column 7 stands at position 9, where the subtree has 1, so without a mask the family does not
  // match.
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.2.2.1.7.5")), 1);

  // The second octet, 0xA0, starts with 10, which frees position 9. The row stays active
  // throughout, so the new mask has to reach the view's tree and not just the stored cell.
  ASSERT_EQ(run_set_all(table, {Vbx(cell(oidVacmViewTreeFamilyEntry, kColMask, idx), octets({0xFF, 0xA0}))}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.2.2.1.7.5")), 0);

  ASSERT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColType, idx), kExcluded)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.2.2.1.7.5")), 1);

  // Out-of-range values are refused and change nothing.
  EXPECT_EQ(run_set_all(table, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColType, idx), 3)}),
            SNMP_ERROR_WRONG_VALUE);
  // 17 octets are one more than the 16 whose bits cover the 128 sub-identifiers an OID can have.
  EXPECT_EQ(run_set_all(table, {Vbx(cell(oidVacmViewTreeFamilyEntry, kColMask, idx), OctetStr(std::string(17, 'x')))}),
            SNMP_ERROR_WRONG_LENGTH);
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1.2.2.1.7.5")), 1);
}

TEST(VacmViewTreeTest, RowsCreatedBySetMustHaveAWellFormedIndex) {
  VacmViewTreeFamilyTable table;
  // Takes the raw index text instead of calling family_index, so that malformed indexes can be
  // written too.
  const auto status_at = [](const char* index) {
    return int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, Oidx(index)), rowCreateAndGo);
  };
  // An index reads as name length, name octets, subtree length, subtree. In 1.118.3.1.3 the length
  // 3 is followed by two sub-identifiers; in 1.118.1.1.3 one is left over after the announced
  // single one.
  struct Case {
    const char* index;
    int expected;
  } cases[] = {
      {"1.118.2.1.3", SNMP_ERROR_SUCCESS},       // "v", 1.3
      {"1.118.0", SNMP_ERROR_SUCCESS},           // "v", the empty subtree
      {"0.2.1.3", SNMP_ERROR_NO_CREATION},       // empty view name
      {"1.300.2.1.3", SNMP_ERROR_NO_CREATION},   // not an octet
      {"1.118.3.1.3", SNMP_ERROR_NO_CREATION},   // subtree shorter than its length
      {"1.118.1.1.3", SNMP_ERROR_NO_CREATION},   // trailing sub-identifier
      {"33.1", SNMP_ERROR_NO_CREATION},          // name longer than 32
  };
  for (const Case& c : cases) EXPECT_EQ(run_set_all(table, {status_at(c.index)}), c.expected) << c.index;
  // The cases share one table: the two accepted rows are there and the refused ones for "v" left
  // nothing behind.
  EXPECT_EQ(table.family_count("v"), 2);
  // The view name and subtree columns are not writable.
  EXPECT_EQ(run_set_all(table, {Vbx(cell(oidVacmViewTreeFamilyEntry, 1, Oidx("1.118.2.1.3")), OctetStr("w"))}),
            SNMP_ERROR_NOT_WRITEABLE);
}

TEST(VacmViewTreeTest, AddNewRowRefusesDuplicatesAndIndexesTooLongForAnOid) {
  testing::LogCapture log;
  VacmViewTreeFamilyTable table;
  EXPECT_EQ(table.addNewRow("v", Oidx("1.3.6"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  EXPECT_EQ(table.addNewRow("v", Oidx("1.3.6"), OctetStr(), kExcluded, storageType_nonVolatile), 0);
  // Still in the view, so the refused duplicate did not turn the first row into an exclusion.
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1")), 0);

  // 32-octet name and a 95-sub-identifier subtree: the cell OIDs would pass 128.
  Oidx deep;
  for (int i = 0; i < 95; ++i) deep += 1ul;
  // The index alone would take 1 + 32 + 1 + 95 = 129 sub-identifiers, before the entry OID and the
  // column are put in front.
  EXPECT_EQ(table.addNewRow(OctetStr(std::string(32, 'n')), deep, OctetStr(), kIncluded, storageType_nonVolatile), 0);
  EXPECT_EQ(log.count("VacmViewTreeFamilyTable: addNewRow: index too long", WARNING_LOG | 1), 1);
  EXPECT_EQ(table.size(), 1);
  // The table can still be saved.
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(table.serialize(buf, len), 1);
  // serialize hands over an array that the caller has to release with delete[].
  delete[] buf;
}

TEST(VacmViewTreeTest, StoredRowsRejoinTheirViewsOnlyWhenActive) {
  VacmViewTreeFamilyTable saved;
  ASSERT_EQ(saved.addNewRow("v", Oidx("1.3.6.1.2"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  // 0xF8 sets the first five bits, one for each sub-identifier of this subtree. It therefore
  // matches exactly, while a mask that is not empty still goes through the stored form.
  ASSERT_EQ(saved.addNewRow("v", Oidx("1.3.6.1.4"), octets({0xF8}), kIncluded, storageType_nonVolatile), 1);
  ASSERT_EQ(saved.addNewRow("tmp", Oidx("1.3"), OctetStr(), kIncluded, storageType_volatile), 1);
  ASSERT_EQ(run_set_all(saved, {int_vb(cell(oidVacmViewTreeFamilyEntry, kColStatus, family_index("v", "1.3.6.1.2")),
                                       rowNotInService)}),
            SNMP_ERROR_SUCCESS);
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(saved.serialize(buf, len), 1);
  // Owns the buffer from here on, so a failing ASSERT below does not leak it.
  std::unique_ptr<char[]> holder(buf);

  InspectableViewTable loaded;
  int left = len;
  ASSERT_EQ(loaded.deserialize(buf, left), 1);
  EXPECT_EQ(loaded.size(), 2);  // the volatile row is not saved
  // Two rows are loaded but one is indexed: the row saved as notInService comes back in that state
  // and must not join the decisions.
  EXPECT_EQ(loaded.indexed("v"), 1);
  EXPECT_EQ(loaded.isInMibView("v", Oidx("1.3.6.1.2.1")), 1);
  EXPECT_EQ(loaded.isInMibView("v", Oidx("1.3.6.1.4.1")), 0);
  EXPECT_EQ(loaded.isInMibView("tmp", Oidx("1.3.6")), 2);

  // A reset keeps nothing here (no permanent rows) and the views follow.
  loaded.reset();
  EXPECT_EQ(loaded.view_count(), 0);
  EXPECT_EQ(loaded.indexed("v"), -1);
}

TEST(VacmViewTreeTest, ClearAndCopyRebuildTheViews) {
  InspectableViewTable table;
  ASSERT_EQ(table.addNewRow("v", Oidx("1.3.6.1.2"), OctetStr(), kIncluded, storageType_nonVolatile), 1);
  ASSERT_EQ(table.addNewRow("w", Oidx("1.3.6.1.4"), OctetStr(), kExcluded, storageType_permanent), 1);
  // clone returns a raw pointer that the caller owns.
  std::unique_ptr<MibEntry> copy(table.clone());
  // The cast goes to the base table, since InspectableViewTable has no clone of its own; the copy
  // is therefore checked through isInMibView and not through indexed.
  auto* copied = dynamic_cast<VacmViewTreeFamilyTable*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->isInMibView("v", Oidx("1.3.6.1.2.1")), 0);
  EXPECT_EQ(copied->isInMibView("w", Oidx("1.3.6.1.4.1")), 1);

  table.reset();  // the permanent family stays
  // The only family of "v" was nonVolatile, so the reset takes the whole view away and the result
  // is 2.
  EXPECT_EQ(table.isInMibView("v", Oidx("1.3.6.1.2.1")), 2);
  EXPECT_EQ(table.isInMibView("w", Oidx("1.3.6.1.4.1")), 1);
  table.clear();
  // Unlike reset, clear removes permanent rows as well.
  EXPECT_EQ(table.isInMibView("w", Oidx("1.3.6.1.4.1")), 2);
  EXPECT_EQ(table.indexed("w"), -1);
  // The copy is independent.
  EXPECT_EQ(copied->isInMibView("v", Oidx("1.3.6.1.2.1")), 0);
}

TEST(VacmViewTreeTest, MaskBitsCountFromTheMostSignificantBit) {
  // 0x80 sets position 0, and 0x01 in the second octet sets 8 + 7 = 15.
  const OctetStr mask = octets({0x80, 0x01});
  EXPECT_EQ(ViewFamilyTree::bit(0, mask), 1);
  EXPECT_EQ(ViewFamilyTree::bit(1, mask), 0);
  EXPECT_EQ(ViewFamilyTree::bit(7, mask), 0);
  EXPECT_EQ(ViewFamilyTree::bit(8, mask), 0);
  EXPECT_EQ(ViewFamilyTree::bit(15, mask), 1);
  // Missing mask bits count as ones, so a short mask never adds wildcards and an empty one asks
  // for an exact match.
  EXPECT_EQ(ViewFamilyTree::bit(16, mask), 1);  // beyond the mask
  EXPECT_EQ(ViewFamilyTree::bit(0, OctetStr()), 1);
}

}  // namespace
}  // namespace tessal
