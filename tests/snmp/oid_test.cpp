/*
 * Checks Oid as a sequence of 32-bit sub-identifiers of limited length: parsing and printing,
 * ordering, editing, storage and assignment through the SnmpSyntax base. Helper text of a chosen
 * length takes the tests to the limit and past the point where content leaves the object for the
 * heap. Failed operations are told apart by what they leave behind: a failed parse or assignment
 * empties the Oid, while a failed append keeps the earlier content, and both mark it invalid. A
 * later successful assignment makes it valid again.
 */
#include "tessal/snmp/oid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessal/snmp/octet_str.h"

namespace tessal {
namespace {

// Gives text with exactly n sub-identifiers: 3 yields "7.7.7" and 0 yields an empty string.
std::string repeated_arcs(unsigned n) {
  std::string text;
  for (unsigned i = 0; i < n; ++i) text += i ? ".7" : "7";
  return text;
}

// For invalid text subids is empty, because a failed parse must leave no partial result.
struct ParseCase {
  std::string text;
  bool valid;
  std::vector<uint32_t> subids;
};

TEST(OidParse, AcceptsDottedDecimalAndRefusesEverythingElse) {
  // 4294967295 is the largest 32-bit value; one more must be refused rather than wrap to 0.
  // Numbers are decimal even with leading zeros, so 007 is 7. One leading dot is allowed if a
  // number follows, and empty text is a valid Oid without sub-identifiers.
  const std::vector<ParseCase> cases = {
      {"1.3.6.1", true, {1, 3, 6, 1}},
      {".1.3", true, {1, 3}},
      {"0", true, {0}},
      {"4294967295", true, {4294967295u}},
      {"1.0.4294967295.0", true, {1, 0, 4294967295u, 0}},
      {"007.08", true, {7, 8}},
      {"", true, {}},
      {"4294967296", false, {}},
      {"1.99999999999999999999", false, {}},
      {"1..3", false, {}},
      {"1.3.", false, {}},
      {".", false, {}},
      {"..1", false, {}},
      {"1.a", false, {}},
      {"a", false, {}},
      {" 1.3", false, {}},
      {"1.3 ", false, {}},
      {"1. 3", false, {}},
      {"1.-3", false, {}},
      {"+1.3", false, {}},
      {"1.3\n", false, {}},
      {"1,3", false, {}},
      {"0x10", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const Oid oid(c.text.c_str());
    EXPECT_EQ(oid.valid(), c.valid);
    // Fatal on purpose: the loop below runs to oid.len() and would index past the end of subids if
    // the lengths differed.
    ASSERT_EQ(oid.len(), c.subids.size());
    for (unsigned i = 0; i < oid.len(); ++i) EXPECT_EQ(oid[i], c.subids[i]);
  }
}

TEST(OidParse, LimitIs128SubIdentifiers) {
  const Oid at_limit(repeated_arcs(MAX_OID_LEN).c_str());
  EXPECT_TRUE(at_limit.valid());
  EXPECT_EQ(at_limit.len(), MAX_OID_LEN);
  const Oid over_limit(repeated_arcs(MAX_OID_LEN + 1).c_str());
  EXPECT_FALSE(over_limit.valid());
  EXPECT_EQ(over_limit.len(), 0u);

  // The constructor from an array must keep to the same limit as the parser: 128 pass, 129 give an
  // empty, invalid Oid.
  std::vector<uint32_t> raw(MAX_OID_LEN + 1, 5);
  EXPECT_TRUE(Oid(raw.data(), MAX_OID_LEN).valid());
  const Oid too_long(raw.data(), MAX_OID_LEN + 1);
  EXPECT_FALSE(too_long.valid());
  EXPECT_EQ(too_long.len(), 0u);
}

TEST(OidParse, NullTextIsInvalidAndReparseRecovers) {
  Oid oid(static_cast<const char*>(nullptr));
  EXPECT_FALSE(oid.valid());
  oid = "1.3.6";
  EXPECT_TRUE(oid.valid());
  EXPECT_EQ(oid.get_printable(), "1.3.6");
  // The earlier 1.3.6 must not survive a failed assignment.
  oid = "1.3..6";
  EXPECT_FALSE(oid.valid());
  EXPECT_EQ(oid.len(), 0u);
}

TEST(OidPrint, DottedFormRoundTrips) {
  for (const char* text : {"1.3.6.1.4.1.4976", "0.0", "4294967295.0.4294967295", ""}) {
    const Oid oid(text);
    EXPECT_EQ(oid.get_printable(), text);
    EXPECT_EQ(Oid(oid.get_printable().c_str()), oid);
  }
  // The leading dot is accepted as input but not remembered, so printing drops it.
  EXPECT_EQ(Oid(".1.3").get_printable(), "1.3");
  const Oid long_oid(repeated_arcs(40).c_str());
  EXPECT_EQ(long_oid.get_printable(), repeated_arcs(40));
}

struct OrderCase {
  const char* a;
  const char* b;
  int expected;  // sign of a compared to b
};

TEST(OidOrder, LexicographicByNumberWithPrefixFirst) {
  const std::vector<OrderCase> cases = {
      {"1.3.6.10", "1.3.6.9", 1},      {"1.3.6", "1.3.6.1", -1},   {"1.3.6.1", "1.3.6.1", 0},
      {"", "0", -1},                   {"2", "1.99", 1},           {"1.3.6.1", "1.3.7", -1},
      {"4294967295", "4294967294.1", 1}, {"1.3.6.1.2", "1.3.6.1.10", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const Oid a(c.a), b(c.b);
    EXPECT_EQ(a.compare(b), c.expected);
    // Swapping the sides must flip the sign, and compare gives exactly -1, 0 or 1.
    EXPECT_EQ(b.compare(a), -c.expected);
    EXPECT_EQ(a == b, c.expected == 0);
    EXPECT_EQ(a != b, c.expected != 0);
    EXPECT_EQ(a < b, c.expected < 0);
    EXPECT_EQ(a <= b, c.expected <= 0);
    EXPECT_EQ(a > b, c.expected > 0);
    EXPECT_EQ(a >= b, c.expected >= 0);
  }
}

TEST(OidOrder, ComparesAcrossInlineAndHeapStorage) {
  Oid short_oid("1.3.6.1");
  Oid long_oid(repeated_arcs(30).c_str());
  Oid longer = long_oid;
  longer += 1u;
  EXPECT_LT(long_oid, longer);
  EXPECT_LT(short_oid, long_oid);  // 1 < 7
  EXPECT_TRUE(long_oid.is_prefix_of(longer));
  EXPECT_FALSE(longer.is_prefix_of(long_oid));
}

TEST(OidNCompare, ComparesOnlyTheFirstNSubIdentifiers) {
  const Oid a("1.3.6.1.2"), b("1.3.6.1.4"), c("1.3.6"), empty;
  struct Case {
    unsigned n;
    const Oid& x;
    const Oid& y;
    int expected;
  };
  // A count of 99 exceeds both lengths and compares the whole Oids. With 4, an Oid of 3
  // sub-identifiers runs out first and is the smaller, although they are equal for 3. A count of 0
  // makes any pair equal, even with an empty one.
  const std::vector<Case> cases = {
      {4, a, b, 0}, {5, a, b, -1}, {99, b, a, 1}, {3, a, c, 0}, {4, a, c, 1},
      {4, c, a, -1}, {0, a, b, 0}, {0, a, empty, 0}, {1, empty, a, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.x.get_printable() + " vs " + k.y.get_printable() + " n=" + std::to_string(k.n));
    EXPECT_EQ(k.x.nCompare(k.n, k.y), k.expected);
  }
}

TEST(OidEdit, TrimRemovesFromTheEnd) {
  Oid oid("1.3.6.1.2");
  oid.trim();
  EXPECT_EQ(oid, Oid("1.3.6.1"));
  oid.trim(2);
  EXPECT_EQ(oid, Oid("1.3"));
  oid.trim(0);
  EXPECT_EQ(oid, Oid("1.3"));
  // Removing more than the 2 that are left empties the Oid and is not an error.
  oid.trim(10);
  EXPECT_EQ(oid.len(), 0u);
  EXPECT_TRUE(oid.valid());
}

TEST(OidEdit, AppendSubIdentifiersTextAndOids) {
  Oid oid("1.3");
  // A number adds one sub-identifier, while text can add several at once.
  oid += 6u;
  oid += "1.2";
  oid += ".1";  // leading dot allowed in appended text too
  oid += Oid("4.4976");
  EXPECT_EQ(oid.get_printable(), "1.3.6.1.2.1.4.4976");
  EXPECT_TRUE(oid.valid());

  oid += oid;  // self-append, crossing into heap storage
  EXPECT_EQ(oid.len(), 16u);
  // 8 sub-identifiers double to 16 and then 32. Index 8 is the start of the second copy and must
  // be 1; index 31 ends the fourth and must be 4976.
  oid += oid;
  EXPECT_EQ(oid.len(), 32u);
  EXPECT_EQ(oid[31], 4976u);
  EXPECT_EQ(oid[8], 1u);
}

TEST(OidEdit, AppendPastTheLimitOrOfBadTextInvalidatesAndKeepsContent) {
  Oid full(repeated_arcs(MAX_OID_LEN).c_str());
  full += 1u;
  EXPECT_FALSE(full.valid());
  EXPECT_EQ(full.len(), MAX_OID_LEN);

  Oid almost(repeated_arcs(MAX_OID_LEN - 1).c_str());
  // 127 + 2 is one too many. The first of the two would still fit, but an append is done in full
  // or not at all.
  almost += "1.2";
  EXPECT_FALSE(almost.valid());
  EXPECT_EQ(almost.len(), MAX_OID_LEN - 1);

  Oid big(repeated_arcs(100).c_str());
  big += Oid(repeated_arcs(29).c_str());
  EXPECT_FALSE(big.valid());
  EXPECT_EQ(big.len(), 100u);

  Oid bad("1.3");
  // The 6 ahead of the double dot is well formed, yet it must not be added either.
  bad += "6..1";
  EXPECT_FALSE(bad.valid());
  EXPECT_EQ(bad.get_printable(), "1.3");
  Oid null_text("1.3");
  null_text += static_cast<const char*>(nullptr);
  EXPECT_FALSE(null_text.valid());
}

TEST(OidStorage, CopyMoveAndSetDataKeepContentAcrossSpill) {
  std::vector<uint32_t> raw;
  // Distinct values per position reveal a shifted or shortened copy; index 16, for example, must
  // hold 16000.
  for (uint32_t i = 0; i < 40; ++i) raw.push_back(i * 1000);
  Oid heap_oid(raw.data(), 40);
  Oid copy(heap_oid);
  EXPECT_EQ(copy, heap_oid);
  copy[0] = 99;
  EXPECT_EQ(heap_oid[0], 0u);  // deep copy

  Oid moved(std::move(copy));
  EXPECT_EQ(moved[0], 99u);
  EXPECT_EQ(moved.len(), 40u);

  Oid small("1.3");
  small = heap_oid;
  EXPECT_EQ(small, heap_oid);
  small = Oid("1.3.6");  // heap back to short content
  EXPECT_EQ(small.get_printable(), "1.3.6");

  Oid target;
  target.set_data(raw.data(), 17);
  EXPECT_EQ(target.len(), 17u);
  EXPECT_EQ(target[16], 16000u);
  // Null is an error when a count is given with it, but null with a count of 0 is a valid way to
  // set an empty Oid.
  target.set_data(nullptr, 3);
  EXPECT_FALSE(target.valid());
  target.set_data(nullptr, 0);
  EXPECT_TRUE(target.valid());
  EXPECT_EQ(target.len(), 0u);
}

TEST(OidSyntax, PolymorphicAssignmentAndClone) {
  const Oid source("1.3.6.1.6.3.1.1.5.1");
  std::unique_ptr<SnmpSyntax> copy(source.clone());
  EXPECT_EQ(copy->get_syntax(), sNMP_SYNTAX_OID);
  EXPECT_EQ(copy->get_printable(), "1.3.6.1.6.3.1.1.5.1");

  Oid target("1.2");
  SnmpSyntax& as_syntax = target;
  as_syntax = *copy;
  EXPECT_EQ(target, source);
  // The octets spell an OID, but assignment between different syntaxes does not parse text, so the
  // target becomes invalid and empty.
  as_syntax = OctetStr("1.3.6");
  EXPECT_FALSE(target.valid());
  EXPECT_EQ(target.len(), 0u);
  target.clear();
  EXPECT_TRUE(target.valid());
  // back() on an empty Oid gives 0 instead of reading outside the content, so a caller must check
  // len() to tell this from a real last 0.
  EXPECT_EQ(target.back(), 0u);
  EXPECT_EQ(source.back(), 1u);
}

}  // namespace
}  // namespace tessal
