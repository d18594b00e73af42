/*
 * Checks that SNMPv1 and SNMPv2c messages are encoded and decoded correctly and that bad input
 * gives the right status. A Pdu is loaded into an SnmpMessage, its octets are copied out, and
 * these are decoded into a fresh Pdu, community and version. The unload helper sends non-empty
 * input through both the member function and the static decode_community, so the two decoders are
 * held to the same results. Malformed messages are written as hex or built by hand, since load
 * refuses to produce them. Output variables start with values that a wrong or missing write would
 * reveal.
 */
#include "tessal/snmp/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ber_test_bytes.h"
#include "smiv2_value_message.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/pdu_codec.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::hex;
using testing::to_hex;

Bytes bytes_of(const SnmpMessage& m) { return Bytes(m.data(), m.data() + m.len()); }

// A non-fatal EXPECT is used because the fatal assertions of GoogleTest need a function returning
// void. After a failed load the message is still returned, and the failure is on record.
SnmpMessage loaded(const Bytes& bytes) {
  SnmpMessage m;
  EXPECT_EQ(m.load(bytes.data(), static_cast<int>(bytes.size())), SNMP_CLASS_SUCCESS);
  return m;
}

// Decodes from an exactly sized copy, so an overread is caught by the sanitizer;
// decoding the bytes where they are must give the same result.
int unload(const Bytes& bytes, Pdu& pdu, OctetStr& community, snmp_version& version) {
  // load() refuses a length of 0, so empty input is represented by a message that was never
  // loaded.
  if (bytes.empty()) return SnmpMessage().unload(pdu, community, version);
  const int status = loaded(bytes).unload(pdu, community, version);
  const Bytes exact(bytes);
  Pdu in_place;
  OctetStr in_place_community;
  snmp_version in_place_version = version1;
  EXPECT_EQ(SnmpMessage::decode_community(exact.data(), exact.size(), in_place, in_place_community, in_place_version),
            status);
  // After a failure the two decoders are compared by status alone; what the outputs hold then is
  // checked by the calling test on the variables it passed in.
  if (status == SNMP_CLASS_SUCCESS) {
    EXPECT_EQ(in_place_community, community);
    EXPECT_EQ(in_place_version, version);
    EXPECT_EQ(in_place.get_vb_count(), pdu.get_vb_count());
    EXPECT_EQ(in_place.get_request_id(), pdu.get_request_id());
  }
  return status;
}

// Gives a PDU with two bindings, an OCTET STRING followed by TimeTicks. Tests rely on this count
// and order, and bindings they append come after these.
Pdu pdu_of(uint8_t type, int32_t request_id) {
  Pdu pdu;
  pdu.set_type(type);
  pdu.set_request_id(request_id);
  pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("tessal"));
  pdu += Vb(Oid("1.3.6.1.2.1.1.3.0"), TimeTicks(4200));
  return pdu;
}

// The lengths add up from the inside: the OID takes 10 octets and the NULL 2, so the binding holds
// 12 (0x0C) and the list 14 (0x0E). The PDU holds 4 + 3 + 3 + 16 = 26 (0x1A), and the message 3 +
// 8 + 28 = 39 (0x27).
TEST(CommunityMessage, SmallV2cGetMatchesHandComputedBytes) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(0x1234);
  pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"));
  SnmpMessage m;
  ASSERT_EQ(m.load(pdu, "public", version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(to_hex(bytes_of(m)),
            "30 27"                              // Message, 39 octets
            " 02 01 01"                          // version-2c (1)
            " 04 06 70 75 62 6C 69 63"           // "public"
            " A0 1A 02 02 12 34 02 01 00 02 01 00"  // GetRequest-PDU header
            " 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
  EXPECT_FALSE(m.is_v3_message());
}

TEST(CommunityMessage, RoundTripsEveryPduTypeOfEachVersion) {
  struct Case {
    snmp_version version;
    uint8_t type;
  };
  // The version1 rows leave out GETBULK, INFORM and REPORT, which load() refuses for that version.
  // Traps are left to the next test because their PDU type changes with the version.
  const Case cases[] = {
      {version1, sNMP_PDU_GET},       {version1, sNMP_PDU_GETNEXT},   {version1, sNMP_PDU_SET},
      {version1, sNMP_PDU_RESPONSE},  {version2c, sNMP_PDU_GET},      {version2c, sNMP_PDU_GETNEXT},
      {version2c, sNMP_PDU_GETBULK},  {version2c, sNMP_PDU_SET},      {version2c, sNMP_PDU_RESPONSE},
      {version2c, sNMP_PDU_INFORM},   {version2c, sNMP_PDU_REPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " type " + std::to_string(c.type));
    // A negative request-id shows that the sign survives encoding and decoding.
    Pdu sent = pdu_of(c.type, -77);
    SnmpMessage m;
    // The community holds a zero octet, so its length of 8 is given explicitly; read as a C string
    // it would end after the first octet.
    ASSERT_EQ(m.load(sent, OctetStr(std::string_view("\x01\x00secret", 8)), c.version), SNMP_CLASS_SUCCESS);
    Pdu got;
    OctetStr community;
    // A community message never decodes as version3, so this start value shows whether the version
    // was really written.
    snmp_version version = version3;
    ASSERT_EQ(unload(bytes_of(m), got, community, version), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(community, OctetStr(std::string_view("\x01\x00secret", 8)));
    EXPECT_EQ(got.get_type(), c.type);
    EXPECT_EQ(got.get_request_id(), -77);
    EXPECT_EQ(got.get_security_level(), SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    ASSERT_EQ(got.get_vb_count(), 2);
    EXPECT_EQ(got[0].get_printable_value(), "tessal");
    EXPECT_EQ(got[1].get_syntax(), sNMP_SYNTAX_TIMETICKS);
  }
}

TEST(CommunityMessage, TrapsTakeTheFormOfTheVersion) {
  // RFC 3584 3.2: an SNMPv2 trap sent as SNMPv1 becomes a Trap-PDU...
  Pdu trap;
  trap.set_type(sNMP_PDU_TRAP);
  // The next-to-last sub-identifier is 0. In the SNMPv1 form this becomes enterprise
  // 1.3.6.1.4.1.32473.2 with specific-trap 5, and the way back has to restore the .0.5 for the
  // comparison below to hold.
  trap.set_notify_id(Oid("1.3.6.1.4.1.32473.2.0.5"));
  trap.set_notify_timestamp(TimeTicks(99));
  trap += Vb(Oid("1.3.6.1.2.1.1.5.0"), OctetStr("host"));
  SnmpMessage v1;
  ASSERT_EQ(v1.load(trap, "public", version1), SNMP_CLASS_SUCCESS);
  Pdu got;
  OctetStr community;
  snmp_version version = version3;
  ASSERT_EQ(unload(bytes_of(v1), got, community, version), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(version, version1);
  EXPECT_EQ(got.get_type(), sNMP_PDU_V1TRAP);
  // ... and reads back as the same notification (RFC 3584 3.1).
  EXPECT_EQ(got.get_notify_id(), Oid("1.3.6.1.4.1.32473.2.0.5"));
  TimeTicks stamp;
  got.get_notify_timestamp(stamp);
  EXPECT_EQ(stamp.get_value(), 99u);
  ASSERT_EQ(got.get_vb_count(), 1);

  // The received SNMPv1 trap forwarded as SNMPv2c is an SNMPv2-Trap.
  SnmpMessage v2;
  ASSERT_EQ(v2.load(got, "public", version2c), SNMP_CLASS_SUCCESS);
  Pdu again;
  ASSERT_EQ(unload(bytes_of(v2), again, community, version), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(version, version2c);
  EXPECT_EQ(again.get_type(), sNMP_PDU_TRAP);
  EXPECT_EQ(again.get_notify_id(), Oid("1.3.6.1.4.1.32473.2.0.5"));
  // On the wire an SNMPv2 trap starts with bindings for sysUpTime.0 and snmpTrapOID.0. Decoding
  // must take them out as timestamp and notify id, so that just the host binding is counted.
  ASSERT_EQ(again.get_vb_count(), 1);
  EXPECT_EQ(again[0].get_printable_value(), "host");
}

TEST(CommunityMessage, RefusesWhatTheVersionCannotCarry) {
  SnmpMessage m;
  for (uint8_t type : {sNMP_PDU_GETBULK, sNMP_PDU_INFORM, sNMP_PDU_REPORT})
    EXPECT_EQ(m.load(pdu_of(type, 1), "public", version1), SNMP_CLASS_INVALID_PDU) << int(type);
  // The same PDU is tried with three versions, which ties the first refusal to Counter64 in
  // SNMPv1: as SNMPv2c it is accepted. version3 fails with a code of its own, as this load() takes
  // a community.
  Pdu counter64 = pdu_of(sNMP_PDU_RESPONSE, 1);
  counter64 += Vb(Oid("1.3.6.1.2.1.31.1.1.1.6.1"), Counter64(1ULL << 40));
  EXPECT_EQ(m.load(counter64, "public", version1), SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(m.load(counter64, "public", version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(m.load(counter64, "public", version3), SNMP_CLASS_BADVERSION);
  Pdu no_type;
  EXPECT_EQ(m.load(no_type, "public", version2c), SNMP_CLASS_INVALID_PDU);
  // A trap needs its notify id to be encoded, so setting the type alone is not enough.
  Pdu trap_without_id;
  trap_without_id.set_type(sNMP_PDU_V1TRAP);
  EXPECT_EQ(m.load(trap_without_id, "public", version1), SNMP_CLASS_INVALID_NOTIFYID);
}

// One buffer reused for messages of different sizes holds exactly what load()
// would, and nothing after a failure.
TEST(CommunityMessage, EncodingIntoAReusedBufferGivesTheMessageAlone) {
  Pdu big = pdu_of(sNMP_PDU_RESPONSE, 7);
  for (int i = 0; i < 20; ++i) big += Vb(Oid("1.3.6.1.2.1.2.2.1.2.1"), OctetStr("an interface description"));
  Pdu v1_only_refused = pdu_of(sNMP_PDU_GETBULK, 8);
  struct Case {
    const char* name;
    const Pdu* pdu;
    const char* community;
    snmp_version version;
    int status;
  };
  const Pdu small = pdu_of(sNMP_PDU_GET, 9);
  // The order of the rows matters. The large message comes first so that leftovers of it would
  // show up behind the smaller one, and a good message follows the refused one to show that the
  // emptied buffer can be used again.
  const Case cases[] = {
      {"large first", &big, "a longer community", version2c, SNMP_CLASS_SUCCESS},
      {"then a smaller one", &small, "public", version1, SNMP_CLASS_SUCCESS},
      {"a refused one", &v1_only_refused, "public", version1, SNMP_CLASS_INVALID_PDU},
      {"a good one again", &small, "private", version2c, SNMP_CLASS_SUCCESS},
  };
  std::vector<unsigned char> buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SnmpMessage::encode_community(*c.pdu, c.community, c.version, buffer), c.status);
    if (c.status != SNMP_CLASS_SUCCESS) {
      EXPECT_TRUE(buffer.empty());
      continue;
    }
    // A fresh message encoded by load() is the reference, so any octet left over from an earlier
    // row makes the comparison fail.
    SnmpMessage m;
    ASSERT_EQ(m.load(*c.pdu, c.community, c.version), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(to_hex(Bytes(buffer.begin(), buffer.end())), to_hex(bytes_of(m)));
  }
}

TEST(CommunityMessage, MessagesAbove4096OctetsAreTooBig) {
  Pdu big = pdu_of(sNMP_PDU_GET, 5);
  // The value alone has 4100 octets, which is over the limit before any header is added.
  big += Vb(Oid("1.3.6.1.2.1.1.4.0"), OctetStr(std::string(4100, 'a')));
  SnmpMessage m;
  EXPECT_EQ(m.load(big, "public", version2c), SNMP_ERROR_TOO_BIG);

  // Such a request (it can only come from a caller, not a datagram) decodes,
  // but its response could not be sent.
  Bytes pdu_bytes(8192);
  int pdu_len = 0;
  ASSERT_EQ(encode_pdu(big, pdu_bytes.data(), static_cast<int>(pdu_bytes.size()), &pdu_len), SNMP_CLASS_SUCCESS);
  // Ahead of the PDU come 3 octets for the version (tag, length, value) and 8 for the community (2
  // of header, 6 of text). This sum must match the writes below, or the SEQUENCE header would
  // state a wrong length.
  const size_t content = 3 + 8 + static_cast<size_t>(pdu_len);
  // tlv_size adds the outer tag and length octets, so the buffer is meant to hold the message and
  // nothing more.
  Bytes encoded(ber::tlv_size(content));
  BerWriter w(encoded.data(), encoded.size());
  w.write_header(sNMP_SYNTAX_SEQUENCE, content);
  w.write_signed(sNMP_SYNTAX_INT32, 1);
  w.write_octets(sNMP_SYNTAX_OCTETS, reinterpret_cast<const uint8_t*>("public"), 6);
  w.write_raw(pdu_bytes.data(), static_cast<size_t>(pdu_len));
  ASSERT_TRUE(w.ok());
  ASSERT_GT(encoded.size(), 4096u);
  Pdu got;
  OctetStr community;
  snmp_version version = version3;
  // The size is reported although decoding worked: request-id and community are filled in, which
  // is what a caller needs to answer with an error. The malformed messages of the next test leave
  // the community untouched instead.
  EXPECT_EQ(unload(encoded, got, community, version), SNMP_ERROR_TOO_BIG);
  EXPECT_EQ(got.get_request_id(), 5);
  EXPECT_EQ(community, OctetStr("public"));
}

TEST(CommunityMessage, WrongVersionsAndBrokenBytesGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* bytes;
    int status;
  };
  // The version rows differ from the good message at the end of the test in a single octet. The
  // outer length 0x13 is 3 + 3 + 13 for version, community and PDU. A byte after the message keeps
  // 0x13 and lies outside the SEQUENCE, while a byte after the PDU raises the length to 0x14 and
  // lies inside it, so two different end checks are reached.
  const Case cases[] = {
      {"version 2", "30 13 02 01 02 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00", SNMP_CLASS_BADVERSION},
      {"version 3", "30 13 02 01 03 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00", SNMP_CLASS_BADVERSION},
      {"version -1", "30 13 02 01 FF 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00", SNMP_CLASS_BADVERSION},
      {"empty", "", SNMP_CLASS_ASN1ERROR},
      {"garbage", "DE AD BE EF", SNMP_CLASS_ASN1ERROR},
      {"not a SEQUENCE", "31 03 02 01 01", SNMP_CLASS_ASN1ERROR},
      {"version not an INTEGER", "30 05 04 01 01 04 00", SNMP_CLASS_ASN1ERROR},
      {"community an INTEGER", "30 13 02 01 01 02 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00",
       SNMP_CLASS_ASN1ERROR},
      {"community longer than the message", "30 13 02 01 01 04 7F 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00",
       SNMP_CLASS_ASN1ERROR},
      {"community constructed", "30 15 02 01 01 24 03 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00",
       SNMP_CLASS_ASN1ERROR},
      {"no PDU", "30 06 02 01 01 04 01 70", SNMP_CLASS_ASN1ERROR},
      {"truncated", "30 13 02 01 01 04 01 70 A0 0B 02 01 01 02 01", SNMP_CLASS_ASN1ERROR},
      {"byte after the message", "30 13 02 01 01 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00 00",
       SNMP_CLASS_ASN1ERROR},
      {"byte after the PDU", "30 14 02 01 01 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00 00",
       SNMP_CLASS_ASN1ERROR},
      {"GETBULK in SNMPv1", "30 13 02 01 00 04 01 70 A5 0B 02 01 01 02 01 00 02 01 00 30 00",
       SNMP_CLASS_ASN1ERROR},
      {"SNMPv1 trap in SNMPv2c",
       "30 1E 02 01 01 04 01 70 A4 16 06 03 2B 06 01 40 04 7F 00 00 01 02 01 00 02 01 00 43 01 00 30 00",
       SNMP_CLASS_ASN1ERROR},
      {"unknown PDU tag", "30 13 02 01 01 04 01 70 A9 0B 02 01 01 02 01 00 02 01 00 30 00", SNMP_CLASS_ASN1ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pdu pdu;
    // Neither output may be written on failure, even where the version or community had already
    // been read before the fault was found.
    OctetStr community("unchanged");
    snmp_version version = version3;
    EXPECT_EQ(unload(hex(c.bytes), pdu, community, version), c.status);
    EXPECT_EQ(community, OctetStr("unchanged"));
    EXPECT_EQ(version, version3);
  }
  // The good message the cases are variations of.
  Pdu pdu;
  OctetStr community;
  snmp_version version = version3;
  EXPECT_EQ(unload(hex("30 13 02 01 01 04 01 70 A0 0B 02 01 01 02 01 00 02 01 00 30 00"), pdu, community, version),
            SNMP_CLASS_SUCCESS);
  EXPECT_EQ(version, version2c);
}

// RFC 1157 / RFC 3584: Counter64 and the exceptions are not SNMPv1 types;
// an SNMPv1 message carrying one is malformed, whatever its PDU. The same
// bytes as SNMPv2c are fine. Encoding refuses to write such SNMPv1 too.
TEST(CommunityMessage, SnmpV1MessagesWithSmiv2OnlyValuesAreMalformed) {
  // The trap gets its enterprise set explicitly because its notify id is one of the standard
  // traps, which does not contain an enterprise.
  Pdu trap;
  trap.set_type(sNMP_PDU_V1TRAP);
  trap.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.3"));
  trap.set_notify_enterprise(Oid("1.3.6.1.4.1.32473"));
  for (const uint8_t tag : testing::kSmiv2OnlyTags) {
    for (const Pdu& pdu : {pdu_of(sNMP_PDU_GET, 3), pdu_of(sNMP_PDU_SET, 3), pdu_of(sNMP_PDU_RESPONSE, 3), trap}) {
      SCOPED_TRACE(std::to_string(tag) + " in " + std::to_string(pdu.get_type()));
      Pdu got;
      OctetStr community;
      snmp_version version = version3;
      EXPECT_EQ(unload(testing::message_with_value_tag(pdu, "public", version1, tag), got, community, version),
                SNMP_CLASS_ASN1ERROR);
      EXPECT_EQ(version, version3);
      // As SNMPv2c an SNMPv1 trap takes another PDU form, so the comparison across versions is
      // made with the other three PDUs.
      if (pdu.get_type() == sNMP_PDU_V1TRAP) continue;
      ASSERT_EQ(unload(testing::message_with_value_tag(pdu, "public", version2c, tag), got, community, version),
                SNMP_CLASS_SUCCESS);
      // The changed value is expected in the last binding and must keep its syntax through
      // decoding.
      EXPECT_EQ(got.vb(got.get_vb_count() - 1).get_syntax(), tag);

      SnmpMessage m;
      // This needs the SNMPv2c decode above to have filled the PDU: it now holds a value that
      // SNMPv1 cannot carry, which puts the encoder's own check to the test.
      EXPECT_EQ(m.load(got, "public", version1), SNMP_CLASS_INVALID_PDU);
    }
  }
}

TEST(CommunityMessage, LoadTakesACopyOfSensibleSizes) {
  SnmpMessage m;
  const unsigned char byte = 0x30;
  EXPECT_EQ(m.load(nullptr, 1), SNMP_CLASS_INVALID);
  EXPECT_EQ(m.load(&byte, 0), SNMP_CLASS_INVALID);
  EXPECT_EQ(m.load(&byte, -1), SNMP_CLASS_INVALID);
  // One octet above the maximum, to hit the limit exactly.
  const Bytes huge(SnmpMessage::kMaxMessageLength + 1, 0x30);
  EXPECT_EQ(m.load(huge.data(), static_cast<int>(huge.size())), SNMP_CLASS_INVALID);
  // Four refused loads in a row must not leave the message looking loaded.
  EXPECT_FALSE(m.valid());
  Bytes small = hex("30 03 02 01 03");
  ASSERT_EQ(m.load(small.data(), static_cast<int>(small.size())), SNMP_CLASS_SUCCESS);
  // Octet 4 is the version value. Clearing it in the source must not reach the message, which
  // still has to read as version 3.
  small[4] = 0;
  EXPECT_TRUE(m.is_v3_message());
  EXPECT_EQ(m.len(), 5);
}

TEST(CommunityMessage, IsV3MessageLooksOnlyAtTheVersion) {
  // After the version this input has neither community nor PDU, so the answer cannot depend on
  // them.
  EXPECT_TRUE(loaded(hex("30 03 02 01 03")).is_v3_message());
  EXPECT_FALSE(loaded(hex("30 03 02 01 01")).is_v3_message());
  EXPECT_FALSE(loaded(hex("30 04 02 01 03")).is_v3_message());  // SEQUENCE past the end
  EXPECT_FALSE(loaded(hex("02 01 03")).is_v3_message());
  EXPECT_FALSE(SnmpMessage().is_v3_message());
}

}  // namespace
}  // namespace tessal
