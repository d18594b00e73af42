/*
 * Turns SNMPv3 message bytes into a borrowed view and a decoded PDU, and builds an outgoing
 * message in one buffer. On receipt the framing is split first, the header values are judged next
 * and the USM parameters are read last; the ScopedPDU is decoded in a separate call, after
 * decryption where there is any. On sending, all lengths are computed from the inside out before a
 * byte is written, because BER puts each length ahead of its content. Encryption then runs in
 * place, and authentication comes last because it covers the encrypted octets. Nothing is shared
 * between calls.
 */
#include "tessal/snmp/v3_message.h"

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/pdu_codec.h"

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
constexpr int32_t kVersion3 = 3;
constexpr uint8_t kZeros[16] = {};

// Whole size of an INTEGER: 484 needs two content octets, so it takes four with tag and length.
size_t int_tlv(int64_t value) { return ber::tlv_size(ber::signed_content_size(value)); }

// Reads an INTEGER that must fit 32 signed bits; false for anything else.
bool read_int(BerReader& reader, int32_t& value) { return reader.read_int32(value) == kOk; }

// Checks structure only. The flags octets are handed back unjudged, so that a wrong flags length
// is reported as an invalid message and not as a parse error.
int parse_header_data(BerReader& header, V3MessageView& v, std::span<const uint8_t>& flags) {
  const uint8_t* content = nullptr;
  size_t length = 0;
  if (!read_int(header, v.msg_id) || !read_int(header, v.msg_max_size) ||
      header.expect_primitive(sNMP_SYNTAX_OCTETS, content, length) != kOk ||
      !read_int(header, v.security_model) || !header.at_end()) {
    return SNMPv3_MP_PARSE_ERROR;
  }
  flags = std::span<const uint8_t>(content, length);
  return kOk;
}

// RFC 3412 7.2 steps 3 and 4, and the value ranges of HeaderData.
int check_header_data(V3MessageView& v, std::span<const uint8_t> flags) {
  // Must precede the next test: model 0 is invalid, while model 1 is well formed but unsupported.
  if (v.security_model < 1) return SNMPv3_MP_INVALID_MESSAGE;
  if (v.security_model != SNMP_SECURITY_MODEL_USM) return SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL;
  if (v.msg_id < 0 || v.msg_max_size < kMinMsgMaxSize || flags.size() != 1)
    return SNMPv3_MP_INVALID_MESSAGE;
  v.msg_flags = flags[0];
  // Flags 0x02 are refused and 0x03 pass; bits outside the three known flags are stored but not
  // checked.
  if ((v.msg_flags & kMsgFlagPriv) && !(v.msg_flags & kMsgFlagAuth)) return SNMPv3_MP_INVALID_MESSAGE;
  return kOk;
}

struct Sizes {
  size_t scoped_content = 0;
  size_t scoped_tlv = 0;
  size_t encrypted_len = 0;  // 0 without privacy
  size_t msg_data_tlv = 0;
  size_t usm_tlv = 0;
  size_t header_content = 0;
  size_t message_content = 0;
  size_t total = 0;
};

// Used both to compute the size and to write the parameters, so the two cannot disagree. A null
// protocol gives its field length 0.
UsmSecurityParamsLayout usm_layout(const V3OutgoingMessage& m) {
  UsmSecurityParamsLayout l;
  l.engine_id = m.engine_id;
  l.engine_boots = m.engine_boots;
  l.engine_time = m.engine_time;
  l.user_name = m.user_name;
  l.auth_params_len = m.auth ? m.auth->get_auth_params_len() : 0;
  l.priv_params_len = m.priv ? m.priv->get_priv_params_len() : 0;
  return l;
}

// Works outwards from the PDU. With msgID 1 and msgMaxSize 484 the header content is 3 + 4 + 3 + 3
// = 13 octets. Any field added to the encoder must be added here too, or the final size check
// fails.
Sizes plan(const V3OutgoingMessage& m, size_t pdu_len) {
  Sizes s;
  s.scoped_content = ber::tlv_size(m.context_engine_id.size()) + ber::tlv_size(m.context_name.size()) + pdu_len;
  s.scoped_tlv = ber::tlv_size(s.scoped_content);
  if (m.priv) {
    // The cipher covers the ScopedPDU with its own SEQUENCE header, so the input is scoped_tlv,
    // not scoped_content.
    s.encrypted_len = m.priv->get_encrypted_len(static_cast<unsigned>(s.scoped_tlv));
    s.msg_data_tlv = ber::tlv_size(s.encrypted_len);
  } else {
    s.msg_data_tlv = s.scoped_tlv;
  }
  s.usm_tlv = usm_security_params_size(usm_layout(m));
  s.header_content = int_tlv(m.msg_id) + int_tlv(m.msg_max_size) + ber::tlv_size(1) +
                     int_tlv(SNMP_SECURITY_MODEL_USM);
  s.message_content = int_tlv(kVersion3) + ber::tlv_size(s.header_content) + ber::tlv_size(s.usm_tlv) +
                      s.msg_data_tlv;
  s.total = ber::tlv_size(s.message_content);
  return s;
}

uint8_t flags_of(const V3OutgoingMessage& m) {
  uint8_t flags = m.reportable ? kMsgFlagReportable : 0;
  if (m.auth) flags |= kMsgFlagAuth;
  if (m.priv) flags |= kMsgFlagPriv;
  return flags;
}

int check_outgoing(const V3OutgoingMessage& m) {
  if (!m.pdu) return SNMPv3_USM_ERROR;
  if (m.priv && !m.auth) return SNMPv3_USM_ERROR;
  // auth_out_msg receives the key as a bare pointer without a length, so a short key has to be
  // caught here.
  if (m.auth && m.auth_key.size() < m.auth->get_hash_len()) return SNMPv3_USM_ERROR;
  if (m.priv && m.priv_key.size() < m.priv->get_min_key_len()) return SNMPv3_USM_ERROR;
  return kOk;
}

}  // namespace

int parse_v3_message(std::span<const uint8_t> data, V3MessageView& view) {
  BerReader input(data.data(), data.size());
  BerReader message;
  BerReader header;
  int32_t version = 0;
  V3MessageView v;
  if (input.enter(sNMP_SYNTAX_SEQUENCE, message) != kOk || !input.at_end() || !read_int(message, version))
    return SNMPv3_MP_PARSE_ERROR;
  // Tested before the header is read, so another version gives SNMP_CLASS_BADVERSION even if what
  // follows has a different layout.
  if (version != kVersion3) return SNMP_CLASS_BADVERSION;
  v.message = data;

  std::span<const uint8_t> flags;
  if (message.enter(sNMP_SYNTAX_SEQUENCE, header) != kOk || parse_header_data(header, v, flags) != kOk)
    return SNMPv3_MP_PARSE_ERROR;
  const uint8_t* params = nullptr;
  size_t params_len = 0;
  if (message.expect_primitive(sNMP_SYNTAX_OCTETS, params, params_len) != kOk) return SNMPv3_MP_PARSE_ERROR;
  // msgData: a plaintext ScopedPDU SEQUENCE or an encryptedPDU OCTET STRING,
  // and nothing after it.
  uint8_t tag = 0;
  size_t length = 0;
  const uint8_t* data_start = message.position();
  // Reading through a copy leaves the element's start and header length measurable. For a header
  // 04 81 90 the view is the 144 octets after those three; for 30 81 90 it is all 147, since
  // decode_scoped_pdu expects the SEQUENCE header.
  BerReader probe = message;
  if (probe.read_header(tag, length) != kOk || (tag != sNMP_SYNTAX_SEQUENCE && tag != sNMP_SYNTAX_OCTETS))
    return SNMPv3_MP_PARSE_ERROR;
  const size_t header_len = static_cast<size_t>(probe.position() - data_start);
  probe.skip(length);
  if (!probe.at_end()) return SNMPv3_MP_PARSE_ERROR;
  v.encrypted = tag == sNMP_SYNTAX_OCTETS;
  v.msg_data = v.encrypted ? std::span<const uint8_t>(data_start + header_len, length)
                           : std::span<const uint8_t>(data_start, header_len + length);

  // Runs before the security parameters are parsed, because their format depends on the security
  // model.
  const int checked = check_header_data(v, flags);
  if (checked != kOk) return checked;
  // RFC 3414 3.2 step 1.
  if (parse_usm_security_params(std::span<const uint8_t>(params, params_len), v.usm) != SNMPv3_USM_OK)
    return SNMPv3_MP_PARSE_ERROR;
  // Pointer subtraction works only while the parsed parameters point into data itself; a parser
  // that copied them would break it.
  v.auth_params_offset = static_cast<size_t>(v.usm.auth_params.data() - data.data());
  // Assigned only on success, so a failed parse leaves the caller's view as it was.
  view = v;
  return kOk;
}

int decode_scoped_pdu(std::span<const uint8_t> data, bool padding_allowed, Pdu& pdu) {
  BerReader input(data.data(), data.size());
  BerReader scoped;
  const uint8_t* engine = nullptr;
  size_t engine_len = 0;
  const uint8_t* name = nullptr;
  size_t name_len = 0;
  uint8_t type = 0;
  if (input.enter(sNMP_SYNTAX_SEQUENCE, scoped) != kOk || (!padding_allowed && !input.at_end()) ||
      scoped.expect_primitive(sNMP_SYNTAX_OCTETS, engine, engine_len) != kOk ||
      scoped.expect_primitive(sNMP_SYNTAX_OCTETS, name, name_len) != kOk || scoped.peek_tag(type) != kOk ||
      type == sNMP_PDU_V1TRAP) {
    return SNMP_CLASS_ASN1ERROR;
  }
  // Even with padding allowed after the SEQUENCE, nothing may follow the PDU inside it.
  if (decode_pdu(scoped, pdu) != kOk || !scoped.at_end()) return SNMP_CLASS_ASN1ERROR;
  pdu.set_context_engine_id(OctetStr(engine, engine_len));
  pdu.set_context_name(OctetStr(name, name_len));
  return kOk;
}

// Both context fields are stepped over, and octets after the SEQUENCE are not checked. A
// request-id that really is 0 returns the same value as a failure, but only a successful read
// writes pdu_type.
int32_t peek_scoped_request_id(std::span<const uint8_t> data, uint8_t* pdu_type) {
  BerReader input(data.data(), data.size());
  BerReader scoped;
  BerReader body;
  const uint8_t* content = nullptr;
  size_t length = 0;
  uint8_t type = 0;
  int32_t request_id = 0;
  if (input.enter(sNMP_SYNTAX_SEQUENCE, scoped) != kOk ||
      scoped.expect_primitive(sNMP_SYNTAX_OCTETS, content, length) != kOk ||
      scoped.expect_primitive(sNMP_SYNTAX_OCTETS, content, length) != kOk || scoped.peek_tag(type) != kOk ||
      type < sNMP_PDU_GET || type > sNMP_PDU_REPORT || type == sNMP_PDU_V1TRAP ||
      scoped.enter(type, body) != kOk || body.read_int32(request_id) != kOk) {
    return 0;
  }
  if (pdu_type) *pdu_type = type;
  return request_id;
}

size_t v3_message_size(const V3OutgoingMessage& m, size_t pdu_len) { return plan(m, pdu_len).total; }

// Overhead is measured at the limit and then corrected, since it varies with length fields and
// padding. With limit 200 and a size of 270 there, the first guess is 130; the outer length field
// now needs one octet less, so the upward loop can gain at least that octet. Cipher padding can
// instead grow at the guess, which the downward loop handles.
size_t v3_pdu_room(const V3OutgoingMessage& m, size_t limit) {
  const size_t at_limit = plan(m, limit).total;
  if (at_limit <= limit) return limit;
  const size_t overhead = at_limit - limit;
  if (overhead >= limit) return 0;
  // Length fields shrink as the PDU does, so the first guess may leave a few
  // octets unused; walking up would never pass the limit by more than that.
  size_t room = limit - overhead;
  while (room > 0 && plan(m, room).total > limit) --room;
  while (plan(m, room + 1).total <= limit) ++room;
  return room;
}

int encode_v3_message(const V3OutgoingMessage& m, size_t max_len, std::vector<unsigned char>& out) {
  int status = check_outgoing(m);
  if (status != kOk) return status;
  const int pdu_len = pdu_asn1_length(*m.pdu);
  if (pdu_len < 0) {
    // A negative length does not say what is wrong, so the PDU is encoded into an empty writer
    // just to obtain the codec's own error.
    BerWriter nowhere(nullptr, 0);
    status = encode_pdu(*m.pdu, nowhere);
    return status != kOk ? status : SNMP_CLASS_INVALID_PDU;
  }
  const Sizes s = plan(m, static_cast<size_t>(pdu_len));
  // Returns before the resize, leaving out untouched. Later failures leave it resized and partly
  // built, so its content counts only on success.
  if (s.total > max_len) return SNMP_ERROR_TOO_BIG;

  out.resize(s.total);
  BerWriter w(out.data(), out.size());
  w.write_header(sNMP_SYNTAX_SEQUENCE, s.message_content);
  w.write_signed(sNMP_SYNTAX_INT32, kVersion3);
  w.write_header(sNMP_SYNTAX_SEQUENCE, s.header_content);
  w.write_signed(sNMP_SYNTAX_INT32, m.msg_id);
  w.write_signed(sNMP_SYNTAX_INT32, m.msg_max_size);
  const uint8_t flags = flags_of(m);
  w.write_octets(sNMP_SYNTAX_OCTETS, &flags, 1);
  w.write_signed(sNMP_SYNTAX_INT32, SNMP_SECURITY_MODEL_USM);
  w.write_header(sNMP_SYNTAX_OCTETS, s.usm_tlv);
  const UsmParamsPositions at = write_usm_security_params(w, usm_layout(m));
  if (m.priv) w.write_header(sNMP_SYNTAX_OCTETS, s.encrypted_len);
  // Taken after the OCTET STRING header, so it marks where the ciphertext will start as well as
  // the plaintext.
  const size_t plain_at = w.size();
  w.write_header(sNMP_SYNTAX_SEQUENCE, s.scoped_content);
  w.write_octets(sNMP_SYNTAX_OCTETS, m.context_engine_id.data(), m.context_engine_id.size());
  w.write_octets(sNMP_SYNTAX_OCTETS, m.context_name.data(), m.context_name.size());
  status = encode_pdu(*m.pdu, w);
  if (status != kOk) return status;
  // Room for the cipher's padding; encryption overwrites it.
  if (m.priv) {
    const size_t pad = s.encrypted_len - s.scoped_tlv;
    // An encrypted length below the plaintext length would wrap pad to a huge value, which this
    // test also refuses.
    if (pad > sizeof kZeros) return SNMPv3_USM_ENCRYPTION_ERROR;
    w.write_raw(kZeros, pad);
  }
  // Confirms that the planned lengths match what was written before any offset is used for
  // encryption or the MAC.
  if (!w.ok() || w.size() != s.total) return SNMP_CLASS_INTERNAL_ERROR;

  unsigned char* msg = out.data();
  if (m.priv) {
    unsigned cipher_len = static_cast<unsigned>(s.encrypted_len);
    // Source and destination are the same octets. The privacy parameters go straight into their
    // reserved field, which must be filled before the MAC is computed.
    status = m.priv->encrypt(m.priv_key.data(), static_cast<unsigned>(m.priv_key.size()), msg + plain_at,
                             static_cast<unsigned>(s.scoped_tlv), msg + plain_at, &cipher_len,
                             msg + at.priv_params, m.engine_boots, m.engine_time);
    // The OCTET STRING length is already written, so a different cipher length would make the
    // message malformed.
    if (status != SNMPv3_USM_OK || cipher_len != s.encrypted_len) return SNMPv3_USM_ENCRYPTION_ERROR;
  }
  if (m.auth) {
    status = m.auth->auth_out_msg(m.auth_key.data(), msg, static_cast<unsigned>(s.total),
                                  static_cast<unsigned>(at.auth_params));
    if (status != SNMPv3_USM_OK) return status;
  }
  return kOk;
}

}  // namespace tessal
