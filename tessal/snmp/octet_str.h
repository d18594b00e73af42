// OctetStr: binary-safe OCTET STRING (0x04), OpaqueStr its Opaque (0x44) kind.
// 32 octets inline, longer on the heap; storage is wiped when freed or reused.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/inline_buffer.h"
#include "tessal/snmp/syntax.h"

namespace tessal {

// A binary-safe OCTET STRING value.
class OctetStr : public SnmpSyntax {
 public:
  static constexpr std::size_t kInlineOctets = 32;

  OctetStr() = default;
  // The octets of a C string without its terminator; null gives "".
  OctetStr(const char* text);  // NOLINT: implicit by design
  OctetStr(const unsigned char* data, std::size_t len);
  explicit OctetStr(std::string_view bytes);
  OctetStr(const OctetStr&) = default;
  OctetStr(OctetStr&&) noexcept = default;
  ~OctetStr() override = default;
  OctetStr& operator=(const OctetStr&) = default;
  OctetStr& operator=(OctetStr&&) noexcept = default;
  OctetStr& operator=(const char* text);
  // Accepts OCTET STRING and Opaque values; anything else makes this invalid.
  OctetStr& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_OCTETS; }
  SnmpSyntax* clone() const override { return new OctetStr(*this); }
  // The octets as text when every one is printable ASCII or whitespace
  // (tab, CR, LF), else the hex form of get_printable_hex.
  std::string get_printable() const override;
  bool valid() const override { return valid_; }
  // Empty, valid; the old octets are wiped.
  void clear() override;

  // "01 AB FF": upper-case hex octets separated by single spaces.
  std::string get_printable_hex() const;
  // Parses hex digits, optionally separated by spaces or colons (e.g.
  // "80:00:1f:88", "0102 03"). An odd digit count or any other character
  // gives an empty, invalid string.
  static OctetStr from_hex_string(const OctetStr& hex);

  std::size_t len() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  const unsigned char* data() const { return buf_.data(); }
  unsigned char* data() { return buf_.data(); }
  // The octets as a std::string (binary safe).
  std::string to_string() const { return std::string(reinterpret_cast<const char*>(data()), len()); }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), len()}; }
  // Precondition: i < len().
  unsigned char operator[](std::size_t i) const { return data()[i]; }
  unsigned char& operator[](std::size_t i) { return data()[i]; }

  // Replaces the content (valid afterwards); a null pointer with len 0 empties it.
  void set_data(const unsigned char* data, std::size_t len);
  // Shortens to `len` octets (no-op when already shorter); dropped octets are wiped.
  void trim(std::size_t len) { buf_.truncate(len); }

  OctetStr& operator+=(const OctetStr& other);
  OctetStr& operator+=(const char* text);
  OctetStr& operator+=(unsigned char octet);

  // Compares the first n octets of both strings (fewer when one is shorter,
  // the shorter then sorting first): <0, 0, >0.
  int nCompare(std::size_t n, const OctetStr& other) const;

  // Byte-wise order: memcmp over the common prefix, then the shorter first.
  friend bool operator==(const OctetStr& a, const OctetStr& b) {
    return a.len() == b.len() && a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const OctetStr& a, const OctetStr& b) {
    return a.view() <=> b.view();
  }

 protected:
  void set_valid(bool valid) { valid_ = valid; }

 private:
  detail::InlineBuffer<unsigned char, kInlineOctets, true> buf_;
  bool valid_ = true;
};

// An Opaque value (syntax 0x44): arbitrary octets, usually a wrapped BER value.
class OpaqueStr : public OctetStr {
 public:
  using OctetStr::OctetStr;
  OpaqueStr() = default;
  explicit OpaqueStr(const OctetStr& octets) : OctetStr(octets) {}
  OpaqueStr(const OpaqueStr&) = default;
  OpaqueStr(OpaqueStr&&) noexcept = default;
  OpaqueStr& operator=(const OpaqueStr&) = default;
  OpaqueStr& operator=(OpaqueStr&&) noexcept = default;
  OpaqueStr& operator=(const SnmpSyntax& other) override {
    OctetStr::operator=(other);
    return *this;
  }

  uint8_t get_syntax() const override { return sNMP_SYNTAX_OPAQUE; }
  SnmpSyntax* clone() const override { return new OpaqueStr(*this); }
  // Opaque content is binary by nature: always the hex form.
  std::string get_printable() const override { return get_printable_hex(); }
};

}  // namespace tessal
