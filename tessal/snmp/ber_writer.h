// BerWriter writes definite-length BER with minimal lengths forward into one
// caller-given buffer; it never allocates, and a write that does not fit fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessal {

namespace ber {

// Bit 6 of a tag: the element holds other elements (SEQUENCE, PDUs).
constexpr uint8_t kConstructed = 0x20;
// Low five tag bits all set announce a multi-octet tag, which SNMP never uses.
constexpr uint8_t kHighTagNumber = 0x1F;
// Lengths up to this value fit in four length octets, the most we write or read.
constexpr size_t kMaxLength = 0xFFFFFFFFu;

// Octets of a minimal definite length field for `length` (1 to 5).
constexpr size_t length_field_size(size_t length) {
  return length < 0x80 ? 1 : length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : length <= 0xFFFFFF ? 4 : 5;
}
// Octets of a tag plus the length field.
constexpr size_t header_size(size_t content_length) { return 1 + length_field_size(content_length); }
// Octets of a whole element (tag, length, content).
constexpr size_t tlv_size(size_t content_length) { return header_size(content_length) + content_length; }

// Content octets of a two's-complement INTEGER (1 to 8).
constexpr size_t signed_content_size(int64_t value) {
  size_t n = 1;
  // Each further octet is needed while the value does not fit in n octets.
  while (n < 8) {
    const int64_t limit = int64_t{1} << (8 * n - 1);
    if (value >= -limit && value < limit) break;
    ++n;
  }
  return n;
}

// Content octets of a non-negative INTEGER-encoded value (1 to 9): a leading
// zero octet is added when the top bit of the first octet would be set.
constexpr size_t unsigned_content_size(uint64_t value) {
  size_t n = 1;
  while (n < 8 && (value >> (8 * n - 1)) != 0) ++n;
  return (n == 8 && (value >> 63) != 0) ? 9 : n;
}

// Content octets of an OBJECT IDENTIFIER, or 0 when it cannot be encoded
// (first arc above 2, or second arc 40 or more below arc 0 or 1). An empty OID
// is written as 0.0 and a one-arc OID x as x.0, so a valid result is >= 1.
size_t oid_content_size(const uint32_t* ids, size_t count);

}  // namespace ber

// Writes definite-length BER into one caller-given buffer.
class BerWriter {
 public:
  BerWriter(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(buffer ? capacity : 0) {}

  // False once any write did not fit or was invalid; later writes do nothing.
  bool ok() const { return !failed_; }
  // Bytes written so far.
  size_t size() const { return pos_; }
  size_t room() const { return cap_ - pos_; }
  // Start of the buffer, and the position of the next byte to be written.
  uint8_t* data() const { return buf_; }
  uint8_t* position() const { return buf_ + pos_; }

  // Tag and minimal definite length; the caller writes the content next.
  void write_header(uint8_t tag, size_t content_length);
  // Complete elements.
  void write_signed(uint8_t tag, int64_t value);
  void write_unsigned(uint8_t tag, uint64_t value);
  void write_octets(uint8_t tag, const uint8_t* data, size_t length);
  void write_null(uint8_t tag) { write_header(tag, 0); }
  void write_oid(uint8_t tag, const uint32_t* ids, size_t count);
  // Same, with the content size the caller already has from
  // ber::oid_content_size; a size that does not match fails the writer
  // (and nothing is written beyond that size).
  void write_oid(uint8_t tag, const uint32_t* ids, size_t count, size_t content_size);
  // Raw bytes (pre-encoded content).
  void write_raw(const uint8_t* data, size_t length);
  // Marks the encoding as failed (a value that cannot be encoded).
  void fail() { failed_ = true; }

 private:
  // Whether n more bytes fit; fails the writer if not.
  bool fits(size_t n) {
    if (failed_ || n > room()) failed_ = true;
    return !failed_;
  }
  // Reserves n bytes and returns where they go, or nullptr (and fails).
  uint8_t* claim(size_t n) {
    if (!fits(n)) return nullptr;
    uint8_t* out = buf_ + pos_;
    pos_ += n;
    return out;
  }
  void write_length(uint8_t* out, size_t length, size_t field_size);

  uint8_t* buf_;
  size_t cap_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace tessal
