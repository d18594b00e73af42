// The SNMPv3 message format (RFC 3412 6) with USM security parameters: parsing
// borrows the bytes; encoding writes, encrypts and authenticates one buffer in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessal/snmp/auth.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/priv.h"
#include "tessal/snmp/usm_security_params.h"

namespace tessal {

// msgFlags bits (RFC 3412 6.4).
constexpr uint8_t kMsgFlagAuth = 0x01;
constexpr uint8_t kMsgFlagPriv = 0x02;
constexpr uint8_t kMsgFlagReportable = 0x04;
// msgMaxSize INTEGER (484..2147483647).
constexpr int32_t kMinMsgMaxSize = 484;
// The msgMaxSize this engine announces: the largest message it accepts and
// sends (RFC 3412 6.2), the same as its snmpEngineMaxMessageSize.
constexpr int32_t kLocalMaxMessageSize = MAX_SNMP_PACKET;

// One received SNMPv3 message, borrowing the bytes it was parsed from.
struct V3MessageView {
  int32_t msg_id = 0;
  int32_t msg_max_size = 0;
  uint8_t msg_flags = 0;
  int32_t security_model = 0;
  UsmSecurityParamsView usm;
  // Where msgAuthenticationParameters' content starts, from the message start.
  size_t auth_params_offset = 0;
  // The whole SNMPv3Message SEQUENCE: what the MAC covers.
  std::span<const uint8_t> message;
  // msgData: the encryptedPDU octets (encrypted) or the plaintext ScopedPDU
  // element with its header.
  bool encrypted = false;
  std::span<const uint8_t> msg_data;

  // Security level from the flags: 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv.
  int security_level() const {
    if (!(msg_flags & kMsgFlagAuth)) return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
    return (msg_flags & kMsgFlagPriv) ? SNMP_SECURITY_LEVEL_AUTH_PRIV : SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
  }
  bool reportable() const { return (msg_flags & kMsgFlagReportable) != 0; }
};

// Parses the framing in the order RFC 3412 7.2 checks it. Results:
// SNMP_CLASS_SUCCESS; SNMPv3_MP_PARSE_ERROR (not BER, bytes after the
// message, wrong element types, msgSecurityParameters that are not one
// UsmSecurityParameters); SNMP_CLASS_BADVERSION (msgVersion other than 3);
// SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL (a model other than USM);
// SNMPv3_MP_INVALID_MESSAGE (msgID or msgMaxSize out of range, msgFlags not
// one octet, privacy without authentication, security model below 1).
[[nodiscard]] int parse_v3_message(std::span<const uint8_t> data, V3MessageView& view);

// ScopedPDU ::= SEQUENCE { contextEngineID, contextName, PDU }. Sets the
// context fields and the PDU. Octets after the SEQUENCE are accepted only when
// `padding_allowed` (a decrypted block-cipher plaintext is padded). An SNMPv1
// Trap-PDU is refused. SNMP_CLASS_SUCCESS or SNMP_CLASS_ASN1ERROR.
[[nodiscard]] int decode_scoped_pdu(std::span<const uint8_t> data, bool padding_allowed, Pdu& pdu);
// The request-id of a plaintext ScopedPDU, for a report about a message that
// failed before its PDU was decoded; 0 when it cannot be read.
int32_t peek_scoped_request_id(std::span<const uint8_t> data, uint8_t* pdu_type = nullptr);

// Everything one outgoing message needs. Spans borrow the caller's storage.
struct V3OutgoingMessage {
  int32_t msg_id = 0;
  int32_t msg_max_size = kLocalMaxMessageSize;
  bool reportable = false;
  // msgAuthoritativeEngineID, boots and time of the authoritative engine.
  std::span<const uint8_t> engine_id;
  uint32_t engine_boots = 0;
  uint32_t engine_time = 0;
  std::span<const uint8_t> user_name;
  // Null: no authentication. The key is the localized key (get_hash_len octets).
  const Auth* auth = nullptr;
  std::span<const unsigned char> auth_key;
  // Null: no privacy; privacy needs authentication. At least get_min_key_len octets.
  const Priv* priv = nullptr;
  std::span<const unsigned char> priv_key;
  std::span<const uint8_t> context_engine_id;
  std::span<const uint8_t> context_name;
  const Pdu* pdu = nullptr;
};

// Octets of the message for a PDU of `pdu_len` octets (the PDU itself is not
// looked at), including the padding the privacy protocol adds.
size_t v3_message_size(const V3OutgoingMessage& m, size_t pdu_len);
// The largest PDU length whose message fits in `limit` octets (0 if none).
size_t v3_pdu_room(const V3OutgoingMessage& m, size_t limit);

// Encodes, encrypts (RFC 3414 3.1 step 4) and authenticates (step 6) into
// `out`, which is resized to the message. The MAC is written at the offset
// where the encoder placed msgAuthenticationParameters. Results:
// SNMP_CLASS_SUCCESS; SNMP_ERROR_TOO_BIG when the message would exceed
// max_len (nothing is encrypted then); the PDU codec's errors;
// SNMPv3_USM_ERROR (privacy without authentication, keys shorter than the
// protocols need, no PDU); SNMPv3_USM_ENCRYPTION_ERROR; the MAC's error.
[[nodiscard]] int encode_v3_message(const V3OutgoingMessage& m, size_t max_len,
                                    std::vector<unsigned char>& out);

}  // namespace tessal
