// The SNMPv3 exchanges of the session: engine discovery (RFC 3414 4), requests
// with the reports that may come back instead of a response, notifications.
#include <utility>

#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

// Bounds the recoveries of one request: a notInTimeWindow report lets the
// security layer learn the engine's boots and time, an unknownEngineID
// report means the engine id changed; each is retried once.
constexpr int kMaxRecoveries = 2;

}  // namespace

int Snmp::exchange_v3_message(const SnmpMessage& message, int32_t request_id,
                              const Destination& dest, Reply& reply) {
  const int32_t msg_id = message.get_msg_id();
  DatagramDispatcher::Waiter waiter(dispatcher_);
  waiter.expect(ReplyKey{true, msg_id});
  const int status = send_and_wait(
      message.data(), message.len(), dest, waiter, [&](const Datagram& datagram) {
        SnmpMessage received;
        if (received.load(datagram.bytes.data(), static_cast<int>(datagram.bytes.size())) !=
            SNMP_CLASS_SUCCESS) {
          return false;
        }
        Pdu pdu;
        snmp_version version = version3;
        OctetStr engine_id;
        OctetStr security_name;
        long security_model = 0;
        // No session: this side never reports about replies.
        const int decoded = received.unloadv3(pdu, version, engine_id, security_name,
                                              security_model, datagram.from, nullptr);
        if (decoded != SNMP_CLASS_SUCCESS && decoded != SNMP_ERROR_TOO_BIG) {
          LOG_MESSAGE(DEBUG_LOG | 2, "Snmp: ignored SNMPv3 reply (from)(status)",
                      datagram.from.get_printable(), decoded);
          return false;
        }
        const uint8_t type = pdu.get_type();
        // A report may not know the request id (it could not decrypt the
        // request); the msgID ties it to this request.
        if (received.get_msg_id() != msg_id ||
            (type != sNMP_PDU_REPORT &&
             (type != sNMP_PDU_RESPONSE || pdu.get_request_id() != request_id))) {
          return false;
        }
        reply.pdu = std::move(pdu);
        reply.engine_id = std::move(engine_id);
        reply.received = true;
        return true;
      });
  // Whatever came of it, no (further) reply to this message is awaited:
  // drop its security state.
  (void)v3MP::I->delete_sent_from_cache(msg_id);
  return status;
}

int Snmp::discover_engine(Destination& dest) {
  // RFC 3414 4: a noAuthNoPriv request with an empty engine id and user name
  // and no bindings; the agent answers with a usmStatsUnknownEngineIDs report
  // carrying its engine id, boots and time, which the security layer keeps.
  const int32_t request_id = next_request_id();
  SnmpMessage probe;
  int status = probe.load_discovery_probe(request_id);
  if (status != SNMP_CLASS_SUCCESS) return status;

  Reply reply;
  status = exchange_v3_message(probe, request_id, dest, reply);
  if (status != SNMP_CLASS_SUCCESS) {
    LOG_MESSAGE(INFO_LOG | 2, "Snmp: engine discovery failed (to)(status)",
                dest.address.get_printable(), status);
    return status;
  }
  if (reply.engine_id.empty()) return SNMPv3_USM_UNKNOWN_ENGINEID;
  dest.engine_id = reply.engine_id;
  LOG_MESSAGE(INFO_LOG | 3, "Snmp: discovered engine (to)(engine id)",
              dest.address.get_printable(), dest.engine_id.get_printable_hex());
  return SNMP_CLASS_SUCCESS;
}

int Snmp::exchange_v3(const Pdu& request, Destination& dest, Reply& reply) {
  if (v3MP::I == nullptr) return SNMPv3_MP_NOT_INITIALIZED;
  const bool engine_given = !dest.engine_id.empty();
  // The security layer remembers which engine id each address answered with.
  if (!engine_given && !v3MP::I->get_usm()->lookup_engine_id(dest.address, dest.engine_id)) {
    const int status = discover_engine(dest);
    if (status != SNMP_CLASS_SUCCESS) return status;
  }

  for (int recoveries = 0;; ++recoveries) {
    SnmpMessage message;
    int status = message.loadv3(request, dest.engine_id, dest.security_name,
                                dest.security_model, version3);
    if (status != SNMP_CLASS_SUCCESS) return status;
    reply = Reply{};
    status = exchange_v3_message(message, request.get_request_id(), dest, reply);
    if (status != SNMP_CLASS_SUCCESS) return status;
    if (reply.pdu.get_type() != sNMP_PDU_REPORT) return SNMP_CLASS_SUCCESS;

    const int reported = status_of_report(reply.pdu);
    if (recoveries >= kMaxRecoveries) return reported;
    if (reported == SNMPv3_USM_NOT_IN_TIME_WINDOW) {
      // The report was authenticated and carried the engine's boots and
      // time, which the security layer took over: a new message is in time.
      LOG_MESSAGE(INFO_LOG | 3, "Snmp: resynchronised engine time (to)",
                  dest.address.get_printable());
      continue;
    }
    if (reported == SNMPv3_USM_UNKNOWN_ENGINEID && !engine_given) {
      // The engine behind the address changed its id: learn it again.
      const int discovered = discover_engine(dest);
      if (discovered != SNMP_CLASS_SUCCESS) return discovered;
      continue;
    }
    return reported;
  }
}

int Snmp::send_unconfirmed_v3(const Pdu& pdu, const Destination& dest) {
  if (v3MP::I == nullptr) return SNMPv3_MP_NOT_INITIALIZED;
  // A trap comes from the local engine, the authoritative one (RFC 3412
  // 7.1.8); a report reuses the security state of the request it answers.
  SnmpMessage message;
  const int status = message.loadv3(pdu, dest.engine_id, dest.security_name,
                                    dest.security_model, version3);
  if (status != SNMP_CLASS_SUCCESS) return status;
  return transport_.send_to(message.data(), message.len(), dest.address);
}

}  // namespace tessal
