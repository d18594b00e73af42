// BerReader walks definite-length BER in a borrowed byte range: every length is
// checked against the bytes present before use; no allocation, no copying.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessal/snmp/constants.h"

namespace tessal {

namespace ber {

// Parses a tag and a definite length at `data` (`available` bytes). On success
// returns SNMP_CLASS_SUCCESS with the tag, the announced content length and the
// size of tag plus length field; the content itself is NOT checked against
// `available` (the caller does that). Refused with SNMP_CLASS_ASN1ERROR:
// fewer bytes than the header needs, multi-octet tags, the indefinite length
// 0x80, more than four length octets, lengths above 0xFFFFFFFF. Long-form
// lengths with leading zero octets are accepted (BER allows them; the
// persistence files always use the two-octet form).
[[nodiscard]] int parse_header(const uint8_t* data, size_t available, uint8_t& tag,
                               size_t& content_length, size_t& header_length);

// Content decoders of primitive values; outputs untouched on failure.
// Padding is accepted, the value is not: X.690 asks for minimal INTEGER
// octets, but leading octets that only repeat the sign (or, for unsigned
// types, leading zeros) are unambiguous and some senders write them (pyasn1
// writes -2^31 as FF 80 00 00 00). What is refused is a value that does not
// fit the type, i.e. more significant octets than the type holds.
// INTEGER: at most max_octets (1..8) significant octets, two's complement.
[[nodiscard]] int decode_signed(const uint8_t* content, size_t length, size_t max_octets, int64_t& value);
// Unsigned 32/64-bit values (Counter32, Gauge32, TimeTicks, UInteger32,
// Counter64): at most 4 (8) octets after leading zero octets. A first octet
// with the top bit set is read as an unsigned number, because some agents
// leave out the leading zero.
[[nodiscard]] int decode_uint32(const uint8_t* content, size_t length, uint32_t& value);
[[nodiscard]] int decode_uint64(const uint8_t* content, size_t length, uint64_t& value);
// OBJECT IDENTIFIER content into ids[0..capacity). Refused: empty content, a
// sub-identifier starting with the padding octet 0x80, a sub-identifier that
// runs past the content, arcs above 0xFFFFFFFF, more arcs than capacity.
[[nodiscard]] int decode_oid(const uint8_t* content, size_t length, uint32_t* ids, size_t capacity,
                             size_t& count);

}  // namespace ber

// Reads definite-length BER from a borrowed byte range.
class BerReader {
 public:
  BerReader() = default;
  BerReader(const uint8_t* data, size_t length) : p_(data), n_(data ? length : 0) {}

  size_t remaining() const { return n_; }
  bool at_end() const { return n_ == 0; }
  const uint8_t* position() const { return p_; }

  // Tag of the next element without consuming it.
  [[nodiscard]] int peek_tag(uint8_t& tag) const {
    if (n_ == 0) return SNMP_CLASS_ASN1ERROR;
    tag = p_[0];
    return SNMP_CLASS_SUCCESS;
  }
  // Reads the next element's header; its content must lie within this reader.
  // Consumes the header only.
  [[nodiscard]] int read_header(uint8_t& tag, size_t& length) {
    uint8_t t = 0;
    size_t content = 0;
    size_t header = 0;
    if (ber::parse_header(p_, n_, t, content, header) != SNMP_CLASS_SUCCESS || content > n_ - header)
      return SNMP_CLASS_ASN1ERROR;
    skip(header);
    tag = t;
    length = content;
    return SNMP_CLASS_SUCCESS;
  }
  // Reads a constructed element with the given tag and hands out a reader over
  // its content; this reader moves past the element.
  [[nodiscard]] int enter(uint8_t tag, BerReader& content);
  // Reads a primitive element (any tag without the constructed bit).
  [[nodiscard]] int read_primitive(uint8_t& tag, const uint8_t*& content, size_t& length);
  // Reads a primitive element that must carry `tag`.
  [[nodiscard]] int expect_primitive(uint8_t tag, const uint8_t*& content, size_t& length);
  // INTEGER (tag 0x02) in the signed 32-bit range.
  [[nodiscard]] int read_int32(int32_t& value);
  // Moves past n bytes (at most remaining()).
  void skip(size_t n) {
    if (n > n_) n = n_;
    p_ += n;
    n_ -= n;
  }

 private:
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

}  // namespace tessal
