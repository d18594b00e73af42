/*
 * Pins down how lists of Vbx bindings are turned into BER bytes and back, together with the
 * comparison, copy and clear rules of a single binding. Encoding tests go through a helper that
 * owns and frees the encoder's buffer, and their output often serves as input for the decoder. The
 * decoder takes its read pointer and remaining length by reference: success moves both past the
 * list, failure leaves both alone. Arrays it returns belong to the test, which must release them
 * with delete[].
 */
#include "tessal/core/vbx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal {

// Reaches the private length writers of Vbx.
struct VbxLengthWriterAccess {
  // Returns the position after the last octet written, or null when *room is too small. *room goes
  // down by the octets written and stays as it was on refusal.
  static unsigned char* length(unsigned char* out, int* room, int length, int form) {
    return Vbx::asn_build_long_length(out, room, length, form);
  }
  static unsigned char* sequence(unsigned char* out, int* room, unsigned char tag, int length, int form) {
    return Vbx::asn_build_long_len_sequence(out, room, tag, length, form);
  }
};

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes and returns the bytes (empty on failure, with the status in *status).
Bytes encode(const std::vector<Vbx>& vbs, int* status = nullptr) {
  unsigned char* buf = nullptr;
  int len = 0;
  const int rc = Vbx::to_asn1(vbs.data(), static_cast<int>(vbs.size()), buf, len);
  // Stored before the early return, so a refusal still reports its reason. An empty result can't
  // be mistaken for an empty list, which encodes to four bytes.
  if (status) *status = rc;
  if (rc != SNMP_CLASS_SUCCESS) return {};
  // to_asn1 hands over an array made for the caller; its bytes are copied out before it is freed.
  Bytes out(buf, buf + len);
  delete[] buf;
  return out;
}

Vbx exception_vb(const char* oid, uint8_t status) {
  Vbx vb{Oid(oid)};
  vb.set_exception_status(status);
  return vb;
}

// The round-trip test reads the Counter64 by its position, index 9, so new entries belong at the
// end.
std::vector<Vbx> every_value_type() {
  // Zero octets at both ends and a 0xFF inside reveal code that treats the value as a C string or
  // as signed characters.
  const unsigned char binary[] = {0x00, 0xFF, 0x10, 0x00};
  std::vector<Vbx> vbs;
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.1.0"), SnmpInt32(-123456));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.2.0"), OctetStr(binary, sizeof binary));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.3.0"));  // NULL
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.4.0"), Oid("1.3.6.1.4.1.32473.1"));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.5.0"), IpAddress("192.0.2.33"));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.6.0"), Counter32(4294967295u));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.7.0"), Gauge32(77));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.8.0"), TimeTicks(123456789));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.9.0"), OpaqueStr(binary, sizeof binary));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.10.0"), Counter64(0xFFFFFFFFu, 0x00000001u));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.11.0"), SnmpUInt32(42));
  vbs.emplace_back(Oid("1.3.6.1.2.1.1.12.0"), OctetStr(""));
  vbs.push_back(exception_vb("1.3.6.1.2.1.1.13.0", sNMP_SYNTAX_NOSUCHOBJECT));
  vbs.push_back(exception_vb("1.3.6.1.2.1.1.14.0", sNMP_SYNTAX_NOSUCHINSTANCE));
  vbs.push_back(exception_vb("1.3.6.1.2.1.1.15.0", sNMP_SYNTAX_ENDOFMIBVIEW));
  return vbs;
}

TEST(VbxAsn1, RoundTripOfEveryValueType) {
  const std::vector<Vbx> vbs = every_value_type();
  const Bytes bytes = encode(vbs);
  // Stops the test before the four header reads below could run past the end.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[1], 0x82);
  // The two octets after 0x82 hold the content length, high octet first, and leave out the four
  // header octets themselves.
  EXPECT_EQ((bytes[2] << 8) | bytes[3], static_cast<int>(bytes.size()) - 4);

  // The decoder wants a non-const pointer, so it works on a writable copy.
  Bytes input = bytes;
  input.push_back(0xEE);  // something after the list that must not be read
  unsigned char* buf = input.data();
  int len = static_cast<int>(input.size());
  Vbx* decoded = nullptr;
  int n = -1;
  ASSERT_EQ(Vbx::from_asn1(decoded, n, buf, len), SNMP_CLASS_SUCCESS);
  // Takes ownership at once, because a failing ASSERT below returns from the test early.
  std::unique_ptr<Vbx[]> owner(decoded);
  // Just the extra 0xEE is left, and the read pointer stands on it.
  EXPECT_EQ(len, 1);
  EXPECT_EQ(buf, input.data() + bytes.size());
  ASSERT_EQ(n, static_cast<int>(vbs.size()));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(decoded[i].get_oid(), vbs[i].get_oid()) << i;
    EXPECT_EQ(decoded[i].get_syntax(), vbs[i].get_syntax()) << i;
    EXPECT_EQ(decoded[i].get_printable_value(), vbs[i].get_printable_value()) << i;
    EXPECT_EQ(decoded[i].get_exception_status(), vbs[i].get_exception_status()) << i;
  }
  EXPECT_EQ(Vbx::equal(decoded, vbs.data(), n), 1);
  Counter64 big;
  // Reading both halves separately shows that they were neither swapped nor cut to 32 bits: the
  // value is 0xFFFFFFFF00000001.
  ASSERT_EQ(decoded[9].get_value(big), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(big.high(), 0xFFFFFFFFu);
  EXPECT_EQ(big.low(), 1u);
}

TEST(VbxAsn1, ExactBytes) {
  struct Case {
    const char* name;
    std::vector<Vbx> vbs;
    Bytes expected;
  };
  // In the integer case the OID takes 2 + 8 octets and the value 2 + 1, so the binding holds 13
  // (0x0D); its own 2-octet header makes the list content 15 (0x0F). The arcs 1.3 share one octet,
  // 1 * 40 + 3 = 0x2B. Counter 0x80 is sent as 00 80, since a set top bit would otherwise mean a
  // negative number.
  const Case cases[] = {
      {"empty list keeps the long form", {}, {0x30, 0x82, 0x00, 0x00}},
      {"one integer",
       {Vbx(Oid("1.3.6.1.2.1.1.5.0"), SnmpInt32(5))},
       {0x30, 0x82, 0x00, 0x0F, 0x30, 0x0D, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x02,
        0x01, 0x05}},
      {"null and a counter",
       {Vbx(Oid("1.3.6")), Vbx(Oid("1.3.7"), Counter32(0x80))},
       {0x30, 0x82, 0x00, 0x12, 0x30, 0x06, 0x06, 0x02, 0x2B, 0x06, 0x05, 0x00, 0x30, 0x08, 0x06, 0x02, 0x2B,
        0x07, 0x41, 0x02, 0x00, 0x80}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.vbs), c.expected) << c.name;

  // A list longer than 255 bytes: both length octets in use.
  const std::string text(300, 'a');
  // The OID takes 3 octets, the string 4 + 300, and the binding header 4, which gives 311 = 0x0137
  // octets of content. The list header brings the total to 315.
  const Bytes long_list = encode({Vbx(Oid("1.3"), OctetStr(text.c_str()))});
  ASSERT_EQ(long_list.size(), 300u + 15u);
  EXPECT_EQ(Bytes(long_list.begin(), long_list.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x37}));
}

TEST(VbxAsn1, ListsBeyond4096BytesAreRefused) {
  // One binding of OID 1.3 and an L-octet string (L > 255) encodes to
  // L + 11 bytes: 4085 octets fill the 4096 bytes exactly.
  int status = 0;
  const std::string fits(4085, 'x');
  const Bytes bytes = encode({Vbx(Oid("1.3"), OctetStr(fits.c_str()))}, &status);
  EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
  // The limit applies to the content of the list; its 4-octet header comes on top.
  EXPECT_EQ(bytes.size(), 4096u + 4u);

  const std::string too_long(4086, 'x');
  // One octet more makes 4097. Only the status matters here, so the returned bytes are dropped.
  encode({Vbx(Oid("1.3"), OctetStr(too_long.c_str()))}, &status);
  EXPECT_EQ(status, SNMP_CLASS_ERROR);

  // The limit holds for the sum, not for each binding. With a two-octet OID each one takes 2100 +
  // 12 = 2112 octets, so either fits alone but both need 4224.
  std::vector<Vbx> many;
  const std::string half(2100, 'y');
  many.emplace_back(Oid("1.3.1"), OctetStr(half.c_str()));
  many.emplace_back(Oid("1.3.2"), OctetStr(half.c_str()));
  unsigned char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(Vbx::to_asn1(many.data(), 2, buf, len), SNMP_CLASS_ERROR);
  // After this refusal there is nothing to free, and the same variables can be used for the next
  // call.
  EXPECT_EQ(buf, nullptr);
  // The first binding alone still encodes.
  EXPECT_EQ(Vbx::to_asn1(many.data(), 1, buf, len), SNMP_CLASS_SUCCESS);
  delete[] buf;
}

TEST(VbxAsn1, UnencodableBindingsAreRefused) {
  int status = 0;
  // A binding without a usable value has its own status, distinct from the general error that a
  // bad OID gives.
  encode({Vbx(Oid("1.3"), IpAddress())}, &status);  // no address to send
  EXPECT_EQ(status, SNMP_CLASS_INVALID_PDU);
  encode({Vbx(Oid("7.1"), SnmpInt32(1))}, &status);  // first arc above 2
  EXPECT_EQ(status, SNMP_CLASS_ERROR);
  unsigned char* buf = nullptr;
  int len = 0;
  // A null array is refused with a count of 1, and so is a negative count. A count of 0 is valid,
  // as the empty list in ExactBytes shows.
  EXPECT_EQ(Vbx::to_asn1(nullptr, 1, buf, len), SNMP_CLASS_ERROR);
  EXPECT_EQ(Vbx::to_asn1(nullptr, -1, buf, len), SNMP_CLASS_ERROR);
}

TEST(VbxAsn1, DecodingRefusals) {
  // A valid one-binding list to corrupt: 1.3.6 = INTEGER 1.
  const Bytes good = {0x30, 0x82, 0x00, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01};
  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  };
  // A fault in the outer list header gives SNMP_CLASS_ERROR; a fault in the bindings inside gives
  // SNMP_CLASS_ASN1ERROR. In the header-size case the length 12 is below the 13 octets given, yet
  // only 9 follow the header. In the case of a binding longer than the list, the binding needs 2 +
  // 8 = 10 octets while the list has 9, although the buffer does hold the tenth. The last case has
  // a good first binding, which must not be handed out when the second fails.
  const Case cases[] = {
      {"empty input", {}, SNMP_CLASS_ERROR},
      {"not a SEQUENCE", {0x31, 0x82, 0x00, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01},
       SNMP_CLASS_ERROR},
      {"header only, truncated", {0x30, 0x82, 0x00}, SNMP_CLASS_ERROR},
      {"length beyond the buffer", {0x30, 0x82, 0x01, 0x00, 0x30, 0x07}, SNMP_CLASS_ERROR},
      // Content length <= the bytes given, but not after the 4-byte header.
      {"content overruns by the header size",
       {0x30, 0x82, 0x00, 0x0C, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01}, SNMP_CLASS_ERROR},
      {"bad value tag (BITS)", {0x30, 0x82, 0x00, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x03, 0x01, 0x01},
       SNMP_CLASS_ASN1ERROR},
      {"bad value tag (0x4F)", {0x30, 0x82, 0x00, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x4F, 0x01, 0x01},
       SNMP_CLASS_ASN1ERROR},
      {"binding is not a SEQUENCE",
       {0x30, 0x82, 0x00, 0x09, 0x04, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01}, SNMP_CLASS_ASN1ERROR},
      {"binding longer than the list",
       {0x30, 0x82, 0x00, 0x09, 0x30, 0x08, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01, 0x00}, SNMP_CLASS_ASN1ERROR},
      {"trailing garbage inside the list",
       {0x30, 0x82, 0x00, 0x0A, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01, 0x00}, SNMP_CLASS_ASN1ERROR},
      {"IpAddress of five octets",
       {0x30, 0x82, 0x00, 0x0D, 0x30, 0x0B, 0x06, 0x02, 0x2B, 0x06, 0x40, 0x05, 1, 2, 3, 4, 5},
       SNMP_CLASS_ASN1ERROR},
      {"IpAddress of three octets",
       {0x30, 0x82, 0x00, 0x0B, 0x30, 0x09, 0x06, 0x02, 0x2B, 0x06, 0x40, 0x03, 1, 2, 3}, SNMP_CLASS_ASN1ERROR},
      {"INTEGER of five octets",
       {0x30, 0x82, 0x00, 0x0D, 0x30, 0x0B, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x05, 1, 2, 3, 4, 5},
       SNMP_CLASS_ASN1ERROR},
      {"NULL with content", {0x30, 0x82, 0x00, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x05, 0x01, 0x00},
       SNMP_CLASS_ASN1ERROR},
      {"second binding broken",
       {0x30, 0x82, 0x00, 0x0C, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x06, 0x02, 0x01, 0x01, 0x30, 0x01, 0x06},
       SNMP_CLASS_ASN1ERROR},
  };
  for (const auto& c : cases) {
    Bytes input = c.bytes;
    unsigned char* const start = input.data();
    unsigned char* buf = start;
    int len = static_cast<int>(input.size());
    // The outputs start with a real pointer and 99, so the checks for null and 0 pass only if the
    // decoder writes them. The sentinel lives on the stack, so the decoder must not free what the
    // pointer held on entry.
    Vbx sentinel;
    Vbx* vbs = &sentinel;
    int n = 99;
    EXPECT_EQ(Vbx::from_asn1(vbs, n, buf, len), c.expected) << c.name;
    EXPECT_EQ(vbs, nullptr) << c.name;
    EXPECT_EQ(n, 0) << c.name;
    // A failed call consumes nothing, even when some bindings were read before the fault.
    EXPECT_EQ(buf, start) << c.name;
    EXPECT_EQ(len, static_cast<int>(input.size())) << c.name;
  }

  // The uncorrupted list decodes, which ties the refusals above to the changed octets.
  Bytes input = good;
  unsigned char* buf = input.data();
  int len = static_cast<int>(input.size());
  Vbx* vbs = nullptr;
  int n = 0;
  ASSERT_EQ(Vbx::from_asn1(vbs, n, buf, len), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(len, 0);
  delete[] vbs;
}

TEST(VbxAsn1, ConsecutiveListsAndOtherHeaderForms) {
  // Three lists lie back to back in one buffer, holding one, two and one bindings.
  Bytes stream = encode({Vbx(Oid("1.3.1"), SnmpInt32(1))});
  const Bytes second = encode({Vbx(Oid("1.3.2"), SnmpInt32(2)), Vbx(Oid("1.3.3"), SnmpInt32(3))});
  stream.insert(stream.end(), second.begin(), second.end());
  // A short-form header is read too; the remaining length shrinks by what was used.
  const Bytes short_form = {0x30, 0x09, 0x30, 0x07, 0x06, 0x02, 0x2B, 0x04, 0x02, 0x01, 0x04};
  stream.insert(stream.end(), short_form.begin(), short_form.end());

  unsigned char* buf = stream.data();
  int len = static_cast<int>(stream.size());
  std::vector<std::string> oids;
  for (int list = 0; list < 3; ++list) {
    Vbx* vbs = nullptr;
    int n = 0;
    // Nothing is reset between rounds: each call leaves buf and len at the start of the next list.
    ASSERT_EQ(Vbx::from_asn1(vbs, n, buf, len), SNMP_CLASS_SUCCESS) << list;
    for (int i = 0; i < n; ++i) oids.push_back(vbs[i].get_oid().get_printable());
    delete[] vbs;
  }
  EXPECT_EQ(oids, (std::vector<std::string>{"1.3.1", "1.3.2", "1.3.3", "1.3.4"}));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf, stream.data() + stream.size());
}

TEST(VbxAsn1, NsapAddressIsAcceptedAsNull) {
  // Tag 0x45 carries three octets here. They are skipped and the value becomes NULL, but the
  // binding and its OID are kept, so the list still decodes as a whole.
  Bytes input = {0x30, 0x82, 0x00, 0x0B, 0x30, 0x09, 0x06, 0x02, 0x2B, 0x06, 0x45, 0x03, 1, 2, 3};
  unsigned char* buf = input.data();
  int len = static_cast<int>(input.size());
  Vbx* vbs = nullptr;
  int n = 0;
  ASSERT_EQ(Vbx::from_asn1(vbs, n, buf, len), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(vbs[0].get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(vbs[0].get_oid(), Oidx("1.3.6"));
  delete[] vbs;
}

TEST(VbxAsn1, LengthWriters) {
  struct Case {
    // Forms 1 to 5 give the total number of octets written. Form 1 is the bare length; form 3 is
    // 0x82 and two octets, so 0x1234 becomes 82 12 34. Form 0 writes the same as form 5.
    int form;
    int length;
    int room;
    Bytes expected;  // empty: refused
  };
  // The form is not adapted to the length: form 2 keeps just the low octet of 0x1234. A caller
  // must therefore pick a form wide enough for its value.
  const Case cases[] = {
      {1, 0x7F, 1, {0x7F}},
      {1, 0x7F, 0, {}},
      {2, 0x1234, 2, {0x81, 0x34}},
      {2, 0x12, 1, {}},
      {3, 0x1234, 3, {0x82, 0x12, 0x34}},
      {3, 0x1234, 2, {}},
      {4, 0x123456, 4, {0x83, 0x12, 0x34, 0x56}},
      {4, 0x123456, 3, {}},
      {5, 0x12345678, 5, {0x84, 0x12, 0x34, 0x56, 0x78}},
      {0, 0x12345678, 5, {0x84, 0x12, 0x34, 0x56, 0x78}},
      {9, 0x12345678, 4, {}},
  };
  for (const auto& c : cases) {
    unsigned char out[8] = {};
    int room = c.room;
    unsigned char* end = VbxLengthWriterAccess::length(out, &room, c.length, c.form);
    if (c.expected.empty()) {
      EXPECT_EQ(end, nullptr) << "form " << c.form << " room " << c.room;
      // A refusal must not use up room, or later writes would count octets that were never
      // written.
      EXPECT_EQ(room, c.room);
    } else {
      ASSERT_NE(end, nullptr) << "form " << c.form;
      EXPECT_EQ(Bytes(out, end), c.expected) << "form " << c.form;
      EXPECT_EQ(room, c.room - static_cast<int>(c.expected.size()));
    }
  }

  unsigned char out[8] = {};
  // Exactly enough: one octet for the tag and three for the length in form 3.
  int room = 4;
  unsigned char* end = VbxLengthWriterAccess::sequence(out, &room, 0x30, 0x0102, 3);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Bytes(out, end), (Bytes{0x30, 0x82, 0x01, 0x02}));
  EXPECT_EQ(room, 0);
  // Enough for the tag alone; the one-octet length no longer fits.
  room = 1;
  EXPECT_EQ(VbxLengthWriterAccess::sequence(out, &room, 0x30, 1, 1), nullptr);
  EXPECT_EQ(room, 1);
  room = 3;  // the tag fits, the length does not: the room is given back
  EXPECT_EQ(VbxLengthWriterAccess::sequence(out, &room, 0x30, 0x0102, 3), nullptr);
  EXPECT_EQ(room, 3);
}

TEST(Vbx, EqualComparesSyntaxAndPrintableValueOnly) {
  struct Case {
    Vbx a;
    Vbx b;
    int expected;
  };
  // Counter32 and Gauge32 both hold 5 but differ in syntax, so they are unequal. In the last case
  // the OIDs match and neither side has a value, yet the exception sets it apart from a plain
  // NULL.
  const Case cases[] = {
      {Vbx(Oid("1.1"), SnmpInt32(5)), Vbx(Oid("2.2"), SnmpInt32(5)), 1},  // OIDs differ: still equal
      {Vbx(Oid("1.1"), SnmpInt32(5)), Vbx(Oid("1.1"), SnmpInt32(6)), 0},
      {Vbx(Oid("1.1"), Counter32(5)), Vbx(Oid("1.1"), Gauge32(5)), 0},
      {Vbx(Oid("1.1"), OctetStr("x")), Vbx(Oid("1.1"), OctetStr("x")), 1},
      {Vbx(Oid("1.1")), Vbx(Oid("1.1")), 1},
      {exception_vb("1.1", sNMP_SYNTAX_NOSUCHOBJECT), Vbx(Oid("1.1")), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(Vbx::equal(&cases[i].a, &cases[i].b, 1), cases[i].expected) << i;

  // The arrays differ in their second entry, so the count decides the result: 1 stops before the
  // difference and 2 reaches it. A count of 0 compares nothing and gives equal, while a null array
  // with a count of 1 gives unequal.
  const Vbx left[] = {Vbx(Oid("1"), SnmpInt32(1)), Vbx(Oid("2"), SnmpInt32(2))};
  const Vbx right[] = {Vbx(Oid("1"), SnmpInt32(1)), Vbx(Oid("2"), SnmpInt32(3))};
  EXPECT_EQ(Vbx::equal(left, right, 1), 1);
  EXPECT_EQ(Vbx::equal(left, right, 2), 0);
  EXPECT_EQ(Vbx::equal(left, right, 0), 1);
  EXPECT_EQ(Vbx::equal(nullptr, right, 1), 0);
}

TEST(Vbx, OidAccessCloneAndClear) {
  Vbx vb(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("agent"));
  const Oidx oid = vb.get_oid();
  EXPECT_EQ(oid.last(), 0u);
  // cut_right returns a shortened OID and leaves its object whole, so oid can still serve as the
  // reference below.
  EXPECT_EQ(oid.cut_right(1), Oidx("1.3.6.1.2.1.1.1"));
  Oidx out;
  vb.get_oid(out);
  EXPECT_EQ(out, oid);

  std::unique_ptr<Vbx> copy(vb.clone());
  EXPECT_EQ(copy->get_oid(), oid);
  EXPECT_EQ(copy->get_printable_value(), "agent");
  // Clearing drops the value but keeps the OID. The clone still prints its text afterwards, so it
  // doesn't depend on the original's value.
  vb.clear();
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(vb.get_oid(), oid);
  EXPECT_EQ(copy->get_printable_value(), "agent");

  const Vb plain = *copy;  // Vb and Vbx convert by copy
  const Vbx back(plain);
  EXPECT_EQ(back.get_printable_value(), "agent");
}

}  // namespace
}  // namespace tessal
