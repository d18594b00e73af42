// Accept/refuse rules of the string textual conventions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::octets_vb;
using testing::prepare_set;
using testing::run_get;
using testing::run_set;

// One instance name serves the leaves and the bindings alike, so the cases below differ only in
// value, syntax and access, never in the name they address.
const Oidx kOid("1.3.6.1.4.1.32473.9.6.1.0");

// The octets are a std::string, which carries its own length, so a case can hold a NUL in the
// middle.
struct TextCase {
  const char* name;
  std::string octets;
  bool accepted;
};

// A CR is accepted only with LF or NUL right after it. In "\r\n\r" the first CR is covered by the
// LF, but the one at index 2 has nothing after it, so the whole string is refused. Octets from
// 0x80 up are refused wherever they stand.
TEST(SnmpDisplayStringTest, CharacterRules) {
  const TextCase cases[] = {
      {"empty", "", true},
      {"plain text", "Tessal agent 1.0", true},
      {"CR LF", std::string("a\r\n", 3), true},
      {"CR NUL", std::string("a\r\0b", 4), true},
      {"DEL is still ASCII", "\x7F", true},
      {"CR followed by a letter", "a\rb", false},
      {"CR as last octet", "a\r", false},
      {"CR as last octet after CR LF", "\r\n\r", false},
      {"octet 0xE4", "\xE4", false},
      {"octet 0x80", "x\x80", false},
  };
  SnmpDisplayString leaf(kOid, READWRITE, new OctetStr());
  for (const auto& c : cases) {
    // The leaf's check answers with 1 or 0 and the static one with a bool. Both get the same
    // octets, so the two entry points cannot drift apart on a rule.
    EXPECT_EQ(leaf.value_ok(octets_vb(kOid, c.octets)), c.accepted ? 1 : 0) << c.name;
    EXPECT_EQ(SnmpDisplayString::is_display_text(OctetStr(c.octets)), c.accepted) << c.name;
  }
  // value_ok has to look at the syntax of the binding as well as its content, since a non-string
  // gives 0 here and not an error code.
  EXPECT_EQ(leaf.value_ok(Vbx(kOid, SnmpInt32(5))), 0) << "not a string";
}

// The status is the SNMP error expected from the prepare step alone.
struct SetCase {
  const char* name;
  Vbx vb;
  int status;
};

// The display string runs the MibLeaf checks (wrongType, wrongValue) before
// its length check; the admin string and OctetStrMinMax check the length first.
TEST(SnmpDisplayStringTest, SetChecksInOrder) {
  // Only a value that breaks two rules can show the order: 33 octets of 0xE4 fail both the
  // character rule and the maximum of 32, and wrongValue is reported. The 33 letters 'a' fail on
  // length alone and give wrongLength.
  const SetCase cases[] = {
      {"empty below min 1", octets_vb(kOid, ""), SNMP_ERROR_WRONG_LENGTH},
      {"one octet", octets_vb(kOid, "x"), SNMP_ERROR_SUCCESS},
      {"32 octets", octets_vb(kOid, std::string(32, 'a')), SNMP_ERROR_SUCCESS},
      {"33 octets", octets_vb(kOid, std::string(33, 'a')), SNMP_ERROR_WRONG_LENGTH},
      {"bad character", octets_vb(kOid, "a\rb"), SNMP_ERROR_WRONG_VALUE},
      {"bad character and too long", octets_vb(kOid, std::string(33, '\xE4')), SNMP_ERROR_WRONG_VALUE},
      {"integer", Vbx(kOid, SnmpInt32(1)), SNMP_ERROR_WRONG_TYPE},
  };
  // The last two arguments are the bounds, inclusive at both ends: 1 and 32 octets pass, 0 and 33
  // do not.
  SnmpDisplayString leaf(kOid, READWRITE, new OctetStr("init"), 0, 1, 32);
  for (const auto& c : cases) EXPECT_EQ(prepare_set(leaf, c.vb), c.status) << c.name;

  SnmpDisplayString read_only(kOid, READONLY, new OctetStr("init"));
  // The value "x" is acceptable in itself, so the refusal can come only from the access.
  EXPECT_EQ(prepare_set(read_only, octets_vb(kOid, "x")), SNMP_ERROR_NOT_WRITEABLE);
}

TEST(SnmpDisplayStringTest, SetStoresValueAndCloneKeepsBounds) {
  // The bounds 1..8 admit the three octets of "new" and leave an easy value to refuse on either
  // side for the clone.
  SnmpDisplayString leaf(kOid, READWRITE, new OctetStr("old"), 0, 1, 8);
  ASSERT_EQ(run_set(leaf, octets_vb(kOid, "new")), SNMP_ERROR_SUCCESS);
  OctetStr got;
  ASSERT_EQ(run_get(leaf, kOid).get_value(got), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(got, OctetStr("new"));

  // The caller owns what clone() returns, hence the unique_ptr. The cast proves that the copy has
  // the derived type; a copy of a base class would lack the length check and give a null pointer
  // here.
  std::unique_ptr<MibEntry> copy(leaf.clone());
  auto* clone = dynamic_cast<SnmpDisplayString*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(*clone->key(), kOid);
  EXPECT_EQ(clone->get_access(), READWRITE);
  // Zero and nine octets lie just outside 1..8, so both refusals depend on the clone having taken
  // over the two bounds.
  EXPECT_EQ(prepare_set(*clone, octets_vb(kOid, "")), SNMP_ERROR_WRONG_LENGTH);
  EXPECT_EQ(prepare_set(*clone, octets_vb(kOid, "123456789")), SNMP_ERROR_WRONG_LENGTH);
  // The clone must hold the value at the time of copying, "new", and not the "old" the leaf was
  // built with.
  ASSERT_EQ(run_get(*clone, kOid).get_value(got), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(got, OctetStr("new"));
}

TEST(SnmpDisplayStringTest, NullInitialValueIsAnEmptyWritableString) {
  SnmpDisplayString leaf(kOid, READWRITE, nullptr);
  // A leaf built without a value object must still report the octet string syntax, and the SET
  // that follows must find something to store into.
  EXPECT_EQ(leaf.get_syntax(), sNMP_SYNTAX_OCTETS);
  EXPECT_EQ(run_set(leaf, octets_vb(kOid, "contact")), SNMP_ERROR_SUCCESS);
}

TEST(SnmpAdminStringTest, AnyOctetsLengthFirst) {
  // "a\rb" is accepted here although the display string refuses it: this type restricts the
  // length, not the characters. In the UTF-8 literal the escape \xBC ends by itself, because the
  // following 'l' is not a hex digit.
  const SetCase cases[] = {
      {"5-octet name", octets_vb(kOid, "admin"), SNMP_ERROR_SUCCESS},
      {"UTF-8 octets", octets_vb(kOid, "M\xC3\xBCller"), SNMP_ERROR_SUCCESS},
      {"CR alone", octets_vb(kOid, "a\rb"), SNMP_ERROR_SUCCESS},
      {"33 octets", octets_vb(kOid, std::string(33, 'u')), SNMP_ERROR_WRONG_LENGTH},
      {"empty", octets_vb(kOid, ""), SNMP_ERROR_WRONG_LENGTH},
      {"integer", Vbx(kOid, SnmpInt32(1)), SNMP_ERROR_WRONG_TYPE},
  };
  SnmpAdminString leaf(kOid, READCREATE, new OctetStr("x"), 0, 1, 32);
  for (const auto& c : cases) EXPECT_EQ(prepare_set(leaf, c.vb), c.status) << c.name;

  // Length before access: a read-only admin string reports the length first.
  SnmpAdminString read_only(kOid, READONLY, new OctetStr("x"), 0, 1, 32);
  EXPECT_EQ(prepare_set(read_only, octets_vb(kOid, std::string(33, 'u'))), SNMP_ERROR_WRONG_LENGTH);
  // Five octets satisfy 1..32, so the check gets past the length and reaches the access.
  EXPECT_EQ(prepare_set(read_only, octets_vb(kOid, "admin")), SNMP_ERROR_NOT_WRITEABLE);
}

TEST(SnmpAdminStringTest, GetReturnsCopyAndDefaultsAre0To255) {
  SnmpAdminString leaf(kOid, READWRITE, new OctetStr("user"));
  EXPECT_EQ(leaf.get(), OctetStr("user"));
  EXPECT_EQ(leaf.get_min_size(), 0);
  EXPECT_EQ(leaf.get_max_size(), 255);
  // With a minimum of 0 the empty string is accepted, unlike in the leaf with bounds 1..32 above.
  // The upper bound is inclusive: 255 octets pass and 256 do not.
  EXPECT_EQ(prepare_set(leaf, octets_vb(kOid, "")), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(prepare_set(leaf, octets_vb(kOid, std::string(255, 'a'))), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(prepare_set(leaf, octets_vb(kOid, std::string(256, 'a'))), SNMP_ERROR_WRONG_LENGTH);
  std::unique_ptr<MibEntry> copy(leaf.clone());
  // This must be an ASSERT, since the next line dereferences the result of the same cast.
  ASSERT_NE(dynamic_cast<SnmpAdminString*>(copy.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SnmpAdminString*>(copy.get())->get(), OctetStr("user"));
}

TEST(OctetStrMinMaxTest, Bounds) {
  // The binary case passes its length, 4, explicitly; built from the bare literal, the string
  // would end at the leading NUL and be empty, below the minimum of 2.
  const SetCase cases[] = {
      {"below min", octets_vb(kOid, "a"), SNMP_ERROR_WRONG_LENGTH},
      {"at min", octets_vb(kOid, "ab"), SNMP_ERROR_SUCCESS},
      {"binary at max", octets_vb(kOid, std::string("\0\xFF\x80\r", 4)), SNMP_ERROR_SUCCESS},
      {"above max", octets_vb(kOid, "abcde"), SNMP_ERROR_WRONG_LENGTH},
      {"integer", Vbx(kOid, SnmpInt32(1)), SNMP_ERROR_WRONG_TYPE},
  };
  // This constructor takes only the bounds and no initial value, so the leaf has to supply its own
  // octet string object.
  OctetStrMinMax leaf(kOid, READWRITE, 2, 4);
  EXPECT_EQ(leaf.get_syntax(), sNMP_SYNTAX_OCTETS);
  for (const auto& c : cases) EXPECT_EQ(prepare_set(leaf, c.vb), c.status) << c.name;

  std::unique_ptr<MibEntry> copy(leaf.clone());
  auto* clone = dynamic_cast<OctetStrMinMax*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->get_min(), 2u);
  EXPECT_EQ(clone->get_max(), 4u);
}

}  // namespace
}  // namespace tessal
