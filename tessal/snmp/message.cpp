// SNMPv1 and SNMPv2c messages (RFC 1157, RFC 1901): { version, community, PDU }.
#include "tessal/snmp/message.h"

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/pdu_codec.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
// The version numbers as encoded in the message, kept apart from the snmp_version enumerators:
// SNMPv1 is 0 and SNMPv2c is 1 on the wire.
constexpr int32_t kWireVersion1 = 0;
constexpr int32_t kWireVersion2c = 1;
constexpr int32_t kWireVersion3 = 3;

// The PDU types each community version has (RFC 1157; RFC 3416 for v2c,
// where the SNMPv1 Trap-PDU is gone).
bool version_has(snmp_version version, uint8_t type) {
  if (version == version1)
    return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_RESPONSE ||
           type == sNMP_PDU_SET || type == sNMP_PDU_V1TRAP;
  // A range test over consecutive PDU tags with the SNMPv1 trap cut out, so GETBULK, INFORM, the
  // SNMPv2 trap and REPORT pass here but not for SNMPv1.
  return type >= sNMP_PDU_GET && type <= sNMP_PDU_REPORT && type != sNMP_PDU_V1TRAP;
}

// GETBULK is left out because its response may carry fewer bindings than were asked for, so a
// large request does not by itself imply a response that is too big.
bool response_repeats_bindings(uint8_t type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_SET || type == sNMP_PDU_INFORM;
}

// The error encode_pdu gives for a PDU that cannot be sized.
int encoding_error(const Pdu& pdu) {
  BerWriter nowhere(nullptr, 0);
  const int status = encode_pdu(pdu, nowhere);
  return status != kOk ? status : SNMP_CLASS_INVALID_PDU;
}

}  // namespace

int SnmpMessage::load(const unsigned char* data, int len) {
  if (!data || len <= 0 || len > kMaxMessageLength) return SNMP_CLASS_INVALID;
  buffer_.assign(data, data + len);
  // Any msgID remembered from earlier contents no longer describes these bytes.
  msg_id_ = -1;
  return kOk;
}

int SnmpMessage::load(const Pdu& pdu, const OctetStr& community, snmp_version version) {
  std::vector<unsigned char> out;
  // Encoding into a local vector leaves the held message and its msgID unchanged when it fails.
  const int status = encode_community(pdu, community, version, out);
  if (status != kOk) return status;
  buffer_ = std::move(out);
  msg_id_ = -1;
  return kOk;
}

int SnmpMessage::encode_community(const Pdu& pdu, const OctetStr& community, snmp_version version,
                                  std::vector<unsigned char>& out) {
  out.clear();
  if (version != version1 && version != version2c) return SNMP_CLASS_BADVERSION;
  // RFC 3584 3.1 / 3.2: a notification goes out in the form of the version.
  const Pdu* source = &pdu;
  Pdu converted;
  const uint8_t type = pdu.get_type();
  if ((version == version1 && type == sNMP_PDU_TRAP) || (version == version2c && type == sNMP_PDU_V1TRAP)) {
    converted = pdu;
    converted.set_type(version == version1 ? sNMP_PDU_V1TRAP : sNMP_PDU_TRAP);
    source = &converted;
  }
  if (!version_has(version, source->get_type())) return SNMP_CLASS_INVALID_PDU;
  // Checked on the converted PDU, so a trap turned into SNMPv1 form is also refused when it
  // carries a Counter64 or exception value.
  if (version == version1 && pdu_has_smiv2_only_values(*source)) return SNMP_CLASS_INVALID_PDU;

  const int pdu_len = pdu_asn1_length(*source);
  if (pdu_len < 0) return encoding_error(*source);
  const int32_t wire_version = version == version1 ? kWireVersion1 : kWireVersion2c;
  // BER puts lengths before contents, so everything is sized first. With a 6-byte community and a
  // 40-byte PDU: 3 for the version, 8 for the community and 40 make 51 bytes of content, 53 with
  // the outer header.
  const size_t content = ber::tlv_size(ber::signed_content_size(wire_version)) + ber::tlv_size(community.len()) +
                         static_cast<size_t>(pdu_len);
  const size_t total = ber::tlv_size(content);
  if (total > static_cast<size_t>(MAX_SNMP_PACKET)) return SNMP_ERROR_TOO_BIG;

  // Keeps the capacity `out` has: a buffer reused for every message costs
  // no allocation once it has held the largest.
  out.resize(total);
  BerWriter w(out.data(), out.size());
  w.write_header(sNMP_SYNTAX_SEQUENCE, content);
  w.write_signed(sNMP_SYNTAX_INT32, wire_version);
  w.write_octets(sNMP_SYNTAX_OCTETS, community.data(), community.len());
  int status = encode_pdu(*source, w);
  // The bytes written must match the computed size exactly; otherwise the length in the outer
  // header would be wrong.
  if (status == kOk && (!w.ok() || w.size() != total)) status = SNMP_CLASS_INTERNAL_ERROR;
  if (status != kOk) out.clear();
  return status;
}

int SnmpMessage::unload(Pdu& pdu, OctetStr& community, snmp_version& version) const {
  return decode_community(buffer_.data(), buffer_.size(), pdu, community, version);
}

// Decodes into locals and fills the three outputs only once every check has passed, so a malformed
// message or an unsupported version leaves the caller's values as they were.
int SnmpMessage::decode_community(const unsigned char* data, std::size_t len, Pdu& pdu, OctetStr& community,
                                  snmp_version& version) {
  BerReader input(data, len);
  BerReader message;
  int32_t wire_version = 0;
  // The at_end test on the outer reader rejects bytes following the message; the one after
  // decode_pdu rejects bytes following the PDU inside the sequence.
  if (input.enter(sNMP_SYNTAX_SEQUENCE, message) != kOk || !input.at_end() ||
      message.read_int32(wire_version) != kOk)
    return SNMP_CLASS_ASN1ERROR;
  // Tested before the community is read, because an SNMPv3 message has a different layout from
  // here on and should report a bad version, not a parse error.
  if (wire_version != kWireVersion1 && wire_version != kWireVersion2c) return SNMP_CLASS_BADVERSION;
  const snmp_version decoded_version = wire_version == kWireVersion1 ? version1 : version2c;

  const uint8_t* name = nullptr;
  size_t name_len = 0;
  uint8_t type = 0;
  // Peeking at the tag rejects a PDU type foreign to the version before any of the PDU is decoded.
  if (message.expect_primitive(sNMP_SYNTAX_OCTETS, name, name_len) != kOk || message.peek_tag(type) != kOk ||
      !version_has(decoded_version, type))
    return SNMP_CLASS_ASN1ERROR;
  Pdu decoded;
  if (decode_pdu(message, decoded) != kOk || !message.at_end()) return SNMP_CLASS_ASN1ERROR;
  if (decoded_version == version1 && pdu_has_smiv2_only_values(decoded)) return SNMP_CLASS_ASN1ERROR;
  decoded.set_security_level(SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);

  pdu = std::move(decoded);
  community.set_data(name, name_len);
  version = decoded_version;
  // Comes after the outputs are set: with this status the caller still holds the decoded request
  // and can answer it with an error.
  if (response_repeats_bindings(type) && len > static_cast<size_t>(MAX_SNMP_PACKET)) return SNMP_ERROR_TOO_BIG;
  return kOk;
}

bool SnmpMessage::is_v3_message() const { return is_v3_message(buffer_.data(), buffer_.size()); }

// Reads no further than the version field, so true does not mean the rest of the message is well
// formed. Bytes that cannot be parsed that far give false.
bool SnmpMessage::is_v3_message(const unsigned char* data, std::size_t len) {
  BerReader input(data, len);
  BerReader message;
  int32_t wire_version = 0;
  return input.enter(sNMP_SYNTAX_SEQUENCE, message) == kOk && message.read_int32(wire_version) == kOk &&
         wire_version == kWireVersion3;
}

}  // namespace tessal
