/*
 * Checks OctetStr as a string of octets with an explicit length, where zeros are ordinary content.
 * The tests cover building, printing, hex parsing, ordering and appending, then the handling of
 * storage when content is copied, moved, shortened or wiped. The last test assigns through the
 * SnmpSyntax base, where the kind of the source decides whether the target stays valid. Validity
 * is separate from length: an empty string can be valid, and a failed conversion is both empty and
 * invalid.
 */
#include "tessal/snmp/octet_str.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

// Goes through the pointer and length constructor, so zero octets in the list are kept.
OctetStr bytes(std::initializer_list<unsigned char> list) {
  const std::vector<unsigned char> v(list);
  return OctetStr(v.data(), v.size());
}

TEST(OctetStrBinary, EmbeddedZerosAreKept) {
  const unsigned char raw[] = {'a', 0, 'b', 0, 0};
  OctetStr s(raw, sizeof raw);
  EXPECT_EQ(s.len(), 5u);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[4], 0);
  EXPECT_NE(s, OctetStr("a"));  // the C-string view would stop at the first zero
  // 5 octets plus 2 make 7, and the appended zero must not cut off the 'c' behind it.
  s += bytes({0, 'c'});
  EXPECT_EQ(s.len(), 7u);
  EXPECT_EQ(s[6], 'c');
  EXPECT_EQ(s.to_string(), std::string("a\0b\0\0\0c", 7));
  EXPECT_EQ(s.get_printable_hex(), "61 00 62 00 00 00 63");

  const OctetStr copy(s);
  EXPECT_EQ(copy, s);
  EXPECT_EQ(OctetStr(std::string_view("x\0y", 3)).len(), 3u);
}

TEST(OctetStrBinary, NullPointersGiveEmptyStrings) {
  EXPECT_EQ(OctetStr(static_cast<const char*>(nullptr)).len(), 0u);
  // The null pointer overrides the length of 10 and gives an empty but valid string. An Oid
  // differs here: null with a nonzero count makes it invalid.
  const OctetStr from_null(nullptr, 10);
  EXPECT_EQ(from_null.len(), 0u);
  EXPECT_TRUE(from_null.valid());
  OctetStr s("abc");
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(s, OctetStr("abc"));
}

TEST(OctetStrPrint, TextWhenPrintableElseHex) {
  struct Case {
    OctetStr value;
    std::string printable;
  };
  // One octet that is not text switches the whole value to hex, so 'o', 'k', 0x00 prints as 6F 6B
  // 00. Tab, CR and LF still count as text, while 0x7F and 0x80 do not.
  const std::vector<Case> cases = {
      {OctetStr("hello world"), "hello world"},
      {OctetStr("tab\tcr\rlf\n"), "tab\tcr\rlf\n"},
      {OctetStr(""), ""},
      {bytes({0x01, 0xAB, 0xFF}), "01 AB FF"},
      {bytes({'o', 'k', 0x00}), "6F 6B 00"},
      {bytes({'a', 0x7F}), "61 7F"},
      {bytes({'a', 0x80}), "61 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(c.value.get_printable(), c.printable);
  }
  EXPECT_EQ(OctetStr("AB").get_printable_hex(), "41 42");
  EXPECT_EQ(OctetStr().get_printable_hex(), "");
}

TEST(OctetStrHex, FromHexStringAcceptsDigitsWithSeparators) {
  struct Case {
    const char* text;
    bool valid;
    OctetStr expected;
  };
  // Spaces and colons may stand before, between and after octets, also repeated, but not inside a
  // pair of digits: "0 1" fails. An odd number of digits fails as well. Failure gives an empty,
  // invalid string, whereas empty text is valid.
  const std::vector<Case> cases = {
      {"01ABff", true, bytes({0x01, 0xAB, 0xFF})},
      {"01 ab:FF", true, bytes({0x01, 0xAB, 0xFF})},
      {"80:00:1f:88:80", true, bytes({0x80, 0x00, 0x1F, 0x88, 0x80})},
      {" 0a  0b ", true, bytes({0x0A, 0x0B})},
      {"", true, OctetStr()},
      {"1", false, OctetStr()},
      {"abc", false, OctetStr()},
      {"0 1", false, OctetStr()},
      {"0g", false, OctetStr()},
      {"0x01", false, OctetStr()},
      {"01-02", false, OctetStr()},
      {"01\n02", false, OctetStr()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OctetStr parsed = OctetStr::from_hex_string(OctetStr(c.text));
    EXPECT_EQ(parsed.valid(), c.valid);
    EXPECT_EQ(parsed, c.expected);
  }
  const OctetStr binary = bytes({0x00, 0x10, 0xFE});
  // The printed form separates octets by spaces, which the parser accepts, so printing and parsing
  // undo each other.
  EXPECT_EQ(OctetStr::from_hex_string(OctetStr(binary.get_printable_hex().c_str())), binary);
}

TEST(OctetStrOrder, ByteWiseThenShorterFirst) {
  struct Case {
    OctetStr a;
    OctetStr b;
    int expected;
  };
  // Octets compare as unsigned: 0x80 sorts after 0x7F, though as a signed char it would be
  // negative. Length counts only when one string is a prefix of the other, which is why "b" sorts
  // after "abc".
  const std::vector<Case> cases = {
      {OctetStr("abc"), OctetStr("abd"), -1},  {OctetStr("ab"), OctetStr("abc"), -1},
      {OctetStr("abc"), OctetStr("abc"), 0},   {OctetStr(""), bytes({0}), -1},
      {bytes({0x80}), bytes({0x7F}), 1},       {OctetStr("b"), OctetStr("abc"), 1},
      {bytes({'a', 0, 'b'}), bytes({'a', 0, 'c'}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.get_printable_hex() + " vs " + c.b.get_printable_hex());
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(c.a != c.b, c.expected != 0);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
    EXPECT_EQ(c.a <= c.b, c.expected <= 0);
    EXPECT_EQ(c.a > c.b, c.expected > 0);
    EXPECT_EQ(c.a >= c.b, c.expected >= 0);
  }
  EXPECT_EQ(OctetStr("abcX").nCompare(3, OctetStr("abcY")), 0);
  EXPECT_EQ(OctetStr("abcX").nCompare(4, OctetStr("abcY")), -1);
  // Asking for more octets than one side has does not make them equal: the string that ends first
  // is the smaller.
  EXPECT_EQ(OctetStr("ab").nCompare(3, OctetStr("abc")), -1);
  EXPECT_EQ(OctetStr("abc") == "abc", true);
}

TEST(OctetStrStorage, LongStringsCopyMoveAndAppend) {
  const std::string long_text(100, 'k');
  OctetStr s(long_text.c_str());
  OctetStr copy = s;
  copy[0] = 'X';
  EXPECT_EQ(s[0], 'k');  // deep copy
  OctetStr moved(std::move(copy));
  EXPECT_EQ(moved.len(), 100u);
  EXPECT_EQ(moved[0], 'X');
  // Source and target are the same object, so growing the storage must not lose the octets still
  // to be copied. Position 100 is the first of the second half and must repeat the X.
  moved += moved;  // self-append
  EXPECT_EQ(moved.len(), 200u);
  EXPECT_EQ(moved[100], 'X');
  moved = "short";
  EXPECT_EQ(moved, OctetStr("short"));
  OctetStr grow("a");
  for (int i = 0; i < 70; ++i) grow += static_cast<unsigned char>('b');
  EXPECT_EQ(grow.len(), 71u);
  EXPECT_EQ(grow.to_string(), "a" + std::string(70, 'b'));
  // Here trim takes the length to keep, so 71 octets become 2. Oid::trim takes the number to
  // remove.
  grow.trim(2);
  EXPECT_EQ(grow, OctetStr("ab"));
}

// Keys pass through OctetStr: octets it drops must not linger in its storage.
TEST(OctetStrStorage, DroppedOctetsAreWiped) {
  // The text is 16 octets long, so after trim(3) the positions 3 to 15 must read as zero.
  OctetStr key("secret-key-bytes");
  const unsigned char* storage = key.data();  // inline storage of the object
  key.trim(3);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(storage[i], 0) << i;
  // Three octets were left, so the shorter text must also wipe the third.
  key = "ab";
  EXPECT_EQ(storage[2], 0);
  key.clear();
  EXPECT_EQ(storage[0], 0);
  EXPECT_EQ(storage[1], 0);

  OctetStr moved_from("another-secret");
  const unsigned char* old_storage = moved_from.data();
  OctetStr destination(std::move(moved_from));
  EXPECT_EQ(destination, OctetStr("another-secret"));
  // The 14 octets were moved out of storage inside the source object, which still exists and must
  // not keep a copy.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(old_storage[i], 0) << i;
}

TEST(OctetStrSyntax, AssignmentAcrossSyntaxesAndOpaque) {
  OctetStr s("x");
  SnmpSyntax& as_syntax = s;
  // An integer has no octets to take over, so the string becomes empty and invalid until a new
  // value is assigned.
  as_syntax = SnmpInt32(4);
  EXPECT_FALSE(s.valid());
  EXPECT_EQ(s.len(), 0u);
  s = "back";
  EXPECT_TRUE(s.valid());

  OpaqueStr opaque(bytes({0x9F, 0x78, 0x04}));
  EXPECT_EQ(opaque.get_syntax(), sNMP_SYNTAX_OPAQUE);
  EXPECT_EQ(opaque.get_printable(), "9F 78 04");
  as_syntax = opaque;  // Opaque octets are accepted by an OCTET STRING
  EXPECT_EQ(s, opaque);
  // The target takes the octets but keeps its own syntax.
  EXPECT_EQ(s.get_syntax(), sNMP_SYNTAX_OCTETS);

  // The clone keeps the derived type, seen through the base pointer, and belongs to the caller.
  std::unique_ptr<SnmpSyntax> clone(opaque.clone());
  EXPECT_EQ(clone->get_syntax(), sNMP_SYNTAX_OPAQUE);
  EXPECT_EQ(clone->get_printable(), "9F 78 04");
  OpaqueStr other;
  other = OctetStr("abc");
  EXPECT_TRUE(other.valid());
  // Opaque content prints as hex even when it is readable text; an OctetStr would print abc.
  EXPECT_EQ(other.get_printable(), "61 62 63");
}

}  // namespace
}  // namespace tessal
