/*
 * Drives the SNMP PDU codec in both directions: Pdu objects are encoded and compared with octets
 * worked out by hand, decoded again and compared with their source, and damaged octet strings are
 * given to the decoder to show that it refuses them and leaves the target Pdu as it was. A typical
 * round trip goes from binding() or exception() through encode() and decode() to
 * expect_same_bindings(). Output lengths are often preset to -1, a value no successful call
 * reports, so a refused call that wrote to them would show. The tests share no changing state;
 * kGet and kV1Trap are the accepted forms from which the refusal tables are varied.
 */
#include "tessal/snmp/pdu_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ber_test_bytes.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::hex;
using testing::to_hex;

// The scratch buffer is cut to the length the codec reports, so the size of the result is the
// encoded size and can be compared with get_asn1_length(). A failure is recorded without ending
// the test, and if len is still 0 then, the caller goes on with an empty vector.
Bytes encode(const Pdu& pdu) {
  Bytes buf(8192);
  int len = 0;
  EXPECT_EQ(encode_pdu(pdu, buf.data(), static_cast<int>(buf.size()), &len), SNMP_CLASS_SUCCESS);
  buf.resize(static_cast<size_t>(len));
  return buf;
}

// Decodes from an exactly sized heap copy, so reads past the end are caught.
int decode(const Bytes& bytes, Pdu& pdu, int* consumed = nullptr) {
  // An empty input still allocates one octet, while decode_pdu is told that the length is 0.
  // EveryTruncationIsRefused takes this path with its first cut.
  auto* data = new unsigned char[bytes.size() ? bytes.size() : 1];
  std::copy(bytes.begin(), bytes.end(), data);
  // Handed on to the caller whatever the status is, so a test can see that a refused decode did
  // not report any octets as consumed.
  int used = -1;
  const int status = decode_pdu(data, static_cast<int>(bytes.size()), pdu, &used);
  delete[] data;
  if (consumed) *consumed = used;
  return status;
}

// Same syntax, value text and OID for every binding.
void expect_same_bindings(const Pdu& a, const Pdu& b) {
  // A differing count ends this helper before the loop could index past the shorter list. ASSERT
  // returns from the helper alone, so the calling test carries on with its next statement.
  ASSERT_EQ(a.get_vb_count(), b.get_vb_count());
  for (int i = 0; i < a.get_vb_count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].get_oid(), b[i].get_oid());
    EXPECT_EQ(a[i].get_syntax(), b[i].get_syntax());
    EXPECT_EQ(a[i].get_exception_status(), b[i].get_exception_status());
    // Comparing the text works for all syntaxes alike without reading each value through its own
    // type. Where the exact value matters, as for binary octets and the largest Counter64, the
    // test also calls get_value().
    EXPECT_EQ(a[i].get_printable_value(), b[i].get_printable_value());
  }
}

Vb binding(const char* oid, const SnmpSyntax& value) { return Vb(Oid(oid), value); }

Vb exception(const char* oid, uint8_t status) {
  // The braces are needed: with parentheses the line would declare a function named vb that takes
  // an Oid, not a variable.
  Vb vb{Oid(oid)};
  vb.set_exception_status(status);
  return vb;
}

// ---- Known bytes -----------------------------------------------------------

TEST(PduEncoding, SmallGetRequestMatchesHandComputedBytes) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(0x1234);
  pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"));
  // The lengths add up from the inside: the name takes 2 + 8 octets and the NULL 2, giving 0C for
  // the VarBind; its header makes that 0E for the list. The list with its header is 16 octets, the
  // request-id 4 and the two error fields 3 each, giving 26 or 1A, and the PDU header brings the
  // total to 28.
  const std::string expected =
      "A0 1A"                              // GetRequest-PDU, 26 octets
      " 02 02 12 34"                       // request-id
      " 02 01 00 02 01 00"                 // error-status, error-index
      " 30 0E 30 0C"                       // list, one VarBind
      " 06 08 2B 06 01 02 01 01 01 00"     // sysDescr.0
      " 05 00";                            // NULL
  EXPECT_EQ(to_hex(encode(pdu)), expected);
  EXPECT_EQ(pdu.get_asn1_length(), 28);

  // Exactly enough room works; one byte less is refused.
  unsigned char buf[28];
  int len = -1;
  EXPECT_EQ(encode_pdu(pdu, buf, 28, &len), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(len, 28);
  // Set back to -1 because the successful call has just stored 28; otherwise the check after the
  // refusal could not tell an untouched length from a rewritten one.
  len = -1;
  EXPECT_EQ(encode_pdu(pdu, buf, 27, &len), SNMP_CLASS_RESOURCE_UNAVAIL);
  EXPECT_EQ(len, -1);
}

TEST(PduEncoding, GetBulkCarriesNonRepeatersAndMaxRepetitionsInTheErrorPositions) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GETBULK);
  pdu.set_request_id(-1);
  pdu.set_non_repeaters(1);
  pdu.set_max_repetitions(300);
  pdu += Vb(Oid("1.3.6.1.2.1.1.3"));
  pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.2"));
  const Bytes bytes = encode(pdu);
  // The first 35 characters are 12 octets in spaced hex. They show that integers take their
  // shortest form: request-id -1 is the single octet FF, while 300 needs two, 01 2C.
  EXPECT_EQ(to_hex(bytes).substr(0, 35), "A5 28 02 01 FF 02 01 01 02 02 01 2C");

  Pdu back;
  ASSERT_EQ(decode(bytes, back), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(back.get_type(), sNMP_PDU_GETBULK);
  EXPECT_EQ(back.get_request_id(), -1);
  EXPECT_EQ(back.get_non_repeaters(), 1);
  EXPECT_EQ(back.get_max_repetitions(), 300);
  expect_same_bindings(pdu, back);
}

TEST(PduEncoding, ResponseWithEveryValueTypeRoundTrips) {
  // It begins and ends with a zero octet, so code that handled it as C text would see an empty
  // string. That is why its length is passed explicitly below.
  const unsigned char binary[] = {0, 1, 2, 0xFF, 0x80, 0};
  std::string long_text(300, 'x');  // long-form lengths and heap storage
  Oid long_oid("1.3.6.1.4.1.32473");
  // Gives 107 arcs, within MAX_OID_LEN, whose values run up to 99 * 1000003 = 99000297. Such arcs
  // need up to four base-128 octets each, which takes the OID content past 255 octets and forces a
  // two-octet length inside the VarBind as well.
  for (uint32_t i = 0; i < 100; ++i) long_oid += i * 1000003u;

  Pdu pdu;
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu.set_request_id(INT32_MIN);
  pdu.set_error_status(SNMP_ERROR_GENERAL_VB_ERR);
  pdu.set_error_index(2);
  // The order of these additions matters, since later checks pick bindings by position: 6 is the
  // largest Counter64, 9 the binary string and 12 the long OID. A binding inserted before them
  // must shift those indexes too.
  pdu += binding("1.3.6.1.2.1.1.7.0", SnmpInt32(INT32_MIN));
  pdu += binding("1.3.6.1.2.1.1.7.1", SnmpInt32(-1));
  pdu += binding("1.3.6.1.2.1.1.3.0", TimeTicks(0xFFFFFFFF));
  pdu += binding("1.3.6.1.2.1.2.2.1.10.1", Counter32(0x80000000));
  pdu += binding("1.3.6.1.2.1.2.2.1.5.1", Gauge32(1000000000));
  pdu += binding("1.3.6.1.4.1.32473.1.1", SnmpUInt32(7));
  pdu += binding("1.3.6.1.2.1.31.1.1.1.6.1", Counter64(UINT64_MAX));
  pdu += binding("1.3.6.1.2.1.31.1.1.1.6.2", Counter64(0));
  pdu += binding("1.3.6.1.2.1.1.1.0", OctetStr(long_text.c_str()));
  pdu += binding("1.3.6.1.2.1.1.4.0", OctetStr(binary, sizeof binary));
  pdu += binding("1.3.6.1.2.1.1.5.0", OctetStr(""));
  pdu += binding("1.3.6.1.4.1.32473.1.2", OpaqueStr(OctetStr("\x9f\x78\x04")));
  pdu += binding("1.3.6.1.2.1.1.2.0", long_oid);
  pdu += binding("1.3.6.1.2.1.4.20.1.1.192.0.2.1", IpAddress("192.0.2.1"));
  pdu += Vb(Oid("1.3.6.1.2.1.1.6.0"));
  pdu += exception("1.3.6.1.2.1.1.8.0", sNMP_SYNTAX_NOSUCHOBJECT);
  pdu += exception("1.3.6.1.2.1.1.9.0", sNMP_SYNTAX_NOSUCHINSTANCE);
  pdu += exception("1.3.6.1.2.1.1.9.1", sNMP_SYNTAX_ENDOFMIBVIEW);

  const Bytes bytes = encode(pdu);
  // get_asn1_length() has to agree with what the encoder really writes, nested long-form lengths
  // included.
  EXPECT_EQ(static_cast<int>(bytes.size()), pdu.get_asn1_length());
  EXPECT_EQ(to_hex(bytes).substr(0, 5), "A2 82") << "a PDU over 255 octets uses a two-octet length";

  Pdu back;
  int consumed = 0;
  ASSERT_EQ(decode(bytes, back, &consumed), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(consumed, static_cast<int>(bytes.size()));
  EXPECT_EQ(back.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(back.get_request_id(), INT32_MIN);
  EXPECT_EQ(back.get_error_status(), SNMP_ERROR_GENERAL_VB_ERR);
  EXPECT_EQ(back.get_error_index(), 2);
  expect_same_bindings(pdu, back);
  OctetStr octets;
  ASSERT_EQ(back[9].get_value(octets), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(octets, OctetStr(binary, sizeof binary)) << "binary octets survive, zeros included";
  Counter64 big;
  ASSERT_EQ(back[6].get_value(big), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(big.get_value(), UINT64_MAX);
  Oid oid_value;
  ASSERT_EQ(back[12].get_value(oid_value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(oid_value, long_oid);
  EXPECT_TRUE(pdu_has_smiv2_only_values(back));
}

TEST(PduEncoding, ValuesAreWrittenInTheirWireForms) {
  struct Case { Vb vb; const char* value_bytes; };
  // The values sit at the edges of their encodings. -129 does not fit in one signed octet, so it
  // becomes FF 7F. BER integers are signed, so the all-ones counters get a leading 00 to stay
  // positive, five octets for 32 bits and nine for 64. In 2.999.3 the first two arcs merge into 2
  // * 40 + 999 = 1079 = 8 * 128 + 55, written 88 37.
  const Case cases[] = {
      {binding("1.3", SnmpInt32(-129)), "02 02 FF 7F"},
      {binding("1.3", Counter32(0xFFFFFFFF)), "41 05 00 FF FF FF FF"},
      {binding("1.3", Counter64(UINT64_MAX)), "46 09 00 FF FF FF FF FF FF FF FF"},
      {binding("1.3", OctetStr("")), "04 00"},
      {binding("1.3", OpaqueStr(OctetStr("A"))), "44 01 41"},
      {binding("1.3", IpAddress("10.1.2.3")), "40 04 0A 01 02 03"},
      {binding("1.3", Oid("2.999.3")), "06 03 88 37 03"},
      {Vb(Oid("1.3")), "05 00"},
      {exception("1.3", sNMP_SYNTAX_NOSUCHOBJECT), "80 00"},
      {exception("1.3", sNMP_SYNTAX_NOSUCHINSTANCE), "81 00"},
      {exception("1.3", sNMP_SYNTAX_ENDOFMIBVIEW), "82 00"},
  };
  for (const auto& c : cases) {
    unsigned char buf[32];
    int len = 0;
    ASSERT_EQ(encode_vb(c.vb, buf, sizeof buf, &len), SNMP_CLASS_SUCCESS) << c.value_bytes;
    const Bytes value = hex(c.value_bytes);
    // The name 1.3 encodes as the single octet 2B, so it takes three octets with its header and
    // the VarBind length is 3 plus the value. A NULL value of two octets gives 30 05, and the
    // longest row, 11 octets, gives 30 0E, so one length octet is enough throughout.
    const std::string expected =
        "30 " + to_hex(Bytes{static_cast<unsigned char>(3 + value.size())}) + " 06 01 2B " + c.value_bytes;
    EXPECT_EQ(to_hex(buf, static_cast<size_t>(len)), expected);
    EXPECT_EQ(vb_asn1_length(c.vb), len);

    Vb back;
    int consumed = 0;
    ASSERT_EQ(decode_vb(buf, len, back, &consumed), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(consumed, len);
    EXPECT_EQ(back.get_syntax(), c.vb.get_syntax());
    EXPECT_EQ(back.get_printable_value(), c.vb.get_printable_value());
  }
}

TEST(PduEncoding, UnencodableBindingsAndTypesAreRefused) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu += Vb(Oid("3.1.2"));  // a first arc above 2 has no encoding
  unsigned char buf[64];
  // Not reset between the three refused calls, so the check at the end of the test covers all of
  // them: none may write the length.
  int len = -1;
  EXPECT_EQ(encode_pdu(pdu, buf, sizeof buf, &len), SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(pdu.get_asn1_length(), -1);

  // 0x30 is the tag of a SEQUENCE, not of a PDU. The Pdu has no bindings, so the type is what gets
  // it refused.
  Pdu bad_type;
  bad_type.set_type(0x30);
  EXPECT_EQ(encode_pdu(bad_type, buf, sizeof buf, &len), SNMP_CLASS_INVALID_PDU);

  // An IpAddress without an address has no four octets to write, so as a binding value it is
  // refused and its length is -1. The agent address of a v1 trap differs: there a missing address
  // goes out as 0.0.0.0.
  Vb no_address(Oid("1.3.6"));
  no_address.set_value(IpAddress());
  EXPECT_EQ(vb_asn1_length(no_address), -1);
  EXPECT_EQ(encode_vb(no_address, buf, sizeof buf, &len), SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(len, -1);
}

TEST(PduEncoding, EncodeVbsWritesBindingsBackToBack) {
  // The bindings take 15 and 9 octets, 24 together, and no enclosing SEQUENCE is written around
  // them; the caller has to supply the list header.
  const Vb vbs[] = {binding("1.3.6.1.2.1.1.7.0", SnmpInt32(72)), Vb(Oid("1.3.6.1"))};
  unsigned char buf[64];
  int len = 0;
  ASSERT_EQ(encode_vbs(vbs, 2, buf, sizeof buf, &len), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(to_hex(buf, static_cast<size_t>(len)),
            "30 0D 06 08 2B 06 01 02 01 01 07 00 02 01 48 30 07 06 03 2B 06 01 05 00");
  // len - 1 is passed by value, so the capacity is 23, one octet short, even though the same
  // variable also receives the output length.
  EXPECT_EQ(encode_vbs(vbs, 2, buf, len - 1, &len), SNMP_CLASS_RESOURCE_UNAVAIL);
}

// ---- Notifications -----------------------------------------------------------

TEST(PduNotification, V1TrapMapsToAndFromTheSnmpV2Form) {
  // Each row follows one notification id to the v1 fields on the wire and back. decoded_id is kept
  // apart from notify_id because the mapping is not reversible for every id: the v1 form cannot
  // tell whether a 0 stood before the last arc.
  struct Case {
    const char* what;
    const char* notify_id;
    const char* enterprise;  // the Pdu's enterprise when encoding
    const char* wire_enterprise;
    int generic;
    uint32_t specific;
    const char* decoded_id;  // what a receiver reconstructs (RFC 3584 3.1)
  };
  // For the standard traps the generic number is the last arc less one, so linkDown, ending in
  // 5.3, becomes 2. Other ids become generic 6 with the last arc as the specific number, and a 0
  // just before it is dropped from the enterprise. Decoding puts a 0 in, so 32473.2.5 comes back
  // as 32473.2.0.5. Ending in 5.7 is already outside the standard range and also takes the generic
  // 6 path.
  const Case cases[] = {
      {"linkDown", "1.3.6.1.6.3.1.1.5.3", "1.3.6.1.4.1.32473", "1.3.6.1.4.1.32473", 2, 0, "1.3.6.1.6.3.1.1.5.3"},
      {"coldStart without enterprise", "1.3.6.1.6.3.1.1.5.1", "", "1.3.6.1.6.3.1.1.5", 0, 0,
       "1.3.6.1.6.3.1.1.5.1"},
      {"egpNeighborLoss", "1.3.6.1.6.3.1.1.5.6", "1.3.6.1.4.1.9", "1.3.6.1.4.1.9", 5, 0, "1.3.6.1.6.3.1.1.5.6"},
      {"enterprise-specific with 0", "1.3.6.1.4.1.32473.1.0.17", "", "1.3.6.1.4.1.32473.1", 6, 17,
       "1.3.6.1.4.1.32473.1.0.17"},
      {"enterprise-specific without 0", "1.3.6.1.4.1.32473.2.5", "", "1.3.6.1.4.1.32473.2", 6, 5,
       "1.3.6.1.4.1.32473.2.0.5"},
      {"snmpTraps.7 is not a standard trap", "1.3.6.1.6.3.1.1.5.7", "", "1.3.6.1.6.3.1.1.5", 6, 7,
       "1.3.6.1.6.3.1.1.5.0.7"},
      {"specific above 2^31-1", "1.3.6.1.4.1.32473.0.4294967295", "", "1.3.6.1.4.1.32473", 6, 0xFFFFFFFF,
       "1.3.6.1.4.1.32473.0.4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pdu pdu;
    pdu.set_type(sNMP_PDU_V1TRAP);
    pdu.set_notify_id(Oid(c.notify_id));
    pdu.set_notify_enterprise(Oid(c.enterprise));
    pdu.set_notify_timestamp(TimeTicks(12345));
    pdu.set_v1_trap_address(IpAddress("192.0.2.7"));
    pdu += binding("1.3.6.1.2.1.2.2.1.1.3", SnmpInt32(3));
    const Bytes bytes = encode(pdu);
    EXPECT_EQ(static_cast<int>(bytes.size()), pdu.get_asn1_length());

    // The wire fields, read back with the BER reader.
    BerReader reader(bytes.data(), bytes.size());
    BerReader body;
    ASSERT_EQ(reader.enter(sNMP_PDU_V1TRAP, body), SNMP_CLASS_SUCCESS);
    const uint8_t* content = nullptr;
    size_t length = 0;
    uint32_t ids[MAX_OID_LEN];
    size_t count = 0;
    // The reads from here on must follow the wire order, as each one moves body on to the next
    // field: enterprise, agent address, generic, specific, time stamp. The variable bindings are
    // left to the full decode below.
    ASSERT_EQ(body.expect_primitive(sNMP_SYNTAX_OID, content, length), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(ber::decode_oid(content, length, ids, MAX_OID_LEN, count), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(Oid(ids, static_cast<unsigned>(count)), Oid(c.wire_enterprise));
    ASSERT_EQ(body.expect_primitive(sNMP_SYNTAX_IPADDR, content, length), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(to_hex(content, length), "C0 00 02 07");
    int64_t generic = -1;
    int64_t specific = -1;
    ASSERT_EQ(body.expect_primitive(sNMP_SYNTAX_INT32, content, length), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(ber::decode_signed(content, length, 4, generic), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(body.expect_primitive(sNMP_SYNTAX_INT32, content, length), SNMP_CLASS_SUCCESS);
    // Five octets are allowed here, against four for the generic number, because a specific number
    // of 0xFFFFFFFF is written with a leading 00. In an int64_t it then reads as 4294967295 and
    // not as -1.
    ASSERT_EQ(ber::decode_signed(content, length, 5, specific), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(generic, c.generic);
    EXPECT_EQ(specific, static_cast<int64_t>(c.specific));
    ASSERT_EQ(body.expect_primitive(sNMP_SYNTAX_TIMETICKS, content, length), SNMP_CLASS_SUCCESS);
    // 12345 is 0x3039, two octets with no leading zero needed.
    EXPECT_EQ(to_hex(content, length), "30 39");

    Pdu back;
    ASSERT_EQ(decode(bytes, back), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(back.get_type(), sNMP_PDU_V1TRAP);
    EXPECT_EQ(back.get_notify_id(), Oid(c.decoded_id));
    // The decoded enterprise is the one from the wire, which for rows that set none is what the
    // encoder derived from the notification id.
    EXPECT_EQ(back.get_notify_enterprise(), Oid(c.wire_enterprise));
    TimeTicks timestamp;
    back.get_notify_timestamp(timestamp);
    EXPECT_EQ(timestamp.get_value(), 12345u);
    IpAddress address;
    back.get_v1_trap_address(address);
    EXPECT_EQ(address, IpAddress("192.0.2.7"));
    expect_same_bindings(pdu, back);
  }
}

TEST(PduNotification, V1TrapWithoutAddressOrUsableIdentifier) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_V1TRAP);
  pdu.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));
  const Bytes bytes = encode(pdu);
  Pdu back;
  ASSERT_EQ(decode(bytes, back), SNMP_CLASS_SUCCESS);
  IpAddress address;
  back.get_v1_trap_address(address);
  EXPECT_EQ(address, IpAddress("0.0.0.0")) << "no agent address is sent as 0.0.0.0";

  unsigned char buf[64];
  int len = -1;
  // The same Pdu has just encoded successfully and only its notification id changes from here on,
  // so the id is the cause of each refusal. A single arc leaves nothing for the enterprise once
  // the last arc is taken as the specific number.
  pdu.set_notify_id(Oid("1"));
  EXPECT_EQ(encode_pdu(pdu, buf, sizeof buf, &len), SNMP_CLASS_INVALID_NOTIFYID);
  pdu.set_notify_id(Oid());
  EXPECT_EQ(encode_pdu(pdu, buf, sizeof buf, &len), SNMP_CLASS_INVALID_NOTIFYID);
  pdu.set_notify_id(Oid("5.1.0.3"));  // enterprise 5.1 cannot be encoded
  EXPECT_EQ(encode_pdu(pdu, buf, sizeof buf, &len), SNMP_CLASS_INVALID_NOTIFYID);
  EXPECT_EQ(len, -1);
}

TEST(PduNotification, SnmpV2TrapAndInformCarrySysUpTimeAndTrapOidFirst) {
  for (uint8_t type : {sNMP_PDU_TRAP, sNMP_PDU_INFORM}) {
    Pdu pdu;
    pdu.set_type(type);
    pdu.set_request_id(77);
    pdu.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.4"));
    pdu.set_notify_timestamp(TimeTicks(500));
    pdu += binding("1.3.6.1.2.1.2.2.1.1.3", SnmpInt32(3));
    const Bytes bytes = encode(pdu);
    EXPECT_EQ(static_cast<int>(bytes.size()), pdu.get_asn1_length());
    // Searched as text because the PDU tag differs between the two types in the loop. The expected
    // part is the time binding, where 500 is 01 F4, directly followed by the trap OID binding, so
    // the match also proves their order.
    const std::string wire = to_hex(bytes);
    // request-id, error fields, then the list with the two leading bindings.
    EXPECT_NE(wire.find("30 0E 06 08 2B 06 01 02 01 01 03 00 43 02 01 F4"
                        " 30 17 06 0A 2B 06 01 06 03 01 01 04 01 00 06 09 2B 06 01 06 03 01 01 05 04"),
              std::string::npos)
        << wire;

    Pdu back;
    ASSERT_EQ(decode(bytes, back), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(back.get_notify_id(), Oid("1.3.6.1.6.3.1.1.5.4"));
    TimeTicks timestamp;
    back.get_notify_timestamp(timestamp);
    EXPECT_EQ(timestamp.get_value(), 500u);
    // The two leading bindings are turned back into the time stamp and notification id and taken
    // out of the list. The decoded Pdu therefore has one binding again, like the source; leaving
    // them in would give three.
    expect_same_bindings(pdu, back);
  }
  // Without a notification id the bindings go out as they are.
  Pdu plain;
  plain.set_type(sNMP_PDU_TRAP);
  // The name is that of the time binding, but the value is NULL and no trap OID follows, so
  // decoding must keep it as an ordinary binding and set no notification id.
  plain += Vb(Oid("1.3.6.1.2.1.1.3.0"));
  Pdu back;
  ASSERT_EQ(decode(encode(plain), back), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(back.get_vb_count(), 1);
  EXPECT_TRUE(back.get_notify_id().empty());
}

TEST(PduNotification, TranslationTableFollowsRfc3584) {
  struct Case { const char* enterprise; int generic; uint32_t specific; const char* id; };
  // The first row shows that the specific number, here 99, has no effect when the generic number
  // is a standard one. With generic 6 the enterprise, a 0 and the specific number are joined.
  const Case ok[] = {{"1.3.6.1.4.1.9", 0, 99, "1.3.6.1.6.3.1.1.5.1"},
                     {"1.3.6.1.4.1.9", 4, 0, "1.3.6.1.6.3.1.1.5.5"},
                     {"1.3.6.1.4.1.9", 6, 1, "1.3.6.1.4.1.9.0.1"}};
  for (const auto& c : ok) {
    Oid id;
    ASSERT_TRUE(notify_id_from_v1_trap(Oid(c.enterprise), c.generic, c.specific, id));
    EXPECT_EQ(id, Oid(c.id));
  }
  // Holds a recognisable value, so the last check can show that none of the three refusals changed
  // the output.
  Oid id("1.2.3");
  EXPECT_FALSE(notify_id_from_v1_trap(Oid("1.3.6"), 7, 0, id));
  EXPECT_FALSE(notify_id_from_v1_trap(Oid("1.3.6"), -1, 0, id));
  Oid longest;
  // MAX_OID_LEN - 1 arcs still form a valid enterprise, but adding the 0 and the specific number
  // makes MAX_OID_LEN + 1.
  for (unsigned i = 0; i < MAX_OID_LEN - 1; ++i) longest += 1u;
  EXPECT_FALSE(notify_id_from_v1_trap(longest, 6, 1, id)) << "enterprise.0.specific would pass 128 arcs";
  EXPECT_EQ(id, Oid("1.2.3"));
}

// ---- Decoding refusals -----------------------------------------------------------

// GET request-id 1, one binding 1.3.6 = NULL, and a v1 coldStart trap from
// 127.0.0.1 with the same binding: the valid forms the refusals below vary.
const char* kGet = "A0 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00";
// The content is 29 octets, 1D: enterprise 4, address 6, generic and specific 3 each, time stamp 3
// and list 10. A row that changes the size of a field has to change the enclosing lengths with it.
const char* kV1Trap = "A4 1D 06 02 2B 06 40 04 7F 00 00 01 02 01 00 02 01 00 43 01 00 30 08 30 06 06 02 2B 06 05 00";

TEST(PduDecoding, MalformedPdusAreRefusedAndLeaveThePduUnchanged) {
  struct Case { const char* what; const char* bytes; };
  // Where a row resizes a field, the lengths around it are adjusted, so that the decoder gets as
  // far as the intended defect. A request-id of 2^31 needs five octets in place of one, which
  // raises the PDU length from 13 to 17 hex. The sub-identifier 90 80 80 80 00 is 16 * 2^28 =
  // 2^32, one above the limit. Rows about lengths do the opposite and leave the mismatch in, such
  // as 14 announced where 13 follow.
  const Case cases[] = {
      {"unknown PDU tag", "A9 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"primitive PDU tag", "80 00"},
      {"SEQUENCE instead of a PDU", "30 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"indefinite PDU length", "A0 80 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00 00 00"},
      {"PDU longer than the buffer", "A0 14 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"request-id 2^31", "A0 17 02 05 00 80 00 00 00 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"request-id not an INTEGER", "A0 13 04 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"error-index missing", "A0 10 02 01 01 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"list is not a SEQUENCE", "A0 13 02 01 01 02 01 00 02 01 00 31 08 30 06 06 02 2B 06 05 00"},
      {"bytes after the list", "A0 15 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00 05 00"},
      {"list runs past the PDU", "A0 13 02 01 01 02 01 00 02 01 00 30 09 30 06 06 02 2B 06 05 00"},
      {"VarBind not a SEQUENCE", "A0 13 02 01 01 02 01 00 02 01 00 30 08 31 06 06 02 2B 06 05 00"},
      {"name not an OID", "A0 13 02 01 01 02 01 00 02 01 00 30 08 30 06 04 02 2B 06 05 00"},
      {"constructed value", "A0 15 02 01 01 02 01 00 02 01 00 30 0A 30 08 06 02 2B 06 30 02 05 00"},
      {"unknown value tag", "A0 13 02 01 01 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 49 00"},
      {"IpAddress of 5 octets", "A0 18 02 01 01 02 01 00 02 01 00 30 0D 30 0B 06 02 2B 06 40 05 01 02 03 04 05"},
      {"NULL with content", "A0 14 02 01 01 02 01 00 02 01 00 30 09 30 07 06 02 2B 06 05 01 00"},
      {"Counter32 with six significant octets",
       "A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 02 2B 06 41 06 01 00 00 00 00 00"},
      {"sub-identifier above 2^32-1",
       "A0 17 02 01 01 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 90 80 80 80 00 05 00"},
      {"huge claimed list length", "A0 14 02 01 01 02 01 00 02 01 00 30 84 7F FF FF FF 30 06 06 02 2B"},
      {"v1 trap generic 7",
       "A4 1D 06 02 2B 06 40 04 7F 00 00 01 02 01 07 02 01 00 43 01 00 30 08 30 06 06 02 2B 06 05 00"},
      {"v1 trap agent-addr of 16 octets",
       "A4 29 06 02 2B 06 40 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02 01 00 02 01 00 43 01 00"
       " 30 08 30 06 06 02 2B 06 05 00"},
      {"v1 trap time-stamp as INTEGER",
       "A4 1D 06 02 2B 06 40 04 7F 00 00 01 02 01 00 02 01 00 02 01 00 30 08 30 06 06 02 2B 06 05 00"},
  };
  // Both base forms must decode first; if they did not, the refusals below would prove nothing
  // about the change made in each row.
  for (const char* valid : {kGet, kV1Trap}) {
    Pdu pdu;
    EXPECT_EQ(decode(hex(valid), pdu), SNMP_CLASS_SUCCESS) << valid;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pdu pdu;
    // Type, id and binding are ones that the rows do not carry, so a decoder that stored fields as
    // it read them and then failed would be noticed. Decoding must either succeed completely or
    // change nothing.
    pdu.set_type(sNMP_PDU_SET);
    pdu.set_request_id(99);
    pdu += binding("1.3.6.1.4.1.32473.9", SnmpInt32(5));
    int consumed = -1;
    EXPECT_EQ(decode(hex(c.bytes), pdu, &consumed), SNMP_CLASS_ASN1ERROR);
    EXPECT_EQ(consumed, -1);
    EXPECT_EQ(pdu.get_type(), sNMP_PDU_SET);
    EXPECT_EQ(pdu.get_request_id(), 99);
    ASSERT_EQ(pdu.get_vb_count(), 1);
    EXPECT_EQ(pdu[0].get_printable_value(), "5");
  }
}

TEST(PduDecoding, EveryTruncationIsRefused) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu += binding("1.3.6.1.2.1.1.1.0", OctetStr("a description"));
  pdu += binding("1.3.6.1.2.1.1.3.0", TimeTicks(123456));
  pdu += binding("1.3.6.1.2.1.31.1.1.1.6.1", Counter64(UINT64_MAX));
  const Bytes whole = encode(pdu);
  // Cuts at every length from 0 to one octet short of the whole. The exactly sized copy made by
  // decode() lets a memory checker notice a read beyond the cut.
  for (size_t n = 0; n < whole.size(); ++n) {
    Pdu back;
    EXPECT_EQ(decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), back), SNMP_CLASS_ASN1ERROR)
        << "cut to " << n;
  }
}

TEST(PduDecoding, StopsAtTheEndOfThePduAndKeepsTheScopeFields) {
  Bytes bytes = hex(kGet);
  const int pdu_size = static_cast<int>(bytes.size());
  bytes.push_back(0x04);  // whatever follows belongs to the caller
  Pdu pdu;
  // Context name and security level belong to the message around the PDU and are not in its
  // octets, so decoding must leave them alone. The notification id is different: it describes the
  // PDU itself and has to be cleared.
  pdu.set_context_name(OctetStr("ctx"));
  pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  pdu.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));  // left over from earlier use
  int consumed = 0;
  ASSERT_EQ(decode(bytes, pdu, &consumed), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(consumed, pdu_size);
  EXPECT_EQ(pdu.get_type(), sNMP_PDU_GET);
  EXPECT_EQ(pdu.get_request_id(), 1);
  ASSERT_EQ(pdu.get_vb_count(), 1);
  EXPECT_EQ(pdu[0].get_oid(), Oid("1.3.6"));
  EXPECT_EQ(pdu.get_context_name(), OctetStr("ctx"));
  EXPECT_EQ(pdu.get_security_level(), SNMP_SECURITY_LEVEL_AUTH_PRIV);
  EXPECT_TRUE(pdu.get_notify_id().empty()) << "a request carries no notification";
}

TEST(PduDecoding, NsapAddressBecomesNullAndUnsigned32KeepsItsSyntax) {
  Pdu pdu;
  ASSERT_EQ(decode(hex("A2 1A 02 01 01 02 01 00 02 01 00 30 0F 30 06 06 02 2B 06 45 00 30 05 06 01 2B 47 00"),
                   pdu),
            SNMP_CLASS_ASN1ERROR)
      << "an empty Unsigned32 is malformed";
  // One content octet more than in the refused input: 47 00 becomes 47 01 05, and the VarBind,
  // list and PDU lengths each rise by one. The 45 00 binding is the same in both, so the earlier
  // refusal was due to the empty Unsigned32.
  ASSERT_EQ(decode(hex("A2 1B 02 01 01 02 01 00 02 01 00 30 10 30 06 06 02 2B 06 45 00 30 06 06 01 2B 47 01 05"),
                   pdu),
            SNMP_CLASS_SUCCESS);
  ASSERT_EQ(pdu.get_vb_count(), 2);
  EXPECT_EQ(pdu[0].get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(pdu[1].get_syntax(), sNMP_SYNTAX_UINT32);
  EXPECT_EQ(pdu[1].get_printable_value(), "5");
}

TEST(PduCodec, Smiv2OnlyValuesCheck) {
  Pdu pdu;
  EXPECT_FALSE(pdu_has_smiv2_only_values(pdu));
  pdu += binding("1.3.6.1", Counter32(1));
  pdu += Vb(Oid("1.3.6.1.1"));
  EXPECT_FALSE(pdu_has_smiv2_only_values(pdu));
  // A copy, so that the positive result comes from the one Counter64 added; pdu itself stays free
  // of such values for the loop below.
  Pdu big = pdu;
  big += binding("1.3.6.2", Counter64(1));
  EXPECT_TRUE(pdu_has_smiv2_only_values(big));
  // The loop variable hides the exception() helper in this scope, so the binding is built by hand
  // and the result of set_exception_status() is checked as well.
  for (const uint8_t exception : {sNMP_SYNTAX_NOSUCHOBJECT, sNMP_SYNTAX_NOSUCHINSTANCE, sNMP_SYNTAX_ENDOFMIBVIEW}) {
    Pdu with = pdu;
    Vb vb(Oid("1.3.6.3"));
    ASSERT_TRUE(vb.set_exception_status(exception));
    with += vb;
    EXPECT_TRUE(pdu_has_smiv2_only_values(with)) << int(exception);
  }
}

TEST(PduCodec, EncodesIntoAWriterAfterWhatItAlreadyHolds) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(1);
  pdu += Vb(Oid("1.3.6"));
  unsigned char buf[64];
  BerWriter writer(buf, sizeof buf);
  writer.write_signed(sNMP_SYNTAX_INT32, 1);  // e.g. a message version before the PDU
  ASSERT_EQ(encode_pdu(pdu, writer), SNMP_CLASS_SUCCESS);
  // writer.size() counts the three octets written earlier plus the 21 of the PDU. The outer length
  // stays 13, so the encoder must measure its own content and not all that the writer holds.
  EXPECT_EQ(to_hex(buf, writer.size()), std::string("02 01 01 ") + kGet);

  // Ten octets cannot hold the 21-octet PDU. The refusal also shows in the writer, whose ok()
  // turns false, so its content must not be used afterwards.
  BerWriter small(buf, 10);
  EXPECT_EQ(encode_pdu(pdu, small), SNMP_CLASS_RESOURCE_UNAVAIL);
  EXPECT_FALSE(small.ok());
}

}  // namespace
}  // namespace tessal
