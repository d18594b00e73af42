// BerValue is one SNMP value in wire form, borrowed from its owner; these helpers
// size, write and read values and VarBinds with it in one pass, without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"

namespace tessal {

// What a value tag carries on the wire.
enum class BerValueKind { kSigned32, kUnsigned32, kUnsigned64, kOctets, kOid, kEmpty, kUnknown };

// INTEGER 0x02; Counter32/Gauge32/TimeTicks/UInteger32; Counter64; OCTET
// STRING/IpAddress/Opaque/NsapAddress; OBJECT IDENTIFIER; NULL and the three
// exceptions; anything else is unknown and neither written nor read.
constexpr BerValueKind ber_value_kind(uint8_t tag) {
  switch (tag) {
    case sNMP_SYNTAX_INT32:
      return BerValueKind::kSigned32;
    case sNMP_SYNTAX_CNTR32:
    case sNMP_SYNTAX_GAUGE32:
    case sNMP_SYNTAX_TIMETICKS:
    case sNMP_SYNTAX_UINT32:
      return BerValueKind::kUnsigned32;
    case sNMP_SYNTAX_CNTR64:
      return BerValueKind::kUnsigned64;
    case sNMP_SYNTAX_OCTETS:
    case sNMP_SYNTAX_IPADDR:
    case sNMP_SYNTAX_OPAQUE:
    case sNMP_SYNTAX_NSAP:
      return BerValueKind::kOctets;
    case sNMP_SYNTAX_OID:
      return BerValueKind::kOid;
    case sNMP_SYNTAX_NULL:
    case sNMP_SYNTAX_NOSUCHOBJECT:
    case sNMP_SYNTAX_NOSUCHINSTANCE:
    case sNMP_SYNTAX_ENDOFMIBVIEW:
      return BerValueKind::kEmpty;
    default:
      return BerValueKind::kUnknown;
  }
}

// One SNMP value in wire form, borrowed from its owner.
struct BerValue {
  uint8_t tag = sNMP_SYNTAX_NULL;
  int64_t integer = 0;            // kSigned32
  uint64_t counter = 0;           // kUnsigned32, kUnsigned64
  const uint8_t* octets = nullptr;  // kOctets
  size_t octet_count = 0;
  const uint32_t* ids = nullptr;  // kOid
  size_t id_count = 0;
};

namespace ber {

// Returned by the sizing functions for a value that cannot be encoded
// (unknown tag, number out of range for its type, unencodable OID).
constexpr size_t kUnencodable = SIZE_MAX;

// Content octets of the value, or kUnencodable.
size_t value_content_size(const BerValue& value);
// Content octets of a VarBind SEQUENCE (name and value elements), or kUnencodable.
size_t varbind_content_size(const uint32_t* name, size_t name_count, const BerValue& value);

// Writes the value / the whole VarBind. An unencodable value fails the writer.
void write_value(BerWriter& writer, const BerValue& value);
void write_varbind(BerWriter& writer, const uint32_t* name, size_t name_count, const BerValue& value);

// Decodes one primitive value element's content by its tag. OID arcs go to
// `oid_space` (MAX_OID_LEN entries), which value.ids then points into; octets
// point into the input. Unknown tags and malformed content are refused.
[[nodiscard]] int read_value(uint8_t tag, const uint8_t* content, size_t length, uint32_t* oid_space,
                             BerValue& value);

// Where a VarBind's value lies in the input: the whole element and its content.
struct BerValueLocation {
  uint8_t tag = 0;
  const uint8_t* element = nullptr;
  size_t element_size = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
};

// Reads one VarBind (SEQUENCE of OBJECT IDENTIFIER and a primitive value that
// ends the SEQUENCE) and locates its value without decoding it. Name arcs go
// to `name` (MAX_OID_LEN entries). The reader moves past the VarBind only on
// success.
[[nodiscard]] int locate_varbind(BerReader& reader, uint32_t* name, size_t& name_count, BerValueLocation& value);

// locate_varbind followed by read_value.
[[nodiscard]] int read_varbind(BerReader& reader, uint32_t* name, size_t& name_count, uint32_t* oid_space,
                               BerValue& value);

}  // namespace ber

}  // namespace tessal
