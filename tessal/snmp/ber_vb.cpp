/*
 * Connects Vb objects to the wire, with BerValue as the form in between. For sending,
 * vb_wire_value borrows the binding's value, which is then sized and written by the ber helpers;
 * for receiving, ber::read_varbind fills a BerValue and set_vb_from_wire turns it into the
 * matching value class. The pointer-and-length functions at the end wrap this in a BerWriter or
 * BerReader over the caller's buffer and turn failures into status codes.
 */
#include "tessal/snmp/ber_vb.h"

#include <climits>
#include <type_traits>
#include <variant>

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
constexpr int kBad = SNMP_CLASS_ASN1ERROR;

// An IpAddress value is exactly four octets (RFC 2578 7.1.5).
constexpr size_t kIpv4Octets = 4;

// Maps a failed writer to the status the caller reports: unencodable content
// is found by sizing first, so a failed write means the room ran out.
int encode_status(size_t size, const BerWriter& writer) {
  if (size == ber::kUnencodable) return SNMP_CLASS_INVALID_PDU;
  return writer.ok() ? kOk : SNMP_CLASS_RESOURCE_UNAVAIL;
}

// A length of zero is usable: encoding no bindings into it succeeds with an output length of 0.
bool usable_buffer(const unsigned char* buf, int buf_len, const int* out_len) {
  return buf && buf_len >= 0 && out_len;
}

}  // namespace

bool vb_wire_value(const Vb& vb, BerValue& value) {
  BerValue v;
  // The exception is tested first because it replaces the value on the wire: whatever the Vb still
  // holds is not looked at.
  if (const uint8_t exception = vb.get_exception_status()) {
    v.tag = exception;
    value = v;
    return true;
  }
  // The visitor's return does not leave this function, so a refusal is carried out in this flag
  // and tested before value is assigned.
  bool sendable = true;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        v.tag = x.get_syntax();
        if constexpr (std::is_same_v<T, SnmpInt32>) {
          v.integer = x.get_value();
        } else if constexpr (std::is_base_of_v<SnmpUInt32, T> || std::is_same_v<T, Counter64>) {
          v.counter = x.get_value();
        } else if constexpr (std::is_same_v<T, IpAddress>) {
          sendable = x.len() == kIpv4Octets;
          v.octets = x.data();
          v.octet_count = x.len();
        } else if constexpr (std::is_base_of_v<OctetStr, T>) {
          v.octets = x.data();
          v.octet_count = x.len();
        } else if constexpr (std::is_same_v<T, Oid>) {
          v.ids = x.data();
          v.id_count = x.len();
        } else {
          // Fails the build if a type is added to the Vb's variant without a branch here. SnmpNull
          // needs only its tag.
          static_assert(std::is_same_v<T, SnmpNull>, "every kind a Vb holds has a wire form");
        }
      },
      vb.value());
  if (!sendable) return false;
  value = v;
  return true;
}

int set_vb_from_wire(Vb& vb, const BerValue& value) {
  switch (value.tag) {
    case sNMP_SYNTAX_INT32:
      // The narrowing casts here and below lose nothing for values from ber::read_value, which
      // enforces the 32-bit range. A BerValue filled by hand must keep to it too: a counter of
      // 2^32 would be stored as 0.
      vb.emplace_value(SnmpInt32(static_cast<int32_t>(value.integer)));
      return kOk;
    case sNMP_SYNTAX_CNTR32:
      vb.emplace_value(Counter32(static_cast<uint32_t>(value.counter)));
      return kOk;
    case sNMP_SYNTAX_GAUGE32:
      vb.emplace_value(Gauge32(static_cast<uint32_t>(value.counter)));
      return kOk;
    case sNMP_SYNTAX_TIMETICKS:
      vb.emplace_value(TimeTicks(static_cast<uint32_t>(value.counter)));
      return kOk;
    case sNMP_SYNTAX_UINT32:
      vb.emplace_value(SnmpUInt32(static_cast<uint32_t>(value.counter)));
      return kOk;
    case sNMP_SYNTAX_CNTR64:
      vb.emplace_value(Counter64(value.counter));
      return kOk;
    case sNMP_SYNTAX_OCTETS:
      vb.emplace_value(OctetStr(value.octets, value.octet_count));
      return kOk;
    case sNMP_SYNTAX_OPAQUE:
      vb.emplace_value(OpaqueStr(value.octets, value.octet_count));
      return kOk;
    case sNMP_SYNTAX_IPADDR:
      if (value.octet_count != kIpv4Octets) return kBad;
      vb.set_value(IpAddress(value.octets, value.octet_count));
      return kOk;
    case sNMP_SYNTAX_OID:
      vb.emplace_value(Oid(value.ids, static_cast<unsigned>(value.id_count)));
      return kOk;
    case sNMP_SYNTAX_NSAP:
    case sNMP_SYNTAX_NULL:
      vb.set_null();
      return kOk;
    case sNMP_SYNTAX_NOSUCHOBJECT:
    case sNMP_SYNTAX_NOSUCHINSTANCE:
    case sNMP_SYNTAX_ENDOFMIBVIEW:
      // The wire tag itself serves as the status, which is why vb_wire_value can send the status
      // back as the tag.
      vb.set_exception_status(value.tag);
      return kOk;
    default:
      return kBad;
  }
}

size_t vb_encoded_size(const Vb& vb) {
  BerValue value;
  if (!vb_wire_value(vb, value)) return ber::kUnencodable;
  const Oid& oid = vb.get_oid();
  const size_t content = ber::varbind_content_size(oid.data(), oid.len(), value);
  return content == ber::kUnencodable ? content : ber::tlv_size(content);
}

void write_vb(BerWriter& writer, const Vb& vb) {
  BerValue value;
  if (!vb_wire_value(vb, value)) {
    writer.fail();
    return;
  }
  ber::write_varbind(writer, vb.get_oid().data(), vb.get_oid().len(), value);
}

int read_vb(BerReader& reader, Vb& vb) {
  // Both arrays have MAX_OID_LEN entries, the capacity the decoder is given. For an OID value,
  // value.ids points into oid_value, so value must not outlive this call.
  uint32_t name[MAX_OID_LEN];
  uint32_t oid_value[MAX_OID_LEN];
  size_t name_count = 0;
  BerValue value;
  BerReader probe = reader;
  if (ber::read_varbind(probe, name, name_count, oid_value, value) != kOk) return kBad;
  // Checked before anything is stored so that a refused value leaves vb as it was.
  if (ber_value_kind(value.tag) == BerValueKind::kUnknown ||
      (value.tag == sNMP_SYNTAX_IPADDR && value.octet_count != kIpv4Octets))
    return kBad;
  // The value goes in before the OID, so a refusal here cannot leave a new name on an old value.
  if (set_vb_from_wire(vb, value) != kOk) return kBad;
  vb.set_oid(Oid(name, static_cast<unsigned>(name_count)));
  reader = probe;
  return kOk;
}

int vb_asn1_length(const Vb& vb) {
  const size_t size = vb_encoded_size(vb);
  // Sizes above INT_MAX also give -1, as the cast to int could not represent them.
  return (size == ber::kUnencodable || size > static_cast<size_t>(INT_MAX)) ? -1 : static_cast<int>(size);
}

int encode_vb(const Vb& vb, unsigned char* buf, int buf_len, int* out_len) {
  return encode_vbs(&vb, 1, buf, buf_len, out_len);
}

int encode_vbs(const Vb* vbs, int count, unsigned char* buf, int buf_len, int* out_len) {
  if (!usable_buffer(buf, buf_len, out_len) || count < 0 || (count > 0 && !vbs)) return SNMP_CLASS_INVALID_PDU;
  BerWriter writer(buf, static_cast<size_t>(buf_len));
  for (int i = 0; i < count; ++i) {
    // Sizing first tells the two failures apart, because the writer has just one failed flag for
    // both.
    const size_t size = vb_encoded_size(vbs[i]);
    if (size == ber::kUnencodable) return SNMP_CLASS_INVALID_PDU;
    // Bindings go out one at a time, so a failure leaves the earlier ones in the buffer, with
    // *out_len not set. Two VarBinds of 15 bytes in a 20-byte buffer: the first is written, the
    // second finds 5 bytes of room and the call returns SNMP_CLASS_RESOURCE_UNAVAIL.
    write_vb(writer, vbs[i]);
    if (!writer.ok()) return encode_status(size, writer);
  }
  *out_len = static_cast<int>(writer.size());
  return kOk;
}

int decode_vb(const unsigned char* buf, int len, Vb& vb, int* consumed) {
  if (!buf || len < 0 || !consumed) return kBad;
  BerReader reader(buf, static_cast<size_t>(len));
  // Bytes after the VarBind are no error; a caller walking a list adds *consumed to buf to reach
  // the next one.
  if (read_vb(reader, vb) != kOk) return kBad;
  *consumed = static_cast<int>(reader.position() - buf);
  return kOk;
}

}  // namespace tessal
