#include "tessal/modules/snmp_request_v3.h"

#include "tessal/agent/snmpx.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

using Counters = MibIIsnmpCounters;

// Counts the request counter of `pdu`'s type and exchanges it on `session`;
// SNMP_CLASS_INVALID_PDU (nothing counted) for a type that is not sent.
int exchange(Snmp& session, UTarget& target, Pdux& pdu) {
  int status = SNMP_CLASS_INVALID_PDU;
  switch (pdu.get_type()) {
    case sNMP_PDU_GET:
      Counters::incOutGetRequests();
      status = session.get(pdu, target);
      break;
    case sNMP_PDU_GETNEXT:
      Counters::incOutGetNexts();
      status = session.get_next(pdu, target);
      break;
    case sNMP_PDU_GETBULK:
      Counters::incOutGetNexts();
      status = target.get_version() == version1
                   ? session.get_next(pdu, target)
                   : session.get_bulk(pdu, target, pdu.get_non_repeaters(), pdu.get_max_repetitions());
      break;
    case sNMP_PDU_SET:
      Counters::incOutSetRequests();
      status = session.set(pdu, target);
      break;
    case sNMP_PDU_V1TRAP:
    case sNMP_PDU_TRAP:
      Counters::incOutTraps();
      status = session.trap(pdu, target);
      break;
    case sNMP_PDU_INFORM:
      Counters::incOutTraps();
      // An acknowledgement with an error status is no acknowledgement.
      return session.inform(pdu, target);
    default:
      return SNMP_CLASS_INVALID_PDU;
  }
  // A response with an error status answers the request: the caller finds
  // the error status in the PDU.
  return status == SNMP_CLASS_ERR_STATUS_SET ? SNMP_CLASS_SUCCESS : status;
}

int exchange_counted(Snmp& session, UTarget& target, Pdux& pdu) {
  const int status = exchange(session, target, pdu);
  if (status == SNMP_CLASS_SUCCESS) Counters::incOutPkts();
  return status;
}

}  // namespace

SnmpRequestV3::SnmpRequestV3() {
  int status = SNMP_CLASS_ERROR;
  snmp.reset(get_new_snmp(status));
  if (status != SNMP_CLASS_SUCCESS) {
    LOG_MESSAGE(ERROR_LOG | 0, "SnmpRequestV3: cannot init SNMP port (status)", status);
  }
}

SnmpRequestV3::~SnmpRequestV3() = default;

int SnmpRequestV3::send(UTarget& target, Pdux& pdu) {
  int status = SNMP_CLASS_ERROR;
  const std::unique_ptr<Snmpx> session(get_new_snmp(status));
  if (status != SNMP_CLASS_SUCCESS) return status;
  return exchange_counted(*session, target, pdu);
}

int SnmpRequestV3::send_request(UTarget& target, Pdux& pdu) {
  return exchange_counted(*snmp, target, pdu);
}

}  // namespace tessal
