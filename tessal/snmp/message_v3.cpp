// SNMPv3 messages of SnmpMessage: the work is done by the process-wide v3MP.
#include <span>

#include "tessal/snmp/message.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

// Lets v3MP build the message into locals and takes over the bytes and the id only on success, so
// a failed call leaves the previously loaded message in place.
int SnmpMessage::loadv3(const Pdu& pdu, const OctetStr& engine_id, const OctetStr& security_name,
                        int security_model, snmp_version version) {
  if (version != version3) return SNMP_CLASS_BADVERSION;
  v3MP* mp = v3MP::I;
  if (mp == nullptr) return SNMPv3_MP_NOT_INITIALIZED;
  int32_t msg_id = 0;
  std::vector<unsigned char> out;
  const int status = mp->prepare_outgoing_message(pdu, engine_id, security_name, security_model, out, msg_id);
  if (status != SNMP_CLASS_SUCCESS) return status;
  buffer_ = std::move(out);
  msg_id_ = msg_id;
  return status;
}

// Commits only on success, as loadv3 does, but needs just a request id and no Pdu from the caller.
int SnmpMessage::load_discovery_probe(int32_t request_id) {
  v3MP* mp = v3MP::I;
  if (mp == nullptr) return SNMPv3_MP_NOT_INITIALIZED;
  int32_t msg_id = 0;
  std::vector<unsigned char> out;
  const int status = mp->prepare_discovery_probe(request_id, out, msg_id);
  if (status != SNMP_CLASS_SUCCESS) return status;
  buffer_ = std::move(out);
  msg_id_ = msg_id;
  return status;
}

int SnmpMessage::unloadv3(Pdu& pdu, snmp_version& version, OctetStr& engine_id, OctetStr& security_name,
                          long& security_model, const UdpAddress& from_address, Snmp* session) const {
  v3MP* mp = v3MP::I;
  if (mp == nullptr) return SNMPv3_MP_NOT_INITIALIZED;
  // Stays default-constructed when there is no session. The lambda holds from_address by
  // reference, so it may be used only while this call runs.
  ReportSender send_report;
  if (session != nullptr) {
    send_report = [session, &from_address](const unsigned char* data, size_t len) {
      // A report that cannot be sent changes nothing here: the sender
      // retries or gives up.
      (void)session->send_security_report(data, static_cast<int>(len), from_address);
    };
  }
  Pdu decoded;
  V3IncomingInfo info;
  const int status = mp->prepare_data_elements(std::span<const uint8_t>(buffer_.data(), buffer_.size()),
                                               from_address, decoded, info, send_report);
  // Stored before the status check, so a failed decode also replaces the id held by this object.
  msg_id_ = info.msg_id;
  // SNMP_ERROR_TOO_BIG still fills the caller's outputs and is then returned, so callers must tell
  // it apart from the failures that leave them untouched.
  if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) return status;
  pdu = std::move(decoded);
  version = version3;
  engine_id = info.security_engine_id;
  security_name = info.security_name;
  security_model = info.security_model;
  return status;
}

}  // namespace tessal
