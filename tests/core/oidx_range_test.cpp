/*
 * Checks OidxRange, a pair of OID bounds, first against single OIDs and then against other ranges.
 * Point tests come with the upper bound included or excluded, while the relations between ranges
 * treat ranges that only touch as separate. Copies made by clone() and by assignment must compare
 * equal to their source.
 */
#include "tessal/core/oidx_range.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessal {
namespace {

OidxRange range(const char* lower, const char* upper) { return OidxRange(Oidx(lower), Oidx(upper)); }

TEST(OidxRange, PointTests) {
  const OidxRange r = range("1.3.6", "1.3.8");
  struct Case {
    const char* oid;
    bool includes;
    bool includes_excl;
  };
  const Case cases[] = {
      {"1.3.5.9", false, false}, {"1.3.6", true, true},   {"1.3.6.1", true, true},
      {"1.3.7.99", true, true},  {"1.3.8", true, false}, {"1.3.8.0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.includes(Oidx(c.oid)), c.includes) << c.oid;
    EXPECT_EQ(r.includes_excl(Oidx(c.oid)), c.includes_excl) << c.oid;
  }
}

TEST(OidxRange, RangeRelations) {
  const OidxRange r = range("1.3.6", "1.3.8");
  struct Case {
    const char* lower;
    const char* upper;
    bool less, greater, covers, overlaps, equal;
  };
  // Each relation is read from r's side. 1.3.5..1.3.9 contains r, so the two overlap, but r does
  // not cover it; an equal range counts as covered.
  const Case cases[] = {
      {"1.3.6", "1.3.8", false, false, true, true, true},
      {"1.3.8", "1.3.9", true, false, false, false, false},   // touching above
      {"1.3.4", "1.3.6", false, true, false, false, false},   // touching below
      {"1.3.7", "1.3.7.5", false, false, true, true, false},  // inside
      {"1.3.5", "1.3.7", false, false, false, true, false},
      {"1.3.7", "1.3.9", false, false, false, true, false},
      {"1.3.5", "1.3.9", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    const OidxRange other = range(c.lower, c.upper);
    EXPECT_EQ(r < other, c.less) << c.lower << ".." << c.upper;
    EXPECT_EQ(r > other, c.greater) << c.lower << ".." << c.upper;
    EXPECT_EQ(r.covers(other), c.covers) << c.lower << ".." << c.upper;
    EXPECT_EQ(r.overlaps(other), c.overlaps) << c.lower << ".." << c.upper;
    EXPECT_EQ(r == other, c.equal) << c.lower << ".." << c.upper;
  }
}

TEST(OidxRange, CopiesAndBounds) {
  const OidxRange r = range("1.3.6", "1.3.8");
  // clone() returns a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<OidxRange> copy(r.clone());
  EXPECT_TRUE(*copy == r);
  EXPECT_EQ(copy->get_lower(), Oidx("1.3.6"));
  EXPECT_EQ(copy->get_upper(), Oidx("1.3.8"));
  OidxRange assigned;
  EXPECT_TRUE(assigned.get_lower().empty());
  EXPECT_TRUE(assigned.get_upper().empty());
  assigned = r;
  EXPECT_TRUE(assigned == r);
}

}  // namespace
}  // namespace tessal
