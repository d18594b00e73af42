/*
 * Fills, converts, appends and compares the octets held in buf_, while valid_ tells whether they
 * stand for a usable value. Replacing the content sets valid_ afresh, but the append operators
 * leave it alone, so appending to an invalid string does not make it valid. Hex text is parsed by
 * from_hex_string and produced by get_printable_hex, which get_printable falls back on at the
 * first unprintable octet.
 */
#include "tessal/snmp/octet_str.h"

#include <cstring>

namespace tessal {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_printable_octet(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

OctetStr::OctetStr(const char* text) {
  if (text) buf_.assign(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

OctetStr::OctetStr(const unsigned char* data, std::size_t len) { set_data(data, len); }

OctetStr::OctetStr(std::string_view bytes) {
  buf_.assign(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

OctetStr& OctetStr::operator=(const char* text) {
  if (text) {
    buf_.assign(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  } else {
    buf_.clear();
  }
  valid_ = true;
  return *this;
}

OctetStr& OctetStr::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  const uint8_t syntax = other.get_syntax();
  const auto* octets = dynamic_cast<const OctetStr*>(&other);
  // The cast alone would also admit a derived class that reports some other syntax. An accepted
  // source passes on its own validity, so copying an invalid string gives an invalid one.
  if (octets && (syntax == sNMP_SYNTAX_OCTETS || syntax == sNMP_SYNTAX_OPAQUE)) {
    buf_.assign(octets->data(), octets->len());
    valid_ = octets->valid();
  } else {
    buf_.clear();
    valid_ = false;
  }
  return *this;
}

void OctetStr::clear() {
  buf_.clear();
  valid_ = true;
}

void OctetStr::set_data(const unsigned char* data, std::size_t len) {
  // A null pointer overrides the length, so null with len 5 gives an empty, valid string.
  if (!data) len = 0;
  buf_.assign(data, len);
  valid_ = true;
}

std::string OctetStr::get_printable() const {
  for (std::size_t i = 0; i < len(); ++i) {
    if (!is_printable_octet(data()[i])) return get_printable_hex();
  }
  return to_string();
}

std::string OctetStr::get_printable_hex() const {
  std::string text;
  if (empty()) return text;
  // Two digits and a separator per octet; the first has no separator, so three octets use 8 of 9.
  text.reserve(len() * 3);
  for (std::size_t i = 0; i < len(); ++i) {
    if (i) text.push_back(' ');
    text.push_back(kHexDigits[data()[i] >> 4]);
    text.push_back(kHexDigits[data()[i] & 0x0F]);
  }
  return text;
}

OctetStr OctetStr::from_hex_string(const OctetStr& hex) {
  OctetStr result;
  result.buf_.reserve(hex.len() / 2);
  // -1 means no digit is pending, 0 to 15 is a pending high digit, and -2 marks a bad character.
  // Only -1 at the end is a success: "1 2" stops at the space with 1 pending and fails, while
  // empty text or separators alone give an empty, valid string.
  int high = -1;  // first digit of a pending pair
  for (std::size_t i = 0; i < hex.len(); ++i) {
    const unsigned char c = hex[i];
    if (c == ' ' || c == ':') {
      if (high >= 0) break;  // a separator may not split a pair
      continue;
    }
    const int digit = hex_value(c);
    if (digit < 0) {
      high = -2;
      break;
    }
    if (high < 0) {
      high = digit;
    } else {
      result.buf_.push_back(static_cast<unsigned char>((high << 4) | digit));
      high = -1;
    }
  }
  if (high != -1) {  // odd digit count, split pair or garbage
    result.buf_.clear();
    result.valid_ = false;
  }
  return result;
}

OctetStr& OctetStr::operator+=(const OctetStr& other) {
  // Appending may move or grow the storage being read, so a self-append works from a copy.
  if (&other == this) {
    const OctetStr copy(other);
    buf_.append(copy.data(), copy.len());
  } else {
    buf_.append(other.data(), other.len());
  }
  return *this;
}

OctetStr& OctetStr::operator+=(const char* text) {
  if (text) buf_.append(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  return *this;
}

OctetStr& OctetStr::operator+=(unsigned char octet) {
  buf_.push_back(octet);
  return *this;
}

int OctetStr::nCompare(std::size_t n, const OctetStr& other) const {
  // substr clamps n to the length, so "ab" against "abc" is 0 for n = 2 and -1 for n = 3. Octets
  // compare as unsigned, which puts 0x80 after 0x7F.
  const std::string_view a = view().substr(0, n);
  const std::string_view b = other.view().substr(0, n);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace tessal
