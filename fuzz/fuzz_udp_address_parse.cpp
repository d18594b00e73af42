// Parses arbitrary bytes as UDP and generic address text. A valid address
// must survive its printed form and its transport-octet form unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tessal::UdpAddress udp(text);
  if (udp.valid()) {
    if (udp.len() != 4 && udp.len() != 16) __builtin_trap();
    const tessal::UdpAddress printed(udp.get_printable().c_str());
    if (!(printed == udp)) __builtin_trap();
    const tessal::UdpAddress transported(udp.get_transport_octets());
    if (!(transported == udp)) __builtin_trap();
  } else if (udp.get_port() != 0 || udp.len() != 0 || !udp.get_printable().empty()) {
    __builtin_trap();
  }

  const tessal::GenAddress gen(text);
  if (gen.valid() != (gen.get_type() != tessal::Address::type_invalid)) __builtin_trap();
  if (gen.valid()) {
    const tessal::GenAddress again(gen.get_printable().c_str());
    if (!(again == gen)) __builtin_trap();
  }

  // The same bytes as a transport address form.
  const tessal::OctetStr octets(data, size);
  const tessal::UdpAddress from_octets(octets);
  if (from_octets.valid() != (size == 6 || size == 18)) __builtin_trap();
  if (from_octets.valid() && !(from_octets.get_transport_octets() == octets)) __builtin_trap();
  return 0;
}
