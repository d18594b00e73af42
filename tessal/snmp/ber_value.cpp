/*
 * Sizes, writes and reads SNMP values and the VarBinds around them, choosing the encoding from the
 * kind that the tag maps to. Writing starts with sizing, because the SEQUENCE length precedes its
 * content and because sizing is where a value without an encoding is found. Reading runs in two
 * stages: locate_varbind finds the value's bytes and read_value decodes them, and read_varbind
 * chains the two. The read functions work on copies of the reader and commit them only on success.
 */
#include "tessal/snmp/ber_value.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
constexpr int kBad = SNMP_CLASS_ASN1ERROR;

}  // namespace

size_t ber::value_content_size(const BerValue& value) {
  switch (ber_value_kind(value.tag)) {
    case BerValueKind::kSigned32:
      // The integer field is 64 bits wide, so it can hold numbers that an INTEGER may not carry;
      // 2^31 is refused here instead of being sent in five octets.
      if (value.integer < INT32_MIN || value.integer > INT32_MAX) return kUnencodable;
      return signed_content_size(value.integer);
    case BerValueKind::kUnsigned32:
      if (value.counter > UINT32_MAX) return kUnencodable;
      return unsigned_content_size(value.counter);
    case BerValueKind::kUnsigned64:
      return unsigned_content_size(value.counter);
    case BerValueKind::kOctets:
      // A null pointer is accepted with a count of zero, which makes an empty string.
      if (value.octet_count > kMaxLength || (value.octet_count && !value.octets)) return kUnencodable;
      return value.octet_count;
    case BerValueKind::kOid: {
      // Must come before oid_content_size, which reads id_count entries through the pointer.
      if (value.id_count > MAX_OID_LEN || (value.id_count && !value.ids)) return kUnencodable;
      const size_t size = oid_content_size(value.ids, value.id_count);
      // Zero can only mean "no encoding", since even an empty OID takes one octet. 1.40 has none,
      // while 2.40 fits in one octet as 120.
      return size == 0 ? kUnencodable : size;
    }
    case BerValueKind::kEmpty:
      return 0;
    case BerValueKind::kUnknown:
      break;
  }
  return kUnencodable;
}

size_t ber::varbind_content_size(const uint32_t* name, size_t name_count, const BerValue& value) {
  if (name_count > MAX_OID_LEN || (name_count && !name)) return kUnencodable;
  const size_t name_size = oid_content_size(name, name_count);
  const size_t value_size = value_content_size(value);
  if (name_size == 0 || value_size == kUnencodable || value_size > kMaxLength) return kUnencodable;
  // Name 1.3.6.1.2.1.1.3.0 has 8 content octets and TimeTicks 5 has 1, so the sum is 10 + 3 = 13;
  // the SEQUENCE's own header is not included.
  return tlv_size(name_size) + tlv_size(value_size);
}

namespace {

// Writes a value whose content size has been worked out (and checked) already.
void write_sized_value(BerWriter& writer, const BerValue& value, size_t content_size) {
  switch (ber_value_kind(value.tag)) {
    case BerValueKind::kSigned32:
      writer.write_signed(value.tag, value.integer);
      break;
    case BerValueKind::kUnsigned32:
    case BerValueKind::kUnsigned64:
      writer.write_unsigned(value.tag, value.counter);
      break;
    case BerValueKind::kOctets:
      writer.write_octets(value.tag, value.octets, value.octet_count);
      break;
    case BerValueKind::kOid:
      writer.write_oid(value.tag, value.ids, value.id_count, content_size);
      break;
    case BerValueKind::kEmpty:
      writer.write_null(value.tag);
      break;
    case BerValueKind::kUnknown:
      writer.fail();
      break;
  }
}

}  // namespace

void ber::write_value(BerWriter& writer, const BerValue& value) {
  const size_t size = value_content_size(value);
  if (size == kUnencodable) {
    writer.fail();
    return;
  }
  write_sized_value(writer, value, size);
}

void ber::write_varbind(BerWriter& writer, const uint32_t* name, size_t name_count, const BerValue& value) {
  // Sizes are worked out once here and handed down, not recomputed per element.
  const size_t name_size =
      (name_count > MAX_OID_LEN || (name_count && !name)) ? 0 : oid_content_size(name, name_count);
  const size_t value_size = value_content_size(value);
  if (name_size == 0 || value_size == kUnencodable) {
    writer.fail();
    return;
  }
  const size_t content = tlv_size(name_size) + tlv_size(value_size);
  // Testing the whole element up front makes the write all or nothing: a VarBind of 15 bytes
  // facing 14 bytes of room leaves the buffer as it was, with no stray header.
  if (!writer.ok() || tlv_size(content) > writer.room()) {
    writer.fail();
    return;
  }
  writer.write_header(sNMP_SYNTAX_SEQUENCE, content);
  writer.write_oid(sNMP_SYNTAX_OID, name, name_count, name_size);
  write_sized_value(writer, value, value_size);
}

int ber::read_value(uint8_t tag, const uint8_t* content, size_t length, uint32_t* oid_space, BerValue& value) {
  BerValue v;
  v.tag = tag;
  switch (ber_value_kind(tag)) {
    case BerValueKind::kSigned32:
      // The limit of four significant octets is what lets set_vb_from_wire narrow the result to
      // int32_t without loss.
      if (decode_signed(content, length, 4, v.integer) != kOk) return kBad;
      break;
    case BerValueKind::kUnsigned32: {
      uint32_t u = 0;
      if (decode_uint32(content, length, u) != kOk) return kBad;
      v.counter = u;
      break;
    }
    case BerValueKind::kUnsigned64:
      if (decode_uint64(content, length, v.counter) != kOk) return kBad;
      break;
    case BerValueKind::kOctets:
      // Any length passes, also for an IpAddress; its four-octet rule is applied when the value
      // goes into a Vb.
      v.octets = content;
      v.octet_count = length;
      break;
    case BerValueKind::kOid:
      // Only this kind needs oid_space, so a null one is accepted for the other tags.
      if (!oid_space || decode_oid(content, length, oid_space, MAX_OID_LEN, v.id_count) != kOk) return kBad;
      v.ids = oid_space;
      break;
    case BerValueKind::kEmpty:
      if (length != 0) return kBad;
      break;
    case BerValueKind::kUnknown:
      return kBad;
  }
  value = v;
  return kOk;
}

int ber::locate_varbind(BerReader& reader, uint32_t* name, size_t& name_count, BerValueLocation& value) {
  // The copy is a pointer and a count into the same bytes. Returning early therefore leaves the
  // caller's reader at the start of the VarBind.
  BerReader probe = reader;
  BerReader varbind;
  const uint8_t* name_content = nullptr;
  size_t name_length = 0;
  size_t count = 0;
  BerValueLocation where;
  // The name is decoded before the value is looked at, so the caller's name array may already be
  // overwritten when the value is then refused; name_count is not.
  if (probe.enter(sNMP_SYNTAX_SEQUENCE, varbind) != kOk ||
      varbind.expect_primitive(sNMP_SYNTAX_OID, name_content, name_length) != kOk ||
      decode_oid(name_content, name_length, name, MAX_OID_LEN, count) != kOk)
    return kBad;
  where.element = varbind.position();
  // Bytes left after the value make the VarBind malformed: 30 07 06 02 2B 06 05 00 00 holds 1.3.6
  // and a NULL, then one octet too many.
  if (varbind.read_primitive(where.tag, where.content, where.length) != kOk || !varbind.at_end()) return kBad;
  where.element_size = static_cast<size_t>(varbind.position() - where.element);
  name_count = count;
  value = where;
  reader = probe;
  return kOk;
}

int ber::read_varbind(BerReader& reader, uint32_t* name, size_t& name_count, uint32_t* oid_space,
                      BerValue& value) {
  // A second copy is needed because locate_varbind advances its reader even if read_value then
  // refuses the content.
  BerReader probe = reader;
  BerValueLocation where;
  size_t count = 0;
  if (locate_varbind(probe, name, count, where) != kOk ||
      read_value(where.tag, where.content, where.length, oid_space, value) != kOk)
    return kBad;
  name_count = count;
  reader = probe;
  return kOk;
}

}  // namespace tessal
