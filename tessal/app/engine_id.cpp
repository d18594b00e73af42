/*
 * Produces SNMPv3 engine ids, either from host name and port or from hex text, and prints them
 * back as hex. derive_local_engine_id only looks up the host name and leaves the rest to
 * derive_engine_id.
 */
#include "tessal/app/engine_id.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "tessal/snmp/v3mp.h"

namespace tessal::app {

namespace {

// Text a text-format engine id may carry after its 5-octet prefix.
constexpr std::size_t kTextRoom = kMaxEngineIdLength - kMinEngineIdLength;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

OctetStr derive_engine_id(std::string_view host_name, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  std::string host(host_name.empty() ? std::string_view("localhost") : host_name);
  // The suffix has at most 6 characters (":65535"), so the subtraction cannot wrap below zero.
  // With port 161 it has 4, leaving 27 - 4 = 23 for the host; shorter names keep their length.
  host.resize(std::min(host.size(), kTextRoom - suffix.size()));
  const std::string text = host + suffix;
  return v3MP::make_engine_id(OctetStr(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

OctetStr derive_local_engine_id(uint16_t port) {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero even if the name is cut; on failure the empty name makes
  // derive_engine_id use localhost.
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return derive_engine_id(name, port);
}

bool parse_engine_id_hex(std::string_view text, OctetStr& id, std::string& why) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::string octets;
  int high = -1;
  for (const char c : text) {
    // A colon is skipped only when no digit is pending, so "80:00" passes while "8:000" stops at
    // the colon as not hex.
    if (c == ':' && high < 0) continue;
    const int v = hex_value(c);
    if (v < 0) {
      why = "not a hex string";
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      octets.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    why = "odd number of hex digits";
    return false;
  }
  if (octets.size() < kMinEngineIdLength || octets.size() > kMaxEngineIdLength) {
    why = "an engine id has 5 to 32 octets, this one " + std::to_string(octets.size());
    return false;
  }
  if (std::all_of(octets.begin(), octets.end(), [](char c) { return c == 0; })) {
    why = "an engine id of zeros is not allowed";
    return false;
  }
  // Assigned last, so a refused text leaves the caller's id untouched.
  id = OctetStr(reinterpret_cast<const unsigned char*>(octets.data()), octets.size());
  return true;
}

std::string engine_id_hex(const OctetStr& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(id.len() * 2);
  for (std::size_t i = 0; i < id.len(); ++i) {
    hex.push_back(kDigits[id.data()[i] >> 4]);
    hex.push_back(kDigits[id.data()[i] & 0x0F]);
  }
  return hex;
}

}  // namespace tessal::app
