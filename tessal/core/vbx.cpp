/*
 * Converts binding lists to and from BER and compares their values. to_asn1() encodes the VarBinds
 * into a fixed work buffer first, because the list header needs their total length, then copies
 * them behind a header built by the two length writers. from_asn1() checks the header, then takes
 * one VarBind at a time and lets read_value() turn its value element into a typed value. Both hand
 * their results to the caller only once the whole list has succeeded, so a failure midway leaves
 * no partial list behind.
 */
#include "tessal/core/vbx.h"

#include <cstring>
#include <memory>
#include <vector>

#include "tessal/snmp/asn1.h"
#include "tessal/snmp/ber_vb.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Room for the encoded bindings of one list, and the largest value read.
constexpr int kWorkBufferSize = 4096;
constexpr int kMaxValueLength = 4096;
// The list header to_asn1 writes: 0x30 0x82 and two length octets.
constexpr int kListHeaderSize = 4;
constexpr int kTwoOctetLengthForm = 3;
constexpr unsigned kIpv4Octets = 4;

// Space for one string value, allocated on the first string of a list.
struct StringScratch {
  unsigned char* get() {
    if (!octets) octets = std::make_unique<unsigned char[]>(kMaxValueLength);
    return octets.get();
  }
  std::unique_ptr<unsigned char[]> octets;
};

// Decodes the value element of one VarBind into `vb`; false for a tag this
// list format does not carry or a malformed value.
bool read_value(unsigned char* value, int value_len, unsigned char tag, StringScratch& scratch, Vbx& vb) {
  int left = value_len;
  unsigned char type = 0;
  switch (tag) {
    case sNMP_SYNTAX_INT32: {
      long v = 0;
      if (!asn_parse_int(value, &left, &type, &v)) return false;
      vb.emplace_value(SnmpInt32(static_cast<int32_t>(v)));
      return true;
    }
    case sNMP_SYNTAX_OCTETS:
    case sNMP_SYNTAX_IPADDR:
    case sNMP_SYNTAX_OPAQUE:
    case sNMP_SYNTAX_NSAP: {
      unsigned char* octets = scratch.get();
      // count goes in as the capacity of the scratch buffer and comes back as the number of octets
      // read.
      int count = kMaxValueLength;
      if (!asn_parse_string(value, &left, &type, octets, &count)) return false;
      if (tag == sNMP_SYNTAX_OCTETS) {
        vb.emplace_value(OctetStr(octets, static_cast<size_t>(count)));
      } else if (tag == sNMP_SYNTAX_OPAQUE) {
        vb.emplace_value(OpaqueStr(octets, static_cast<size_t>(count)));
      } else if (tag == sNMP_SYNTAX_IPADDR) {
        // An IpAddress value has exactly four octets; anything else is
        // malformed, not something to read past or pad.
        if (count != static_cast<int>(kIpv4Octets)) return false;
        vb.set_value(IpAddress(octets, kIpv4Octets));
      } else {
        // The value has still been parsed, so a malformed one fails the list, while a good one
        // keeps its binding with NULL as the value.
        vb.set_null();  // NsapAddress has no value class
      }
      return true;
    }
    case sNMP_SYNTAX_NULL:
      if (!asn_parse_null(value, &left, &type)) return false;
      vb.set_null();
      return true;
    case sNMP_SYNTAX_NOSUCHOBJECT:
    case sNMP_SYNTAX_NOSUCHINSTANCE:
    case sNMP_SYNTAX_ENDOFMIBVIEW:
      // The tag alone carries the meaning of an exception, so the content is parsed as a NULL and
      // the tag becomes the status.
      if (!asn_parse_null(value, &left, &type)) return false;
      vb.set_exception_status(tag);
      return true;
    case sNMP_SYNTAX_OID: {
      uint32_t ids[MAX_OID_LEN];
      int count = MAX_OID_LEN;
      if (!asn_parse_objid(value, &left, &type, ids, &count)) return false;
      vb.emplace_value(Oid(ids, static_cast<unsigned>(count)));
      return true;
    }
    case sNMP_SYNTAX_CNTR32:
    case sNMP_SYNTAX_GAUGE32:
    case sNMP_SYNTAX_TIMETICKS:
    case sNMP_SYNTAX_UINT32: {
      unsigned long v = 0;
      if (!asn_parse_unsigned_int(value, &left, &type, &v)) return false;
      const auto u = static_cast<uint32_t>(v);
      if (tag == sNMP_SYNTAX_CNTR32) {
        vb.emplace_value(Counter32(u));
      } else if (tag == sNMP_SYNTAX_GAUGE32) {
        vb.emplace_value(Gauge32(u));
      } else if (tag == sNMP_SYNTAX_TIMETICKS) {
        vb.emplace_value(TimeTicks(u));
      } else {
        vb.emplace_value(SnmpUInt32(u));
      }
      return true;
    }
    case sNMP_SYNTAX_CNTR64: {
      counter64 v{};
      if (!asn_parse_unsigned_int64(value, &left, &type, &v)) return false;
      vb.emplace_value(Counter64(v.high, v.low));
      return true;
    }
    default:
      debugprintf(3, "ASN parse error (%s)\n", "bad type returned ");
      return false;
  }
}

}  // namespace

int Vbx::equal(const Vbx* a, const Vbx* b, int n) {
  // An empty range counts as equal even when a pointer is null.
  if (n <= 0) return 1;
  if (!a || !b) return 0;
  for (int i = 0; i < n; ++i) {
    // The printed value alone would not do: a Counter32 and a Gauge32 can both print as 5.
    if (a[i].get_syntax() != b[i].get_syntax()) return 0;
    if (a[i].get_printable_value() != b[i].get_printable_value()) return 0;
  }
  return 1;
}

unsigned char* Vbx::asn_build_long_length(unsigned char* out, int* room, int length, int form) {
  const int needed = form >= 1 && form <= 4 ? form : 5;
  if (!out || !room || *room < needed) {
    debugprintf(3, "ASN parse error (%s)\n", "build_length");
    return nullptr;
  }
  const auto value = static_cast<uint32_t>(length);
  if (needed == 1) {
    *out++ = static_cast<unsigned char>(value);
  } else {
    *out++ = static_cast<unsigned char>(0x80 | (needed - 1));
    // Form 3 with length 300 writes 0x82 0x01 0x2C, with shift running 8, 0. Higher octets of the
    // length are dropped, so the caller must choose a form wide enough for it.
    for (int shift = 8 * (needed - 2); shift >= 0; shift -= 8) *out++ = static_cast<unsigned char>(value >> shift);
  }
  *room -= needed;
  return out;
}

unsigned char* Vbx::asn_build_long_len_sequence(unsigned char* out, int* room, unsigned char tag, int length,
                                                int form) {
  // Two bytes cover the tag and the shortest length; asn_build_long_length() checks longer forms
  // against the room left after the tag.
  if (!out || !room || *room < 2) {
    debugprintf(3, "ASN parse error (%s)\n", "build_sequence");
    return nullptr;
  }
  *out++ = tag;
  --*room;
  unsigned char* after = asn_build_long_length(out, room, length, form);
  if (!after) ++*room;  // the tag byte does not count as written
  return after;
}

int Vbx::to_asn1(const Vbx* vbs, int n, unsigned char*& buf, int& len) {
  // n = 0 is valid even with a null vbs and yields the four bytes 0x30 0x82 0x00 0x00.
  if (n < 0 || (n > 0 && !vbs)) return SNMP_CLASS_ERROR;
  unsigned char work[kWorkBufferSize];
  BerWriter writer(work, sizeof work);
  for (int i = 0; i < n; ++i) {
    BerValue value;
    if (!vb_wire_value(vbs[i], value)) return SNMP_CLASS_INVALID_PDU;
    const Oid& oid = vbs[i].Vb::get_oid();
    ber::write_varbind(writer, oid.data(), oid.len(), value);
    if (!writer.ok()) {
      debugprintf(3, "ASN build error (%s)\n", "binding list does not fit");
      return SNMP_CLASS_ERROR;
    }
  }
  const int content = static_cast<int>(writer.size());
  // 300 content bytes give a 304-byte buffer starting 0x30 0x82 0x01 0x2C. The work buffer caps
  // content at 4096, which two length octets can hold.
  int room = content + kListHeaderSize;
  std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(room)]);
  unsigned char* body =
      asn_build_long_len_sequence(out.get(), &room, sNMP_SYNTAX_SEQUENCE, content, kTwoOctetLengthForm);
  if (!body) return SNMP_CLASS_ERROR;
  if (content) std::memcpy(body, work, static_cast<size_t>(content));
  // Ownership passes to the caller only here, so buf and len keep their old values on the error
  // returns above.
  buf = out.release();
  len = content + kListHeaderSize;
  return SNMP_CLASS_SUCCESS;
}

int Vbx::from_asn1(Vbx*& vbs, int& n, unsigned char*& buf, int& len) {
  vbs = nullptr;
  n = 0;
  if (!buf || len <= 0) return SNMP_CLASS_ERROR;
  // content goes in as the bytes available and comes back as the length stated in the header.
  int content = len;
  unsigned char tag = 0;
  unsigned char* cursor = asn_parse_header(buf, &content, &tag);
  // The content must lie within the bytes given, after the header itself.
  if (!cursor || tag != sNMP_SYNTAX_SEQUENCE || content < 0 || content > len - static_cast<int>(cursor - buf))
    return SNMP_CLASS_ERROR;

  std::vector<Vbx> decoded;
  StringScratch scratch;
  int left = content;
  while (left > 0) {
    uint32_t name[MAX_OID_LEN];
    int name_len = MAX_OID_LEN;
    unsigned char value_tag = 0;
    int value_len = 0;
    unsigned char* value = nullptr;
    // left is passed by address and must shrink with each binding, since it alone ends the loop;
    // cursor moves on to the next VarBind.
    cursor = snmp_parse_var_op(cursor, name, &name_len, &value_tag, &value_len, &value, &left);
    if (!cursor) return SNMP_CLASS_ASN1ERROR;
    Vbx vb;
    if (!read_value(value, value_len, value_tag, scratch, vb)) return SNMP_CLASS_ASN1ERROR;
    vb.set_oid(Oid(name, static_cast<unsigned>(name_len)));
    decoded.push_back(std::move(vb));
  }

  // The count is known only now, and the caller needs memory it can delete[], which a vector
  // cannot give up. An empty list still yields a non-null array, with n = 0.
  auto* array = new Vbx[decoded.size()];
  for (size_t i = 0; i < decoded.size(); ++i) array[i] = std::move(decoded[i]);
  vbs = array;
  n = static_cast<int>(decoded.size());
  // len must be reduced while buf still marks the old start. Afterwards both describe the bytes
  // behind this list, so another call can read a list that follows.
  len -= static_cast<int>(cursor - buf);
  buf = cursor;
  return SNMP_CLASS_SUCCESS;
}

}  // namespace tessal
