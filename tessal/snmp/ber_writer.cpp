#include "tessal/snmp/ber_writer.h"

#include <bit>
#include <cstring>

namespace tessal {

namespace {

// Octets of one base-128 sub-identifier (X.690 8.19.2): 7 bits per octet.
// Comparisons rather than arithmetic: nearly every sub-identifier is below
// 128, so the first test is taken and predicted almost always.
size_t base128_size(uint64_t value) {
  if (value < (uint64_t{1} << 7)) return 1;
  if (value < (uint64_t{1} << 14)) return 2;
  if (value < (uint64_t{1} << 21)) return 3;
  if (value < (uint64_t{1} << 28)) return 4;
  return (static_cast<size_t>(std::bit_width(value)) + 6) / 7;
}

// The first two arcs share one encoded sub-identifier, 40 * arc0 + arc1
// (X.690 8.19.4); arcs 0 and 1 allow a second arc below 40 only. A missing
// arc is taken as 0, so the empty OID is written as 0.0.
bool first_subid(const uint32_t* ids, size_t count, uint64_t& value) {
  const uint32_t arc0 = count > 0 ? ids[0] : 0;
  const uint32_t arc1 = count > 1 ? ids[1] : 0;
  if (arc0 > 2 || (arc0 < 2 && arc1 >= 40)) return false;
  value = uint64_t{arc0} * 40 + arc1;
  return true;
}

// Writes one sub-identifier if it fits before `end`; nullptr otherwise.
uint8_t* put_base128(uint8_t* out, const uint8_t* end, uint64_t value) {
  if (value < 0x80 && out < end) {
    *out++ = static_cast<uint8_t>(value);
    return out;
  }
  const size_t n = base128_size(value);
  if (static_cast<size_t>(end - out) < n) return nullptr;
  for (size_t i = n; i-- > 0;) {
    const auto group = static_cast<uint8_t>((value >> (7 * i)) & 0x7F);
    *out++ = i ? static_cast<uint8_t>(group | 0x80) : group;
  }
  return out;
}

// Writes the n low octets of value, most significant first.
void put_big_endian(uint8_t* out, uint64_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}

}  // namespace

size_t ber::oid_content_size(const uint32_t* ids, size_t count) {
  uint64_t first = 0;
  if (!first_subid(ids, count, first)) return 0;
  size_t size = base128_size(first);
  for (size_t i = 2; i < count; ++i) size += base128_size(ids[i]);
  return size;
}

void BerWriter::write_length(uint8_t* out, size_t length, size_t field_size) {
  if (field_size == 1) {
    out[0] = static_cast<uint8_t>(length);
  } else {
    out[0] = static_cast<uint8_t>(0x80 | (field_size - 1));
    put_big_endian(out + 1, length, field_size - 1);
  }
}

void BerWriter::write_header(uint8_t tag, size_t content_length) {
  if (content_length > ber::kMaxLength) {
    failed_ = true;
    return;
  }
  const size_t field = ber::length_field_size(content_length);
  uint8_t* out = claim(1 + field);
  if (!out) return;
  out[0] = tag;
  write_length(out + 1, content_length, field);
}

void BerWriter::write_signed(uint8_t tag, int64_t value) {
  const size_t n = ber::signed_content_size(value);
  if (!fits(ber::tlv_size(n))) return;
  write_header(tag, n);
  put_big_endian(claim(n), static_cast<uint64_t>(value), n);
}

void BerWriter::write_unsigned(uint8_t tag, uint64_t value) {
  const size_t n = ber::unsigned_content_size(value);
  if (!fits(ber::tlv_size(n))) return;
  write_header(tag, n);
  uint8_t* out = claim(n);
  // A ninth octet is the leading zero of a value with bit 63 set.
  if (n == 9) *out++ = 0;
  put_big_endian(out, value, n == 9 ? 8 : n);
}

void BerWriter::write_octets(uint8_t tag, const uint8_t* data, size_t length) {
  if (length > ber::kMaxLength || (length && !data) || !fits(ber::tlv_size(length))) {
    failed_ = true;
    return;
  }
  write_header(tag, length);
  write_raw(data, length);
}

void BerWriter::write_raw(const uint8_t* data, size_t length) {
  if (length == 0) return;
  uint8_t* out = claim(length);
  if (out) std::memcpy(out, data, length);
}

void BerWriter::write_oid(uint8_t tag, const uint32_t* ids, size_t count) {
  write_oid(tag, ids, count, ber::oid_content_size(ids, count));
}

void BerWriter::write_oid(uint8_t tag, const uint32_t* ids, size_t count, size_t content_size) {
  uint64_t first = 0;
  if (content_size == 0 || !first_subid(ids, count, first) || !fits(ber::tlv_size(content_size))) {
    failed_ = true;
    return;
  }
  write_header(tag, content_size);
  uint8_t* out = claim(content_size);
  const uint8_t* const end = out + content_size;
  out = put_base128(out, end, first);
  for (size_t i = 2; i < count && out; ++i) out = put_base128(out, end, ids[i]);
  if (out != end) failed_ = true;  // the given size was not this OID's
}

}  // namespace tessal
