// SET checks from a syntax's SIZE, ranges and enumerations: the status each
// binding gets, and the order against the leaf's own checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/value_constraints.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::prepare_set;

// The bindings and the constrained leaf below share this name.
const Oidx kOid("1.3.6.1.4.1.32473.50.1.2.0");

// Both ends of a range belong to it, so these bands leave the gap 11..19 as well as the values
// outside 1..30.
constexpr value_range kTwoBands[] = {{1, 10}, {20, 30}};
constexpr value_range kNegative[] = {{-10, -1}};
constexpr value_range kFourOctets[] = {{4, 4}};
constexpr value_range kUpTo8[] = {{0, 8}};
constexpr std::int64_t kModes[] = {1, 2, 3};
// The upper end is the largest signed 64-bit value, yet a Counter64 can go beyond it. UINT64_MAX
// must still pass: read as signed it would be -1 and fall below 0.
constexpr value_range kBigCounter[] = {{0, INT64_MAX}};

TEST(ValueConstraintsTest, StatusOfEachBinding) {
  struct Case {
    const char* what;
    Vbx vb;
    // The initialisers list sizes, ranges and enumerated values in that order. An empty member
    // sets no limit.
    value_constraints c;
    int expected;
  };
  // The kind of constraint decides the error: a size gives wrongLength, a range or an enumeration
  // wrongValue. With {4, 4} the three octets of "abc" are one short and give wrongLength, while 15
  // falls between 1..10 and 20..30 and gives wrongValue.
  const Case cases[] = {
      {"in the first band", Vbx(kOid, SnmpInt32(1)), {{}, kTwoBands, {}}, SNMP_ERROR_SUCCESS},
      {"upper end of the second band", Vbx(kOid, SnmpInt32(30)), {{}, kTwoBands, {}}, SNMP_ERROR_SUCCESS},
      {"between the bands", Vbx(kOid, SnmpInt32(15)), {{}, kTwoBands, {}}, SNMP_ERROR_WRONG_VALUE},
      {"below the bands", Vbx(kOid, SnmpInt32(0)), {{}, kTwoBands, {}}, SNMP_ERROR_WRONG_VALUE},
      {"above the bands", Vbx(kOid, SnmpInt32(31)), {{}, kTwoBands, {}}, SNMP_ERROR_WRONG_VALUE},
      {"negative range", Vbx(kOid, SnmpInt32(-5)), {{}, kNegative, {}}, SNMP_ERROR_SUCCESS},
      {"zero outside a negative range", Vbx(kOid, SnmpInt32(0)), {{}, kNegative, {}}, SNMP_ERROR_WRONG_VALUE},
      {"unsigned in a band", Vbx(kOid, Gauge32(25)), {{}, kTwoBands, {}}, SNMP_ERROR_SUCCESS},
      {"unsigned above 2^31", Vbx(kOid, Gauge32(4000000000U)), {{}, kTwoBands, {}}, SNMP_ERROR_WRONG_VALUE},
      {"Counter64 beyond the signed range", Vbx(kOid, Counter64(UINT64_MAX)), {{}, kBigCounter, {}},
       SNMP_ERROR_SUCCESS},
      {"enumerated", Vbx(kOid, SnmpInt32(3)), {{}, {}, kModes}, SNMP_ERROR_SUCCESS},
      {"not enumerated", Vbx(kOid, SnmpInt32(4)), {{}, {}, kModes}, SNMP_ERROR_WRONG_VALUE},
      {"exact size", Vbx(kOid, OctetStr("abcd")), {kFourOctets, {}, {}}, SNMP_ERROR_SUCCESS},
      {"one octet short", Vbx(kOid, OctetStr("abc")), {kFourOctets, {}, {}}, SNMP_ERROR_WRONG_LENGTH},
      {"empty within 0..8", Vbx(kOid, OctetStr("")), {kUpTo8, {}, {}}, SNMP_ERROR_SUCCESS},
      {"nine octets", Vbx(kOid, OctetStr("123456789")), {kUpTo8, {}, {}}, SNMP_ERROR_WRONG_LENGTH},
      // The type check is the leaf's: another syntax passes these checks.
      {"string against ranges", Vbx(kOid, OctetStr("x")), {{}, kTwoBands, {}}, SNMP_ERROR_SUCCESS},
      {"integer against sizes", Vbx(kOid, SnmpInt32(99)), {kFourOctets, {}, {}}, SNMP_ERROR_SUCCESS},
      {"no constraints", Vbx(kOid, SnmpInt32(-99)), {}, SNMP_ERROR_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(constraint_status(c.vb, c.c), c.expected) << c.what;
}

// A leaf whose prepare runs the constraint check before its own, as the
// generated leaves do.
class ConstrainedLeaf : public MibLeaf {
 public:
  // The initial integer fixes the syntax of the leaf, against which the type of a binding is
  // checked.
  explicit ConstrainedLeaf(mib_access access) : MibLeaf(kOid, access, new SnmpInt32(5), VMODE_DEFAULT) {}
  int prepare_set_request(Request* req, int& index) override {
    static constexpr value_constraints kConstraints{{}, kTwoBands, {}};
    // This form is also given the leaf and the request, and it runs ahead of the leaf's own
    // checks. It must therefore let a wrong type or a read-only leaf through as a success, so that
    // the base class can report it. With 15 sent to a read-only leaf, an early wrongValue here
    // would hide notWritable.
    const int status = constraint_status(*this, req, index, kConstraints);
    // The base class check runs only after the constraints have passed; it must not be skipped
    // then, as it covers type and access.
    return status != SNMP_ERROR_SUCCESS ? status : MibLeaf::prepare_set_request(req, index);
  }
};

TEST(ValueConstraintsTest, LeafChecksComeFirstForWrongTypeAndNotWritable) {
  ConstrainedLeaf writable(READWRITE);
  ConstrainedLeaf read_only(READONLY);
  EXPECT_EQ(prepare_set(writable, Vbx(kOid, SnmpInt32(7))), SNMP_ERROR_SUCCESS);
  // 15 lies in the gap between the bands, and since type and access are in order, the constraint
  // decides.
  EXPECT_EQ(prepare_set(writable, Vbx(kOid, SnmpInt32(15))), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(prepare_set(writable, Vbx(kOid, OctetStr("15"))), SNMP_ERROR_WRONG_TYPE);
  // The same 15 now breaks two rules, and the access is the one reported.
  EXPECT_EQ(prepare_set(read_only, Vbx(kOid, SnmpInt32(15))), SNMP_ERROR_NOT_WRITEABLE);
}

TEST(ValueConstraintsTest, ValueInRanges) {
  // An empty list of ranges means no restriction, not that nothing fits.
  EXPECT_TRUE(value_in_ranges(-7, {}));
  // 10 and 20 are the inner ends of the two bands and must be included; 11 is the first value in
  // the gap.
  EXPECT_TRUE(value_in_ranges(10, kTwoBands));
  EXPECT_TRUE(value_in_ranges(20, kTwoBands));
  EXPECT_FALSE(value_in_ranges(11, kTwoBands));
  EXPECT_FALSE(value_in_ranges(-1, kTwoBands));
}

}  // namespace
}  // namespace tessal
