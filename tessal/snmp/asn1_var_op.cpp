// snmp_build_var_op / snmp_parse_var_op of asn1.h: one VarBind through the
// C-style interface, on top of the BerValue helpers.
#include <cstring>

#include "tessal/snmp/asn1.h"
#include "tessal/snmp/ber_value.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Copies a native value out of the caller's buffer only when the size matches exactly, so where
// long is 8 bytes a 4-byte int passed for tag 0x02 is refused. A negative length can never match,
// and out keeps its old content on failure.
template <typename T>
bool load_native(const unsigned char* value, int value_len, T& out) {
  if (!value || value_len != static_cast<int>(sizeof(T))) return false;
  std::memcpy(&out, value, sizeof(T));  // the caller's value need not be aligned
  return true;
}

// Turns the caller's native value into its wire form. OID arcs are copied to
// `oid_space` so that unaligned input is read safely.
bool native_to_ber(unsigned char value_type, int value_len, const unsigned char* value, uint32_t* oid_space,
                   BerValue& out) {
  // Resetting first leaves every field that the chosen case does not set at its default.
  out = BerValue{};
  out.tag = value_type;
  switch (ber_value_kind(value_type)) {
    case BerValueKind::kSigned32: {
      long v = 0;
      if (!load_native(value, value_len, v)) return false;
      out.integer = v;
      return true;
    }
    case BerValueKind::kUnsigned32: {
      unsigned long v = 0;
      if (!load_native(value, value_len, v)) return false;
      out.counter = v;
      return true;
    }
    case BerValueKind::kUnsigned64: {
      counter64 v{};
      if (!load_native(value, value_len, v)) return false;
      // The high word is widened before the shift, since shifting a 32-bit value by 32 is
      // undefined. High 1 and low 2 give 0x100000002.
      out.counter = (uint64_t{v.high} << 32) | v.low;
      return true;
    }
    case BerValueKind::kOctets:
      if (value_len < 0 || (value_len > 0 && !value)) return false;
      // The octets are borrowed, not copied, so the caller's buffer must stay valid until the
      // VarBind has been written.
      out.octets = value;
      out.octet_count = static_cast<size_t>(value_len);
      return true;
    case BerValueKind::kOid: {
      // The sign is tested first because the remainder is computed unsigned, where -4 would pass
      // as a multiple of 4. A length of 12 gives three arcs; 10 is refused.
      if (value_len < 0 || value_len % sizeof(uint32_t) != 0 || (value_len > 0 && !value)) return false;
      const size_t count = static_cast<size_t>(value_len) / sizeof(uint32_t);
      // Keeps the copy below inside oid_space, which the caller sizes at MAX_OID_LEN entries.
      if (count > MAX_OID_LEN) return false;
      if (count) std::memcpy(oid_space, value, count * sizeof(uint32_t));
      out.ids = oid_space;
      out.id_count = count;
      return true;
    }
    case BerValueKind::kEmpty:
      return value_len == 0;
    case BerValueKind::kUnknown:
      break;
  }
  return false;
}

}  // namespace

unsigned char* snmp_build_var_op(unsigned char* data, const uint32_t* name, int name_len,
                                 unsigned char value_type, int value_len, const unsigned char* value,
                                 int* listlength) {
  if (!data || !listlength || *listlength < 0 || name_len < 0 || name_len > static_cast<int>(MAX_OID_LEN))
    return nullptr;
  // Declared here because ber_value.ids points into it for an OID value, so it must outlive the
  // write_varbind call.
  uint32_t oid_space[MAX_OID_LEN];
  BerValue ber_value;
  if (!native_to_ber(value_type, value_len, value, oid_space, ber_value)) {
    debugprintf(3, "ASN build error (%s)\n", "bad value for type");
    return nullptr;
  }
  BerWriter writer(data, static_cast<size_t>(*listlength));
  ber::write_varbind(writer, name, static_cast<size_t>(name_len), ber_value);
  // One check after the whole VarBind is written covers it; *listlength is reduced only past this
  // point.
  if (!writer.ok()) {
    debugprintf(3, "ASN build error (%s)\n", "build_var_op");
    return nullptr;
  }
  *listlength -= static_cast<int>(writer.size());
  return writer.position();
}

unsigned char* snmp_parse_var_op(unsigned char* data, uint32_t* name, int* name_len, unsigned char* value_type,
                                 int* value_len, unsigned char** value, int* listlength) {
  if (!data || !name || !name_len || *name_len < 0 || !value_type || !value_len || !value || !listlength ||
      *listlength < 0)
    return nullptr;
  BerReader reader(data, static_cast<size_t>(*listlength));
  // Arcs are parsed into a full-size local array, so a name with 10 arcs for a capacity of 8 is
  // refused before the caller's outputs are touched.
  uint32_t ids[MAX_OID_LEN];
  size_t count = 0;
  ber::BerValueLocation where;
  if (ber::locate_varbind(reader, ids, count, where) != SNMP_CLASS_SUCCESS ||
      count > static_cast<size_t>(*name_len)) {
    debugprintf(3, "ASN parse error (%s)\n", "parse_var_op");
    return nullptr;
  }
  std::memcpy(name, ids, count * sizeof(uint32_t));
  *name_len = static_cast<int>(count);
  *value_type = where.tag;
  *value = const_cast<unsigned char*>(where.element);
  *value_len = static_cast<int>(where.element_size);
  *listlength -= static_cast<int>(reader.position() - data);
  // The position lies in the caller's own writable buffer, so the cast only restores its type.
  // With the reduced *listlength it can start the next call.
  return const_cast<unsigned char*>(reader.position());
}

}  // namespace tessal
