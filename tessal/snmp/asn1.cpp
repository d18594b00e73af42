/*
 * Gives the BER reader and writer a pointer-and-length interface over a caller's buffer. A typed
 * parser goes through read_element, decodes into locals, then stores its results and calls
 * finish_parse; a builder goes through build. On success the returned pointer stands after the
 * element and *datalength has dropped by the octets used, so calls can be chained over one buffer.
 * On failure they return null and leave *datalength and the output arguments as they were.
 * asn_parse_header differs: it stops at the content and sets *datalength to the content's length.
 */
#include "tessal/snmp/asn1.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;

bool is_unsigned32_tag(uint8_t tag) {
  return tag == sNMP_SYNTAX_CNTR32 || tag == sNMP_SYNTAX_GAUGE32 || tag == sNMP_SYNTAX_TIMETICKS ||
         tag == sNMP_SYNTAX_UINT32;
}

bool is_string_tag(uint8_t tag) {
  return tag == sNMP_SYNTAX_OCTETS || tag == sNMP_SYNTAX_IPADDR || tag == sNMP_SYNTAX_OPAQUE ||
         tag == sNMP_SYNTAX_NSAP;
}

// The three exception tags stand in for a value in a varbind and, like NULL, carry no content.
bool is_null_tag(uint8_t tag) {
  return tag == sNMP_SYNTAX_NULL || tag == sNMP_SYNTAX_NOSUCHOBJECT || tag == sNMP_SYNTAX_NOSUCHINSTANCE ||
         tag == sNMP_SYNTAX_ENDOFMIBVIEW;
}

// Reads one primitive element whose tag passes `accept`; on success advances
// *datalength / the returned pointer like every parser of this file.
template <typename Accept>
const uint8_t* read_element(const uint8_t* data, int* datalength, Accept accept, uint8_t& tag,
                            const uint8_t*& content, size_t& length) {
  // A negative count would turn into a huge size_t in the reader's bound.
  if (!data || !datalength || *datalength < 0) return nullptr;
  BerReader reader(data, static_cast<size_t>(*datalength));
  uint8_t t = 0;
  if (reader.peek_tag(t) != kOk || !accept(t)) {
    debugprintf(3, "ASN parse error (%s)\n", "unexpected type");
    return nullptr;
  }
  if (reader.read_primitive(tag, content, length) != kOk) {
    debugprintf(3, "ASN parse error (%s)\n", "bad header");
    return nullptr;
  }
  // *datalength is not lowered here: finish_parse does that after the caller has decoded the
  // value, so an element with a bad value consumes nothing.
  return reader.position();
}

// Commits a successful parse: the remaining length and the position after it.
unsigned char* finish_parse(const uint8_t* start, const uint8_t* end, int* datalength) {
  *datalength -= static_cast<int>(end - start);
  // With 10 octets left, the element 02 01 05 leaves 7. The cast gives back the write access the
  // callers had to this same buffer.
  return const_cast<unsigned char*>(end);
}

// Runs `write` on a writer over the caller's room and commits the result.
// Nothing is written unless the whole element fits: BerWriter checks the room
// of an element before writing it, and each helper writes one element.
template <typename Write>
unsigned char* build(unsigned char* data, int* datalength, Write write) {
  if (!data || !datalength || *datalength < 0) return nullptr;
  BerWriter writer(data, static_cast<size_t>(*datalength));
  write(writer);
  // The callbacks do not report errors; one check of the writer here covers them, and on failure
  // the caller's room count stays unchanged.
  if (!writer.ok()) {
    debugprintf(3, "ASN build error (%s)\n", "no room or invalid value");
    return nullptr;
  }
  *datalength -= static_cast<int>(writer.size());
  return writer.position();
}

}  // namespace

const unsigned char* asn_parse_header(const unsigned char* data, int* datalength, unsigned char* type) {
  if (!data || !datalength || !type || *datalength < 0) return nullptr;
  uint8_t tag = 0;
  size_t content = 0;
  size_t header = 0;
  if (ber::parse_header(data, static_cast<size_t>(*datalength), tag, content, header) != kOk ||
      content > static_cast<size_t>(INT_MAX)) {
    debugprintf(3, "ASN parse error (%s)\n", "bad header");
    return nullptr;
  }
  *type = tag;
  *datalength = static_cast<int>(content);
  // For 30 03 02 01 05 and *datalength 5 this returns data + 2 and leaves 3 in *datalength. A
  // caller that needs what follows the element must remember the old count.
  return data + header;
}

unsigned char* asn_parse_header(unsigned char* data, int* datalength, unsigned char* type) {
  // The cast to const selects the other overload; without it this function would call itself
  // endlessly.
  return const_cast<unsigned char*>(asn_parse_header(static_cast<const unsigned char*>(data), datalength, type));
}

unsigned char* asn_build_header(unsigned char* data, int* datalength, unsigned char type, int length) {
  // `length` is the content length to announce; the content itself is left to the caller. A
  // negative one would become a huge size_t.
  if (length < 0) return nullptr;
  return build(data, datalength, [&](BerWriter& w) { w.write_header(type, static_cast<size_t>(length)); });
}

unsigned char* asn_parse_int(unsigned char* data, int* datalength, unsigned char* type, long* value) {
  if (!type || !value) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  int64_t v = 0;
  const uint8_t* end = read_element(
      data, datalength, [](uint8_t t) { return t == sNMP_SYNTAX_INT32; }, tag, content, length);
  // The order matters: content and length describe an element only once read_element has
  // succeeded.
  if (!end || ber::decode_signed(content, length, 4, v) != kOk) return nullptr;
  *type = tag;
  *value = static_cast<long>(v);
  return finish_parse(data, end, datalength);
}

unsigned char* asn_build_int(unsigned char* data, int* datalength, unsigned char type, long value) {
  // Where long has 64 bits, 2147483648 is refused here instead of going out as a value wider than
  // an SNMP integer.
  if (value < INT32_MIN || value > INT32_MAX) return nullptr;
  return build(data, datalength, [&](BerWriter& w) { w.write_signed(type, value); });
}

unsigned char* asn_parse_unsigned_int(unsigned char* data, int* datalength, unsigned char* type,
                                      unsigned long* value) {
  if (!type || !value) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  uint32_t v = 0;
  const uint8_t* end = read_element(data, datalength, is_unsigned32_tag, tag, content, length);
  if (!end || ber::decode_uint32(content, length, v) != kOk) return nullptr;
  *type = tag;
  *value = v;
  return finish_parse(data, end, datalength);
}

unsigned char* asn_build_unsigned_int(unsigned char* data, int* datalength, unsigned char type,
                                      unsigned long value) {
  if (value > UINT32_MAX) return nullptr;
  return build(data, datalength, [&](BerWriter& w) { w.write_unsigned(type, value); });
}

unsigned char* asn_parse_unsigned_int64(unsigned char* data, int* datalength, unsigned char* type,
                                        uint64_t* value) {
  if (!type || !value) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  uint64_t v = 0;
  const uint8_t* end = read_element(
      data, datalength, [](uint8_t t) { return t == sNMP_SYNTAX_CNTR64; }, tag, content, length);
  if (!end || ber::decode_uint64(content, length, v) != kOk) return nullptr;
  *type = tag;
  *value = v;
  return finish_parse(data, end, datalength);
}

unsigned char* asn_parse_unsigned_int64(unsigned char* data, int* datalength, unsigned char* type,
                                        counter64* value) {
  if (!value) return nullptr;
  uint64_t v = 0;
  unsigned char* end = asn_parse_unsigned_int64(data, datalength, type, &v);
  // Splits the value into halves: 0x100000002 gives 1 and 2. *value is written only on success.
  if (end) *value = counter64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
  return end;
}

unsigned char* asn_build_unsigned_int64(unsigned char* data, int* datalength, unsigned char type,
                                        uint64_t value) {
  return build(data, datalength, [&](BerWriter& w) { w.write_unsigned(type, value); });
}

unsigned char* asn_build_unsigned_int64(unsigned char* data, int* datalength, unsigned char type,
                                        const counter64* value) {
  if (!value) return nullptr;
  // The high half is widened before the shift, because shifting a 32-bit operand by 32 is
  // undefined.
  return asn_build_unsigned_int64(data, datalength, type, (uint64_t{value->high} << 32) | value->low);
}

unsigned char* asn_parse_string(unsigned char* data, int* datalength, unsigned char* type, unsigned char* string,
                                int* strlength) {
  if (!type || !strlength || *strlength < 0) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  const uint8_t* end = read_element(data, datalength, is_string_tag, tag, content, length);
  // *strlength comes in as the room in `string` and goes out as the length. A longer value is
  // refused, not cut; an empty one is accepted even with a null `string`.
  if (!end || length > static_cast<size_t>(*strlength) || (length && !string)) return nullptr;
  // memcpy must not get a null pointer, even for zero octets. No terminator is added.
  if (length) std::memcpy(string, content, length);
  *type = tag;
  *strlength = static_cast<int>(length);
  return finish_parse(data, end, datalength);
}

unsigned char* asn_build_string(unsigned char* data, int* datalength, unsigned char type,
                                const unsigned char* string, int strlength) {
  if (strlength < 0) return nullptr;
  return build(data, datalength, [&](BerWriter& w) { w.write_octets(type, string, static_cast<size_t>(strlength)); });
}

unsigned char* asn_parse_objid(unsigned char* data, int* datalength, unsigned char* type, uint32_t* objid,
                               int* objidlength) {
  if (!type || !objid || !objidlength || *objidlength < 0) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  // Decoded into scratch space first so a refused OID leaves `objid` as it was.
  uint32_t ids[MAX_OID_LEN];
  size_t count = 0;
  // Limits the decoder to the smaller of the caller's room and the scratch array, so neither `ids`
  // nor the later copy into `objid` can overrun.
  const size_t capacity = std::min<size_t>(static_cast<size_t>(*objidlength), MAX_OID_LEN);
  const uint8_t* end = read_element(
      data, datalength, [](uint8_t t) { return t == sNMP_SYNTAX_OID; }, tag, content, length);
  if (!end || ber::decode_oid(content, length, ids, capacity, count) != kOk) return nullptr;
  std::memcpy(objid, ids, count * sizeof(uint32_t));
  *type = tag;
  *objidlength = static_cast<int>(count);
  return finish_parse(data, end, datalength);
}

unsigned char* asn_build_objid(unsigned char* data, int* datalength, unsigned char type, const uint32_t* objid,
                               int objidlength) {
  // A null `objid` is accepted here with length 0; whether an empty OID can be encoded is up to
  // the writer, whose refusal comes back as null.
  if (objidlength < 0 || objidlength > static_cast<int>(MAX_OID_LEN) || (objidlength && !objid)) return nullptr;
  return build(data, datalength,
               [&](BerWriter& w) { w.write_oid(type, objid, static_cast<size_t>(objidlength)); });
}

unsigned char* asn_parse_null(unsigned char* data, int* datalength, unsigned char* type) {
  if (!type) return nullptr;
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  const uint8_t* end = read_element(data, datalength, is_null_tag, tag, content, length);
  // An element of these types must be empty: 05 00 passes and uses 2 octets, 05 01 00 is refused.
  if (!end || length != 0) return nullptr;
  *type = tag;
  return finish_parse(data, end, datalength);
}

unsigned char* asn_build_null(unsigned char* data, int* datalength, unsigned char type) {
  // The tag is the caller's, so the exception tags accepted by asn_parse_null can be requested
  // here too.
  return build(data, datalength, [&](BerWriter& w) { w.write_null(type); });
}

}  // namespace tessal
