// SnmpMessage: one encoded SNMP message (SNMPv1, SNMPv2c or SNMPv3) and its
// conversion from and to a Pdu. Holds the bytes in one buffer it owns.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/pdu.h"

namespace tessal {

class Snmp;

class SnmpMessage {
 public:
  SnmpMessage() = default;

  // Takes a copy of received bytes, to be decoded with unload/unloadv3.
  // SNMP_CLASS_SUCCESS, or SNMP_CLASS_INVALID for a null or empty buffer.
  [[nodiscard]] int load(const unsigned char* data, int len);

  // Encodes an SNMPv1 or SNMPv2c message { version, community, PDU }.
  // SNMP_CLASS_SUCCESS, SNMP_CLASS_BADVERSION, or the PDU encoding error.
  [[nodiscard]] int load(const Pdu& pdu, const OctetStr& community, snmp_version version);

  // Encodes an SNMPv3 message through the process-wide message processing
  // (v3MP::I) and its USM: a response or report reuses the security state the
  // matching request left in the cache; any other PDU is a new outgoing
  // message to `engine_id` for `security_name` at the Pdu's security level.
  // SNMP_CLASS_SUCCESS or an SNMPv3_MP_* / SNMPv3_USM_* code.
  [[nodiscard]] int loadv3(const Pdu& pdu, const OctetStr& engine_id,
                           const OctetStr& security_name, int security_model,
                           snmp_version version);

  // Decodes an SNMPv1/v2c message. SNMP_CLASS_SUCCESS; SNMP_ERROR_TOO_BIG
  // (1) when decoded but too big for a response; SNMP_CLASS_BADVERSION;
  // SNMP_CLASS_ASN1ERROR.
  [[nodiscard]] int unload(Pdu& pdu, OctetStr& community, snmp_version& version) const;

  // Decodes an SNMPv3 message received from `from_address`: security
  // processing (timeliness, authentication, decryption), the cache entry a
  // response will use, and the reports RFC 3412 7.1 / RFC 3414 3.2 ask for,
  // which are sent through `session` (none are sent when it is null).
  // SNMP_CLASS_SUCCESS, SNMP_ERROR_TOO_BIG (1), or an SNMPv3_MP_* code.
  [[nodiscard]] int unloadv3(Pdu& pdu, snmp_version& version, OctetStr& engine_id,
                             OctetStr& security_name, long& security_model,
                             const UdpAddress& from_address, Snmp* session = nullptr) const;

  // Whether the loaded bytes carry msgVersion 3.
  bool is_v3_message() const;

  const unsigned char* data() const { return buffer_.data(); }
  int len() const { return static_cast<int>(buffer_.size()); }
  bool valid() const { return !buffer_.empty(); }

 private:
  std::vector<unsigned char> buffer_;
};

}  // namespace tessal
