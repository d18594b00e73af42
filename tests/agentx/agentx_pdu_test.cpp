/*
 * Checks the AgentX PDU codec at the byte level and as a round trip. Tests build an AgentxPdu,
 * usually through make or sample_of, and pass it to encode; the resulting bytes, or a hand-written
 * byte table, go to decode_ok, which insists that the buffer holds exactly one PDU. The wire tests
 * pin literal bytes and sizes, so an error made alike in encoder and decoder still shows there,
 * which a round trip alone would miss. Malformed input is assembled by with_payload without the
 * encoder, and the last test decodes two PDUs from one buffer by means of the consumed count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tessal/agentx/agentx_pdu.h"

namespace tessal {
namespace {

using Bytes = std::vector<uint8_t>;

// A refused encode only records a failure here, since ASSERT macros cannot be used in a function
// that returns a value. Callers that slice the result therefore check its size first.
Bytes encode(const AgentxPdu &pdu) {
  Bytes out;
  EXPECT_TRUE(encode_agentx_pdu(pdu, out));
  return out;
}

// Requiring consumed to equal the buffer size makes this fail on trailing bytes as well as on a
// decode error. Buffers with several PDUs must call the decoder directly.
AgentxPdu decode_ok(const Bytes &bytes) {
  AgentxPdu pdu;
  size_t consumed = 0;
  EXPECT_EQ(decode_agentx_pdu(bytes.data(), bytes.size(), pdu, &consumed),
            AgentxDecode::kOk);
  EXPECT_EQ(consumed, bytes.size());
  return pdu;
}

// The three ids consist of twelve different bytes, so a swapped field or a wrong byte order
// changes the encoded header visibly.
AgentxPdu make(AgentxType type, uint8_t flags = kAgentxNetworkByteOrder) {
  AgentxPdu pdu;
  pdu.header.type = type;
  pdu.header.flags = flags;
  pdu.header.session_id = 0x01020304;
  pdu.header.transaction_id = 0x0a0b0c0d;
  pdu.header.packet_id = 0x11223344;
  return pdu;
}

// The exact bytes of an Open in network byte order: header, timeout and
// reserved bytes, an OID under 1.3.6.1.4 sent with its prefix, and a
// padded Octet String.
TEST(AgentxPduWire, OpenInNetworkOrderHasTheLayoutOfTheProtocol) {
  AgentxPdu pdu = make(AgentxType::kOpen);
  pdu.timeout = 5;
  pdu.id = Oid("1.3.6.1.4.1.32473");
  pdu.descr = OctetStr("abcde");
  // The payload length of 28 is 4 for timeout and reserved bytes, 4 for the OID head, 8 for two
  // sub-identifiers, 4 for the string length and 8 for "abcde" with its padding. Prefix 4 replaces
  // the five arcs 1.3.6.1.4, which leaves .1 and .32473 (0x7ed9).
  const Bytes expected = {
      1,    1,    0x10, 0,    // version, Open, NETWORK_BYTE_ORDER
      0x01, 0x02, 0x03, 0x04, // session
      0x0a, 0x0b, 0x0c, 0x0d, // transaction
      0x11, 0x22, 0x33, 0x44, // packet
      0,    0,    0,    28,   // payload length
      5,    0,    0,    0,    // timeout, reserved
      2,    4,    0,    0,    // n_subid 2, prefix 4 (1.3.6.1.4), include 0
      0,    0,    0,    1,    // .1
      0,    0,    0x7e, 0xd9, // .32473
      0,    0,    0,    5,    'a', 'b',
      'c',  'd',  'e',  0,    0,   0, // length 5, three pad bytes
  };
  EXPECT_EQ(encode(pdu), expected);
  // The decoder gets the literal table and not the encoder's output, so each direction is checked
  // by itself.
  const AgentxPdu back = decode_ok(expected);
  EXPECT_EQ(back.id, pdu.id);
  EXPECT_EQ(back.descr, pdu.descr);
  EXPECT_EQ(back.timeout, 5);
}

TEST(AgentxPduWire, LittleEndianOrderReversesEveryIntegerIncludingTheHeader) {
  // Flags of 0 leave out the network order bit, which selects little-endian for the header
  // integers as well as for the payload.
  AgentxPdu pdu = make(AgentxType::kResponse, 0);
  pdu.sys_uptime = 0x01020304;
  pdu.error = kAgentxParseError;
  pdu.index = 2;
  const Bytes expected = {
      1,    18,   0,    0,    0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b,
      0x0a, 0x44, 0x33, 0x22, 0x11, 8,    0,    0,    0, // payload length 8
      0x04, 0x03, 0x02, 0x01,                            // sysUpTime
      0x0a, 0x01, 2,    0,                               // error 266, index 2
  };
  EXPECT_EQ(encode(pdu), expected);
  const AgentxPdu back = decode_ok(expected);
  EXPECT_EQ(back.header.session_id, 0x01020304u);
  EXPECT_EQ(back.header.packet_id, 0x11223344u);
  EXPECT_EQ(back.sys_uptime, 0x01020304u);
  EXPECT_EQ(back.error, kAgentxParseError);
  EXPECT_EQ(back.index, 2);
}

TEST(AgentxPduWire, OidsOutsideTheInternetPrefixAreSentInFull) {
  // The head's first byte counts only the sub-identifiers actually sent. For 1.3.6.1.2.1.1 the
  // prefix byte 2 stands for 1.3.6.1.2, so two of the seven arcs remain.
  struct Case {
    const char *oid;
    Bytes head; // n_subid, prefix, include, reserved
  };
  const std::vector<Case> cases = {
      {"1.3.6.1.2.1.1", {2, 2, 0, 0}}, // internet.2 prefix, then .1.1
      {"1.3.6.1", {4, 0, 0, 0}},       // too short for a prefix
      {"1.3.6.1.0.5", {6, 0, 0, 0}},   // internet.0 has no prefix form
      {"1.3.6.1.256", {5, 0, 0, 0}},   // nor does a fifth arc above 255
      {"2.5", {2, 0, 0, 0}},           {"", {0, 0, 0, 0}}, // the null OID
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.oid);
    AgentxPdu pdu = make(AgentxType::kRemoveAgentCaps);
    pdu.id = Oid(c.oid);
    const Bytes bytes = encode(pdu);
    // The slice below reads four bytes past the header, so a shorter result has to end the test
    // first.
    ASSERT_GE(bytes.size(), kAgentxHeaderSize + 4);
    EXPECT_EQ(Bytes(bytes.begin() + kAgentxHeaderSize,
                    bytes.begin() + kAgentxHeaderSize + 4),
              c.head);
    // Each sub-identifier takes four bytes: 1.3.6.1.2.1.1 needs 20 + 4 + 8 = 32 bytes in all, the
    // null OID only 24.
    EXPECT_EQ(bytes.size(), kAgentxHeaderSize + 4 + 4 * c.head[0]);
    EXPECT_EQ(decode_ok(bytes).id, pdu.id);
  }
}

TEST(AgentxPduWire, Counter64IsTwoHalvesInTheHeadersOrder) {
  // Both elements are spelled as uint8_t because a braced list in a range-for must deduce a single
  // element type.
  for (const uint8_t flags : {uint8_t{kAgentxNetworkByteOrder}, uint8_t{0}}) {
    AgentxPdu pdu = make(AgentxType::kNotify, flags);
    pdu.vbs.emplace_back(Oid("2.1"), Counter64(0x0102030405060708ULL));
    const Bytes bytes = encode(pdu);
    // header, type+reserved, OID head + 2 subids, then the value
    ASSERT_EQ(bytes.size(), kAgentxHeaderSize + 4 + 12 + 8);
    // The value is the last field of the only binding, so the final eight bytes are the Counter64.
    // In little-endian order the low half comes first and each half is reversed too, giving 8 down
    // to 1.
    const Bytes value(bytes.end() - 8, bytes.end());
    if (flags != 0)
      EXPECT_EQ(value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    else
      EXPECT_EQ(value, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    Counter64 back;
    ASSERT_EQ(decode_ok(bytes).vbs.at(0).get_value(back), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(back.get_value(), 0x0102030405060708ULL);
  }
}

// Every value kind a binding holds survives the trip, in both byte orders,
// with the kind the protocol gives it.
TEST(AgentxPduValues, EveryBindingKindRoundTrips) {
  // One name serves all bindings, so a mismatch below can only come from the value or its kind.
  // The string lengths 0, 4 and 7 cover an empty string, one that needs no padding and one that
  // needs a single pad byte.
  const Oid name("1.3.6.1.4.1.32473.1.2.3");
  std::vector<Vb> vbs;
  vbs.emplace_back(name, SnmpInt32(-7));
  vbs.emplace_back(name, OctetStr(""));
  vbs.emplace_back(name, OctetStr("four"));
  vbs.emplace_back(name, OctetStr("seven!!"));
  vbs.emplace_back(name, SnmpNull());
  vbs.emplace_back(name, Oid("1.3.6.1.6.3.1.1.5.1"));
  vbs.emplace_back(name, IpAddress("192.0.2.9"));
  vbs.emplace_back(name, Counter32(0xfffffffe));
  vbs.emplace_back(name, Gauge32(9));
  vbs.emplace_back(name, TimeTicks(12345));
  vbs.emplace_back(name, OpaqueStr("op"));
  vbs.emplace_back(name, Counter64(1ULL << 40));
  for (const uint8_t exception :
       {sNMP_SYNTAX_NOSUCHOBJECT, sNMP_SYNTAX_NOSUCHINSTANCE,
        sNMP_SYNTAX_ENDOFMIBVIEW}) {
    // An exception binding has a name and a status but no value, so it must come back from its
    // type code alone.
    vbs.emplace_back(name);
    vbs.back().set_exception_status(exception);
  }
  for (const uint8_t flags : {uint8_t{kAgentxNetworkByteOrder}, uint8_t{0}}) {
    AgentxPdu pdu = make(AgentxType::kResponse, flags);
    pdu.vbs = vbs;
    const AgentxPdu back = decode_ok(encode(pdu));
    ASSERT_EQ(back.vbs.size(), vbs.size());
    for (size_t i = 0; i < vbs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(back.vbs[i].get_oid(), name);
      // Syntax and printed text are compared together: the text alone could match for two
      // different kinds, such as a Gauge32 and a Counter32 of 9.
      EXPECT_EQ(back.vbs[i].get_syntax(), vbs[i].get_syntax());
      EXPECT_EQ(back.vbs[i].get_printable_value(),
                vbs[i].get_printable_value());
    }
  }
}

TEST(AgentxPduValues, KindsWithoutAnAgentxTypeTakeTheirNearestForm) {
  // These two kinds do not come back as they went in, so the expected syntax is written out
  // instead of being compared with the input as in the round-trip test.
  AgentxPdu pdu = make(AgentxType::kTestSet);
  pdu.vbs.emplace_back(Oid("1.2"), SnmpUInt32(77));
  pdu.vbs.emplace_back(Oid("1.3"), IpAddress("::1"));
  const AgentxPdu back = decode_ok(encode(pdu));
  ASSERT_EQ(back.vbs.size(), 2u);
  EXPECT_EQ(back.vbs[0].get_syntax(), sNMP_SYNTAX_GAUGE32);
  EXPECT_EQ(back.vbs[0].get_printable_value(), "77");
  // An IPv6 address has no IpAddress form: it is the 16-octet string.
  EXPECT_EQ(back.vbs[1].get_syntax(), sNMP_SYNTAX_OCTETS);
  OctetStr octets;
  ASSERT_EQ(back.vbs[1].get_value(octets), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(octets.len(), 16u);
}

TEST(AgentxPduValues, APayloadAboveTheLimitIsNotEncoded) {
  AgentxPdu pdu = make(AgentxType::kNotify);
  // The string alone fills the limit; the 4 bytes of type, 12 of OID and 4 of string length push
  // the payload 20 bytes over it.
  pdu.vbs.emplace_back(Oid("1.2"),
                       OctetStr(std::string(kAgentxMaxPayload, 'x')));
  // The byte already in the buffer shows that encoding appends: it must survive a refusal
  // unchanged and still be counted after the successful call.
  Bytes out = {9};
  EXPECT_FALSE(encode_agentx_pdu(pdu, out));
  EXPECT_EQ(out, Bytes{9}); // nothing appended
  pdu.vbs[0] =
      Vb(Oid("1.2"), OctetStr(std::string(kAgentxMaxPayload - 64, 'x')));
  EXPECT_TRUE(encode_agentx_pdu(pdu, out));
  // The terms are the old byte, the header, the string, then type, OID and string length. There is
  // none for padding, so the sum holds only while kAgentxMaxPayload is a multiple of 4.
  EXPECT_EQ(out.size(),
            1 + kAgentxHeaderSize + kAgentxMaxPayload - 64 + 4 + 12 + 4);
}

// Sets just the fields that the given type carries over the wire. expect_same compares all of them
// for every type, so a value in a field that is not sent would come back as its default and fail
// the round trip.
AgentxPdu sample_of(AgentxType type, uint8_t flags) {
  AgentxPdu pdu = make(type, flags);
  switch (type) {
  case AgentxType::kOpen:
    pdu.timeout = 9;
    pdu.id = Oid("1.3.6.1.4.1.32473.9");
    pdu.descr = OctetStr("subagent");
    break;
  case AgentxType::kClose:
    pdu.reason = kAgentxReasonShutdown;
    break;
  case AgentxType::kRegister:
  case AgentxType::kUnregister:
    pdu.set_context(OctetStr("ctx"));
    // Timeout stays 0 for an Unregister, because expect_same looks at that field for this type
    // too.
    pdu.timeout = type == AgentxType::kRegister ? 7 : 0;
    pdu.priority = 100;
    // Sub-identifiers are counted from 1: the subtree has eleven arcs, so 11 names the last one
    // and the range runs from 4 to the upper bound 9.
    pdu.range_subid = 11;
    pdu.subtree = Oid("1.3.6.1.2.1.2.2.1.1.4");
    pdu.upper_bound = 9;
    break;
  case AgentxType::kGet:
  case AgentxType::kGetNext:
  case AgentxType::kGetBulk:
    pdu.set_context(OctetStr("c"));
    pdu.non_repeaters = type == AgentxType::kGetBulk ? 1 : 0;
    pdu.max_repetitions = type == AgentxType::kGetBulk ? 10 : 0;
    // One range has include set and an end OID, the other has neither, so both forms of the
    // include flag and a null end OID make the trip.
    pdu.ranges = {{Oid("1.3.6.1.2.1.1"), true, Oid("1.3.6.1.2.1.2")},
                  {Oid("1.3.6.1.4.1"), false, Oid()}};
    break;
  case AgentxType::kTestSet:
  case AgentxType::kNotify:
  case AgentxType::kIndexAllocate:
  case AgentxType::kIndexDeallocate:
    // The bit is added with |= so that the byte order flag chosen by the caller is kept.
    pdu.header.flags |= kAgentxAnyIndex;
    pdu.vbs.emplace_back(Oid("1.3.6.1.2.1.1.5.0"), OctetStr("host"));
    pdu.vbs.emplace_back(Oid("1.3.6.1.2.1.1.7.0"), SnmpInt32(72));
    break;
  case AgentxType::kPing:
    pdu.set_context(OctetStr("ping-context"));
    break;
  case AgentxType::kAddAgentCaps:
  case AgentxType::kRemoveAgentCaps:
    pdu.id = Oid("1.3.6.1.4.1.32473.5");
    if (type == AgentxType::kAddAgentCaps)
      pdu.descr = OctetStr("caps");
    break;
  case AgentxType::kResponse:
    pdu.sys_uptime = 99;
    pdu.error = 17;
    pdu.index = 1;
    pdu.vbs.emplace_back(Oid("1.3.6.1.2.1.1.3.0"), TimeTicks(99));
    break;
  case AgentxType::kCommitSet:
  case AgentxType::kUndoSet:
  case AgentxType::kCleanupSet:
    break;
  }
  return pdu;
}

// Compares decoded fields, not bytes. The binding counts are asserted before the loop because it
// indexes both vectors with the same i.
void expect_same(const AgentxPdu &a, const AgentxPdu &b) {
  EXPECT_EQ(a.header.type, b.header.type);
  EXPECT_EQ(a.header.flags, b.header.flags);
  EXPECT_EQ(a.header.session_id, b.header.session_id);
  EXPECT_EQ(a.header.transaction_id, b.header.transaction_id);
  EXPECT_EQ(a.header.packet_id, b.header.packet_id);
  EXPECT_EQ(a.context, b.context);
  EXPECT_EQ(a.timeout, b.timeout);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_EQ(a.range_subid, b.range_subid);
  EXPECT_EQ(a.upper_bound, b.upper_bound);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.descr, b.descr);
  EXPECT_EQ(a.subtree, b.subtree);
  EXPECT_EQ(a.non_repeaters, b.non_repeaters);
  EXPECT_EQ(a.max_repetitions, b.max_repetitions);
  EXPECT_EQ(a.ranges, b.ranges);
  EXPECT_EQ(a.sys_uptime, b.sys_uptime);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.index, b.index);
  ASSERT_EQ(a.vbs.size(), b.vbs.size());
  for (size_t i = 0; i < a.vbs.size(); ++i) {
    EXPECT_EQ(a.vbs[i].get_oid(), b.vbs[i].get_oid());
    EXPECT_EQ(a.vbs[i].get_printable_value(), b.vbs[i].get_printable_value());
  }
}

TEST(AgentxPduTypes, EveryTypeRoundTripsInBothByteOrders) {
  // The numbers 1 to 18 are the whole range of type codes; 0 and 19 are refused as bad headers in
  // the malformed input test.
  for (uint8_t t = 1; t <= 18; ++t) {
    for (const uint8_t flags : {uint8_t{kAgentxNetworkByteOrder}, uint8_t{0}}) {
      SCOPED_TRACE(std::to_string(t) + (flags ? " network" : " little"));
      const AgentxPdu pdu = sample_of(static_cast<AgentxType>(t), flags);
      const Bytes bytes = encode(pdu);
      // Without this check a result shorter than the header would make the unsigned subtraction
      // below wrap around.
      ASSERT_GE(bytes.size(), kAgentxHeaderSize);
      EXPECT_EQ((bytes.size() - kAgentxHeaderSize) % 4, 0u);
      expect_same(decode_ok(bytes), pdu);
    }
  }
}

TEST(AgentxPduTypes, ContextIsOnTheWireOnlyForTypesThatCarryIt) {
  // A CommitSet carries no context even with the flag set; a Get does.
  AgentxPdu commit = make(AgentxType::kCommitSet);
  commit.set_context(OctetStr("ctx"));
  EXPECT_EQ(encode(commit).size(), kAgentxHeaderSize);

  AgentxPdu get = make(AgentxType::kGet);
  get.set_context(OctetStr("ctx"));
  // The eight extra bytes are a 4-byte length, the three characters of "ctx" and one pad byte.
  EXPECT_EQ(encode(get).size(), kAgentxHeaderSize + 8);
  // Setting an empty context takes the context away again, so not even a zero length is sent.
  get.set_context(OctetStr(""));
  EXPECT_FALSE(get.has_context());
  EXPECT_EQ(encode(get).size(), kAgentxHeaderSize);
}

TEST(AgentxPduTypes, RegisterWithoutRangeHasNoUpperBound) {
  AgentxPdu pdu = make(AgentxType::kRegister);
  pdu.subtree = Oid("1.3.6.1.4.1.32473.1");
  pdu.upper_bound = 44; // ignored without a range sub-identifier
  const Bytes bytes = encode(pdu);
  // After the header come 4 bytes of timeout, priority and range fields, 4 of OID head and three
  // sub-identifiers left after the 1.3.6.1.4 prefix. An upper bound would add 4 more.
  EXPECT_EQ(bytes.size(), kAgentxHeaderSize + 4 + 4 + 3 * 4);
  EXPECT_EQ(decode_ok(bytes).upper_bound, 0u);
}

// Builds a PDU around a raw payload without the encoder, which could not produce these faults. The
// header has session 1, transaction 2 and packet 3. Ids and length are written high byte first
// whatever the flags say, so the flags must keep the network order bit.
Bytes with_payload(AgentxType type, const Bytes &payload,
                   uint8_t flags = kAgentxNetworkByteOrder) {
  Bytes bytes = {
      1, static_cast<uint8_t>(type), flags, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
      3};
  const auto n = static_cast<uint32_t>(payload.size());
  // A payload of 8 bytes yields 0, 0, 0, 8.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<uint8_t>(n >> shift));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(AgentxPduDecode, MalformedInputIsClassified) {
  struct Case {
    const char *what;
    Bytes bytes;
    AgentxDecode expected;
  };
  // Incomplete means that more bytes may still make a valid PDU; a bad header or payload cannot be
  // mended by waiting. The huge length 0x7ffffffc is a multiple of 4, so it is refused for its
  // size, and at once, although its payload has not arrived. A string length of 0xffffffff would
  // wrap to 0 if rounded up to a multiple of 4 in 32 bits.
  const std::vector<Case> cases = {
      {"empty", {}, AgentxDecode::kIncomplete},
      {"half a header", Bytes(10, 1), AgentxDecode::kIncomplete},
      {"payload not yet arrived", Bytes{1, 13, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 2,
                                        0, 0,  0,    3, 0, 0, 0, 8, 0, 0, 0, 0},
       AgentxDecode::kIncomplete},
      {"version 2",
       [] {
         // Starting from a valid Ping leaves the changed byte as the only fault.
         Bytes b = with_payload(AgentxType::kPing, {});
         b[0] = 2;
         return b;
       }(),
       AgentxDecode::kBadHeader},
      {"type 0",
       [] {
         Bytes b = with_payload(AgentxType::kPing, {});
         b[1] = 0;
         return b;
       }(),
       AgentxDecode::kBadHeader},
      {"type 19",
       [] {
         Bytes b = with_payload(AgentxType::kPing, {});
         b[1] = 19;
         return b;
       }(),
       AgentxDecode::kBadHeader},
      {"unaligned payload length", with_payload(AgentxType::kPing, {0, 0}),
       AgentxDecode::kBadHeader},
      {"huge payload length",
       Bytes{1, 13, 0x10, 0, 0, 0, 0,    1,    0,    0,
             0, 2,  0,    0, 0, 3, 0x7f, 0xff, 0xff, 0xfc},
       AgentxDecode::kBadHeader},
      {"bytes after the fields", with_payload(AgentxType::kPing, {0, 0, 0, 0}),
       AgentxDecode::kBadPayload},
      {"close without its reason", with_payload(AgentxType::kClose, {}),
       AgentxDecode::kBadPayload},
      {"OID longer than its payload",
       with_payload(AgentxType::kRemoveAgentCaps, {3, 0, 0, 0, 0, 0, 0, 1}),
       AgentxDecode::kBadPayload},
      {"OID longer than any OID",
       [] {
         // All 124 announced sub-identifiers are present, so the payload is long enough. Prefix 4
         // adds five arcs, and the resulting 129 exceed the 128 that an OID may have.
         Bytes p = {124, 4, 0, 0};
         p.resize(4 + 124 * 4);
         return with_payload(AgentxType::kRemoveAgentCaps, p);
       }(),
       AgentxDecode::kBadPayload},
      {"octet string longer than its payload",
       with_payload(AgentxType::kAddAgentCaps,
                    {0, 0, 0, 0, 0, 0, 0, 9, 'a', 'b', 'c', 'd'}),
       AgentxDecode::kBadPayload},
      {"octet string length near 2^32",
       with_payload(AgentxType::kAddAgentCaps,
                    {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}),
       AgentxDecode::kBadPayload},
      {"unknown value type",
       with_payload(AgentxType::kNotify,
                    {0, 0x47, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5}),
       AgentxDecode::kBadPayload},
      {"IpAddress of five octets",
       with_payload(AgentxType::kNotify,
                    {0, 0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1,
                     0, 0,    0, 5, 1, 2, 3, 4, 5, 0, 0, 0}),
       AgentxDecode::kBadPayload},
      {"integer cut short",
       with_payload(AgentxType::kNotify, {0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}),
       AgentxDecode::kBadPayload},
      {"range sub-identifier past the subtree",
       with_payload(AgentxType::kRegister, {0, 127, 3, 0, 2, 0, 0, 0, 0, 0,
                                            0, 1,   0, 0, 0, 2, 0, 0, 0, 9}),
       AgentxDecode::kBadPayload},
      {"search range without its end OID",
       with_payload(AgentxType::kGet, {0, 0, 0, 0}), AgentxDecode::kBadPayload},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AgentxPdu pdu;
    size_t consumed = 0;
    EXPECT_EQ(decode_agentx_pdu(c.bytes.data(), c.bytes.size(), pdu, &consumed),
              c.expected);
    // A malformed payload still tells how far to skip, and which packet
    // the parseError answers.
    if (c.expected == AgentxDecode::kBadPayload) {
      EXPECT_EQ(consumed, c.bytes.size());
      // Packet id 3 comes from with_payload, which builds each of the bad payload cases.
      EXPECT_EQ(pdu.header.packet_id, 3u);
    }
  }
}

TEST(AgentxPduDecode, OnePduIsTakenFromAStreamOfSeveral) {
  // The first PDU is in network order and the second in little-endian, so the order has to be
  // taken from each header anew.
  Bytes stream = encode(sample_of(AgentxType::kPing, kAgentxNetworkByteOrder));
  const size_t first = stream.size();
  const Bytes second = encode(sample_of(AgentxType::kClose, 0));
  stream.insert(stream.end(), second.begin(), second.end());
  AgentxPdu pdu;
  size_t consumed = 0;
  ASSERT_EQ(decode_agentx_pdu(stream.data(), stream.size(), pdu, &consumed),
            AgentxDecode::kOk);
  EXPECT_EQ(consumed, first);
  EXPECT_EQ(pdu.type(), AgentxType::kPing);
  // Decoding resumes at the consumed offset, into the same AgentxPdu object that held the Ping.
  ASSERT_EQ(decode_agentx_pdu(stream.data() + first, stream.size() - first, pdu,
                              &consumed),
            AgentxDecode::kOk);
  EXPECT_EQ(pdu.type(), AgentxType::kClose);
  EXPECT_EQ(pdu.reason, kAgentxReasonShutdown);
}

} // namespace
} // namespace tessal
