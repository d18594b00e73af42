/*
 * Checks how SNMP variable bindings and the PDUs that carry them store, return, replace and refuse
 * data. The binding tests put typed values into a Vb and read them back by syntax tag, printable
 * text and typed get_value calls, including exception states and values that cannot be stored. The
 * PDU tests fill a Pdu from numbered bindings, then exercise bounds, trimming, array transfer,
 * header fields, clearing and copying. Refused calls are checked twice: for the failure result and
 * for leaving earlier contents alone. Each test builds its own objects and shares only one
 * constant OID, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/vb.h"

namespace tessal {
namespace {

const Oid kSysDescr("1.3.6.1.2.1.1.1.0");

TEST(VbValue, StoresEachKindWithItsSyntax) {
  // Values are held through the base class so one table can mix kinds. The pointer is shared
  // rather than unique because a vector copies its elements out of an initializer list.
  struct Case {
    std::shared_ptr<SnmpSyntax> value;
    uint8_t syntax;
    std::string printable;
  };
  // TimeTicks count hundredths of a second, so 100 prints as one second. 1ULL << 33 is 8589934592,
  // which needs more than 32 bits. Opaque data prints as hex even when it is readable text. A UDP
  // address becomes its four address octets followed by the port, high octet first: 161 is 00 A1
  // and 162 is 00 A2. A GenAddress follows its content: with a port it is stored as octets,
  // without one as an IpAddress.
  const std::vector<Case> cases = {
      {std::make_shared<SnmpNull>(), sNMP_SYNTAX_NULL, ""},
      {std::make_shared<SnmpInt32>(-5), sNMP_SYNTAX_INT32, "-5"},
      {std::make_shared<SnmpUInt32>(5), sNMP_SYNTAX_UINT32, "5"},
      {std::make_shared<Counter32>(6), sNMP_SYNTAX_CNTR32, "6"},
      {std::make_shared<Gauge32>(7), sNMP_SYNTAX_GAUGE32, "7"},
      {std::make_shared<TimeTicks>(100), sNMP_SYNTAX_TIMETICKS, "0 days, 00:00:01.00"},
      {std::make_shared<Counter64>(1ULL << 33), sNMP_SYNTAX_CNTR64, "8589934592"},
      {std::make_shared<OctetStr>("text"), sNMP_SYNTAX_OCTETS, "text"},
      {std::make_shared<OpaqueStr>("ab"), sNMP_SYNTAX_OPAQUE, "61 62"},
      {std::make_shared<Oid>("1.3.6.1"), sNMP_SYNTAX_OID, "1.3.6.1"},
      {std::make_shared<IpAddress>("10.1.2.3"), sNMP_SYNTAX_IPADDR, "10.1.2.3"},
      // Not IpAddress on the wire: an IPv6 address and a UDP transport address
      // travel as OCTET STRINGs.
      {std::make_shared<IpAddress>("::1"), sNMP_SYNTAX_OCTETS,
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {std::make_shared<UdpAddress>("10.0.0.1/161"), sNMP_SYNTAX_OCTETS, "0A 00 00 01 00 A1"},
      {std::make_shared<GenAddress>("10.0.0.1/162"), sNMP_SYNTAX_OCTETS, "0A 00 00 01 00 A2"},
      {std::make_shared<GenAddress>("10.0.0.1"), sNMP_SYNTAX_IPADDR, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printable);
    // The argument has the static type SnmpSyntax, so the binding has to find the concrete kind at
    // run time.
    const Vb vb(kSysDescr, *c.value);
    EXPECT_EQ(vb.get_syntax(), c.syntax);
    EXPECT_EQ(vb.get_printable_value(), c.printable);
    // ASSERT rather than EXPECT, because the next check dereferences this pointer.
    ASSERT_NE(vb.get_value(), nullptr);
    EXPECT_EQ(vb.get_value()->get_syntax(), c.syntax);
    EXPECT_TRUE(vb.valid());
    EXPECT_EQ(vb.get_oid(), kSysDescr);
  }
}

TEST(VbValue, ConvenienceSettersAndNull) {
  // A binding built from an OID alone holds NULL, the same state free_vb returns to below.
  Vb vb(kSysDescr);
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_NULL);
  vb.set_value(42);
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_INT32);
  vb.set_value("hello");
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_OCTETS);
  EXPECT_EQ(vb.get_printable_value(), "hello");
  vb.emplace_value(Oid("1.3.6"));
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_OID);
  // Only the value is dropped; the OID stays, as both forms of reading it confirm.
  vb.free_vb();
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(vb.get_printable_oid(), "1.3.6.1.2.1.1.1.0");
  Oid out;
  vb.get_oid(out);
  EXPECT_EQ(out, kSysDescr);
}

TEST(VbGetValue, TypedReadsMatchOnlyFittingKinds) {
  const Vb integer(kSysDescr, SnmpInt32(-7));
  // 4000000000 is above 2147483647, the largest 32-bit signed value, so it fits an unsigned but
  // not an int.
  const Vb gauge(kSysDescr, Gauge32(4000000000u));
  const Vb big(kSysDescr, Counter64(1ULL << 40));
  const Vb text(kSysDescr, OctetStr("x"));
  const Vb opaque(kSysDescr, OpaqueStr("y"));

  int i = 0;
  long l = 0;
  unsigned u = 0;
  unsigned long ul = 0;
  EXPECT_EQ(integer.get_value(i), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(integer.get_value(l), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(l, -7);
  EXPECT_EQ(gauge.get_value(u), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(u, 4000000000u);
  // This read relies on unsigned long being 64 bits wide, since 1ULL << 40 does not fit in 32.
  EXPECT_EQ(big.get_value(ul), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(ul, 1ULL << 40);

  // Mismatches leave the argument untouched.
  i = 99;
  // 99 differs from the -7 and 4000000000 read earlier, so a write by a refused call would show.
  u = 99;
  EXPECT_EQ(gauge.get_value(i), SNMP_CLASS_INVALID);
  EXPECT_EQ(i, 99);
  EXPECT_EQ(integer.get_value(u), SNMP_CLASS_INVALID);
  EXPECT_EQ(u, 99u);
  EXPECT_EQ(big.get_value(u), SNMP_CLASS_INVALID);  // would truncate
  EXPECT_EQ(text.get_value(l), SNMP_CLASS_INVALID);

  Counter32 counter(1);
  EXPECT_EQ(gauge.get_value(counter), SNMP_CLASS_INVALID);  // exact kind only
  EXPECT_EQ(counter.get_value(), 1u);
  Gauge32 g;
  EXPECT_EQ(gauge.get_value(g), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(g.get_value(), 4000000000u);
  // The general unsigned class accepts a Gauge32, unlike Counter32 above, but takes only the
  // number: its own syntax stays UINT32.
  SnmpUInt32 any_unsigned;
  EXPECT_EQ(gauge.get_value(any_unsigned), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(any_unsigned.get_syntax(), sNMP_SYNTAX_UINT32);

  // An OctetStr target reads both OCTET STRING and Opaque values. The reverse is refused: an
  // OpaqueStr target does not accept plain octets.
  OctetStr octets;
  EXPECT_EQ(text.get_value(octets), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(octets, OctetStr("x"));
  EXPECT_EQ(opaque.get_value(octets), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(octets, OctetStr("y"));
  OpaqueStr op;
  EXPECT_EQ(text.get_value(op), SNMP_CLASS_INVALID);
  Oid oid;
  EXPECT_EQ(text.get_value(oid), SNMP_CLASS_INVALID);
  IpAddress ip;
  EXPECT_EQ(integer.get_value(ip), SNMP_CLASS_INVALID);
  Counter64 c64;
  // Counter64 is matched by exact kind too, so a 32-bit gauge is not widened into it.
  EXPECT_EQ(gauge.get_value(c64), SNMP_CLASS_INVALID);
  EXPECT_EQ(big.get_value(c64), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(c64.get_value(), 1ULL << 40);
}

TEST(VbGetValue, AddressesComeBackFromTheirWireForms) {
  // The port may follow a colon or a slash; both spellings must give equal addresses after the
  // round trip through octets.
  const Vb udp(kSysDescr, UdpAddress("[::1]:1161"));
  UdpAddress back;
  EXPECT_EQ(udp.get_value(back), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(back, UdpAddress("[::1]/1161"));

  const Vb ip(kSysDescr, IpAddress("10.0.0.5"));
  // A stored IpAddress carries no port, so reading it into a UdpAddress yields port 0.
  EXPECT_EQ(ip.get_value(back), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(back.get_printable(), "10.0.0.5/0");
  IpAddress ip_back;
  EXPECT_EQ(ip.get_value(ip_back), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(ip_back, IpAddress("10.0.0.5"));

  const Vb not_an_address(kSysDescr, OctetStr("abc"));
  // Gives the target a known address first, so that the refused read of three octets can be seen
  // to leave it alone.
  back = UdpAddress("10.0.0.1/1");
  EXPECT_EQ(not_an_address.get_value(back), SNMP_CLASS_INVALID);
  EXPECT_EQ(back, UdpAddress("10.0.0.1/1"));

  GenAddress gen;  // any other type goes through its own assignment
  EXPECT_EQ(ip.get_value(gen), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(gen.get_printable(), "10.0.0.5");
  EXPECT_EQ(not_an_address.get_value(gen), SNMP_CLASS_INVALID);
}

TEST(VbException, StatusReplacesTheValue) {
  Vb vb(kSysDescr, SnmpInt32(3));
  const std::vector<std::pair<uint8_t, std::string>> exceptions = {
      {sNMP_SYNTAX_NOSUCHOBJECT, "noSuchObject"},
      {sNMP_SYNTAX_NOSUCHINSTANCE, "noSuchInstance"},
      {sNMP_SYNTAX_ENDOFMIBVIEW, "endOfMibView"},
  };
  for (const auto& [tag, name] : exceptions) {
    SCOPED_TRACE(name);
    // Restores an ordinary value each round, so the tag must displace a real value and not merely
    // replace the previous round's exception.
    vb.set_value(SnmpInt32(3));
    EXPECT_TRUE(vb.set_exception_status(tag));
    EXPECT_EQ(vb.get_exception_status(), tag);
    EXPECT_EQ(vb.get_syntax(), tag);
    EXPECT_EQ(vb.get_value(), nullptr);
    EXPECT_EQ(vb.get_printable_value(), name);
    EXPECT_FALSE(vb.valid());
    int i = 0;
    EXPECT_EQ(vb.get_value(i), SNMP_CLASS_INVALID);
  }
  // Tags other than the three exceptions are refused, and the state stays at endOfMibView from the
  // loop's last round.
  EXPECT_FALSE(vb.set_exception_status(0x83));
  EXPECT_FALSE(vb.set_exception_status(sNMP_SYNTAX_INT32));
  EXPECT_EQ(vb.get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  vb.set_value(SnmpInt32(4));  // a new value clears the exception
  EXPECT_EQ(vb.get_exception_status(), 0);
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_INT32);
  EXPECT_TRUE(vb.set_exception_status(sNMP_SYNTAX_NOSUCHOBJECT));
  // Status 0 ends the exception but does not bring back the 4 stored before it; the binding is
  // left holding NULL.
  EXPECT_TRUE(vb.set_exception_status(0));
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_NULL);
}

// A value kind a binding cannot store (BITS has no value class here).
class BitsValue : public SnmpSyntax {
 public:
  uint8_t get_syntax() const override { return sNMP_SYNTAX_BITS; }
  // Returns a heap copy with the same dynamic type, which the caller then owns.
  SnmpSyntax* clone() const override { return new BitsValue(*this); }
  std::string get_printable() const override { return "bits"; }
};

// A foreign class claiming a known syntax without being that value class.
class FakeInteger : public SnmpSyntax {
 public:
  // The tag says INT32 although the class does not derive from SnmpInt32, so code that cast on the
  // tag alone would read an object of the wrong type.
  uint8_t get_syntax() const override { return sNMP_SYNTAX_INT32; }
  SnmpSyntax* clone() const override { return new FakeInteger(*this); }
  std::string get_printable() const override { return "7"; }
};

TEST(VbValidity, UnsupportedOrBrokenValues) {
  // Must exist before the unsupported value is set, or the warning counted below would not be
  // captured.
  testing::LogCapture capture;
  Vb vb(kSysDescr, SnmpInt32(1));
  vb.set_value(BitsValue());
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(capture.count("Vb: value of unsupported syntax stored as NULL", WARNING_LOG | 2), 1);

  vb.set_value(FakeInteger());
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_INT32);
  EXPECT_FALSE(vb.valid());  // kind known, value unreadable

  // Malformed text still constructs an object; the failure surfaces only through valid(). The same
  // holds for the address below and for a bad binding OID, while a good OID with a NULL value
  // counts as valid.
  vb.set_value(Oid("1..2"));
  EXPECT_FALSE(vb.valid());
  vb.set_value(UdpAddress("nonsense"));
  EXPECT_FALSE(vb.valid());
  EXPECT_FALSE(Vb(Oid("1.3.")).valid());
  EXPECT_TRUE(Vb(kSysDescr).valid());
}

TEST(VbCopy, CopiesAreIndependent) {
  const std::string long_text(200, 'z');
  // The OID has 19 arcs: seven up to 4976, then 1 to 12.
  Vb original(Oid("1.3.6.1.4.1.4976.1.2.3.4.5.6.7.8.9.10.11.12"), OctetStr(long_text.c_str()));
  Vb copy = original;
  copy.set_value("changed");
  copy.set_oid(kSysDescr);
  EXPECT_EQ(original.get_printable_value(), long_text);
  EXPECT_EQ(original.get_oid().len(), 19u);
  // The moved-from copy is not read again; only the destination's value is checked.
  Vb moved(std::move(copy));
  EXPECT_EQ(moved.get_printable_value(), "changed");
  Vb assigned;
  assigned = original;
  EXPECT_EQ(assigned.get_printable_value(), long_text);
}

// Builds n bindings whose last arc and value both equal their position, so a printed value tells
// where a binding stood before deletions or trimming. Zero gives an empty vector.
std::vector<Vb> numbered_vbs(int n) {
  std::vector<Vb> vbs;
  for (int i = 0; i < n; ++i) {
    // Rebuilt on each pass so that the appended arcs do not pile up.
    Oid oid("1.3.6.1.2.1.2.2.1.1");
    oid += static_cast<uint32_t>(i);
    vbs.emplace_back(oid, SnmpInt32(i));
  }
  return vbs;
}

TEST(PduBindings, AppendGetSetAndBounds) {
  Pdu pdu;
  for (const Vb& vb : numbered_vbs(3)) pdu += vb;
  ASSERT_EQ(pdu.get_vb_count(), 3);
  Vb vb;
  EXPECT_TRUE(pdu.get_vb(vb, 2));
  EXPECT_EQ(vb.get_printable_value(), "2");
  EXPECT_EQ(pdu[1].get_printable_value(), "1");

  const Vb replacement(kSysDescr, OctetStr("r"));
  EXPECT_TRUE(pdu.set_vb(replacement, 0));
  EXPECT_EQ(pdu.vb(0).get_printable_value(), "r");
  // Covers below the start, the first index past the end of three bindings, and far beyond it.
  for (int bad : {-1, 3, 100}) {
    SCOPED_TRACE(bad);
    Vb untouched(kSysDescr, SnmpInt32(77));
    EXPECT_FALSE(pdu.get_vb(untouched, bad));
    EXPECT_EQ(untouched.get_printable_value(), "77");
    EXPECT_FALSE(pdu.set_vb(replacement, bad));
    EXPECT_FALSE(pdu.delete_vb(bad));
  }
  EXPECT_EQ(pdu.get_vb_count(), 3);
  // Deleting closes the gap: the values r, 1, 2 become r, 2, so index 1 now prints 2.
  EXPECT_TRUE(pdu.delete_vb(1));
  ASSERT_EQ(pdu.get_vb_count(), 2);
  EXPECT_EQ(pdu[1].get_printable_value(), "2");
}

TEST(PduBindings, TrimRemovesTheLastN) {
  struct Case {
    int n;
    bool ok;
    int remaining;
  };
  // Asking for 6 of 5 is refused outright instead of emptying the list, and a negative count
  // removes nothing.
  const std::vector<Case> cases = {{1, true, 4}, {0, true, 5}, {5, true, 0},
                                   {6, false, 5}, {-1, false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<Vb> vbs = numbered_vbs(5);
    Pdu pdu(vbs.data(), 5);
    EXPECT_EQ(pdu.trim(c.n), c.ok);
    ASSERT_EQ(pdu.get_vb_count(), c.remaining);
    // The last survivor shows which end was cut: removing 1 of 5 leaves 4, and index 3 must print
    // 3. The guard avoids index -1 when nothing remains.
    if (c.remaining > 0) {
      EXPECT_EQ(pdu[c.remaining - 1].get_printable_value(), std::to_string(c.remaining - 1));
    }
  }
  Pdu pdu;
  EXPECT_TRUE(pdu.trim(0));
  // On an empty PDU trim(0) succeeds but the call without an argument fails, so the default count
  // is not 0.
  EXPECT_FALSE(pdu.trim());
}

TEST(PduBindings, ArraysInAndOut) {
  const std::vector<Vb> vbs = numbered_vbs(4);
  Pdu pdu(vbs.data(), 4);
  EXPECT_TRUE(pdu.valid());
  std::vector<Vb> out(4);
  EXPECT_TRUE(pdu.get_vblist(out.data(), 4));
  EXPECT_EQ(out[3].get_printable_value(), "3");
  // The PDU holds four bindings, so a request for five fails rather than returning a short list. A
  // null array is accepted only with a count of 0.
  EXPECT_FALSE(pdu.get_vblist(out.data(), 5));
  EXPECT_FALSE(pdu.get_vblist(nullptr, 1));
  EXPECT_TRUE(pdu.get_vblist(nullptr, 0));

  // Replaces the list instead of appending: four bindings become two, not six.
  EXPECT_TRUE(pdu.set_vblist(vbs.data(), 2));
  EXPECT_EQ(pdu.get_vb_count(), 2);
  EXPECT_FALSE(pdu.set_vblist(nullptr, 3));
  EXPECT_FALSE(pdu.set_vblist(vbs.data(), -1));
  EXPECT_EQ(pdu.get_vb_count(), 2);  // unchanged after a refused call

  // A constructor has no result to return, so a bad array or count is reported through valid().
  EXPECT_FALSE(Pdu(nullptr, 2).valid());
  EXPECT_FALSE(Pdu(vbs.data(), -1).valid());
  EXPECT_TRUE(Pdu(nullptr, 0).valid());
  EXPECT_EQ(Pdu(nullptr, 0).get_vb_count(), 0);
}

TEST(PduHeader, GetBulkFieldsShareErrorStatusAndIndex) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GETBULK);
  pdu.set_non_repeaters(2);
  pdu.set_max_repetitions(25);
  // A GETBULK request has the same layout as other PDUs, with non-repeaters in the place of
  // error-status and max-repetitions in that of error-index. Writing either name therefore changes
  // the other, in both directions.
  EXPECT_EQ(pdu.get_error_status(), 2);
  EXPECT_EQ(pdu.get_error_index(), 25);
  pdu.set_error_status(SNMP_ERROR_TOO_BIG);
  pdu.set_error_index(0);
  EXPECT_EQ(pdu.get_non_repeaters(), SNMP_ERROR_TOO_BIG);
  EXPECT_EQ(pdu.get_max_repetitions(), 0);
}

TEST(PduHeader, ClearResetsEveryField) {
  const std::vector<Vb> vbs = numbered_vbs(2);
  Pdu pdu(vbs.data(), 2);
  pdu.set_type(sNMP_PDU_TRAP);
  pdu.set_request_id(-12345);
  pdu.set_error_status(5);
  pdu.set_error_index(2);
  pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  pdu.set_context_engine_id(OctetStr::from_hex_string(OctetStr("800007c703")));
  pdu.set_context_name(OctetStr("ctx"));
  pdu.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));
  pdu.set_notify_enterprise(Oid("1.3.6.1.4.1.4976"));
  pdu.set_notify_timestamp(TimeTicks(1234));
  pdu.set_v1_trap_address(IpAddress("10.0.0.1"));
  pdu.set_maxsize_scopedpdu(1400);

  // Taken before clear() so the same settings can be checked afterwards in an object that must not
  // be affected.
  const Pdu copy(pdu);
  pdu.clear();
  EXPECT_EQ(pdu.get_vb_count(), 0);
  EXPECT_EQ(pdu.get_type(), 0);
  EXPECT_EQ(pdu.get_request_id(), 0);
  EXPECT_EQ(pdu.get_error_status(), 0);
  EXPECT_EQ(pdu.get_error_index(), 0);
  EXPECT_EQ(pdu.get_security_level(), 0);
  EXPECT_EQ(pdu.get_context_engine_id().len(), 0u);
  EXPECT_EQ(pdu.get_context_name().len(), 0u);
  EXPECT_EQ(pdu.get_notify_id().len(), 0u);
  EXPECT_EQ(pdu.get_notify_enterprise().len(), 0u);
  // Starts at 1 so that the 0 checked below can only have come from the cleared PDU.
  TimeTicks ts(1);
  pdu.get_notify_timestamp(ts);
  EXPECT_EQ(ts.get_value(), 0u);
  IpAddress agent;
  pdu.get_v1_trap_address(agent);
  // A cleared trap address reads back as invalid, not as some usable default address.
  EXPECT_FALSE(agent.valid());
  EXPECT_EQ(pdu.get_maxsize_scopedpdu(), 0);

  // The copy kept everything.
  EXPECT_EQ(copy.get_vb_count(), 2);
  EXPECT_EQ(copy.get_type(), sNMP_PDU_TRAP);
  EXPECT_EQ(copy.get_request_id(), -12345);
  EXPECT_EQ(copy.get_security_level(), SNMP_SECURITY_LEVEL_AUTH_PRIV);
  EXPECT_EQ(copy.get_context_engine_id().get_printable_hex(), "80 00 07 C7 03");
  EXPECT_EQ(copy.get_context_name(), OctetStr("ctx"));
  Oid id, enterprise;
  copy.get_notify_id(id);
  copy.get_notify_enterprise(enterprise);
  EXPECT_EQ(id, Oid("1.3.6.1.6.3.1.1.5.1"));
  EXPECT_EQ(enterprise, Oid("1.3.6.1.4.1.4976"));
  // ts and agent still hold the cleared results, 0 and an invalid address, so the values expected
  // here must come from the copy.
  copy.get_notify_timestamp(ts);
  EXPECT_EQ(ts.get_value(), 1234u);
  copy.get_v1_trap_address(agent);
  EXPECT_EQ(agent, IpAddress("10.0.0.1"));
  EXPECT_EQ(copy.get_maxsize_scopedpdu(), 1400);
}

}  // namespace
}  // namespace tessal
