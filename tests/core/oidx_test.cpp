/*
 * Checks the OID arithmetic of Oidx: neighbours in sort order, subtree relations, masking, cutting
 * and conversion from strings and addresses. Tables pair inputs with literal results, and make_oid
 * builds the long values needed where the limit of 128 sub-identifiers or the largest 32-bit value
 * changes the outcome. The recurring rule is lexicographic order, in which a prefix sorts before
 * its extensions. Cases with empty, invalid or already maximal OIDs pin down what happens when
 * there is no regular answer.
 */
#include "tessal/core/oidx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tessal/snmp/address.h"

namespace tessal {
namespace {

// The largest value a sub-identifier can hold; adding 1 to it has to carry.
constexpr uint32_t kMax = 0xFFFFFFFFu;

// An OID of `n` sub-identifiers `fill`, with `tail` replacing the last ones.
Oidx make_oid(unsigned n, uint32_t fill, std::vector<uint32_t> tail = {}) {
  std::vector<uint32_t> ids(n, fill);
  // The tail is aligned to the end and must not be longer than n. make_oid(128, 1, {7, kMax})
  // writes indexes 126 and 127.
  for (size_t i = 0; i < tail.size(); ++i) ids[n - tail.size() + i] = tail[i];
  return Oidx(ids.data(), n);
}

// Below 128 arcs, the closest greater OID is the same one with 0 appended. At full length the last
// arc is raised instead, and maximal arcs are dropped so that the carry reaches their parent:
// 9.max.max becomes 10, two arcs shorter.
TEST(Oidx, Successor) {
  struct Case {
    const char* name;
    Oidx in;
    Oidx expected;
  };
  const Case cases[] = {
      {"short: append 0", Oidx("1.3.6"), Oidx("1.3.6.0")},
      {"empty: append 0", Oidx(), Oidx("0")},
      {"length 127: append 0", make_oid(127, 1), make_oid(128, 1, {0})},
      {"length 128: last + 1", make_oid(128, 1, {5}), make_oid(128, 1, {6})},
      {"length 128 ending 7.max", make_oid(128, 1, {7, kMax}), make_oid(127, 1, {8})},
      {"length 128 ending 9.max.max", make_oid(128, 1, {9, kMax, kMax}), make_oid(126, 1, {10})},
      {"all max: unchanged", make_oid(128, kMax), make_oid(128, kMax)},
  };
  for (const auto& c : cases) {
    const Oidx got = c.in.successor();
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(got.len(), c.expected.len()) << c.name;
    // The all-maximum OID has nothing above it and comes back unchanged, so it cannot be greater
    // than itself.
    if (c.in != make_oid(128, kMax)) {
      EXPECT_GT(got, c.in) << c.name;
    }
  }
}

TEST(Oidx, Predecessor) {
  struct Case {
    const char* name;
    Oidx in;
    Oidx expected;
  };
  const Case cases[] = {
      {"1.3.6", Oidx("1.3.6"), []() {
         // Everything under 1.3.5 sorts before 1.3.6, and the last of it is the longest one filled
         // with maximal arcs. That is the immediate predecessor.
         Oidx o("1.3.5");
         while (o.len() < MAX_OID_LEN) o += static_cast<unsigned long>(kMax);
         return o;
       }()},
      {"last 0 is removed", Oidx("1.3.0"), Oidx("1.3")},
      {"empty stays empty", Oidx(), Oidx()},
      {"length 128: last - 1", make_oid(128, 1, {5}), make_oid(128, 1, {4})},
  };
  for (const auto& c : cases) {
    const Oidx got = c.in.predecessor();
    EXPECT_EQ(got, c.expected) << c.name;
    // The empty OID is the smallest and returns itself, so the strict comparison would fail for
    // it.
    if (!c.in.empty()) {
      EXPECT_LT(got, c.in) << c.name;
    }
  }
  EXPECT_EQ(Oidx("1.3.6").predecessor().len(), 128u);
}

TEST(Oidx, NextPeer) {
  EXPECT_EQ(Oidx("1.3.6").next_peer(), Oidx("1.3.7"));
  EXPECT_EQ(Oidx("7").next_peer(), Oidx("8"));
  // A maximal last arc carries into its parent instead of wrapping to 0.
  Oidx carry("1.3");
  carry += static_cast<unsigned long>(kMax);
  EXPECT_EQ(carry.next_peer(), Oidx("1.4"));
  EXPECT_EQ(Oidx().next_peer(), Oidx());
  EXPECT_EQ(make_oid(3, kMax).next_peer(), make_oid(3, kMax));
}

// Both relations are strict: an OID is neither inside its own subtree nor its own root. The empty
// OID is a root of the non-empty ones.
TEST(Oidx, SubtreeRelations) {
  struct Case {
    const char* a;
    const char* b;
    bool a_in_subtree_of_b;
    bool a_is_root_of_b;
  };
  const Case cases[] = {
      {"1.3.6.1", "1.3.6", true, false},
      {"1.3.6", "1.3.6.1", false, true},
      {"1.3.6", "1.3.6", false, false},
      {"1.3.7.1", "1.3.6", false, false},
      {"1.3.6.1", "", true, false},
      {"", "1", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Oidx(c.a).in_subtree_of(Oidx(c.b)), c.a_in_subtree_of_b) << c.a << " / " << c.b;
    EXPECT_EQ(Oidx(c.a).is_root_of(Oidx(c.b)), c.a_is_root_of_b) << c.a << " / " << c.b;
  }
}

TEST(Oidx, Mask) {
  struct Case {
    const char* oid;
    std::vector<unsigned char> mask;
    const char* expected;
  };
  const Case cases[] = {
      {"1.2.3.4", {}, "1.2.3.4"},
      {"1.2.3.4", {0xE0}, "1.2.3.0"},
      {"1.2.3.4", {0xA0}, "1.0.3.0"},
      {"1.2.3.4", {0x00, 0x00}, "0.0.0.0"},
      {"1.2.3.4.5.6.7.8.9.10", {0x00}, "0.0.0.0.0.0.0.0.9.10"},  // beyond the mask: unchanged
      {"1.2.3.4.5.6.7.8.9.10", {0xFF, 0x40}, "1.2.3.4.5.6.7.8.0.10"},
  };
  for (const auto& c : cases) {
    Oidx o(c.oid);
    Oidx& result = o.mask(OctetStr(c.mask.data(), c.mask.size()));
    // The mask is applied in place and the result refers to the same object.
    EXPECT_EQ(&result, &o);
    EXPECT_EQ(o, Oidx(c.expected)) << c.oid << " got " << o.get_printable();
  }
}

TEST(Oidx, CompareWithMaskOrWildcard) {
  struct Case {
    const char* self;
    const char* other;
    int wildcard;  // position, or -1 to use the mask
    std::vector<unsigned char> mask;
    int expected;
  };
  const Case cases[] = {
      {"1.3.6.1.5", "1.3.6.7.5.1", 3, {}, 1},   // position 3 ignored, other longer
      {"1.3.6.1.5", "1.3.6.7.5", 3, {}, 0},
      {"1.3.6.1.5", "1.3.6.7.5", 2, {}, -1},
      {"1.3.6.1.5", "1.3.6.1", 3, {}, -1},      // other shorter: not in subtree
      {"1.3.6", "1.3.6.1", 9, {}, 1},           // position beyond both: plain compare
      {"1.3.6.1", "1.3.6.9", 3, {}, 0},
      {"1.3.6.1", "1.3.6.9", -1, {0xE0}, 0},
      {"1.3.6.1", "1.3.6.9.4", -1, {0xE0}, 1},
      {"1.3.6.1", "1.3.6.9.4", -1, {0xF0}, -1},
      {"1.3.6.1", "1.3.7.1", -1, {}, -1},
  };
  for (const auto& c : cases) {
    const Oidx self(c.self);
    const Oidx other(c.other);
    // The cast to unsigned selects the overload that takes a position; the other branch passes a
    // mask.
    const int got = c.wildcard >= 0 ? self.compare(other, static_cast<unsigned>(c.wildcard))
                                    : self.compare(other, OctetStr(c.mask.data(), c.mask.size()));
    EXPECT_EQ(got, c.expected) << c.self << " vs " << c.other << " at " << c.wildcard;
  }
  // The originals are not changed by the masking.
  const Oidx self("1.3.6.1");
  (void)self.compare(Oidx("1.3.6.9"), 3u);
  EXPECT_EQ(self, Oidx("1.3.6.1"));
}

TEST(Oidx, CompareLogsTheMaskedOids) {
  testing::LogCapture cap;
  (void)Oidx("1.3.6.1.5").compare(Oidx("1.3.6.7.5.1"), 3u);
  const auto messages = cap.messages();
  // Exactly one message is expected, and a mismatch must stop the test before messages[0] is read.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, DEBUG_LOG | 10);
  EXPECT_EQ(messages[0].text, "Oidx: compare: (masked oid)(masked other) 1.3.6.0.5 1.3.6.0.5.1");
}

TEST(Oidx, CutLeftAndRight) {
  struct Case {
    const char* oid;
    unsigned n;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"1.3.6.1", 0, "1.3.6.1", "1.3.6.1"},
      {"1.3.6.1", 2, "6.1", "1.3"},
      {"1.3.6.1", 3, "1", "1"},
      {"1.3.6.1", 4, "", ""},
      {"1.3.6.1", 9, "", ""},
      {"", 1, "", ""},
  };
  for (const auto& c : cases) {
    const Oidx o(c.oid);
    EXPECT_EQ(o.cut_left(c.n), Oidx(c.left)) << c.oid << " " << c.n;
    EXPECT_EQ(Oidx::cut_left(o, c.n), Oidx(c.left)) << c.oid << " " << c.n;
    EXPECT_EQ(o.cut_right(c.n), Oidx(c.right)) << c.oid << " " << c.n;
    EXPECT_EQ(Oidx::cut_right(o, c.n), Oidx(c.right)) << c.oid << " " << c.n;
  }
  // Even a cut of 0 returns an empty OID here, so an invalid value is not passed on.
  const Oidx invalid("1..3");
  ASSERT_FALSE(invalid.valid());
  EXPECT_TRUE(invalid.cut_left(0).empty());
  EXPECT_TRUE(invalid.cut_right(0).empty());
}

TEST(Oidx, StringIndexes) {
  const unsigned char ab[] = {97, 98};
  const OctetStr str(ab, 2);
  // The second argument 1 puts the length in front as an arc of its own; 0 leaves it out, the form
  // that as_string() turns back into the text.
  EXPECT_EQ(Oidx::from_string(str, 1), Oidx("2.97.98"));
  EXPECT_EQ(Oidx::from_string(str, 0), Oidx("97.98"));
  EXPECT_EQ(Oidx("97.98").as_string(), str);
  EXPECT_EQ(Oidx::from_string(OctetStr(), 1), Oidx("0"));
  EXPECT_EQ(Oidx::from_string(OctetStr(), 0), Oidx());

  // Octets are unsigned; sub-identifiers are cut to their low 8 bits.
  const unsigned char high[] = {0xFF, 0x80};
  EXPECT_EQ(Oidx::from_string(OctetStr(high, 2), 0), Oidx("255.128"));
  const unsigned char expected[] = {0x00, 0xFF, 0x41};
  // 256 is 0x100 and keeps 0x00, 511 is 0x1FF and keeps 0xFF, and 65 is 0x41 unchanged.
  EXPECT_EQ(Oidx("256.511.65").as_string(), OctetStr(expected, 3));

  // 128 octets fit without the length prefix, not with it.
  const std::string long_text(128, 'x');
  const OctetStr long_str(long_text);
  EXPECT_EQ(Oidx::from_string(long_str, 0).len(), 128u);
  EXPECT_TRUE(Oidx::from_string(long_str, 0).valid());
  // The length arc would make 129 arcs, one over the limit, so the result is invalid and not cut
  // short.
  EXPECT_FALSE(Oidx::from_string(long_str, 1).valid());
  EXPECT_EQ(Oidx::from_string(long_str, 0).as_string(), long_str);
}

TEST(Oidx, AssignAppendAndLast) {
  Oidx o("1.3.6");
  o = 42ul;
  EXPECT_EQ(o, Oidx("42"));
  Oid& base = o;
  base = Oid("1.3");  // converts freely between Oid and Oidx
  EXPECT_EQ(o, Oidx("1.3"));
  o += 6ul;
  // The text is parsed and adds two arcs, 1 and 4.
  o += "1.4";
  o += Oid("9");
  EXPECT_EQ(o, Oidx("1.3.6.1.4.9"));
  EXPECT_EQ(o.last(), 9u);
  // An empty or invalid OID reports 0, which the value alone does not tell apart from a real last
  // arc of 0.
  EXPECT_EQ(Oidx().last(), 0u);
  EXPECT_EQ(Oidx("1.x").last(), 0u);

  Oidx v4("1.3");
  v4 += IpAddress("192.0.2.17");
  EXPECT_EQ(v4, Oidx("1.3.192.0.2.17"));
  Oidx v6("1");
  v6 += IpAddress("2001:db8::1");
  // IPv6 adds 16 arcs, one per octet: 2001 becomes 32.1 and db8 becomes 13.184. IPv4 adds four.
  EXPECT_EQ(v6, Oidx("1.32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1"));
  Oidx none("1");
  // A default-constructed address adds nothing, leaving the OID as it was.
  none += IpAddress();
  EXPECT_EQ(none, Oidx("1"));
}

}  // namespace
}  // namespace tessal
