// Snmp: a UDP session for SNMPv1, SNMPv2c and SNMPv3: synchronous requests
// with timeout and retries, traps, informs, reports, and raw datagrams for an
// agent's own receive loop. Cost: one socket; a request is one encode, one
// send per attempt and one decode of its reply. Safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/snmp_dispatcher.h"
#include "tessal/snmp/target.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal {

class SnmpMessage;

// A UDP session for SNMPv1, SNMPv2c and SNMPv3 requests, notifications and replies.
class Snmp {
 public:
  // Ports a destination without one is given.
  static constexpr uint16_t kDefaultAgentPort = 161;
  static constexpr uint16_t kDefaultNotificationPort = 162;

  // Opens the session on `port` (0: an ephemeral port) of every local
  // address: IPv4 only, or with `bind_ipv6` one dual-stack IPv6 socket that
  // also serves IPv4 peers. `status` gets SNMP_CLASS_SUCCESS,
  // SNMP_CLASS_TL_IN_USE (port taken), SNMP_CLASS_TL_UNSUPPORTED or
  // SNMP_CLASS_TL_FAILED.
  Snmp(int& status, unsigned short port = 0, bool bind_ipv6 = false);
  // Opens the session on exactly this local address and port, IPv4 or IPv6.
  // `status` as above, or SNMP_CLASS_INVALID_ADDRESS.
  Snmp(int& status, const UdpAddress& local_address);
  virtual ~Snmp();
  Snmp(const Snmp&) = delete;
  Snmp& operator=(const Snmp&) = delete;

  // Requests. Each waits for its reply with the target's timeout, resending
  // up to its retry count, and fills `pdu` with the reply's bindings, error
  // status and index, request id and type. Results: SNMP_CLASS_SUCCESS;
  // SNMP_CLASS_ERR_STATUS_SET (the reply carries an error status);
  // SNMP_CLASS_TIMEOUT after timeout * (retries + 1); SNMP_CLASS_INVALID_TARGET
  // (no usable address, a plain SnmpTarget, a CTarget for SNMPv3, a UTarget
  // whose security model does not fit its version); SNMP_CLASS_UNSUPPORTED
  // (unknown target kind); SNMP_CLASS_INVALID_PDU (e.g. GETBULK in SNMPv1);
  // SNMP_CLASS_TL_UNSUPPORTED (the socket cannot reach the address family);
  // SNMP_CLASS_TL_FAILED; encoding errors of the message layer; for SNMPv3
  // the code of a report received instead of a response (see
  // status_of_report), with `pdu` holding the report's bindings.
  // SNMPv3 uses the process-wide v3MP (SNMPv3_MP_NOT_INITIALIZED without
  // one) at the Pdu's security level. A UTarget without engine id has its
  // engine discovered first (RFC 3414 4), remembered per address; a
  // notInTimeWindow report (the clock was learned from it) and an
  // unknownEngineID report (the engine changed) are each retried once.
  [[nodiscard]] int get(Pdu& pdu, const SnmpTarget& target);
  [[nodiscard]] int get_next(Pdu& pdu, const SnmpTarget& target);
  [[nodiscard]] int get_bulk(Pdu& pdu, const SnmpTarget& target, int non_repeaters, int max_reps);
  [[nodiscard]] int set(Pdu& pdu, const SnmpTarget& target);

  // Sends a notification without waiting: an SNMPv1 Trap-PDU built from the
  // Pdu's notification id, enterprise and timestamp for SNMPv1, an
  // SNMPv2-Trap otherwise (SNMPv3: from the local engine, which is
  // authoritative). SNMP_CLASS_INVALID_NOTIFYID when the Pdu has no
  // notification id; otherwise as for requests.
  int trap(const Pdu& pdu, const SnmpTarget& target);
  // Sends an InformRequest (SNMPv2c/v3) and waits for its acknowledgement
  // with the target's timeout and retries. `pdu` gets the acknowledgement's
  // error status and index; its own bindings stay. Results as for requests.
  [[nodiscard]] int inform(Pdu& pdu, const SnmpTarget& target);
  // Sends the Pdu as a REPORT (an agent's answer to an SNMPv3 request it
  // cannot serve) without waiting. Results as for trap.
  int report(Pdu& pdu, const SnmpTarget& target);

  // The bound local address, with the port the system chose.
  UdpAddress get_listen_address() const { return transport_.local_address(); }
  // The session's socket, -1 when the session could not be opened.
  int get_session_fds() const { return transport_.fd(); }
  bool valid() const { return transport_.is_open(); }

  // Sends an encoded message. SNMP_CLASS_SUCCESS or SNMP_CLASS_TL_FAILED.
  [[nodiscard]] int send_raw(const unsigned char* data, int len, const UdpAddress& to);
  // Sends a report the security processing built while decoding a message
  // this session received (RFC 3414 3.2). The same as send_raw; a session
  // that counts what it sends counts it here.
  virtual int send_security_report(const unsigned char* data, int len, const UdpAddress& to);
  // Waits up to `timeout_ms` (negative: without limit) for one datagram
  // that is not the reply to a request of this session; the buffer
  // `datagram` held may be kept for a later datagram (a caller that passes
  // the same vector every time receives without allocating). Results:
  // SNMP_CLASS_SUCCESS with `datagram` and `from` set; SNMP_ERROR_TOO_BIG when
  // a datagram of more than MAX_SNMP_PACKET octets arrived and was dropped
  // (`from` set, `datagram` empty); SNMP_CLASS_TL_FAILED on timeout or socket
  // failure. From the first call on, such datagrams are queued (bounded)
  // while requests of other threads read the socket.
  [[nodiscard]] int receive_raw(std::vector<unsigned char>& datagram, UdpAddress& from,
                                int timeout_ms);

  // The session status for a report PDU (type REPORT) received in answer to
  // a request, from the counter it carries: usmStatsWrongDigests gives
  // SNMPv3_USM_AUTHENTICATION_FAILURE, usmStatsUnknownUserNames
  // SNMPv3_USM_UNKNOWN_SECURITY_NAME, usmStatsUnsupportedSecLevels
  // SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL, usmStatsNotInTimeWindows
  // SNMPv3_USM_NOT_IN_TIME_WINDOW, usmStatsUnknownEngineIDs
  // SNMPv3_USM_UNKNOWN_ENGINEID, usmStatsDecryptionErrors
  // SNMPv3_USM_DECRYPTION_ERROR, snmpUnknownContexts
  // SNMPv3_MP_UNKNOWN_CONTEXT, snmpUnavailableContexts
  // SNMPv3_MP_UNAVAILABLE_CONTEXT, snmpUnknownSecurityModels
  // SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL, snmpInvalidMsgs
  // SNMPv3_MP_INVALID_MESSAGE, snmpUnknownPDUHandlers
  // SNMPv3_MP_UNKNOWN_PDU_HANDLERS; any other report SNMPv3_MP_ERROR.
  static int status_of_report(const Pdu& report);

 private:
  using Clock = std::chrono::steady_clock;

  // Where and how one exchange goes, taken from a target.
  struct Destination {
    UdpAddress address;
    snmp_version version = version1;
    OctetStr community;
    OctetStr security_name;
    OctetStr engine_id;
    int security_model = SNMP_SECURITY_MODEL_USM;
    Clock::duration timeout{};
    int retries = 0;
  };

  // The decoded reply to one request.
  struct Reply {
    Pdu pdu;
    OctetStr engine_id;  // SNMPv3: the authoritative engine that answered
    bool received = false;
  };

  int open(const UdpAddress& local);
  int resolve(const SnmpTarget& target, uint8_t pdu_type, Destination& dest) const;
  static int check_pdu(const Pdu& pdu, uint8_t pdu_type, snmp_version version);

  // A confirmed exchange (GET ... SET, INFORM): builds the request, sends
  // it with retries and waits for its reply.
  int request(Pdu& pdu, const SnmpTarget& target, uint8_t pdu_type, int non_repeaters = 0,
              int max_reps = 0);
  int exchange_community(const Pdu& request, const Destination& dest, Reply& reply);
  // An unconfirmed message (trap, report): built and sent once.
  int send_unconfirmed(const Pdu& pdu, const SnmpTarget& target, uint8_t pdu_type);

  // SNMPv3 (defined in snmp_v3.cpp).
  int exchange_v3(const Pdu& request, Destination& dest, Reply& reply);
  // Sends one encoded SNMPv3 message and waits for the response or report
  // with its msgID.
  int exchange_v3_message(const SnmpMessage& message, int32_t request_id,
                          const Destination& dest, Reply& reply);
  int discover_engine(Destination& dest);
  int send_unconfirmed_v3(const Pdu& pdu, const Destination& dest);

  // Sends the message and waits for a datagram the waiter was told to
  // expect, with the destination's timeout and retries; `accept` decodes a
  // candidate and says whether it is the reply (false: a stray, keep
  // waiting). SNMP_CLASS_SUCCESS, SNMP_CLASS_TIMEOUT or SNMP_CLASS_TL_FAILED.
  using AcceptReply = std::function<bool(const Datagram&)>;
  int send_and_wait(const unsigned char* data, int len, const Destination& dest,
                    DatagramDispatcher::Waiter& waiter, const AcceptReply& accept);

  static int32_t next_request_id();

  UdpTransport transport_;
  DatagramDispatcher dispatcher_{transport_};
};

}  // namespace tessal
