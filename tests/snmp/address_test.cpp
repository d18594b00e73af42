/*
 * Builds IP and UDP addresses from text, octets and socket structures and checks how they print,
 * compare and convert into each other. Tables of text cases give the expected kind and printed
 * form, and for IpAddress and UdpAddress each accepted case is parsed again from what it printed.
 * Refused input has to leave an invalid address that prints as nothing. The later tests cover
 * assignment through SnmpSyntax, where the kind of the source is known only at run time, and
 * GenAddress, which picks its kind from the text. The tests share no state and can run in any
 * order.
 */
#include "tessal/snmp/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

OctetStr bytes(std::initializer_list<unsigned char> list) {
  const std::vector<unsigned char> v(list);
  return OctetStr(v.data(), v.size());
}

// The length also stands for the kind: 4 is IPv4, 16 is IPv6.
struct IpCase {
  const char* text;
  unsigned len;          // 0: refused
  const char* printable;
};

TEST(IpAddressParse, LiteralsOnly) {
  const std::vector<IpCase> cases = {
      {"192.0.2.1", 4, "192.0.2.1"},
      {"0.0.0.0", 4, "0.0.0.0"},
      {"255.255.255.255", 4, "255.255.255.255"},
      {"::1", 16, "::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", 16, "2001:db8::1"},
      {"::ffff:192.0.2.1", 16, "::ffff:192.0.2.1"},
      {"FE80::A", 16, "fe80::a"},
      {"256.1.1.1", 0, ""},
      {"1.2.3", 0, ""},
      {"1.2.3.4.5", 0, ""},
      {"01.2.3.4", 0, ""},
      {" 1.2.3.4", 0, ""},
      {"1.2.3.4 ", 0, ""},
      {"localhost", 0, ""},
      {"2001:db8::1::2", 0, ""},
      {"[::1]", 0, ""},
      {"fe80::1%eth0", 0, ""},
      {"1.2.3.4/161", 0, ""},
      {"", 0, ""},
      {"1:2:3:4:5:6:7:8:9:0:1:2:3:4:5:6:7:8:9:0:1:2:3:4:5:6:7:8:9:0:1:2:3:4:5:6", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const IpAddress ip(c.text);
    EXPECT_EQ(ip.valid(), c.len != 0);
    EXPECT_EQ(ip.len(), c.len);
    EXPECT_EQ(ip.get_printable(), c.printable);
    EXPECT_EQ(ip.get_type(), c.len ? Address::type_ip : Address::type_invalid);
    if (c.len) {
      EXPECT_EQ(ip.get_ip_version(), c.len == 4 ? IpAddress::version_ipv4 : IpAddress::version_ipv6);
      EXPECT_EQ(IpAddress(ip.get_printable().c_str()), ip);  // printed text parses back
    }
  }
  // Null text gives an invalid address; the cast names the overload that takes text.
  EXPECT_FALSE(IpAddress(static_cast<const char*>(nullptr)).valid());
  EXPECT_FALSE(IpAddress().valid());
}

TEST(IpAddressOctets, FourOrSixteenOctets) {
  const unsigned char raw[16] = {192, 0, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The count decides the kind: the first four octets of the same array make an IPv4 address, all
  // sixteen an IPv6 one.
  const IpAddress v4(raw, 4);
  EXPECT_EQ(v4.get_printable(), "192.0.2.1");
  EXPECT_EQ(v4[3], 1);
  EXPECT_EQ(IpAddress(raw, 16).len(), 16u);
  // The count has to be refused before any octet is read, since 17 would run past the end of raw.
  for (std::size_t n : {0, 1, 5, 15, 17}) EXPECT_FALSE(IpAddress(raw, n).valid()) << n;
  EXPECT_FALSE(IpAddress(nullptr, 4).valid());

  IpAddress mapped("::ffff:10.1.2.3");
  EXPECT_TRUE(mapped.is_v4_mapped());
  EXPECT_TRUE(mapped.unmap_v4());
  EXPECT_EQ(mapped, IpAddress("10.1.2.3"));
  // The first call left a plain IPv4 address, so there is nothing more to unmap.
  EXPECT_FALSE(mapped.unmap_v4());
}

TEST(IpAddressOrder, InvalidThenV4ThenV6ThenOctets) {
  const IpAddress none, a("10.0.0.1"), b("10.0.0.2"), c("200.0.0.1"), d("::1"), e("::2");
  EXPECT_LT(none, a);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_LT(d, e);
  EXPECT_EQ(a, IpAddress("10.0.0.1"));
  // Both have the value 1, but the kinds differ.
  EXPECT_NE(IpAddress("0.0.0.1"), IpAddress("::1"));
}

struct UdpCase {
  const char* text;
  bool valid;
  const char* printable;
  uint16_t port;
};

TEST(UdpAddressParse, AllTextForms) {
  // A port takes one to five digits without a sign, up to 65535: 00161 gives 161, while 000161 is
  // refused for its six digits. A text without a port gets port 0, but a separator with nothing
  // after it is refused. Brackets are for IPv6 only.
  const std::vector<UdpCase> cases = {
      {"192.0.2.1/161", true, "192.0.2.1/161", 161},
      {"192.0.2.1:162", true, "192.0.2.1/162", 162},
      {"192.0.2.1", true, "192.0.2.1/0", 0},
      {"192.0.2.1/65535", true, "192.0.2.1/65535", 65535},
      {"192.0.2.1/00161", true, "192.0.2.1/161", 161},
      {"[::1]:161", true, "[::1]/161", 161},
      {"[::1]/1161", true, "[::1]/1161", 1161},
      {"[::1]", true, "[::1]/0", 0},
      {"::1/161", true, "[::1]/161", 161},
      {"::1", true, "[::1]/0", 0},
      {"[::ffff:192.0.2.1]:5", true, "[::ffff:192.0.2.1]/5", 5},
      // Colons belong to the IPv6 literal: a port needs brackets or '/'.
      {"2001:db8::1:161", true, "[2001:db8::1:161]/0", 0},
      {"192.0.2.1:", false, "", 0},
      {"192.0.2.1/", false, "", 0},
      {"192.0.2.1:65536", false, "", 0},
      {"192.0.2.1/-1", false, "", 0},
      {"192.0.2.1/+1", false, "", 0},
      {"192.0.2.1/1x", false, "", 0},
      {"192.0.2.1/000161", false, "", 0},
      {"192.0.2.1:1:2", false, "", 0},
      {"192.0.2.1/1/2", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[192.0.2.1]:161", false, "", 0},
      {"[]:161", false, "", 0},
      {"host:161", false, "", 0},
      {"/161", false, "", 0},
      {":161", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UdpAddress udp(c.text);
    EXPECT_EQ(udp.valid(), c.valid);
    EXPECT_EQ(udp.get_printable(), c.printable);
    EXPECT_EQ(udp.get_port(), c.port);
    EXPECT_EQ(udp.get_type(), c.valid ? Address::type_udp : Address::type_invalid);
    if (c.valid) {
      // Printing uses '/' whichever separator was read, so this also shows that both forms lead to
      // equal addresses.
      EXPECT_EQ(UdpAddress(udp.get_printable().c_str()), udp);
    }
  }
}

TEST(UdpAddressTransport, SixAndEighteenOctetRoundTrip) {
  const UdpAddress v4("192.0.2.1/161");
  const OctetStr v4_form = v4.get_transport_octets();
  // The port follows the address with its high octet first: 161 is 0x00A1.
  EXPECT_EQ(v4_form, bytes({192, 0, 2, 1, 0x00, 0xA1}));
  EXPECT_EQ(UdpAddress(v4_form), v4);

  const UdpAddress v6("[2001:db8::7]:65534");
  const OctetStr v6_form = v6.get_transport_octets();
  // Sixteen address octets and two for the port; 65534 is 0xFFFE.
  ASSERT_EQ(v6_form.len(), 18u);
  EXPECT_EQ(v6_form[0], 0x20);
  EXPECT_EQ(v6_form[15], 0x07);
  EXPECT_EQ(v6_form[16], 0xFF);
  EXPECT_EQ(v6_form[17], 0xFE);
  UdpAddress back;
  // Goes through assignment, where the IPv4 case above used the constructor.
  back = v6_form;
  EXPECT_EQ(back, v6);

  EXPECT_EQ(UdpAddress().get_transport_octets().len(), 0u);
}

TEST(UdpAddressTransport, WrongOctetCountsAreRefused) {
  const std::vector<unsigned char> raw(19, 1);
  // 4 and 16 are the sizes of bare IP addresses, which lack the two port octets. The array has 19
  // octets, enough for every count here.
  for (std::size_t n : {0, 4, 5, 7, 16, 17, 19}) {
    SCOPED_TRACE(n);
    // Starts out valid with port 99, to show that a refused string clears the old address and port
    // instead of keeping them.
    UdpAddress udp("10.0.0.1/99");
    EXPECT_FALSE(udp.set_transport_octets(OctetStr(raw.data(), n)));
    EXPECT_FALSE(udp.valid());
    EXPECT_EQ(udp.get_port(), 0);
  }
}

TEST(UdpAddressSockaddr, RoundTripsAndUnmapsV4) {
  for (const char* text : {"127.0.0.1/1161", "[::1]/162"}) {
    SCOPED_TRACE(text);
    const UdpAddress udp(text);
    sockaddr_storage storage;
    // The returned length is that of the structure filled in; 0 means that there was no valid
    // address to write.
    const unsigned len = udp.to_sockaddr(storage);
    ASSERT_NE(len, 0u);
    UdpAddress back;
    EXPECT_TRUE(back.set_sockaddr(reinterpret_cast<const sockaddr*>(&storage), len));
    EXPECT_EQ(back, udp);
  }
  const UdpAddress v4("127.0.0.1/1161");
  sockaddr_storage storage;
  // With true an IPv4 address is written in its mapped form as a sockaddr_in6, as an IPv6 socket
  // needs it.
  ASSERT_EQ(v4.to_sockaddr(storage, true), sizeof(sockaddr_in6));
  EXPECT_EQ(storage.ss_family, AF_INET6);
  UdpAddress back;
  ASSERT_TRUE(back.set_sockaddr(reinterpret_cast<const sockaddr*>(&storage), sizeof(sockaddr_in6)));
  EXPECT_EQ(back, v4);  // mapped form comes back as IPv4
  EXPECT_EQ(back.len(), 4u);

  // Eight bytes are less than a sockaddr_in6, so the length is checked against the family that the
  // structure claims.
  EXPECT_FALSE(back.set_sockaddr(reinterpret_cast<const sockaddr*>(&storage), 8));  // truncated
  storage.ss_family = AF_UNIX;
  EXPECT_FALSE(back.set_sockaddr(reinterpret_cast<const sockaddr*>(&storage), sizeof storage));
  EXPECT_EQ(UdpAddress().to_sockaddr(storage), 0u);
}

TEST(UdpAddressOrder, AddressThenPort) {
  // The ports run against the addresses here: 200 with the lower address still sorts first.
  EXPECT_LT(UdpAddress("10.0.0.1/200"), UdpAddress("10.0.0.2/100"));
  EXPECT_LT(UdpAddress("10.0.0.1/100"), UdpAddress("10.0.0.1/200"));
  EXPECT_NE(UdpAddress("10.0.0.1/100"), UdpAddress("10.0.0.1/101"));
  EXPECT_EQ(UdpAddress("10.0.0.1:100"), UdpAddress("10.0.0.1/100"));
}

TEST(AddressAssign, ConversionsBetweenKinds) {
  UdpAddress udp("10.0.0.1/161");
  IpAddress ip;
  // The cast selects the assignment from the general type, which has to find out the kind of the
  // source at run time.
  ip = static_cast<const SnmpSyntax&>(udp);  // address part of a UdpAddress
  EXPECT_EQ(ip, IpAddress("10.0.0.1"));

  UdpAddress from_ip;
  // An IP address brings no port, so the port becomes 0.
  from_ip = static_cast<const SnmpSyntax&>(IpAddress("::1"));
  EXPECT_EQ(from_ip.get_printable(), "[::1]/0");

  UdpAddress from_octets;
  from_octets = static_cast<const SnmpSyntax&>(bytes({10, 0, 0, 9, 0, 162}));
  EXPECT_EQ(from_octets.get_printable(), "10.0.0.9/162");

  // A source that cannot be converted makes the target invalid; its former address is not kept.
  ip = static_cast<const SnmpSyntax&>(SnmpInt32(1));
  EXPECT_FALSE(ip.valid());
  // The same six octets were accepted as an OctetStr above, so it is the Opaque type that is
  // refused and not the content.
  udp = static_cast<const SnmpSyntax&>(OpaqueStr(bytes({10, 0, 0, 9, 0, 162})));
  EXPECT_FALSE(udp.valid());

  std::unique_ptr<SnmpSyntax> clone(UdpAddress("10.0.0.1/7").clone());
  EXPECT_EQ(clone->get_printable(), "10.0.0.1/7");
  // A UDP address travels as an OCTET STRING, because the IpAddress syntax has no room for a port.
  EXPECT_EQ(clone->get_syntax(), sNMP_SYNTAX_OCTETS);
}

TEST(GenAddressParse, PicksTheKindFromTheText) {
  struct Case {
    const char* text;
    Address::addr_type type;
    const char* printable;
    uint8_t syntax;
  };
  // A port in the text makes it a UDP address, and the syntax follows from that. Text that fits
  // neither kind reports the IpAddress syntax but stays invalid.
  const std::vector<Case> cases = {
      {"192.0.2.1", Address::type_ip, "192.0.2.1", sNMP_SYNTAX_IPADDR},
      {"::1", Address::type_ip, "::1", sNMP_SYNTAX_IPADDR},
      {"192.0.2.1/161", Address::type_udp, "192.0.2.1/161", sNMP_SYNTAX_OCTETS},
      {"[::1]:162", Address::type_udp, "[::1]/162", sNMP_SYNTAX_OCTETS},
      {"junk", Address::type_invalid, "", sNMP_SYNTAX_IPADDR},
      {"", Address::type_invalid, "", sNMP_SYNTAX_IPADDR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const GenAddress gen(c.text);
    EXPECT_EQ(gen.get_type(), c.type);
    EXPECT_EQ(gen.valid(), c.type != Address::type_invalid);
    EXPECT_EQ(gen.get_printable(), c.printable);
    EXPECT_EQ(gen.get_syntax(), c.syntax);
  }
  const GenAddress udp("10.1.1.1/99");
  EXPECT_EQ(udp.get_udp_address().get_port(), 99);
  // The address part can be taken out of either kind; here the port is dropped.
  EXPECT_EQ(udp.get_ip_address(), IpAddress("10.1.1.1"));
}

TEST(GenAddressAssign, FromEveryAddressKind) {
  GenAddress gen(UdpAddress("10.0.0.1/5"));
  EXPECT_EQ(gen.get_type(), Address::type_udp);
  gen = static_cast<const SnmpSyntax&>(IpAddress("10.0.0.2"));
  EXPECT_EQ(gen.get_type(), Address::type_ip);
  EXPECT_EQ(gen.get_printable(), "10.0.0.2");
  const GenAddress copy(gen);
  EXPECT_EQ(copy, gen);
  // The characters of an OctetStr are not parsed as text, so even a readable address is refused.
  gen = static_cast<const SnmpSyntax&>(OctetStr("10.0.0.2"));
  EXPECT_FALSE(gen.valid());
  gen = GenAddress(IpAddress());
  EXPECT_FALSE(gen.valid());
  // Assigning text picks the kind anew, here from an invalid state.
  gen = "[::1]/9";
  EXPECT_EQ(gen.get_type(), Address::type_udp);
  std::unique_ptr<SnmpSyntax> clone(gen.clone());
  EXPECT_EQ(clone->get_printable(), "[::1]/9");
}

}  // namespace
}  // namespace tessal
