// BER of whole PDUs: sizing, one-pass encoding into a caller-given buffer, and
// decoding into a Pdu; cost is linear in the bindings, with no per-byte allocation.
#pragma once

#include "tessal/snmp/ber_v1_trap.h"
#include "tessal/snmp/ber_vb.h"
#include "tessal/snmp/pdu.h"

namespace tessal {

// What the codec puts on the wire for a Pdu:
// - GET 0xA0, GETNEXT 0xA1, RESPONSE 0xA2, SET 0xA3, GETBULK 0xA5, REPORT 0xA8:
//   [type] { request-id, error-status, error-index, SEQUENCE OF VarBind };
//   GETBULK carries non-repeaters and max-repetitions in the error positions
//   (the Pdu keeps them in the same fields).
// - INFORM 0xA6 and SNMPv2 TRAP 0xA7: as above; when the Pdu has a
//   notification id, the bindings are preceded by sysUpTime.0 (the
//   notification timestamp) and snmpTrapOID.0 (the notification id), so the
//   Pdu's own bindings are the notification's payload only (RFC 3416 4.2.6).
// - SNMPv1 TRAP 0xA4: { enterprise, agent-addr, generic-trap, specific-trap,
//   time-stamp, bindings }, formed from the notification id and enterprise
//   as RFC 3584 3.2 says; agent-addr is the v1 trap address (0.0.0.0 when
//   the Pdu has no IPv4 one). Counter64 and exception bindings are encoded
//   as they are: callers that must not send them in SNMPv1 check
//   pdu_has_smiv2_only_values.

// Bytes of the encoded PDU, or -1 when it cannot be encoded.
int pdu_asn1_length(const Pdu& pdu);

// Encodes the PDU at `buf` in one pass; `*out_len` gets its size. Status:
// SNMP_CLASS_SUCCESS; SNMP_CLASS_INVALID_PDU (unknown type or a binding that
// cannot be sent); SNMP_CLASS_INVALID_NOTIFYID (an SNMPv1 trap whose
// notification id has fewer than two sub-identifiers, or an enterprise that
// cannot be encoded); SNMP_CLASS_RESOURCE_UNAVAIL (the buffer is too small).
// On failure the buffer content is unspecified and `*out_len` unchanged.
[[nodiscard]] int encode_pdu(const Pdu& pdu, unsigned char* buf, int buf_len, int* out_len);
// The same, appending to a writer (for callers that put the PDU into a
// message they are writing). The writer fails when the PDU does not fit.
[[nodiscard]] int encode_pdu(const Pdu& pdu, BerWriter& writer);

// Decodes the PDU at `buf` (`len` bytes available; bytes after the PDU are
// left alone and `*consumed` says where it ended). On success it sets the
// type, request id, error status and index, the bindings and the
// notification fields (id, enterprise, timestamp, v1 trap address; empty for
// other PDUs); the SNMPv3 scope fields are left as they were. An SNMPv1 trap
// becomes the SNMPv2 form of RFC 3584 3.1, and an inform or SNMPv2 trap that
// starts with sysUpTime.0 and snmpTrapOID.0 has those two moved into the
// notification fields. SNMP_CLASS_ASN1ERROR for anything malformed: unknown
// PDU tag, a constructed element where a value belongs, wrong element order
// or tags, bytes left inside an element, bad values; `pdu` is then unchanged.
[[nodiscard]] int decode_pdu(const unsigned char* buf, int len, Pdu& pdu, int* consumed);
[[nodiscard]] int decode_pdu(BerReader& reader, Pdu& pdu);

// Whether any binding holds a value of a type only SMIv2 has: Counter64
// (0x46) or an exception (noSuchObject 0x80, noSuchInstance 0x81,
// endOfMibView 0x82). An SNMPv1 message cannot carry them: RFC 1157 has no
// such types, and RFC 3584 keeps them out of SNMPv1; one that does is not a
// valid SNMPv1 message.
bool pdu_has_smiv2_only_values(const Pdu& pdu);

}  // namespace tessal
