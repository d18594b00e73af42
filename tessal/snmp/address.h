// Network addresses as SNMP values: IpAddress (IPv4 or IPv6), UdpAddress
// (address + port) and GenAddress (either). Fixed-size, no allocation.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/syntax.h"

struct sockaddr;
struct sockaddr_storage;

namespace tessal {

// The abstract base of every address value.
class Address : public SnmpSyntax {
 public:
  enum addr_type { type_ip = 0, type_udp = 1, type_invalid = 2 };

  // What the object holds: type_invalid when it holds no usable address.
  virtual addr_type get_type() const = 0;

 protected:
  Address() = default;
  Address(const Address&) = default;
  Address& operator=(const Address&) = default;
};

// An IPv4 (4 octets) or IPv6 (16 octets) address, syntax IpAddress (0x40).
// Text is parsed as a literal only: no name lookups, ever. IPv6 text is
// printed in the compressed form of RFC 5952 ("2001:db8::1"). The default
// object holds no address and is invalid; clear() returns to that state.
class IpAddress : public Address {
 public:
  enum version_type { version_ipv4 = 4, version_ipv6 = 6 };

  IpAddress() = default;
  // "192.0.2.1" or "2001:db8::1"; anything else gives an invalid address.
  IpAddress(const char* text);  // NOLINT: implicit by design
  explicit IpAddress(std::string_view text);
  // 4 or 16 octets in network order; any other count gives an invalid address.
  IpAddress(const unsigned char* octets, std::size_t n);
  IpAddress(const IpAddress&) = default;
  IpAddress& operator=(const IpAddress&) = default;
  IpAddress& operator=(const char* text);
  // Accepts any IpAddress (a UdpAddress gives its address part) or a
  // GenAddress; anything else makes this invalid.
  IpAddress& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_IPADDR; }
  SnmpSyntax* clone() const override { return new IpAddress(*this); }
  // Dotted quad or RFC 5952 text; "" when invalid.
  std::string get_printable() const override;
  bool valid() const override { return len_ != 0; }
  void clear() override;
  addr_type get_type() const override { return valid() ? type_ip : type_invalid; }

  // 4, 16, or 0 when invalid.
  unsigned len() const { return len_; }
  const unsigned char* data() const { return octets_; }
  // Precondition: i < len().
  unsigned char operator[](unsigned i) const { return octets_[i]; }
  unsigned char& operator[](unsigned i) { return octets_[i]; }
  // version_ipv4 or version_ipv6 (version_ipv4 for an invalid address).
  version_type get_ip_version() const { return len_ == 16 ? version_ipv6 : version_ipv4; }

  // Replaces the address; false (and invalid) unless n is 4 or 16.
  bool set_octets(const unsigned char* octets, std::size_t n);
  // Parses literal text; false (and invalid) on anything else.
  bool set_text(std::string_view text);
  // True for an IPv6 address of the form ::ffff:a.b.c.d.
  bool is_v4_mapped() const;
  // Turns ::ffff:a.b.c.d into a.b.c.d; false when it is not of that form.
  bool unmap_v4();

  // Equal when version and octets are equal; order: invalid, IPv4, IPv6,
  // then the octets as unsigned numbers.
  friend bool operator==(const IpAddress& a, const IpAddress& b) { return a.compare_ip(b) == 0; }
  friend std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b) {
    return a.compare_ip(b) <=> 0;
  }

 protected:
  int compare_ip(const IpAddress& other) const;

 private:
  unsigned char octets_[16] = {};
  uint8_t len_ = 0;
};

// An IP address and a UDP port. As an SNMP value it is the transport
// address form (OCTET STRING of RFC 3419 TAddress for UDP: 4 or 16 address
// octets followed by the port, all in network order: 6 or 18 octets).
//
// Text forms accepted: "a.b.c.d/port", "a.b.c.d:port", "[v6]:port",
// "[v6]/port", "v6/port", and a plain address (port 0). A port is 1-5
// decimal digits, at most 65535. Printed as "a.b.c.d/port" or "[v6]/port".
class UdpAddress : public IpAddress {
 public:
  UdpAddress() = default;
  UdpAddress(const char* text);  // NOLINT: implicit by design
  explicit UdpAddress(std::string_view text);
  explicit UdpAddress(const IpAddress& ip, uint16_t port = 0);
  // From the 6- or 18-octet transport form; any other length is invalid.
  explicit UdpAddress(const OctetStr& transport);
  UdpAddress(const UdpAddress&) = default;
  UdpAddress& operator=(const UdpAddress&) = default;
  UdpAddress& operator=(const char* text);
  UdpAddress& operator=(const OctetStr& transport);
  // Accepts a UdpAddress, an IpAddress (port 0), a GenAddress or the
  // transport form in an OCTET STRING; anything else makes this invalid.
  UdpAddress& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_OCTETS; }
  SnmpSyntax* clone() const override { return new UdpAddress(*this); }
  std::string get_printable() const override;
  void clear() override;
  addr_type get_type() const override { return valid() ? type_udp : type_invalid; }

  uint16_t get_port() const { return port_; }
  void set_port(uint16_t port) { port_ = port; }

  // Parses one of the text forms; false (and invalid) otherwise.
  bool set_text(std::string_view text);
  // The 6- or 18-octet transport form; empty when invalid.
  OctetStr get_transport_octets() const;
  // From the transport form; false (and invalid) unless it has 6 or 18 octets.
  bool set_transport_octets(const OctetStr& transport);

  // Fills a sockaddr_in/sockaddr_in6 and returns its length, or 0 when
  // invalid. With `v4_mapped` an IPv4 address becomes ::ffff:a.b.c.d, as a
  // dual-stack IPv6 socket needs.
  unsigned to_sockaddr(sockaddr_storage& out, bool v4_mapped = false) const;
  // From a received sockaddr_in/sockaddr_in6; an IPv4-mapped IPv6 address
  // is stored as IPv4. False (and invalid) for any other family or length.
  [[nodiscard]] bool set_sockaddr(const sockaddr* address, std::size_t len);

  friend bool operator==(const UdpAddress& a, const UdpAddress& b) {
    return a.compare_ip(b) == 0 && a.port_ == b.port_;
  }
  friend std::strong_ordering operator<=>(const UdpAddress& a, const UdpAddress& b) {
    const int c = a.compare_ip(b);
    if (c != 0) return c <=> 0;
    return a.port_ <=> b.port_;
  }

 private:
  uint16_t port_ = 0;
};

// Any of the addresses above, chosen when it is built: from text it is an
// IpAddress when the text is a plain address, else a UdpAddress when it is
// one of the UDP forms, else invalid.
class GenAddress : public Address {
 public:
  GenAddress() = default;
  GenAddress(const char* text);  // NOLINT: implicit by design
  explicit GenAddress(std::string_view text);
  GenAddress(const Address& address);  // NOLINT: implicit by design
  GenAddress(const GenAddress&) = default;
  GenAddress& operator=(const GenAddress&) = default;
  GenAddress& operator=(const char* text);
  // Accepts any address; anything else makes this invalid.
  GenAddress& operator=(const SnmpSyntax& other) override;

  // The syntax of the held address (IpAddress 0x40 when invalid).
  uint8_t get_syntax() const override;
  SnmpSyntax* clone() const override { return new GenAddress(*this); }
  std::string get_printable() const override;
  bool valid() const override { return kind_ != type_invalid; }
  void clear() override;
  addr_type get_type() const override { return kind_; }

  // The address part (any kind).
  IpAddress get_ip_address() const { return IpAddress(address_); }
  // The address with its port (port 0 for an IpAddress).
  const UdpAddress& get_udp_address() const { return address_; }

  friend bool operator==(const GenAddress& a, const GenAddress& b) {
    return a.kind_ == b.kind_ && a.address_ == b.address_;
  }

 private:
  void set_from(const Address& address);

  UdpAddress address_;
  addr_type kind_ = type_invalid;
};

}  // namespace tessal
