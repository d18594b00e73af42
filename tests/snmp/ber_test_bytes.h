// Test helper: byte strings written as hex text ("30 82 00 05"), and back, so
// expected encodings read like the wire.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessal::testing {

using Bytes = std::vector<unsigned char>;

// Hex digit pairs; spaces are ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// "30 0C 06 ..." (upper case, single spaces).
inline std::string to_hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

}  // namespace tessal::testing
