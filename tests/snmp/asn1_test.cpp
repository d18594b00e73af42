/*
 * Exercises the BER encode and decode helpers for SNMP values, the VarBind build and parse
 * functions layered on them, and the BerWriter class. The encoding tests mostly go both ways: a
 * table row is built into bytes through expect_built, then those bytes are parsed back and
 * compared with the row. Refusals run mainly through parse, which also checks that a failed call
 * left its in/out arguments alone. The helpers share one calling pattern: an int holds the room or
 * the bytes left, a successful call updates it and returns the next position, and nullptr means
 * refusal. Test data is written as hex text and converted by the shared byte helpers.
 */
#include "tessal/snmp/asn1.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"
#include "ber_test_bytes.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::hex;
using testing::to_hex;

// Runs a builder with exactly enough room, checks the bytes, then checks that
// one byte less room fails without touching the buffer.
using Builder = std::function<unsigned char*(unsigned char*, int*)>;
// The builder is called twice, so it must give the same bytes on both calls and keep no state
// between them. The ASSERT inside returns from this helper only: after a failure the calling test
// goes on with its next row.
void expect_built(const Builder& build, const std::string& expected) {
  const Bytes want = hex(expected);
  // The four extra bytes are real memory that the builder is not told about. A builder that
  // ignores its room therefore changes a 0xEE byte that can be inspected, instead of running off
  // the vector.
  Bytes buf(want.size() + 4, 0xEE);
  int room = static_cast<int>(want.size());
  unsigned char* end = build(buf.data(), &room);
  ASSERT_NE(end, nullptr) << expected;
  EXPECT_EQ(end - buf.data(), static_cast<long>(want.size())) << expected;
  // The room must drop by exactly the bytes written, so a full buffer ends at 0 and a caller can
  // chain builders with the same counter.
  EXPECT_EQ(room, 0) << expected;
  EXPECT_EQ(to_hex(buf.data(), want.size()), to_hex(want));
  EXPECT_EQ(buf[want.size()], 0xEE) << "wrote past the element";

  // The buffer has the full size and only the announced room is one short, so a stray write stays
  // inside the vector and shows up in the comparison. For "02 01 00" the builder is told 2 and
  // must leave 2 in the counter.
  Bytes small(want.size(), 0xEE);
  int less = static_cast<int>(want.size()) - 1;
  EXPECT_EQ(build(small.data(), &less), nullptr) << expected;
  EXPECT_EQ(less, static_cast<int>(want.size()) - 1);
  EXPECT_EQ(small, Bytes(want.size(), 0xEE)) << "a failed build wrote bytes";
}

// ---- Known encodings -------------------------------------------------------

TEST(Asn1Encoding, IntegersAreMinimalTwosComplement) {
  struct Case { long value; const char* bytes; };
  // The rows sit on both sides of the points where another octet is needed. 127 fits in 7F, but
  // 128 as a lone 80 would read back as -128, so it becomes 00 80. On the negative side -128 still
  // fits in 80, while -129 needs FF 7F.
  const Case cases[] = {
      {0, "02 01 00"},          {127, "02 01 7F"},    {128, "02 02 00 80"},
      {256, "02 02 01 00"},     {-1, "02 01 FF"},     {-128, "02 01 80"},
      {-129, "02 02 FF 7F"},    {INT32_MIN, "02 04 80 00 00 00"},
      {INT32_MAX, "02 04 7F FF FF FF"}, {32768, "02 03 00 80 00"},
  };
  for (const auto& c : cases) {
    expect_built([&](unsigned char* d, int* n) { return asn_build_int(d, n, sNMP_SYNTAX_INT32, c.value); }, c.bytes);
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    // No row has the value 12345, so a parser that reports success without storing a result fails
    // the comparison. The 1 used as a start value in the unsigned and Counter64 tests works the
    // same way.
    long value = 12345;
    ASSERT_NE(asn_parse_int(in.data(), &len, &type, &value), nullptr) << c.bytes;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(type, sNMP_SYNTAX_INT32);
    EXPECT_EQ(len, 0);
  }
}

TEST(Asn1Encoding, UnsignedValuesGetALeadingZeroWhenTheTopBitIsSet) {
  struct Case { unsigned char tag; unsigned long value; const char* bytes; };
  // 0x80 becomes 00 80 because INTEGER contents are signed and a first octet with its top bit set
  // would mean a negative number. 0x7FFFFFFF has that bit clear and stays at four octets;
  // 0xFFFFFFFF grows to five.
  const Case cases[] = {
      {sNMP_SYNTAX_CNTR32, 0, "41 01 00"},
      {sNMP_SYNTAX_GAUGE32, 0x80, "42 02 00 80"},
      {sNMP_SYNTAX_TIMETICKS, 0x7FFFFFFF, "43 04 7F FF FF FF"},
      {sNMP_SYNTAX_UINT32, 0xFFFFFFFF, "47 05 00 FF FF FF FF"},
  };
  for (const auto& c : cases) {
    expect_built([&](unsigned char* d, int* n) { return asn_build_unsigned_int(d, n, c.tag, c.value); }, c.bytes);
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    unsigned long value = 1;
    ASSERT_NE(asn_parse_unsigned_int(in.data(), &len, &type, &value), nullptr) << c.bytes;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(type, c.tag);
  }
  // Sixteen bytes are ample, so the refusal can only come from the value: 2^32 is one more than
  // these 32-bit types hold. The literal relies on unsigned long being 64 bits wide.
  int room = 16;
  unsigned char buf[16];
  EXPECT_EQ(asn_build_unsigned_int(buf, &room, sNMP_SYNTAX_CNTR32, 0x100000000UL), nullptr);
}

TEST(Asn1Encoding, Counter64UpToNineOctets) {
  struct Case { uint64_t value; const char* bytes; };
  const Case cases[] = {
      {0, "46 01 00"},
      {0xFFFFFFFFull, "46 05 00 FF FF FF FF"},
      {0x0123456789ABCDEFull, "46 08 01 23 45 67 89 AB CD EF"},
      {UINT64_MAX, "46 09 00 FF FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    // counter64 keeps the number as two 32-bit halves. 0x0123456789ABCDEF splits into high
    // 0x01234567 and low 0x89ABCDEF, and the encoding must join them again in that order.
    const counter64 words{static_cast<uint32_t>(c.value >> 32), static_cast<uint32_t>(c.value)};
    expect_built([&](unsigned char* d, int* n) { return asn_build_unsigned_int64(d, n, sNMP_SYNTAX_CNTR64, &words); },
                 c.bytes);
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    counter64 parsed{1, 1};
    ASSERT_NE(asn_parse_unsigned_int64(in.data(), &len, &type, &parsed), nullptr) << c.bytes;
    EXPECT_EQ(parsed.high, words.high);
    EXPECT_EQ(parsed.low, words.low);
    // The first parse brought len down to 0, so it has to be set again before the same bytes go
    // through the uint64_t overload. Both overloads must agree on the value.
    len = static_cast<int>(in.size());
    uint64_t whole = 0;
    ASSERT_NE(asn_parse_unsigned_int64(in.data(), &len, &type, &whole), nullptr);
    EXPECT_EQ(whole, c.value);
  }
}

TEST(Asn1Encoding, ObjectIdentifiers) {
  struct Case { std::vector<uint32_t> arcs; const char* bytes; };
  // Each sub-identifier is written in base 128, with the top bit set on every octet but its last.
  // 1079 is 8 * 128 + 55, giving 88 37, and 128 is 1 * 128 + 0, giving 81 00. The pair 16383 and
  // 16384 marks the step from two octets to three.
  const Case cases[] = {
      {{1, 3, 6, 1}, "06 03 2B 06 01"},
      {{2, 999, 3}, "06 03 88 37 03"},  // first two arcs share 40 * 2 + 999 = 1079
      {{1, 3, 128}, "06 03 2B 81 00"},
      {{1, 3, 0xFFFFFFFF}, "06 06 2B 8F FF FF FF 7F"},
      {{0, 0}, "06 01 00"},
      {{1, 39}, "06 01 4F"},
      {{2, 0xFFFFFFFF}, "06 05 90 80 80 80 4F"},  // 0xFFFFFFFF + 80 needs 33 bits
      {{1, 3, 6, 1, 4, 1, 16383, 16384}, "06 0A 2B 06 01 04 01 FF 7F 81 80 00"},
  };
  for (const auto& c : cases) {
    expect_built([&](unsigned char* d, int* n) {
      return asn_build_objid(d, n, sNMP_SYNTAX_OID, c.arcs.data(), static_cast<int>(c.arcs.size()));
    }, c.bytes);
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    uint32_t arcs[MAX_OID_LEN];
    // The count goes in as the capacity of arcs and comes back as the number of arcs found. That
    // number is one more than the count of encoded sub-identifiers, because the first one unpacks
    // into two arcs: 0x2B is 43, which gives 1 and 3.
    int count = MAX_OID_LEN;
    ASSERT_NE(asn_parse_objid(in.data(), &len, &type, arcs, &count), nullptr) << c.bytes;
    EXPECT_EQ(std::vector<uint32_t>(arcs, arcs + count), c.arcs) << c.bytes;
  }
  // Short OIDs are padded with zero arcs; unencodable first arcs are refused.
  const uint32_t one[] = {1};
  // The single arc 1 is treated as 1.0, so the first octet is 40 * 1 + 0 = 40, or 0x28. With no
  // arcs at all it is 0.0, and the null pointer must not be read.
  expect_built([&](unsigned char* d, int* n) { return asn_build_objid(d, n, sNMP_SYNTAX_OID, one, 1); }, "06 01 28");
  expect_built([&](unsigned char* d, int* n) { return asn_build_objid(d, n, sNMP_SYNTAX_OID, nullptr, 0); }, "06 01 00");
  // Packing two arcs into one number works only while the second stays below 40 under roots 0 and
  // 1. 0.40 would give 40, the same as 1.0, and 1.40 would give 80, the same as 2.0. A root of 3
  // does not exist.
  const std::vector<std::vector<uint32_t>> bad = {{3, 1}, {0, 40}, {1, 40, 1}};
  for (const auto& arcs : bad) {
    unsigned char buf[16];
    int room = sizeof buf;
    EXPECT_EQ(asn_build_objid(buf, &room, sNMP_SYNTAX_OID, arcs.data(), static_cast<int>(arcs.size())), nullptr);
    EXPECT_EQ(room, static_cast<int>(sizeof buf));
  }
}

TEST(Asn1Encoding, StringsNullAndExceptions) {
  // A null pointer is allowed together with length 0 and yields an empty string, not a refusal.
  expect_built([](unsigned char* d, int* n) { return asn_build_string(d, n, sNMP_SYNTAX_OCTETS, nullptr, 0); }, "04 00");
  const unsigned char ab[] = {'a', 'b'};
  expect_built([&](unsigned char* d, int* n) { return asn_build_string(d, n, sNMP_SYNTAX_OCTETS, ab, 2); }, "04 02 61 62");
  const unsigned char ip[] = {127, 0, 0, 1};
  expect_built([&](unsigned char* d, int* n) { return asn_build_string(d, n, sNMP_SYNTAX_IPADDR, ip, 4); },
               "40 04 7F 00 00 01");
  struct Case { unsigned char tag; const char* bytes; };
  // The three exception markers have the same shape as NULL, a tag and a zero length, so one
  // builder and one parser serve them and only the tag tells them apart.
  const Case empties[] = {{sNMP_SYNTAX_NULL, "05 00"},
                          {sNMP_SYNTAX_NOSUCHOBJECT, "80 00"},
                          {sNMP_SYNTAX_NOSUCHINSTANCE, "81 00"},
                          {sNMP_SYNTAX_ENDOFMIBVIEW, "82 00"}};
  for (const auto& c : empties) {
    expect_built([&](unsigned char* d, int* n) { return asn_build_null(d, n, c.tag); }, c.bytes);
    Bytes in = hex(c.bytes);
    int len = 2;
    unsigned char type = 0;
    ASSERT_NE(asn_parse_null(in.data(), &len, &type), nullptr);
    EXPECT_EQ(type, c.tag);
  }
  Bytes in = hex("04 02 61 62");
  int len = static_cast<int>(in.size());
  unsigned char type = 0;
  unsigned char text[2];
  // On entry this is the capacity of text, on return the length of the string. Here both are 2,
  // which shows that an exact fit is accepted and that no room is needed for a terminating zero.
  int text_len = 2;
  ASSERT_NE(asn_parse_string(in.data(), &len, &type, text, &text_len), nullptr);
  EXPECT_EQ(text_len, 2);
  EXPECT_EQ(std::memcmp(text, "ab", 2), 0);
}

TEST(Asn1Encoding, HeaderLengthsUseTheShortestDefiniteForm) {
  struct Case { int length; const char* bytes; };
  // Up to 127 the length sits in one octet. From 128 on, the first octet is 0x80 plus the number
  // of length octets that follow, so 128 gives 81 80 and 256 gives 82 01 00.
  const Case cases[] = {{0, "30 00"},           {127, "30 7F"},         {128, "30 81 80"},
                        {255, "30 81 FF"},      {256, "30 82 01 00"},   {65535, "30 82 FF FF"},
                        {65536, "30 83 01 00 00"}, {0x1000000, "30 84 01 00 00 00"}};
  for (const auto& c : cases) {
    // The room covers the header alone, yet the build must succeed even for a length of 0x1000000.
    // The header builder checks space for its own bytes only; the content has to be checked by
    // whoever writes it.
    expect_built([&](unsigned char* d, int* n) { return asn_build_header(d, n, sNMP_SYNTAX_SEQUENCE, c.length); },
                 c.bytes);
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    unsigned char* content = asn_parse_header(in.data(), &len, &type);
    ASSERT_NE(content, nullptr) << c.bytes;
    // Unlike the value parsers, the header parser does not leave the bytes remaining in len: it
    // replaces them with the content length. The input here ends right after the header, so it
    // must also accept a length that reaches past the buffer.
    EXPECT_EQ(len, c.length) << "the header reports the announced content length";
    EXPECT_EQ(content - in.data(), static_cast<long>(in.size()));
    EXPECT_EQ(type, sNMP_SYNTAX_SEQUENCE);
  }
}

TEST(Asn1Parsing, HeaderAcceptsNonMinimalLongFormLengths) {
  // Persistence blocks always use 0x82 with two length octets, even for short
  // lists; the header is parsed before its content has been read.
  Bytes in = hex("30 82 00 05");
  int len = static_cast<int>(in.size());
  unsigned char type = 0;
  unsigned char* content = asn_parse_header(in.data(), &len, &type);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(len, 5);
  // The content starts after one tag octet, the 82 and two length octets, which is offset 4 and
  // also the end of this input. The pointer may be compared but not read through.
  EXPECT_EQ(content, in.data() + 4);
  in = hex("04 81 01 41");
  // The vector now holds different bytes, so the remaining length is taken afresh. 81 01 spells a
  // length of 1 in long form where a plain 01 would do, and the string parser must accept it as
  // the header parser does.
  len = static_cast<int>(in.size());
  unsigned char text[4];
  int text_len = 4;
  ASSERT_NE(asn_parse_string(in.data(), &len, &type, text, &text_len), nullptr);
  EXPECT_EQ(text_len, 1);
  EXPECT_EQ(text[0], 'A');
}

TEST(Asn1Parsing, PaddedIntegersAreReadByTheirValue) {
  // X.690 asks for minimal INTEGER octets, but padding is unambiguous and
  // real senders write it (pyasn1 writes -2^31 in five octets); refusing it
  // would drop a whole request over style. Only the value must fit the type.
  struct Case { const char* bytes; long value; };
  // Padding repeats the sign: 00 in front of a positive value, FF in front of a negative one. FF
  // 80 00 00 00 is therefore -2^31, which fits, although it takes five octets.
  const Case ints[] = {{"02 02 00 05", 5},
                       {"02 03 00 00 80", 128},
                       {"02 05 FF 80 00 00 00", INT32_MIN},
                       {"02 05 00 7F FF FF FF", INT32_MAX},
                       {"02 02 FF FF", -1}};
  for (const auto& c : ints) {
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    long value = 0;
    ASSERT_NE(asn_parse_int(in.data(), &len, &type, &value), nullptr) << c.bytes;
    EXPECT_EQ(value, c.value) << c.bytes;
  }
  struct UCase { const char* bytes; unsigned long value; };
  // The first row has its top bit set and no zero in front. Read as a signed number it would be
  // -1; for an unsigned type it has to come out as 2^32 - 1.
  const UCase counters[] = {{"41 04 FF FF FF FF", 0xFFFFFFFF},  // leading zero left out by the sender
                            {"41 06 00 00 FF FF FF FF", 0xFFFFFFFF},
                            {"43 02 00 00", 0}};
  for (const auto& c : counters) {
    Bytes in = hex(c.bytes);
    int len = static_cast<int>(in.size());
    unsigned char type = 0;
    unsigned long value = 1;
    ASSERT_NE(asn_parse_unsigned_int(in.data(), &len, &type, &value), nullptr) << c.bytes;
    EXPECT_EQ(value, c.value) << c.bytes;
  }
  // Ten content octets are one more than the largest minimal Counter64 encoding, but the first two
  // are zeros and the remaining eight fit in 64 bits.
  Bytes in = hex("46 0A 00 00 FF FF FF FF FF FF FF FF");
  int len = static_cast<int>(in.size());
  unsigned char type = 0;
  uint64_t big = 0;
  ASSERT_NE(asn_parse_unsigned_int64(in.data(), &len, &type, &big), nullptr);
  EXPECT_EQ(big, UINT64_MAX);
}

TEST(Asn1Parsing, ParsersReduceTheRemainingLengthByOneElement) {
  Bytes in = hex("02 01 05 04 01 41");
  int len = static_cast<int>(in.size());
  unsigned char type = 0;
  long value = 0;
  unsigned char* next = asn_parse_int(in.data(), &len, &type, &value);
  // The first element takes three of the six bytes. The returned pointer and the reduced len
  // belong together, and both go unchanged into the next parser, which ends exactly at the sixth
  // byte.
  ASSERT_EQ(next, in.data() + 3);
  EXPECT_EQ(len, 3);
  unsigned char text[1];
  int text_len = 1;
  ASSERT_EQ(asn_parse_string(next, &len, &type, text, &text_len), in.data() + 6);
  EXPECT_EQ(len, 0);
}

// ---- Refusals ----------------------------------------------------------------

enum class Parser { kHeader, kInt, kUnsigned, kCounter64, kString, kOid, kNull };

// Parses with the given helper and reports whether it succeeded. A refused
// parse must leave the remaining length and the output value untouched.
bool parse(Parser parser, Bytes input, int capacity = 128) {
  // An exactly sized heap copy lets the address sanitizer catch any overread.
  auto* data = new unsigned char[input.size() ? input.size() : 1];
  // An empty vector may return a null data pointer, which must not be given to memcpy. The array
  // still has one element then, so the parser gets a valid pointer and a length of 0.
  if (!input.empty()) std::memcpy(data, input.data(), input.size());
  const int given = static_cast<int>(input.size());
  int len = given;
  // 0x77 does not occur as a tag in the inputs, so a parser that stores the type before it has
  // accepted the element is noticed.
  unsigned char type = 0x77;
  bool ok = false;
  // Stays true for the header and NULL parsers, which have no output value beyond the type and the
  // length.
  bool untouched = true;
  switch (parser) {
    case Parser::kHeader:
      ok = asn_parse_header(data, &len, &type) != nullptr;
      break;
    case Parser::kInt: {
      long v = 4242;
      ok = asn_parse_int(data, &len, &type, &v) != nullptr;
      untouched = v == 4242;
      break;
    }
    case Parser::kUnsigned: {
      unsigned long v = 4242;
      ok = asn_parse_unsigned_int(data, &len, &type, &v) != nullptr;
      untouched = v == 4242;
      break;
    }
    case Parser::kCounter64: {
      uint64_t v = 4242;
      ok = asn_parse_unsigned_int64(data, &len, &type, &v) != nullptr;
      untouched = v == 4242;
      break;
    }
    case Parser::kString: {
      unsigned char text[8] = {};
      int text_len = capacity;
      ok = asn_parse_string(data, &len, &type, text, &text_len) != nullptr;
      // The capacity is in/out, so it has to keep its old value after a refusal. The text is
      // checked by its first byte alone; refused strings in the tables should therefore not begin
      // with a zero octet.
      untouched = text_len == capacity && text[0] == 0;
      break;
    }
    case Parser::kOid: {
      std::vector<uint32_t> arcs(MAX_OID_LEN + 8, 7);
      int count = capacity;
      ok = asn_parse_objid(data, &len, &type, arcs.data(), &count) != nullptr;
      untouched = count == capacity && arcs[0] == 7 && arcs[1] == 7;
      break;
    }
    case Parser::kNull:
      ok = asn_parse_null(data, &len, &type) != nullptr;
      break;
  }
  delete[] data;
  // These checks run inside the helper, so a test that expects false still fails when the refusal
  // had side effects. After a success nothing more is checked here, and the decoded value is
  // dropped.
  if (!ok) {
    EXPECT_EQ(len, given) << "refused parse changed the remaining length";
    EXPECT_EQ(type, 0x77) << "refused parse changed the type";
    EXPECT_TRUE(untouched) << "refused parse changed its output";
  }
  return ok;
}

// Builds an OID with the given number of arcs, one content octet per arc after the first two,
// which share 0x2B. 128 arcs make 127 octets and a short length; 129 make 128 octets and the
// header 06 81 80. The length is a single octet, so the count must lie between 2 and 256.
Bytes oid_with_arcs(size_t arcs) {
  Bytes content = {0x2B};  // 1.3
  for (size_t i = 2; i < arcs; ++i) content.push_back(0x01);
  Bytes out = {0x06};
  if (content.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<unsigned char>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST(Asn1Parsing, MalformedInputIsRefusedWithoutSideEffects) {
  struct Case { const char* what; Parser parser; Bytes input; };
  // Several rows are one step beyond a value accepted elsewhere. 00 80 00 00 00 is 2^31, one above
  // INT32_MAX, and an OID starting 90 80 80 80 50 is one above the accepted 90 80 80 80 4F. Others
  // give a parser a well-formed element of the wrong type, so it must check the tag as well as the
  // contents.
  const Case cases[] = {
      {"empty input", Parser::kHeader, {}},
      {"truncated header", Parser::kHeader, hex("30")},
      {"length octets missing", Parser::kHeader, hex("30 82 01")},
      {"indefinite length", Parser::kHeader, hex("30 80 00 00")},
      {"five length octets", Parser::kHeader, hex("30 85 00 00 00 00 01 00")},
      {"reserved length octet 0xFF", Parser::kHeader, hex("30 FF 00")},
      {"multi-octet tag", Parser::kHeader, hex("1F 01 01 00")},
      {"length beyond buffer", Parser::kInt, hex("02 02 01")},
      {"long length beyond buffer", Parser::kString, hex("04 84 7F FF FF FF 41")},
      {"indefinite string", Parser::kString, hex("04 80 41 00 00")},
      {"INTEGER 2^31 in five octets", Parser::kInt, hex("02 05 00 80 00 00 00")},
      {"INTEGER -2^31-1 in five octets", Parser::kInt, hex("02 05 FF 7F FF FF FF")},
      {"empty INTEGER", Parser::kInt, hex("02 00")},
      {"wrong tag for INTEGER", Parser::kInt, hex("04 01 00")},
      {"Counter32 read as INTEGER", Parser::kInt, hex("41 01 00")},
      {"constructed INTEGER", Parser::kInt, hex("22 03 02 01 00")},
      {"unsigned with five significant octets", Parser::kUnsigned, hex("41 05 01 00 00 00 00")},
      {"unsigned with six significant octets", Parser::kUnsigned, hex("41 06 01 00 00 00 00 00")},
      {"empty unsigned", Parser::kUnsigned, hex("42 00")},
      {"INTEGER read as unsigned", Parser::kUnsigned, hex("02 01 01")},
      {"Counter64 with ten significant octets", Parser::kCounter64, hex("46 0A 01 00 00 00 00 00 00 00 00 00")},
      {"Counter64 with nine significant octets", Parser::kCounter64, hex("46 09 01 00 00 00 00 00 00 00 00")},
      {"constructed OCTET STRING", Parser::kString, hex("24 03 04 01 41")},
      {"string longer than capacity", Parser::kString, hex("04 09 01 02 03 04 05 06 07 08 09")},
      {"INTEGER read as string", Parser::kString, hex("02 01 00")},
      {"sub-identifier above 2^32-1", Parser::kOid, hex("06 06 2B 90 80 80 80 00")},
      {"first sub-identifier above 2^32-1 + 80", Parser::kOid, hex("06 05 90 80 80 80 50")},
      {"padding octet 0x80", Parser::kOid, hex("06 03 2B 80 01")},
      {"padding octet in the first sub-identifier", Parser::kOid, hex("06 02 80 2B")},
      {"sub-identifier cut off", Parser::kOid, hex("06 02 2B 81")},
      {"empty OID", Parser::kOid, hex("06 00")},
      {"129 sub-identifiers", Parser::kOid, oid_with_arcs(129)},
      {"OID read as string", Parser::kString, hex("06 01 2B")},
      {"NULL with content", Parser::kNull, hex("05 01 00")},
      {"exception with content", Parser::kNull, hex("81 01 00")},
      {"INTEGER read as NULL", Parser::kNull, hex("02 01 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Strings get a capacity of 8, the size of the text array inside parse, so the nine-octet row
    // is too long by one. The trace set above also names the row when a check inside parse fails.
    EXPECT_FALSE(parse(c.parser, c.input, c.parser == Parser::kString ? 8 : 128));
  }
  // The accepted side of the limit: 128 arcs fill the default capacity exactly, while the table
  // row with 129 is refused.
  EXPECT_TRUE(parse(Parser::kOid, oid_with_arcs(128)));
  // 2B 06 01 holds four arcs, 1.3.6.1. The refusal must leave the capacity at 2 and the first two
  // arcs unwritten, even though those two would have fitted.
  EXPECT_FALSE(parse(Parser::kOid, hex("06 03 2B 06 01"), 2)) << "capacity below the arc count";
}

TEST(Asn1Parsing, EveryTruncationOfAValidElementIsRefused) {
  struct Case { Parser parser; const char* bytes; };
  const Case cases[] = {
      {Parser::kInt, "02 04 80 00 00 00"},
      {Parser::kUnsigned, "47 05 00 FF FF FF FF"},
      {Parser::kCounter64, "46 09 00 FF FF FF FF FF FF FF FF"},
      {Parser::kString, "04 81 03 61 62 63"},
      {Parser::kOid, "06 06 2B 8F FF FF FF 7F"},
      {Parser::kNull, "82 00"},
  };
  for (const auto& c : cases) {
    const Bytes whole = hex(c.bytes);
    // The whole element must parse first. Otherwise the refusals below could come from a mistake
    // in the row and would prove nothing about the cut.
    ASSERT_TRUE(parse(c.parser, whole)) << c.bytes;
    // The cut runs from no bytes to all but the last. Once the length octets are present they
    // still announce the full size, so the parser has to compare them with the bytes it really
    // has.
    for (size_t n = 0; n < whole.size(); ++n)
      EXPECT_FALSE(parse(c.parser, Bytes(whole.begin(), whole.begin() + static_cast<long>(n))))
          << c.bytes << " cut to " << n;
  }
}

TEST(Asn1Parsing, HeaderRefusesLengthsThatDoNotFitAnInt) {
  // Four length octets are allowed in themselves, as 84 01 00 00 00 shows in the header test. This
  // one is refused for its value: 0x80000000 is 2^31, one above the largest int, and would turn
  // negative if stored.
  Bytes in = hex("30 84 80 00 00 00");
  int len = static_cast<int>(in.size());
  unsigned char type = 0;
  EXPECT_EQ(asn_parse_header(in.data(), &len, &type), nullptr);
  EXPECT_EQ(len, static_cast<int>(in.size()));
}

// ---- VarBinds ----------------------------------------------------------------

const uint32_t kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};

TEST(Asn1VarOp, BuildsTheStandardVarBind) {
  const unsigned long ticks = 100;
  // The value is passed as raw memory with its size in bytes, here an unsigned long, and the type
  // decides how it is read. The nine arcs take 8 octets, so the name is 10 bytes with its header;
  // adding 3 for 43 01 64 gives the sequence length 0D.
  expect_built([&](unsigned char* d, int* n) {
    return snmp_build_var_op(d, kSysUpTime, 9, sNMP_SYNTAX_TIMETICKS, sizeof ticks,
                             reinterpret_cast<const unsigned char*>(&ticks), n);
  }, "30 0D 06 08 2B 06 01 02 01 01 03 00 43 01 64");
  expect_built([&](unsigned char* d, int* n) {
    return snmp_build_var_op(d, kSysUpTime, 9, sNMP_SYNTAX_NOSUCHINSTANCE, 0, nullptr, n);
  }, "30 0C 06 08 2B 06 01 02 01 01 03 00 81 00");
}

TEST(Asn1VarOp, EveryValueTypeRoundTripsThroughTheTypedParsers) {
  const long integer = -5;
  const unsigned long gauge = 0xFFFFFFFF;
  // The top bit of the high half is set, so this value takes the nine-octet form with a leading
  // zero.
  const counter64 big{0x80000000, 1};
  const unsigned char text[] = "hello";
  const uint32_t arcs[] = {1, 3, 6, 1, 4, 1, 300};
  // An unaligned copy of the OID value: callers may hand in any byte position.
  unsigned char unaligned[sizeof arcs + 1];
  std::memcpy(unaligned + 1, arcs, sizeof arcs);

  struct Case { unsigned char type; int len; const unsigned char* value; };
  // The length is in bytes of the caller's memory, not in elements: seven arcs are passed as 28.
  // The text is passed as 5, leaving out its terminating zero.
  const Case cases[] = {
      {sNMP_SYNTAX_INT32, sizeof integer, reinterpret_cast<const unsigned char*>(&integer)},
      {sNMP_SYNTAX_GAUGE32, sizeof gauge, reinterpret_cast<const unsigned char*>(&gauge)},
      {sNMP_SYNTAX_CNTR64, sizeof big, reinterpret_cast<const unsigned char*>(&big)},
      {sNMP_SYNTAX_OCTETS, 5, text},
      {sNMP_SYNTAX_OPAQUE, 5, text},
      {sNMP_SYNTAX_OID, sizeof arcs, unaligned + 1},
      {sNMP_SYNTAX_NULL, 0, nullptr},
      {sNMP_SYNTAX_ENDOFMIBVIEW, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    unsigned char buf[64];
    int room = sizeof buf;
    unsigned char* end = snmp_build_var_op(buf, kSysUpTime, 9, c.type, c.len, c.value, &room);
    ASSERT_NE(end, nullptr);
    const int encoded = static_cast<int>(end - buf);

    uint32_t name[MAX_OID_LEN];
    int name_len = MAX_OID_LEN;
    unsigned char type = 0;
    int value_len = 0;
    unsigned char* value = nullptr;
    // The parser must take the end from the sequence length, not from this counter, and subtract
    // only what it used. That is how a caller walks a list of VarBinds one after another.
    int list = encoded + 3;  // bytes after the VarBind are not its business
    ASSERT_EQ(snmp_parse_var_op(buf, name, &name_len, &type, &value_len, &value, &list), end);
    EXPECT_EQ(list, 3);
    EXPECT_EQ(std::vector<uint32_t>(name, name + name_len), std::vector<uint32_t>(kSysUpTime, kSysUpTime + 9));
    EXPECT_EQ(type, c.type);
    // The value pointer refers to the tag of the value, and the length includes its header. For
    // the integer -5 that is 02 01 FB with length 3, so pointer and length can go straight into a
    // typed parser.
    EXPECT_EQ(value + value_len, end) << "the value ends the VarBind";

    unsigned char parsed_type = 0;
    int left = value_len;
    switch (c.type) {
      case sNMP_SYNTAX_INT32: {
        long v = 0;
        ASSERT_NE(asn_parse_int(value, &left, &parsed_type, &v), nullptr);
        EXPECT_EQ(v, integer);
        break;
      }
      case sNMP_SYNTAX_GAUGE32: {
        unsigned long v = 0;
        ASSERT_NE(asn_parse_unsigned_int(value, &left, &parsed_type, &v), nullptr);
        EXPECT_EQ(v, gauge);
        break;
      }
      case sNMP_SYNTAX_CNTR64: {
        counter64 v{};
        ASSERT_NE(asn_parse_unsigned_int64(value, &left, &parsed_type, &v), nullptr);
        EXPECT_EQ(v.high, big.high);
        EXPECT_EQ(v.low, big.low);
        break;
      }
      case sNMP_SYNTAX_OCTETS:
      case sNMP_SYNTAX_OPAQUE: {
        unsigned char s[16];
        int s_len = sizeof s;
        ASSERT_NE(asn_parse_string(value, &left, &parsed_type, s, &s_len), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s), static_cast<size_t>(s_len)), "hello");
        break;
      }
      case sNMP_SYNTAX_OID: {
        uint32_t v[MAX_OID_LEN];
        int v_len = MAX_OID_LEN;
        ASSERT_NE(asn_parse_objid(value, &left, &parsed_type, v, &v_len), nullptr);
        EXPECT_EQ(std::vector<uint32_t>(v, v + v_len), std::vector<uint32_t>(arcs, arcs + 7));
        break;
      }
      // NULL and the end-of-view marker arrive here; neither has contents to compare, so the type
      // and the used-up length below are the whole check.
      default:
        ASSERT_NE(asn_parse_null(value, &left, &parsed_type), nullptr);
    }
    EXPECT_EQ(parsed_type, c.type);
    EXPECT_EQ(left, 0);
  }
}

TEST(Asn1VarOp, BuildRefusesValuesThatDoNotMatchTheirType) {
  const long integer = 1;
  // 2^32 needs a 64-bit long. Passed with the correct size, it is refused for its range; the row
  // with length 4 is the reverse, a harmless value of 1 with the wrong size.
  const long too_big = 0x100000000L;
  const unsigned char three[3] = {};
  struct Case { const char* what; unsigned char type; int len; const unsigned char* value; };
  const Case cases[] = {
      {"INTEGER with wrong size", sNMP_SYNTAX_INT32, 4, reinterpret_cast<const unsigned char*>(&integer)},
      {"INTEGER out of 32-bit range", sNMP_SYNTAX_INT32, sizeof too_big, reinterpret_cast<const unsigned char*>(&too_big)},
      {"Counter32 above 2^32-1", sNMP_SYNTAX_CNTR32, sizeof too_big, reinterpret_cast<const unsigned char*>(&too_big)},
      {"OID bytes not a multiple of 4", sNMP_SYNTAX_OID, 3, three},
      {"unknown type", 0x49, 0, nullptr},
      {"NULL with a value", sNMP_SYNTAX_NULL, 3, three},
  };
  for (const auto& c : cases) {
    unsigned char buf[64];
    int room = sizeof buf;
    EXPECT_EQ(snmp_build_var_op(buf, kSysUpTime, 9, c.type, c.len, c.value, &room), nullptr) << c.what;
    // A bad value can be found after space for the sequence and the name has been reckoned. The
    // caller's room must still be the full 64, so the call counts as all or nothing.
    EXPECT_EQ(room, static_cast<int>(sizeof buf)) << c.what;
  }
}

TEST(Asn1VarOp, ParseRefusesMalformedVarBinds) {
  struct Case { const char* what; const char* bytes; int name_capacity; };
  // A length is checked against the element around it, not just the buffer. In "30 05 06 01 2B 04
  // 02 41 41" the two content octets are present in the input but lie outside the five-byte
  // sequence, so the value is refused. Bytes left over inside the sequence are refused too.
  const Case cases[] = {
      {"not a SEQUENCE", "31 05 06 01 2B 05 00", 128},
      {"name is not an OID", "30 05 04 01 2B 05 00", 128},
      {"value missing", "30 03 06 01 2B", 128},
      {"constructed value", "30 07 06 01 2B 30 02 05 00", 128},
      {"bytes after the value", "30 07 06 01 2B 05 00 05 00", 128},
      {"SEQUENCE longer than the list", "30 09 06 01 2B 05 00", 128},
      {"value runs past the SEQUENCE", "30 05 06 01 2B 04 02 41 41", 128},
      {"name longer than the capacity", "30 07 06 03 2B 06 01 05 00", 2},
  };
  for (const auto& c : cases) {
    Bytes in = hex(c.bytes);
    uint32_t name[MAX_OID_LEN] = {};
    int name_len = c.name_capacity;
    unsigned char type = 0;
    // No real length is negative, so -7 shows whether a refused parse stored something here.
    int value_len = -7;
    unsigned char* value = nullptr;
    int list = static_cast<int>(in.size());
    EXPECT_EQ(snmp_parse_var_op(in.data(), name, &name_len, &type, &value_len, &value, &list), nullptr) << c.what;
    EXPECT_EQ(list, static_cast<int>(in.size())) << c.what;
    // In several rows the name parses well and the failure comes later. "30 03 06 01 2B" yields
    // the two arcs 1.3 before the value is found missing, yet name_len must still show the
    // capacity and not 2. The contents of name itself are not checked after a refusal.
    EXPECT_EQ(name_len, c.name_capacity) << c.what;
    EXPECT_EQ(value_len, -7) << c.what;
  }
}

// ---- The writer core -----------------------------------------------------------

TEST(BerWriter, SizesMatchWhatIsWrittenAndFailureIsSticky) {
  const int64_t values[] = {0, 1, -1, 127, 128, -128, -129, 32767, 32768, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
  for (int64_t v : values) {
    unsigned char buf[16];
    BerWriter w(buf, sizeof buf);
    w.write_signed(0x02, v);
    ASSERT_TRUE(w.ok());
    // The size functions are worked out apart from the write, so a caller can fill in an enclosing
    // length before the contents exist. They must agree to the byte: 128 has two content octets,
    // 00 80, and with tag and length makes 4.
    EXPECT_EQ(w.size(), ber::tlv_size(ber::signed_content_size(v))) << v;
  }
  // The last two values mark the step at the top bit: UINT64_MAX >> 1 takes eight content octets,
  // UINT64_MAX takes nine because of the leading zero.
  const uint64_t counters[] = {0, 0x7F, 0x80, 0xFFFF, 0x7FFFFFFF, 0x80000000, UINT64_MAX >> 1, UINT64_MAX};
  for (uint64_t v : counters) {
    unsigned char buf[16];
    BerWriter w(buf, sizeof buf);
    w.write_unsigned(0x46, v);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.size(), ber::tlv_size(ber::unsigned_content_size(v))) << v;
  }
  unsigned char buf[4];
  BerWriter w(buf, sizeof buf);
  w.write_null(0x05);
  w.write_signed(0x02, 1000);  // needs 4 bytes, 2 left
  EXPECT_FALSE(w.ok());
  w.write_null(0x05);  // would fit, but the encoding is already broken
  // Only the first NULL counts. The refused integer adds nothing to the size, and neither does the
  // write after it, so one check of ok() at the end covers a whole series of writes.
  EXPECT_EQ(w.size(), 2u);
}

TEST(BerWriter, OidWithAGivenSizeMustMatchAndNeverWritesPastIt) {
  const uint32_t arcs[] = {1, 3, 6, 1, 4, 1, 300000};
  const size_t size = ber::oid_content_size(arcs, 7);
  // Arcs 1 and 3 share one octet, the next four take one each, and 300000 is 18 * 128 * 128 + 39 *
  // 128 + 96, which gives the three octets 92 A7 60. That makes 1 + 4 + 3 = 8.
  ASSERT_EQ(size, 8u);
  // The caller supplies a content size computed beforehand, and a wrong one must fail in either
  // direction: 7 is too small for the arcs and 9 would leave an octet unfilled.
  for (size_t given : {size - 1, size + 1}) {
    unsigned char buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    BerWriter w(buf, sizeof buf);
    w.write_oid(sNMP_SYNTAX_OID, arcs, 7, given);
    EXPECT_FALSE(w.ok()) << given;
    // The tag and the length take two bytes, so the content may fill indexes 2 to given + 1 and
    // this is the first byte beyond it: index 9 for a size of 7, index 11 for 9. The buffer is far
    // larger, so running out of room cannot be what stops the writer.
    EXPECT_EQ(buf[2 + given], 0xEE) << "wrote past the size it was given";
  }
  unsigned char buf[32];
  BerWriter w(buf, sizeof buf);
  w.write_oid(sNMP_SYNTAX_OID, arcs, 7, size);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(to_hex(buf, w.size()), "06 08 2B 06 01 04 01 92 A7 60");
}

}  // namespace
}  // namespace tessal
