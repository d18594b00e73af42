// SnmpRequestV3: sends a prepared PDU (any version, SNMPv3 included) and returns its answer.
// The static send() opens a session per call; an object keeps one session for its lifetime.
#pragma once

#include <memory>

#include "tessal/core/pdux.h"
#include "tessal/modules/snmp_request.h"
#include "tessal/snmp/target.h"

namespace tessal {

// The notification originator sends every trap and inform through send();
// a proxy forwarder owns an object and sends through send_request(), whose
// session may serve several threads at once. Results are session status
// codes; a response with an error status is SNMP_CLASS_SUCCESS with the
// error status in `pdu`.
class SnmpRequestV3 : public SnmpRequest {
 public:
  // Opens the session (get_new_snmp); a failure is logged, and every
  // send_request() then fails with the session's status.
  SnmpRequestV3();
  SnmpRequestV3(const SnmpRequestV3&) = delete;
  // The session stays this object's own: nothing is copied.
  SnmpRequestV3& operator=(const SnmpRequestV3&) { return *this; }
  ~SnmpRequestV3() override;

  // Sends `pdu` by its type on a session of its own and leaves the answer
  // (response or report) in `pdu`: GET, GETNEXT, SET and GETBULK wait for
  // the response (a GETBULK for an SNMPv1 target goes out as GETNEXT, RFC
  // 3584 4.1.1), SNMPv1 and SNMPv2 traps are sent without waiting, an
  // inform waits for its acknowledgement (target timeout and retries). Each
  // counts its snmpOut* counter before sending and snmpOutPkts on success.
  // RESPONSE, REPORT and any other type: SNMP_CLASS_INVALID_PDU, nothing
  // sent or counted.
  [[nodiscard]] static int send(UTarget& target, Pdux& pdu);
  // The same on this object's session.
  [[nodiscard]] int send_request(UTarget& target, Pdux& pdu);

 private:
  std::unique_ptr<Snmpx> snmp;
};

}  // namespace tessal
