// BER of one Vb: the VarBind SEQUENCE of its OID and value, sized, written and
// read straight between the Vb and the caller's buffer; no temporary buffers.
#pragma once

#include <cstddef>

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/ber_value.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/vb.h"

namespace tessal {

// Status codes of the binding and PDU encoders:
//   SNMP_CLASS_SUCCESS            written
//   SNMP_CLASS_INVALID_PDU        a binding cannot be sent (an OID whose first
//                                 arcs have no encoding, an IpAddress without
//                                 an address) or the PDU type is unknown
//   SNMP_CLASS_RESOURCE_UNAVAIL   the buffer is too small
// and of the decoders: SNMP_CLASS_SUCCESS or SNMP_CLASS_ASN1ERROR.

// The wire form of the binding's value (an exception status gives its
// exception tag); false when the value cannot be sent. Borrows from `vb`.
bool vb_wire_value(const Vb& vb, BerValue& value);
// Stores a decoded wire value in `vb`: the exceptions become the exception
// status, IpAddress needs exactly 4 octets, NsapAddress (SMIv1 only, no value
// class) becomes NULL. SNMP_CLASS_ASN1ERROR leaves `vb` unchanged.
[[nodiscard]] int set_vb_from_wire(Vb& vb, const BerValue& value);

// Bytes of the encoded VarBind, or ber::kUnencodable.
size_t vb_encoded_size(const Vb& vb);
// Writes the VarBind; an unencodable binding fails the writer.
void write_vb(BerWriter& writer, const Vb& vb);
// Reads one VarBind into `vb` (unchanged on failure); the reader moves past it.
[[nodiscard]] int read_vb(BerReader& reader, Vb& vb);

// Pointer-and-length forms. Lengths are ints as in the rest of the C-style API.
// Bytes of the VarBind, or -1 when it cannot be encoded.
int vb_asn1_length(const Vb& vb);
[[nodiscard]] int encode_vb(const Vb& vb, unsigned char* buf, int buf_len, int* out_len);
// The first `count` bindings back to back, without a list header (callers add
// the SEQUENCE header of their choice, e.g. the persistence format's 0x30 0x82).
[[nodiscard]] int encode_vbs(const Vb* vbs, int count, unsigned char* buf, int buf_len, int* out_len);
// Decodes the VarBind at `buf`; `*consumed` gets its size.
[[nodiscard]] int decode_vb(const unsigned char* buf, int len, Vb& vb, int* consumed);

}  // namespace tessal
