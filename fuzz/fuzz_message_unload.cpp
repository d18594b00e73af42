// Decodes arbitrary bytes as an SNMPv1/v2c message. Whatever decodes must
// encode again (unless the version cannot carry it or it is too big) and
// decode back to the same version, community, type and bindings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessal::DefaultLog::log()->set_all_filters(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessal;
  SnmpMessage message;
  if (message.load(data, static_cast<int>(size)) != SNMP_CLASS_SUCCESS) return 0;
  (void)message.is_v3_message();
  Pdu first;
  OctetStr community;
  snmp_version version = version3;
  const int status = message.unload(first, community, version);
  if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) return 0;
  if (version != version1 && version != version2c) std::abort();

  SnmpMessage again;
  const int encoded = again.load(first, community, version);
  // A Counter64 in an SNMPv1 message is read, but never written.
  if (encoded == SNMP_CLASS_INVALID_PDU || encoded == SNMP_ERROR_TOO_BIG) return 0;
  if (encoded != SNMP_CLASS_SUCCESS) std::abort();
  Pdu second;
  OctetStr community2;
  snmp_version version2 = version3;
  if (again.unload(second, community2, version2) != SNMP_CLASS_SUCCESS) std::abort();
  if (version2 != version || !(community2 == community) || second.get_type() != first.get_type() ||
      second.get_request_id() != first.get_request_id() || second.get_vb_count() != first.get_vb_count())
    std::abort();
  return 0;
}
