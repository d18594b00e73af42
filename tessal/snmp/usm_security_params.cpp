/*
 * Reads and writes the BER SEQUENCE of user-based security parameters carried in an SNMPv3
 * message. Parsing checks the structure first and the field lengths second, and fills the caller's
 * view only when both pass. Writing is a single pass: the size helpers work out the content
 * length, the header goes out with it, and the two parameter fields are left as zeros whose
 * positions are returned. The size arithmetic and the writing code must therefore change together.
 */
#include "tessal/snmp/usm_security_params.h"

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;

int read_octets(BerReader& reader, std::span<const uint8_t>& out) {
  const uint8_t* content = nullptr;
  size_t length = 0;
  if (reader.expect_primitive(sNMP_SYNTAX_OCTETS, content, length) != kOk) return SNMP_CLASS_ASN1ERROR;
  out = std::span<const uint8_t>(content, length);
  return kOk;
}

// INTEGER (0..2147483647).
int read_non_negative(BerReader& reader, uint32_t& out) {
  int32_t value = 0;
  if (reader.read_int32(value) != kOk || value < 0) return SNMP_CLASS_ASN1ERROR;
  out = static_cast<uint32_t>(value);
  return kOk;
}

bool engine_id_length_ok(size_t length) {
  return length == 0 || (length >= kMinEngineIdLength && length <= kMaxEngineIdLength);
}

size_t uint_tlv(uint32_t value) { return ber::tlv_size(ber::unsigned_content_size(value)); }

// Must equal what write_usm_security_params emits after the header, because that length is written
// first. A 12-octet engine id, boots 1, time 100, a 5-octet name and 12 and 8 parameter octets
// give 14 + 3 + 3 + 7 + 14 + 10 = 51.
size_t content_size(const UsmSecurityParamsLayout& l) {
  return ber::tlv_size(l.engine_id.size()) + uint_tlv(l.engine_boots) + uint_tlv(l.engine_time) +
         ber::tlv_size(l.user_name.size()) + ber::tlv_size(l.auth_params_len) +
         ber::tlv_size(l.priv_params_len);
}

// Longest placeholder: the 48-octet MAC of HMAC-SHA-512-384.
constexpr uint8_t kZeros[64] = {};

// An OCTET STRING of `length` zero octets; returns where its content starts.
size_t write_placeholder(BerWriter& writer, size_t length) {
  if (length > sizeof kZeros) {
    writer.fail();
    return 0;
  }
  writer.write_header(sNMP_SYNTAX_OCTETS, length);
  // Taken after the header, so the position is that of the first content octet, not of the tag.
  const size_t at = writer.size();
  writer.write_raw(kZeros, length);
  return at;
}

}  // namespace

int parse_usm_security_params(std::span<const uint8_t> blob, UsmSecurityParamsView& out) {
  BerReader outer(blob.data(), blob.size());
  BerReader seq;
  UsmSecurityParamsView v;
  // The operands run left to right and stop at the first failure, so the fields are read in wire
  // order. The two at_end() checks refuse extra octets after and inside the SEQUENCE.
  if (outer.enter(sNMP_SYNTAX_SEQUENCE, seq) != kOk || !outer.at_end() ||
      read_octets(seq, v.engine_id) != kOk || read_non_negative(seq, v.engine_boots) != kOk ||
      read_non_negative(seq, v.engine_time) != kOk || read_octets(seq, v.user_name) != kOk ||
      read_octets(seq, v.auth_params) != kOk || read_octets(seq, v.priv_params) != kOk ||
      !seq.at_end()) {
    return SNMPv3_USM_PARSE_ERROR;
  }
  if (!engine_id_length_ok(v.engine_id.size()) || v.user_name.size() > kMaxUserNameLength)
    return SNMPv3_USM_PARSE_ERROR;
  out = v;
  return SNMPv3_USM_OK;
}

size_t usm_security_params_size(const UsmSecurityParamsLayout& layout) {
  return ber::tlv_size(content_size(layout));
}

UsmParamsPositions write_usm_security_params(BerWriter& writer,
                                             const UsmSecurityParamsLayout& layout) {
  UsmParamsPositions at;
  writer.write_header(sNMP_SYNTAX_SEQUENCE, content_size(layout));
  writer.write_octets(sNMP_SYNTAX_OCTETS, layout.engine_id.data(), layout.engine_id.size());
  writer.write_unsigned(sNMP_SYNTAX_INT32, layout.engine_boots);
  writer.write_unsigned(sNMP_SYNTAX_INT32, layout.engine_time);
  writer.write_octets(sNMP_SYNTAX_OCTETS, layout.user_name.data(), layout.user_name.size());
  at.auth_params = write_placeholder(writer, layout.auth_params_len);
  at.priv_params = write_placeholder(writer, layout.priv_params_len);
  return at;
}

}  // namespace tessal
