// Snmpx: the agent's UDP endpoint. Receives one message of any SNMP version as a PDU and the
// sender's target, and encodes and sends one PDU without waiting. One decode or encode per call.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>

#include "tessal/core/pdux.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/target.h"

namespace tessal {

// receive() may be called from several receive loops at once (one of them
// reads the socket at a time, each datagram goes to one caller); send() may
// be called from many threads at once: each call encodes into its own
// buffer and writes one datagram, which the kernel sends whole.
class Snmpx : public Snmp {
 public:
  // Opens the session on `port` of every local IPv4 address. `status` gets
  // the session's result (SNMP_CLASS_SUCCESS, SNMP_CLASS_TL_IN_USE, ...).
  Snmpx(int& status, unsigned short port);
  // Opens the session on exactly `address` (IPv4 or IPv6, port 0 for an
  // ephemeral one).
  Snmpx(int& status, const UdpAddress& address);
  ~Snmpx() override;

  // Waits up to `timeout` (null: without limit) for one datagram and decodes
  // it (decode()). SNMP_CLASS_TL_FAILED (-22) on timeout or socket failure;
  // SNMP_ERROR_TOO_BIG (1) with `pdu` left empty (type 0) and only the
  // target's address set for a datagram of more than MAX_SNMP_PACKET octets,
  // which is dropped unread; otherwise decode()'s result. `msg_id`, when
  // given, gets the SNMPv3 msgID (-1 for other versions).
  [[nodiscard]] int receive(struct timeval* timeout, Pdux& pdu, UTarget& target, int32_t* msg_id = nullptr);

  // Decodes one received datagram from `from`, as receive() does after
  // reading it; the entry for input that does not come from the socket
  // (tests, fuzzing). SNMPv3 reports that the security processing asks for
  // go out through this session. Results: SNMP_CLASS_SUCCESS, or
  // SNMP_ERROR_TOO_BIG with `pdu` and `target` filled (the response would
  // not fit); otherwise the decoding error (SNMP_CLASS_BADVERSION,
  // SNMP_CLASS_ASN1ERROR, SNMPv3_MP_*, SNMPv3_USM_*), `pdu` and `target`
  // then unspecified.
  // SNMPv1/v2c: the target's security name is the community, its security
  // model 1 or 2; the PDU gets security level noAuthNoPriv and empty context
  // engine id and context name. SNMPv3: security name, model and engine id
  // from the security processing.
  [[nodiscard]] int decode(const unsigned char* data, int len, const UdpAddress& from, Pdux& pdu,
                           UTarget& target, int32_t* msg_id = nullptr);

  // Encodes `pdu` for `target` and sends it. Results: SNMP_CLASS_SUCCESS;
  // SNMP_ERROR_TOO_BIG (1) when the message does not fit (nothing sent; for
  // SNMPv3 a smaller retry is still possible); SNMP_CLASS_INVALID_TARGET
  // (null target, a plain SnmpTarget, a CTarget for SNMPv3, a UTarget whose
  // security model does not fit its version); SNMP_CLASS_UNSUPPORTED
  // (unknown target kind); SNMP_CLASS_TL_FAILED when the datagram could not
  // be sent; any other encoding error of the message layer.
  [[nodiscard]] int send(const Pdu& pdu, const SnmpTarget* target);
  // The same, calling `encoded` (when set) once the message is encoded and
  // about to be handed to the transport: the point where a message counts
  // as sent (snmpOutPkts). A message that cannot be encoded never calls it.
  // A RESPONSE or REPORT for SNMPv3 reuses the state of the request it
  // answers.
  [[nodiscard]] int send(const Pdu& pdu, const SnmpTarget* target, const std::function<void()>& encoded);

  // A USM report (unknown engine id or user, wrong digest, ...) counts in
  // snmpOutPkts as any other message the agent hands to the transport.
  int send_security_report(const unsigned char* data, int len, const UdpAddress& to) override;
};

}  // namespace tessal
