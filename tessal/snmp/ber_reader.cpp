#include "tessal/snmp/ber_reader.h"

#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
constexpr int kBad = SNMP_CLASS_ASN1ERROR;

// Unsigned content whose significant part, after any leading zero octets,
// has at most `octets` octets.
int decode_unsigned(const uint8_t* content, size_t length, size_t octets, uint64_t& value) {
  if (length == 0) return kBad;
  while (length > 1 && content[0] == 0) {
    ++content;
    --length;
  }
  if (length > octets) return kBad;
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) v = (v << 8) | content[i];
  value = v;
  return kOk;
}

}  // namespace

int ber::parse_header(const uint8_t* data, size_t available, uint8_t& tag, size_t& content_length,
                      size_t& header_length) {
  if (!data || available < 2) return kBad;
  const uint8_t t = data[0];
  if ((t & kHighTagNumber) == kHighTagNumber) return kBad;
  const uint8_t first = data[1];
  size_t length = 0;
  size_t header = 2;
  if (first < 0x80) {
    length = first;
  } else {
    // X.690 8.1.3.5: 0x80 is the indefinite form, 0x81..0x84 give the number
    // of length octets that follow; more than four (including the reserved
    // 0xFF) never describe a message we could hold.
    const size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4 || available < 2 + octets) return kBad;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | data[2 + i];
    header += octets;
  }
  tag = t;
  content_length = length;
  header_length = header;
  return kOk;
}

int ber::decode_signed(const uint8_t* content, size_t length, size_t max_octets, int64_t& value) {
  if (length == 0 || max_octets > 8) return kBad;
  // Leading octets that only repeat the sign (00 before a clear top bit, FF
  // before a set one) carry no value.
  while (length > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) || (content[0] == 0xFF && (content[1] & 0x80)))) {
    ++content;
    --length;
  }
  if (length > max_octets) return kBad;
  // Sign-extend from the first octet, then shift in the rest.
  uint64_t v = (content[0] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < length; ++i) v = (v << 8) | content[i];
  value = static_cast<int64_t>(v);
  return kOk;
}

int ber::decode_uint32(const uint8_t* content, size_t length, uint32_t& value) {
  uint64_t v = 0;
  if (decode_unsigned(content, length, 4, v) != kOk) return kBad;
  value = static_cast<uint32_t>(v);
  return kOk;
}

int ber::decode_uint64(const uint8_t* content, size_t length, uint64_t& value) {
  return decode_unsigned(content, length, 8, value);
}

int ber::decode_oid(const uint8_t* content, size_t length, uint32_t* ids, size_t capacity, size_t& count) {
  if (length == 0 || capacity < 2) return kBad;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    // Fast path: a later sub-identifier below 128 is a single octet.
    if (n >= 2 && content[i] < 0x80) {
      if (n >= capacity) return kBad;
      ids[n++] = content[i++];
      continue;
    }
    // The first encoded sub-identifier carries two arcs: 40 * arc0 + arc1
    // with arc0 at most 2, so it may exceed 32 bits by up to 80.
    const uint64_t limit = (n == 0) ? uint64_t{0xFFFFFFFF} + 80 : uint64_t{0xFFFFFFFF};
    if (content[i] == 0x80) return kBad;  // X.690 8.19.2: no padding octets
    uint64_t v = 0;
    uint8_t octet = 0;
    do {
      if (i >= length) return kBad;  // last octet still had the continuation bit
      octet = content[i++];
      v = (v << 7) | (octet & 0x7F);
      if (v > limit) return kBad;
    } while (octet & 0x80);
    if (n == 0) {
      const uint64_t arc0 = v < 40 ? 0 : v < 80 ? 1 : 2;
      ids[0] = static_cast<uint32_t>(arc0);
      ids[1] = static_cast<uint32_t>(v - 40 * arc0);
      n = 2;
    } else {
      if (n >= capacity) return kBad;
      ids[n++] = static_cast<uint32_t>(v);
    }
  }
  count = n;
  return kOk;
}

int BerReader::enter(uint8_t tag, BerReader& content) {
  BerReader probe = *this;
  uint8_t t = 0;
  size_t length = 0;
  if (probe.read_header(t, length) != kOk || t != tag || !(t & ber::kConstructed)) return kBad;
  content = BerReader(probe.p_, length);
  probe.skip(length);
  *this = probe;
  return kOk;
}

int BerReader::read_primitive(uint8_t& tag, const uint8_t*& content, size_t& length) {
  BerReader probe = *this;
  uint8_t t = 0;
  size_t n = 0;
  if (probe.read_header(t, n) != kOk || (t & ber::kConstructed)) return kBad;
  tag = t;
  content = probe.p_;
  length = n;
  probe.skip(n);
  *this = probe;
  return kOk;
}

int BerReader::expect_primitive(uint8_t tag, const uint8_t*& content, size_t& length) {
  uint8_t t = 0;
  if (peek_tag(t) != kOk || t != tag) return kBad;
  return read_primitive(t, content, length);
}

int BerReader::read_int32(int32_t& value) {
  BerReader probe = *this;
  const uint8_t* content = nullptr;
  size_t length = 0;
  int64_t v = 0;
  if (probe.expect_primitive(sNMP_SYNTAX_INT32, content, length) != kOk ||
      ber::decode_signed(content, length, 4, v) != kOk)
    return kBad;
  value = static_cast<int32_t>(v);
  *this = probe;
  return kOk;
}

}  // namespace tessal
