// Pointer-and-remaining-length BER helpers for code that walks encodings by hand
// (binding lists, persistence blocks); thin wrappers over BerReader/BerWriter, no allocation.
#pragma once

#include <cstdint>

namespace tessal {

// A 64-bit counter as two 32-bit words.
struct counter64 {
  uint32_t high;
  uint32_t low;
};

// Conventions shared by every helper below:
// - `data` points at the first byte (the tag) of the element.
// - Parsers: `*datalength` is, on entry, the number of bytes available from
//   `data`; on success it is reduced by the bytes the element used, and the
//   helper returns the position right after the element. On failure they
//   return nullptr and change none of their outputs. Every parser refuses
//   tags other than the ones it lists, constructed encodings, indefinite
//   lengths, lengths beyond `*datalength` and values too long for the type.
// - Builders: `*datalength` is, on entry, the room from `data`; on success it
//   is reduced by the bytes written and the position after them returned.
//   When the element does not fit, or the value cannot be encoded, they return
//   nullptr and write nothing. Lengths are written in minimal definite form.

// Reads a tag and definite length. On success `*type` is the tag and
// `*datalength` becomes the CONTENT length announced by the header; the
// content itself is not checked against the bytes that follow (the header of
// a persistence block is parsed before its content is read). Callers compare
// `*datalength` with what remains after the returned position.
[[nodiscard]] unsigned char* asn_parse_header(unsigned char* data, int* datalength, unsigned char* type);
[[nodiscard]] const unsigned char* asn_parse_header(const unsigned char* data, int* datalength, unsigned char* type);

// Writes `type` and the minimal definite form of `length` (>= 0).
[[nodiscard]] unsigned char* asn_build_header(unsigned char* data, int* datalength, unsigned char type, int length);

// INTEGER (0x02), signed 32-bit: at most four significant content octets
// (redundant leading sign octets are accepted, see ber_reader.h).
[[nodiscard]] unsigned char* asn_parse_int(unsigned char* data, int* datalength, unsigned char* type, long* value);
[[nodiscard]] unsigned char* asn_build_int(unsigned char* data, int* datalength, unsigned char type, long value);

// Counter32 0x41, Gauge32 0x42, TimeTicks 0x43, UInteger32 0x47: unsigned
// 32-bit, at most four octets after leading zeros (written with one leading
// zero when the top bit is set).
[[nodiscard]] unsigned char* asn_parse_unsigned_int(unsigned char* data, int* datalength, unsigned char* type,
                                                    unsigned long* value);
[[nodiscard]] unsigned char* asn_build_unsigned_int(unsigned char* data, int* datalength, unsigned char type,
                                                    unsigned long value);

// Counter64 0x46: at most eight octets after leading zeros.
[[nodiscard]] unsigned char* asn_parse_unsigned_int64(unsigned char* data, int* datalength, unsigned char* type,
                                                      counter64* value);
[[nodiscard]] unsigned char* asn_parse_unsigned_int64(unsigned char* data, int* datalength, unsigned char* type,
                                                      uint64_t* value);
[[nodiscard]] unsigned char* asn_build_unsigned_int64(unsigned char* data, int* datalength, unsigned char type,
                                                      const counter64* value);
[[nodiscard]] unsigned char* asn_build_unsigned_int64(unsigned char* data, int* datalength, unsigned char type,
                                                      uint64_t value);

// OCTET STRING 0x04, IpAddress 0x40, Opaque 0x44, NsapAddress 0x45 (BITS is
// sent as OCTET STRING). `*strlength`: on entry the capacity of `string`, on
// success the number of octets copied; content longer than the capacity is
// refused.
[[nodiscard]] unsigned char* asn_parse_string(unsigned char* data, int* datalength, unsigned char* type,
                                              unsigned char* string, int* strlength);
[[nodiscard]] unsigned char* asn_build_string(unsigned char* data, int* datalength, unsigned char type,
                                              const unsigned char* string, int strlength);

// OBJECT IDENTIFIER 0x06. `*objidlength`: on entry the capacity of `objid`
// (sub-identifiers; 128 holds every valid OID), on success the count. The
// first encoded sub-identifier is split into the first two arcs. Refused:
// arcs above 0xFFFFFFFF, more arcs than the capacity, padding octets 0x80.
// Building: an empty OID is written as 0.0, a one-arc OID x as x.0; a first
// arc above 2, or a second arc of 40 or more under arc 0 or 1, is refused.
[[nodiscard]] unsigned char* asn_parse_objid(unsigned char* data, int* datalength, unsigned char* type, uint32_t* objid,
                                             int* objidlength);
[[nodiscard]] unsigned char* asn_build_objid(unsigned char* data, int* datalength, unsigned char type,
                                             const uint32_t* objid, int objidlength);

// NULL 0x05 and the exceptions noSuchObject 0x80, noSuchInstance 0x81,
// endOfMibView 0x82: no content; any content is refused.
[[nodiscard]] unsigned char* asn_parse_null(unsigned char* data, int* datalength, unsigned char* type);
[[nodiscard]] unsigned char* asn_build_null(unsigned char* data, int* datalength, unsigned char type);

// One VarBind: SEQUENCE { name OBJECT IDENTIFIER, value }. `*listlength` is
// the room (building) or the bytes available (parsing), reduced by the
// VarBind's size on success.
//
// Building: `value` points at the value in its native form, selected by
// `value_type`:
//   0x02                    a `long`, value_len == sizeof(long)
//   0x41 0x42 0x43 0x47     an `unsigned long`, value_len == sizeof(unsigned long)
//   0x46                    a `counter64`, value_len == sizeof(counter64)
//   0x04 0x40 0x44 0x45     value_len octets
//   0x06                    uint32_t sub-identifiers, value_len == count * sizeof(uint32_t)
//   0x05 0x80 0x81 0x82     nothing (value may be null, value_len 0)
// Any other type, or a value_len that does not match, is refused. The value
// need not be aligned.
[[nodiscard]] unsigned char* snmp_build_var_op(unsigned char* data, const uint32_t* name, int name_len,
                                               unsigned char value_type, int value_len, const unsigned char* value,
                                               int* listlength);

// Parsing: `*name_len` is on entry the capacity of `name` and on success the
// number of sub-identifiers. The value is located, not decoded: `*value_type`
// is its tag, `*value` points at its tag octet and `*value_len` is the size of
// the whole value element, so the caller reads it with the asn_parse_* helper
// its tag asks for. The value must be primitive and must end the VarBind.
[[nodiscard]] unsigned char* snmp_parse_var_op(unsigned char* data, uint32_t* name, int* name_len,
                                               unsigned char* value_type, int* value_len, unsigned char** value,
                                               int* listlength);

}  // namespace tessal
