/*
 * Checks the integer-like SNMP values through their common base: syntax, printed text, cloning and
 * assignment between kinds. Assignment is the delicate part, as a value that does not fit leaves
 * the target invalid and reset while its kind stays the same. The last test covers the two 32-bit
 * halves of a Counter64.
 */
#include "tessal/snmp/integer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessal/snmp/counter64.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {
namespace {

TEST(IntegerSyntax, EachKindHasItsSyntaxAndClonesAsItself) {
  // The cases hold the values through the base class, so the calls below must reach the derived
  // type. The 32-bit and 64-bit maxima show that printing does not turn them negative.
  struct Case {
    std::shared_ptr<SnmpSyntax> value;
    uint8_t syntax;
    std::string printable;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SnmpInt32>(-42), sNMP_SYNTAX_INT32, "-42"},
      {std::make_shared<SnmpUInt32>(4294967295u), sNMP_SYNTAX_UINT32, "4294967295"},
      {std::make_shared<Counter32>(7), sNMP_SYNTAX_CNTR32, "7"},
      {std::make_shared<Gauge32>(8), sNMP_SYNTAX_GAUGE32, "8"},
      {std::make_shared<TimeTicks>(100), sNMP_SYNTAX_TIMETICKS, "0 days, 00:00:01.00"},
      {std::make_shared<Counter64>(18446744073709551615ULL), sNMP_SYNTAX_CNTR64,
       "18446744073709551615"},
      {std::make_shared<SnmpNull>(), sNMP_SYNTAX_NULL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(c.value->get_syntax(), c.syntax);
    EXPECT_EQ(c.value->get_printable(), c.printable);
    // clone returns a new object that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<SnmpSyntax> clone(c.value->clone());
    EXPECT_EQ(clone->get_syntax(), c.syntax);
    EXPECT_EQ(clone->get_printable(), c.printable);
    EXPECT_TRUE(clone->valid());
  }
}

TEST(TimeTicksPrint, DaysThenClockWithHundredths) {
  // Ticks are hundredths of a second and a day has 8640000. 9318405 leaves 678405 after one day,
  // or 6784.05 seconds: 1 hour, 53 minutes and 4.05 seconds. The largest value is 497 days with
  // 887295 ticks left, which is 02:27:52.95.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "0 days, 00:00:00.00"},
      {5, "0 days, 00:00:00.05"},
      {6000, "0 days, 00:01:00.00"},
      {360000, "0 days, 01:00:00.00"},
      {8639999, "0 days, 23:59:59.99"},
      {8640000, "1 days, 00:00:00.00"},
      {9318405, "1 days, 01:53:04.05"},
      {4294967295u, "497 days, 02:27:52.95"},
  };
  for (const auto& [ticks, text] : cases) EXPECT_EQ(TimeTicks(ticks).get_printable(), text);
}

TEST(IntegerAssign, CompatibleKindsConvertWhenTheValueFits) {
  struct Case {
    std::shared_ptr<SnmpSyntax> target;
    std::shared_ptr<SnmpSyntax> source;
    bool valid;
    std::string printable;  // of the target afterwards
  };
  // 0x80000000 is 2147483648, one above the largest SnmpInt32, so it is refused. A Counter64 of 5
  // is refused too, although 5 would fit: there the kind decides, not the value. A refused target
  // does not keep its old 1 but reads as 0.
  const std::vector<Case> cases = {
      {std::make_shared<SnmpInt32>(1), std::make_shared<Counter32>(5), true, "5"},
      {std::make_shared<SnmpInt32>(1), std::make_shared<Gauge32>(0x80000000u), false, "0"},
      {std::make_shared<SnmpInt32>(1), std::make_shared<Counter64>(5), false, "0"},
      {std::make_shared<SnmpInt32>(1), std::make_shared<OctetStr>("5"), false, "0"},
      {std::make_shared<SnmpUInt32>(1), std::make_shared<SnmpInt32>(7), true, "7"},
      {std::make_shared<SnmpUInt32>(1), std::make_shared<SnmpInt32>(-1), false, "0"},
      {std::make_shared<Counter32>(1), std::make_shared<TimeTicks>(9), true, "9"},
      {std::make_shared<TimeTicks>(1), std::make_shared<Gauge32>(100), true, "0 days, 00:00:01.00"},
      {std::make_shared<Counter64>(1), std::make_shared<Gauge32>(4294967295u), true, "4294967295"},
      {std::make_shared<Counter64>(1), std::make_shared<SnmpInt32>(-1), false, "0"},
      {std::make_shared<Counter64>(1), std::make_shared<Counter64>(1ULL << 40), true,
       "1099511627776"},
      {std::make_shared<SnmpNull>(), std::make_shared<SnmpInt32>(0), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source->get_printable() + " into syntax " +
                 std::to_string(c.target->get_syntax()));
    // Noted before the assignment, which goes through base references and so has to pick the
    // operator of the target's real type.
    const uint8_t syntax_before = c.target->get_syntax();
    *c.target = *c.source;
    EXPECT_EQ(c.target->valid(), c.valid);
    EXPECT_EQ(c.target->get_printable(), c.printable);
    EXPECT_EQ(c.target->get_syntax(), syntax_before);  // the kind never changes
  }
}

TEST(IntegerAssign, InvalidSourceStaysInvalidAndPlainAssignmentRecovers) {
  SnmpInt32 broken(3);
  // An OctetStr does not convert to a number, which is the way used here to get an invalid value.
  broken = OctetStr("x");
  ASSERT_FALSE(broken.valid());
  Counter64 target(5);
  // An SnmpInt32 would normally convert to a Counter64; here the source's invalid state must carry
  // over, and its leftover value must not pass for a real 0.
  target = broken;
  EXPECT_FALSE(target.valid());
  // Plain numbers make a value valid again, whatever state it was in.
  target = uint64_t{9};
  EXPECT_TRUE(target.valid());
  broken = 12;
  EXPECT_TRUE(broken.valid());
  EXPECT_EQ(static_cast<int32_t>(broken), 12);
  broken.clear();
  EXPECT_EQ(broken.get_value(), 0);
}

TEST(Counter64Words, HighAndLowWords) {
  // The high word comes first in the constructor; swapped arguments would show in the value below.
  const Counter64 c(0x01234567u, 0x89ABCDEFu);
  EXPECT_EQ(c.get_value(), 0x0123456789ABCDEFULL);
  EXPECT_EQ(c.high(), 0x01234567u);
  EXPECT_EQ(c.low(), 0x89ABCDEFu);
  Counter64 d(0);
  // Each setter must leave the other half alone: low then high gives 0x2FFFFFFFF, and a new low of
  // 1 keeps the 2 above it.
  d.set_low(0xFFFFFFFFu);
  d.set_high(2);
  EXPECT_EQ(d.get_value(), 0x2FFFFFFFFULL);
  d.set_low(1);
  EXPECT_EQ(d.get_value(), 0x200000001ULL);
}

}  // namespace
}  // namespace tessal
