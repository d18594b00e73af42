// SnmpMessage: one encoded SNMP message (SNMPv1, SNMPv2c or SNMPv3) and its
// conversion from and to a Pdu. Holds the bytes in one buffer it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/pdu.h"

namespace tessal {

class Snmp;

// One encoded SNMP message, converted from and to a Pdu.
class SnmpMessage {
 public:
  SnmpMessage() = default;

  // The largest message load(data, len) takes: a UDP payload.
  static constexpr int kMaxMessageLength = 65535;

  // Takes a copy of received bytes, to be decoded with unload/unloadv3.
  // SNMP_CLASS_SUCCESS, or SNMP_CLASS_INVALID for a null or empty buffer or
  // one longer than kMaxMessageLength.
  [[nodiscard]] int load(const unsigned char* data, int len);

  // Encodes an SNMPv1 or SNMPv2c message { version, community, PDU }.
  // Notifications take the form of the version (RFC 3584 3): an SNMPv2 trap
  // becomes an SNMPv1 Trap-PDU for SNMPv1 and the other way round.
  // SNMP_CLASS_SUCCESS; SNMP_ERROR_TOO_BIG (1) when the message would exceed
  // MAX_SNMP_PACKET; SNMP_CLASS_BADVERSION; SNMP_CLASS_INVALID_PDU (a PDU
  // type the version does not have, or a Counter64 or exception value in
  // SNMPv1, which has no such types); or the PDU encoding error.
  [[nodiscard]] int load(const Pdu& pdu, const OctetStr& community, snmp_version version);
  // The same encoding into `out` (resized to the message, its capacity
  // kept; cleared on failure), for a sender that reuses one buffer.
  [[nodiscard]] static int encode_community(const Pdu& pdu, const OctetStr& community, snmp_version version,
                                            std::vector<unsigned char>& out);

  // Encodes an SNMPv3 message through the process-wide message processing
  // (v3MP::I) and its USM: a response or report reuses the security state the
  // matching request left in the cache; any other PDU is a new outgoing
  // message to `engine_id` for `security_name` at the Pdu's security level.
  // SNMP_CLASS_SUCCESS, SNMP_CLASS_BADVERSION (version other than 3), or
  // an SNMPv3_MP_* / SNMPv3_USM_* code (see v3MP::prepare_outgoing_message).
  // get_msg_id() then tells the msgID used.
  [[nodiscard]] int loadv3(const Pdu& pdu, const OctetStr& engine_id,
                           const OctetStr& security_name, int security_model,
                           snmp_version version);
  // An SNMPv3 engine discovery request (RFC 3414 4), see
  // v3MP::prepare_discovery_probe.
  [[nodiscard]] int load_discovery_probe(int32_t request_id);

  // Decodes an SNMPv1/v2c message. SNMP_CLASS_SUCCESS; SNMP_ERROR_TOO_BIG
  // (1) when decoded but too big for a response (a GET, GETNEXT, SET or
  // INFORM message above MAX_SNMP_PACKET: its response repeats every
  // binding); SNMP_CLASS_BADVERSION (any version but 0 and 1);
  // SNMP_CLASS_ASN1ERROR (malformed, bytes after the message, a PDU type the
  // version does not have, an SNMPv1 message with a Counter64 or exception
  // value). The PDU gets security level noAuthNoPriv.
  [[nodiscard]] int unload(Pdu& pdu, OctetStr& community, snmp_version& version) const;
  // The same decoding of `len` received bytes at `data`, without taking a
  // copy of them first.
  [[nodiscard]] static int decode_community(const unsigned char* data, std::size_t len, Pdu& pdu,
                                            OctetStr& community, snmp_version& version);

  // Decodes an SNMPv3 message received from `from_address`: security
  // processing (timeliness, authentication, decryption), the cache entry a
  // response will use, and the reports RFC 3412 7.1 / RFC 3414 3.2 ask for,
  // which are sent through `session` (none are sent when it is null).
  // SNMP_CLASS_SUCCESS, SNMP_ERROR_TOO_BIG (1), SNMP_CLASS_BADVERSION, or
  // an SNMPv3_MP_* / SNMPv3_USM_* code (see v3MP::prepare_data_elements).
  [[nodiscard]] int unloadv3(Pdu& pdu, snmp_version& version, OctetStr& engine_id,
                             OctetStr& security_name, long& security_model,
                             const UdpAddress& from_address, Snmp* session = nullptr) const;

  // Whether the loaded bytes carry msgVersion 3.
  bool is_v3_message() const;
  // The same for `len` bytes at `data`.
  static bool is_v3_message(const unsigned char* data, std::size_t len);
  // The msgID of the last loadv3/load_discovery_probe/unloadv3 (unloadv3:
  // as soon as the header was read), -1 before.
  int32_t get_msg_id() const { return msg_id_; }

  const unsigned char* data() const { return buffer_.data(); }
  int len() const { return static_cast<int>(buffer_.size()); }
  bool valid() const { return !buffer_.empty(); }

 private:
  std::vector<unsigned char> buffer_;
  // Set by the decoding const unloadv3 too: a fact about the bytes held.
  mutable int32_t msg_id_ = -1;
};

}  // namespace tessal
