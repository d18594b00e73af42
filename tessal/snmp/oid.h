// Oid: an OBJECT IDENTIFIER (syntax 0x06) of at most 128 sub-identifiers of
// 32 bits. Up to 16 sub-identifiers live inline (no heap for typical OIDs).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/inline_buffer.h"
#include "tessal/snmp/syntax.h"

namespace tessal {

// Validity: an Oid is invalid after a failed parse (garbage text, an empty
// arc, a sub-identifier above 4294967295, more than MAX_OID_LEN of them) or
// after an append that would pass MAX_OID_LEN. The empty Oid() is valid with
// len() 0, and so is Oid(""). An invalid Oid has len() 0 unless an append
// failed, which leaves the content as it was.
class Oid : public SnmpSyntax {
 public:
  static constexpr unsigned kInlineSubids = 16;

  Oid() = default;
  // Dotted decimal text with an optional leading '.', e.g. "1.3.6.1.2.1".
  // No whitespace, no empty arcs. A null pointer gives an invalid Oid.
  Oid(const char* dotted);  // NOLINT: implicit by design
  explicit Oid(std::string_view dotted);
  // `n` sub-identifiers from `raw`; more than MAX_OID_LEN gives an invalid Oid.
  Oid(const uint32_t* raw, unsigned n);
  Oid(const Oid&) = default;
  Oid(Oid&&) noexcept = default;
  ~Oid() override = default;
  Oid& operator=(const Oid&) = default;
  Oid& operator=(Oid&&) noexcept = default;
  Oid& operator=(const char* dotted);
  // Accepts an OBJECT IDENTIFIER value; anything else makes this invalid.
  Oid& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_OID; }
  SnmpSyntax* clone() const override { return new Oid(*this); }
  // Dotted decimal without a leading '.'; "" for an empty Oid.
  std::string get_printable() const override;
  bool valid() const override { return valid_; }
  // Empty and valid.
  void clear() override;

  unsigned len() const { return static_cast<unsigned>(subids_.size()); }
  bool empty() const { return subids_.empty(); }
  const uint32_t* data() const { return subids_.data(); }
  // Precondition: i < len().
  uint32_t operator[](unsigned i) const { return subids_.data()[i]; }
  uint32_t& operator[](unsigned i) { return subids_.data()[i]; }
  // The last sub-identifier; 0 for an empty Oid.
  uint32_t back() const { return empty() ? 0 : subids_.data()[len() - 1]; }

  // Replaces the content; more than MAX_OID_LEN makes the Oid empty and invalid.
  void set_data(const uint32_t* raw, unsigned n);
  // Parses dotted text into this Oid; false (and an empty invalid Oid) on bad text.
  bool set_dotted(std::string_view dotted);

  // Appends; on overflow past MAX_OID_LEN or bad text the Oid becomes
  // invalid and keeps its old content.
  Oid& operator+=(uint32_t subid);
  Oid& operator+=(const char* dotted);
  Oid& operator+=(const Oid& other);

  // Removes the last n sub-identifiers (all of them when n >= len()).
  void trim(unsigned n = 1);

  // Compares the first n sub-identifiers of both Oids (fewer when one is
  // shorter, the shorter then sorting first): <0, 0, >0.
  int nCompare(unsigned n, const Oid& other) const;
  // Full lexicographic comparison: <0, 0, >0 (a prefix sorts first).
  int compare(const Oid& other) const { return nCompare(MAX_OID_LEN, other); }
  // True when this Oid is a prefix of (or equal to) `other`.
  bool is_prefix_of(const Oid& other) const {
    return len() <= other.len() && nCompare(len(), other) == 0;
  }

  // Lexicographic OID order: sub-identifier by sub-identifier as numbers,
  // a prefix before its extensions (1.3.6 < 1.3.6.1 < 1.3.7 < 1.3.10).
  friend bool operator==(const Oid& a, const Oid& b) {
    return a.len() == b.len() && a.nCompare(a.len(), b) == 0;
  }
  friend std::strong_ordering operator<=>(const Oid& a, const Oid& b) {
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  // At most MAX_OID_LEN sub-identifiers: a 16-bit count keeps the Oid small.
  // No unique address: valid_ may sit in the buffer's tail padding.
  [[no_unique_address]] detail::InlineBuffer<uint32_t, kInlineSubids, false, uint16_t> subids_;
  bool valid_ = true;
};

}  // namespace tessal
