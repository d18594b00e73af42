/*
 * Converts IP addresses, with or without a port, between literal text, raw octets, the SNMP
 * transport form and socket structures. Text goes through one literal parser and new octets are
 * checked by set_octets, so an address holds 4 or 16 octets or is invalid. The setters clear the
 * object before they look at their input, so a refused input leaves it invalid instead of keeping
 * the old address. UdpAddress adds a port to that state, and GenAddress wraps a UdpAddress with a
 * kind saying which form it stands for.
 */
#include "tessal/snmp/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace tessal {

namespace {

constexpr unsigned char kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Parses a literal IPv4 or IPv6 address (never a name) into `out`;
// returns the octet count (4 or 16) or 0.
unsigned parse_ip_literal(std::string_view text, unsigned char* out) {
  // The longest literal (IPv6 with an embedded dotted quad) is 45 characters.
  char buffer[INET6_ADDRSTRLEN + 1];
  // inet_pton needs a terminated string and a view has none, so the text is copied; this bound
  // keeps the last byte free for the terminator.
  if (text.empty() || text.size() >= sizeof buffer) return 0;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (std::memchr(text.data(), '\0', text.size())) return 0;
  if (inet_pton(AF_INET, buffer, out) == 1) return 4;
  if (inet_pton(AF_INET6, buffer, out) == 1) return 16;
  return 0;
}

// 1-5 decimal digits, at most 65535.
bool parse_port(std::string_view text, uint16_t& port) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow. Leading zeros count as
  // digits: "00161" is 161, "000161" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// ---- IpAddress ---------------------------------------------------------------

IpAddress::IpAddress(const char* text) {
  if (text) set_text(text);
}

IpAddress::IpAddress(std::string_view text) { set_text(text); }

IpAddress::IpAddress(const unsigned char* octets, std::size_t n) { set_octets(octets, n); }

IpAddress& IpAddress::operator=(const char* text) {
  if (text) {
    set_text(text);
  } else {
    IpAddress::clear();
  }
  return *this;
}

IpAddress& IpAddress::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  // Also matches a UdpAddress, whose port is dropped. GenAddress needs its own branch because it
  // holds an address without deriving from IpAddress.
  if (const auto* ip = dynamic_cast<const IpAddress*>(&other)) {
    std::memcpy(octets_, ip->octets_, sizeof octets_);
    len_ = ip->len_;
  } else if (const auto* gen = dynamic_cast<const GenAddress*>(&other)) {
    *this = gen->get_ip_address();
  } else {
    IpAddress::clear();
  }
  return *this;
}

void IpAddress::clear() {
  std::memset(octets_, 0, sizeof octets_);
  len_ = 0;
}

bool IpAddress::set_octets(const unsigned char* octets, std::size_t n) {
  // The qualified call bypasses virtual dispatch, so on a UdpAddress the port survives while the
  // address is replaced; unmap_v4 on a UdpAddress therefore keeps its port.
  IpAddress::clear();
  if (!octets || (n != 4 && n != 16)) return false;
  std::memcpy(octets_, octets, n);
  len_ = static_cast<uint8_t>(n);
  return true;
}

bool IpAddress::set_text(std::string_view text) {
  IpAddress::clear();
  unsigned char parsed[16];
  const unsigned n = parse_ip_literal(text, parsed);
  if (n == 0) return false;
  return set_octets(parsed, n);
}

std::string IpAddress::get_printable() const {
  char text[INET6_ADDRSTRLEN];
  if (len_ == 4 && inet_ntop(AF_INET, octets_, text, sizeof text)) return text;
  if (len_ == 16 && inet_ntop(AF_INET6, octets_, text, sizeof text)) return text;
  return std::string();
}

bool IpAddress::is_v4_mapped() const {
  return len_ == 16 && std::memcmp(octets_, kV4MappedPrefix, sizeof kV4MappedPrefix) == 0;
}

bool IpAddress::unmap_v4() {
  if (!is_v4_mapped()) return false;
  unsigned char v4[4];
  std::memcpy(v4, octets_ + 12, 4);
  return set_octets(v4, 4);
}

int IpAddress::compare_ip(const IpAddress& other) const {
  if (len_ != other.len_) return len_ < other.len_ ? -1 : 1;
  const int c = std::memcmp(octets_, other.octets_, len_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- UdpAddress --------------------------------------------------------------

UdpAddress::UdpAddress(const char* text) {
  if (text) set_text(text);
}

UdpAddress::UdpAddress(std::string_view text) { set_text(text); }

UdpAddress::UdpAddress(const IpAddress& ip, uint16_t port) : IpAddress(ip), port_(port) {
  if (!valid()) port_ = 0;
}

UdpAddress::UdpAddress(const OctetStr& transport) { set_transport_octets(transport); }

UdpAddress& UdpAddress::operator=(const char* text) {
  if (text) {
    set_text(text);
  } else {
    UdpAddress::clear();
  }
  return *this;
}

UdpAddress& UdpAddress::operator=(const OctetStr& transport) {
  set_transport_octets(transport);
  return *this;
}

UdpAddress& UdpAddress::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  // UdpAddress must be tested before IpAddress: it derives from it, and the second branch would
  // replace its port with 0.
  if (const auto* udp = dynamic_cast<const UdpAddress*>(&other)) {
    *this = *udp;
  } else if (const auto* ip = dynamic_cast<const IpAddress*>(&other)) {
    *this = UdpAddress(*ip, 0);
  } else if (const auto* gen = dynamic_cast<const GenAddress*>(&other)) {
    *this = gen->get_udp_address();
  } else if (const auto* octets = dynamic_cast<const OctetStr*>(&other);
             octets && other.get_syntax() == sNMP_SYNTAX_OCTETS) {
    set_transport_octets(*octets);
  } else {
    UdpAddress::clear();
  }
  return *this;
}

void UdpAddress::clear() {
  IpAddress::clear();
  port_ = 0;
}

bool UdpAddress::set_text(std::string_view text) {
  UdpAddress::clear();
  std::string_view host = text;
  std::string_view port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    // "[v6]", "[v6]:port" or "[v6]/port"
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // In "[2001:db8::1]:161" the bracket closes at 12, so the host is the 11 characters from 1 and
    // the rest is ":161".
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' && rest.front() != '/') return false;
      port_text = rest.substr(1);
      // Set even when nothing follows the separator, so "[::1]:" fails in parse_port instead of
      // getting port 0.
      has_port = true;
    }
    unsigned char parsed[16];
    if (parse_ip_literal(host, parsed) != 16) return false;
  } else if (const std::size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    // The slash is looked for before any colon, so an unbracketed "2001:db8::1/161" splits at the
    // port.
    host = text.substr(0, slash);
    port_text = text.substr(slash + 1);
    has_port = true;
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // One colon: "a.b.c.d:port". Text with more colons is an IPv6 literal.
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    has_port = true;
  }
  uint16_t port = 0;
  // The object was cleared at the start and port_ is stored last, so a bad port or host leaves it
  // invalid with port 0.
  if (has_port && !parse_port(port_text, port)) return false;
  if (!IpAddress::set_text(host)) return false;
  port_ = port;
  return true;
}

OctetStr UdpAddress::get_transport_octets() const {
  if (!valid()) return OctetStr();
  unsigned char form[18];
  std::memcpy(form, data(), len());
  // High octet first: port 8080 is 0x1F90 and becomes 0x1F, 0x90.
  form[len()] = static_cast<unsigned char>(port_ >> 8);
  form[len() + 1] = static_cast<unsigned char>(port_ & 0xFF);
  return OctetStr(form, len() + 2);
}

bool UdpAddress::set_transport_octets(const OctetStr& transport) {
  UdpAddress::clear();
  const std::size_t n = transport.len();
  if (n != 6 && n != 18) return false;
  if (!set_octets(transport.data(), n - 2)) return false;
  port_ = static_cast<uint16_t>((transport[n - 2] << 8) | transport[n - 1]);
  return true;
}

unsigned UdpAddress::to_sockaddr(sockaddr_storage& out, bool v4_mapped) const {
  std::memset(&out, 0, sizeof out);
  if (len() == 4 && !v4_mapped) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, data(), 4);
    return sizeof(sockaddr_in);
  }
  if (len() == 4 || len() == 16) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port_);
    // Four octets get here only with v4_mapped set; the prefix fills octets 0 to 11 and the
    // address 12 to 15.
    if (len() == 4) {
      std::memcpy(&in6->sin6_addr, kV4MappedPrefix, sizeof kV4MappedPrefix);
      std::memcpy(reinterpret_cast<unsigned char*>(&in6->sin6_addr) + 12, data(), 4);
    } else {
      std::memcpy(&in6->sin6_addr, data(), 16);
    }
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool UdpAddress::set_sockaddr(const sockaddr* address, std::size_t len) {
  UdpAddress::clear();
  if (!address || len < sizeof(sa_family_t)) return false;
  if (address->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    // Copying into a local of the right type avoids depending on the alignment of the caller's
    // buffer.
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    set_octets(reinterpret_cast<const unsigned char*>(&in.sin_addr), 4);
    port_ = ntohs(in.sin_port);
    return true;
  }
  if (address->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    set_octets(reinterpret_cast<const unsigned char*>(&in6.sin6_addr), 16);
    unmap_v4();
    port_ = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

std::string UdpAddress::get_printable() const {
  if (!valid()) return std::string();
  std::string text = IpAddress::get_printable();
  if (len() == 16) text = "[" + text + "]";
  text += '/';
  text += std::to_string(port_);
  return text;
}

// ---- GenAddress --------------------------------------------------------------

GenAddress::GenAddress(const char* text) {
  if (text) *this = GenAddress(std::string_view(text));
}

GenAddress::GenAddress(std::string_view text) {
  if (address_.IpAddress::set_text(text)) {
    kind_ = type_ip;
  } else if (address_.set_text(text)) {
    kind_ = type_udp;
  }
}

GenAddress::GenAddress(const Address& address) { set_from(address); }

GenAddress& GenAddress::operator=(const char* text) {
  *this = text ? GenAddress(std::string_view(text)) : GenAddress();
  return *this;
}

GenAddress& GenAddress::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  if (const auto* address = dynamic_cast<const Address*>(&other)) {
    set_from(*address);
  } else {
    GenAddress::clear();
  }
  return *this;
}

void GenAddress::set_from(const Address& address) {
  GenAddress::clear();
  if (const auto* gen = dynamic_cast<const GenAddress*>(&address)) {
    address_ = gen->address_;
    kind_ = gen->kind_;
  } else if (const auto* udp = dynamic_cast<const UdpAddress*>(&address)) {
    address_ = *udp;
    // The kind comes from the source's own get_type, so an invalid UdpAddress gives type_invalid.
    kind_ = udp->get_type();
  } else if (const auto* ip = dynamic_cast<const IpAddress*>(&address)) {
    address_ = UdpAddress(*ip, 0);
    kind_ = ip->get_type();
  }
}

uint8_t GenAddress::get_syntax() const {
  return kind_ == type_udp ? address_.get_syntax() : sNMP_SYNTAX_IPADDR;
}

std::string GenAddress::get_printable() const {
  switch (kind_) {
    case type_ip:
      // The qualified call prints the address without the "/0" that UdpAddress would append.
      return address_.IpAddress::get_printable();
    case type_udp:
      return address_.get_printable();
    default:
      return std::string();
  }
}

void GenAddress::clear() {
  // The address is cleared too, since operator== compares it even when both kinds are
  // type_invalid.
  address_.clear();
  kind_ = type_invalid;
}

}  // namespace tessal
