// Tag values and tag lists (RFC 3413): accept/refuse rules and matching.
#include <gtest/gtest.h>

#include <string>

#include "mib/tc_set_helpers.h"
#include "support/log_capture.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::octets_vb;
using testing::prepare_set;
using testing::run_set;

// The tag value and tag list leaves share this name with their bindings, so the cases differ by
// content only.
const Oidx kOid("1.3.6.1.6.3.12.1.2.1.3.1.97");

struct TextCase {
  const char* name;
  std::string octets;
  bool accepted;
};

TEST(SnmpTagValueTest, Defaults) {
  SnmpTagValue tag(kOid);
  EXPECT_EQ(tag.get_access(), READCREATE);
  EXPECT_TRUE(tag.has_default());
  EXPECT_EQ(tag.get_syntax(), sNMP_SYNTAX_OCTETS);
  // Four octets separate tags: space, tab, CR and octet 11. Line feed and NUL do not, which is why
  // "a\nb" counts as a single tag below. The code is printed as a number because most of these
  // characters are invisible.
  for (char c : {' ', '\t', '\r', '\x0B'}) EXPECT_TRUE(SnmpTagValue::is_delimiter(c)) << int(c);
  for (char c : {'a', '\n', '\0', '_'}) EXPECT_FALSE(SnmpTagValue::is_delimiter(c)) << int(c);
}

// A tag may hold no delimiter, because inside a list it would read as two tags. The length limit
// of 255 is part of the same check.
TEST(SnmpTagValueTest, ValueRules) {
  const TextCase cases[] = {
      {"empty", "", true},
      {"seven letters", "routers", true},
      {"line feed is no delimiter", "a\nb", true},
      {"255 octets", std::string(255, 't'), true},
      {"space", "a b", false},
      {"tab", "a\tb", false},
      {"carriage return", "a\rb", false},
      {"octet 11", "a\x0B", false},
      {"256 octets", std::string(256, 't'), false},
  };
  SnmpTagValue tag(kOid);
  for (const auto& c : cases) EXPECT_EQ(tag.value_ok(octets_vb(kOid, c.octets)), c.accepted ? 1 : 0) << c.name;
  EXPECT_EQ(tag.value_ok(Vbx(kOid, SnmpInt32(1))), 0);
}

TEST(SnmpTagValueTest, SetRefusesTheEmptyTag) {
  SnmpTagValue tag(kOid);
  // value_ok accepts the empty tag, as the test above shows, yet a SET refuses it with
  // wrongLength. The SET path therefore has a length rule of its own on top of value_ok.
  EXPECT_EQ(prepare_set(tag, octets_vb(kOid, "")), SNMP_ERROR_WRONG_LENGTH);
  EXPECT_EQ(prepare_set(tag, octets_vb(kOid, "a b")), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(prepare_set(tag, Vbx(kOid, SnmpInt32(1))), SNMP_ERROR_WRONG_TYPE);
  EXPECT_EQ(run_set(tag, octets_vb(kOid, "routers")), SNMP_ERROR_SUCCESS);
  OctetStr got;
  ASSERT_EQ(tag.get_value(got), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(got, OctetStr("routers"));
}

TEST(SnmpTagListTest, ValueRules) {
  // A delimiter must stand alone between two tags, so it may not come first, last or next to
  // another one. The literal with octet 11 is split before "d" because d is a hex digit and would
  // otherwise become part of the escape.
  const TextCase cases[] = {
      {"three tags", "a b c", true},
      {"empty list", "", true},
      {"one tag", "routers", true},
      {"mixed single delimiters", "a\tb\rc\x0B" "d", true},
      {"255 octets", std::string(255, 'l'), true},
      {"leading space", " a b", false},
      {"trailing space", "a b ", false},
      {"two spaces", "a  b", false},
      {"space then tab", "a \tb", false},
      {"only a delimiter", " ", false},
      {"256 octets", std::string(256, 'l'), false},
  };
  SnmpTagList list(kOid);
  EXPECT_EQ(list.get_access(), READCREATE);
  EXPECT_TRUE(list.has_default());
  for (const auto& c : cases) {
    EXPECT_EQ(list.value_ok(octets_vb(kOid, c.octets)), c.accepted ? 1 : 0) << c.name;
    // A SET follows value_ok exactly here: the empty list is accepted, unlike the empty tag, and
    // 256 octets give wrongValue rather than wrongLength.
    EXPECT_EQ(prepare_set(list, octets_vb(kOid, c.octets)), c.accepted ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_VALUE)
        << c.name;
  }
}

TEST(SnmpTagListTest, ContainsWholeTagsOnly) {
  struct Case {
    std::string list;
    const char* tag;
    int expected;
  };
  // A match must begin at the start of the list or after a delimiter, and finish at the end or
  // before one. In "xa a" the first 'a' follows an 'x', so the search has to go on to index 3. The
  // tag itself is not checked for delimiters, so "a b" matches within "a b c". The empty tag
  // matches only the empty list.
  const Case cases[] = {
      {"a b c", "a", 1},      {"a b c", "b", 1},      {"a b c", "c", 1},   {"a b c", "a b", 1},
      {"ab c", "b", 0},       {"ab c", "ab", 1},      {"ba c", "b", 0},    {"xa a", "a", 1},
      {"abc", "abcd", 0},     {"a\tb", "b", 1},       {"a b c", "", 0},    {"", "", 1},
      {"", "a", 0},           {"aa", "a", 0},         {"c b a", "a", 1},   {"a b", "b ", 0},
  };
  for (const auto& c : cases) {
    SnmpTagList list(kOid, READCREATE, new OctetStr(c.list), VMODE_DEFAULT);
    EXPECT_EQ(list.contains(c.tag), c.expected) << '"' << c.list << "\" / \"" << c.tag << '"';
  }
  SnmpTagList list(kOid, READCREATE, new OctetStr("a b"), VMODE_DEFAULT);
  // A null tag must be answered with 0, before its text is looked at.
  EXPECT_EQ(list.contains(nullptr), 0);
}

TEST(SnmpTagListTest, ContainsLogsListAndTag) {
  // The capture has to exist before contains() runs, or the message would be missed.
  tessal::testing::LogCapture cap;
  SnmpTagList list(kOid, READCREATE, new OctetStr("a b"), VMODE_DEFAULT);
  EXPECT_EQ(list.contains("b"), 1);
  // The message ends with the list "a b" followed by the tag "b", which gives "a b b".
  EXPECT_EQ(cap.count("SnmpTagList: contains: (taglist)(tag) a b b", DEBUG_LOG | 10), 1);
}

}  // namespace
}  // namespace tessal
