/*
 * Sends SNMP messages over one UDP transport and pairs each confirmed request with its reply. The
 * public calls funnel into request or send_unconfirmed, which resolve the target into a
 * Destination, check the Pdu against the version found there, and encode a copy of it. A community
 * exchange registers its request id with the dispatcher before sending, then send_and_wait resends
 * until a datagram is accepted or the attempts run out. receive_raw draws on the same dispatcher,
 * for datagrams that no request claims.
 */
#include "tessal/snmp/snmp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <utility>

#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"

namespace tessal {

namespace {

// Longest wait per attempt a target may ask for: one day, so the conversion
// to a clock duration cannot overflow.
constexpr unsigned long kMaxTimeoutHundredths = 100UL * 60 * 60 * 24;

struct ReportCounter {
  const char* oid;
  int status;
};

// The counter a report carries names what went wrong (RFC 3412 7.1.3,
// RFC 3414 3.2, RFC 3413 3.2).
constexpr std::array<ReportCounter, 11> kReportCounters{{
    {"1.3.6.1.6.3.15.1.1.1", SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL},
    {"1.3.6.1.6.3.15.1.1.2", SNMPv3_USM_NOT_IN_TIME_WINDOW},
    {"1.3.6.1.6.3.15.1.1.3", SNMPv3_USM_UNKNOWN_SECURITY_NAME},
    {"1.3.6.1.6.3.15.1.1.4", SNMPv3_USM_UNKNOWN_ENGINEID},
    {"1.3.6.1.6.3.15.1.1.5", SNMPv3_USM_AUTHENTICATION_FAILURE},
    {"1.3.6.1.6.3.15.1.1.6", SNMPv3_USM_DECRYPTION_ERROR},
    {"1.3.6.1.6.3.11.2.1.1", SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL},
    {"1.3.6.1.6.3.11.2.1.2", SNMPv3_MP_INVALID_MESSAGE},
    {"1.3.6.1.6.3.11.2.1.3", SNMPv3_MP_UNKNOWN_PDU_HANDLERS},
    {"1.3.6.1.6.3.12.1.4", SNMPv3_MP_UNAVAILABLE_CONTEXT},
    {"1.3.6.1.6.3.12.1.5", SNMPv3_MP_UNKNOWN_CONTEXT},
}};

// Decides both the default port in resolve and the need for a notification id in check_pdu. A
// report is not a notification here, so it gets the agent port and needs no id.
bool is_notification(uint8_t pdu_type) {
  return pdu_type == sNMP_PDU_TRAP || pdu_type == sNMP_PDU_V1TRAP || pdu_type == sNMP_PDU_INFORM;
}

// An address without octets also counts as unspecified, because the loop then finds nothing that
// differs from zero.
bool is_unspecified(const IpAddress& ip) {
  for (unsigned i = 0; i < ip.len(); ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

}  // namespace

Snmp::Snmp(int& status, unsigned short port, bool bind_ipv6) {
  status = open(UdpAddress(IpAddress(bind_ipv6 ? "::" : "0.0.0.0"), port));
}

Snmp::Snmp(int& status, const UdpAddress& local_address) { status = open(local_address); }

// Members are destroyed in reverse order of declaration, so dispatcher_ goes before the transport_
// it was constructed with.
Snmp::~Snmp() = default;

int Snmp::open(const UdpAddress& local) {
  const int status = transport_.open(local);
  if (status == SNMP_CLASS_SUCCESS) {
    LOG_MESSAGE(INFO_LOG | 3, "Snmp: session opened (address)",
                transport_.local_address().get_printable());
  } else {
    LOG_MESSAGE(INFO_LOG | 1, "Snmp: cannot open session (address)(status)",
                local.get_printable(), status);
  }
  return status;
}

int32_t Snmp::next_request_id() {
  // Shared by every session of the process, so two sessions talking to the
  // same peer never hand out the same id; random start, 1 .. 2^31-1.
  static std::atomic<uint32_t> next{[] {
    std::random_device entropy;
    return static_cast<uint32_t>(entropy());
  }()};
  for (;;) {
    // The mask drops the top bit, so ids repeat after 2^31 steps: a counter of 0x80000001 gives 1,
    // while 0x80000000 gives 0 and is skipped by another pass. Relaxed order is enough, as only
    // the uniqueness of the counter value matters.
    const uint32_t id = next.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFU;
    if (id != 0) return static_cast<int32_t>(id);
  }
}

// On failure dest may be partly filled, so callers must use it only after SNMP_CLASS_SUCCESS. The
// pdu_type passed in affects the choice of community and of the default port.
int Snmp::resolve(const SnmpTarget& target, uint8_t pdu_type, Destination& dest) const {
  switch (target.get_type()) {
    case TARGET_BASE:
      LOG_MESSAGE(DEBUG_LOG | 1, "Snmp: a plain SnmpTarget cannot be used, use CTarget or UTarget");
      return SNMP_CLASS_INVALID_TARGET;
    case TARGET_COMMUNITY: {
      const auto* community_target = dynamic_cast<const CTarget*>(&target);
      // The cast guards against a target whose type tag does not match its real class. SNMPv3 is
      // refused because a community target carries no security name.
      if (community_target == nullptr || target.get_version() == version3) {
        return SNMP_CLASS_INVALID_TARGET;
      }
      // Only SET uses the write community; reads, notifications and reports go out with the read
      // community.
      dest.community = pdu_type == sNMP_PDU_SET ? community_target->get_writecommunity()
                                                : community_target->get_readcommunity();
      break;
    }
    case TARGET_USER: {
      const auto* user_target = dynamic_cast<const UTarget*>(&target);
      if (user_target == nullptr) return SNMP_CLASS_INVALID_TARGET;
      dest.security_model = user_target->get_security_model();
      if (target.get_version() == version3) {
        dest.security_name = user_target->get_security_name();
        dest.engine_id = user_target->get_engine_id();
      } else {
        // A UTarget for SNMPv1/v2c names the community as its security name.
        if (dest.security_model != SNMP_SECURITY_MODEL_V1 &&
            dest.security_model != SNMP_SECURITY_MODEL_V2) {
          return SNMP_CLASS_INVALID_TARGET;
        }
        dest.community = user_target->get_security_name();
      }
      break;
    }
    default:
      return SNMP_CLASS_UNSUPPORTED;
  }

  if (!target.valid()) return SNMP_CLASS_INVALID_TARGET;
  dest.version = target.get_version();
  if (dest.version != version1 && dest.version != version2c && dest.version != version3) {
    return SNMP_CLASS_BADVERSION;
  }
  dest.address = target.get_udp_address();
  // Port 0 means the target named none: a trap or inform then goes to 162, anything else to 161.
  if (dest.address.get_port() == 0) {
    dest.address.set_port(is_notification(pdu_type) ? kDefaultNotificationPort
                                                     : kDefaultAgentPort);
  }
  // Checked before anything is sent, so an address family the socket cannot serve is reported as
  // such.
  if (!transport_.can_reach(dest.address)) return SNMP_CLASS_TL_UNSUPPORTED;
  // The target counts in hundredths of a second: 500 becomes 5000 ms, and anything above 8,640,000
  // is cut to one day.
  const unsigned long hundredths = std::min(target.get_timeout(), kMaxTimeoutHundredths);
  dest.timeout = std::chrono::milliseconds(hundredths * 10);
  dest.retries = target.get_retry();
  return SNMP_CLASS_SUCCESS;
}

// Needs the version that resolve found, so it runs after it. A trap passes for SNMPv1 because
// send_unconfirmed changes its type to the SNMPv1 form only later.
int Snmp::check_pdu(const Pdu& pdu, uint8_t pdu_type, snmp_version version) {
  if (!pdu.valid()) return SNMP_CLASS_INVALID_PDU;
  // SNMPv1 has neither GETBULK nor InformRequest (RFC 3584 4.2).
  if (version == version1 && (pdu_type == sNMP_PDU_GETBULK || pdu_type == sNMP_PDU_INFORM)) {
    return SNMP_CLASS_INVALID_PDU;
  }
  if (is_notification(pdu_type) && pdu.get_notify_id().empty()) return SNMP_CLASS_INVALID_NOTIFYID;
  return SNMP_CLASS_SUCCESS;
}

int Snmp::get(Pdu& pdu, const SnmpTarget& target) { return request(pdu, target, sNMP_PDU_GET); }

int Snmp::get_next(Pdu& pdu, const SnmpTarget& target) {
  return request(pdu, target, sNMP_PDU_GETNEXT);
}

int Snmp::get_bulk(Pdu& pdu, const SnmpTarget& target, int non_repeaters, int max_reps) {
  return request(pdu, target, sNMP_PDU_GETBULK, non_repeaters, max_reps);
}

int Snmp::set(Pdu& pdu, const SnmpTarget& target) { return request(pdu, target, sNMP_PDU_SET); }

int Snmp::inform(Pdu& pdu, const SnmpTarget& target) {
  return request(pdu, target, sNMP_PDU_INFORM);
}

int Snmp::trap(const Pdu& pdu, const SnmpTarget& target) {
  return send_unconfirmed(pdu, target, sNMP_PDU_TRAP);
}

int Snmp::report(Pdu& pdu, const SnmpTarget& target) {
  return send_unconfirmed(pdu, target, sNMP_PDU_REPORT);
}

// Works on a copy, so the caller's Pdu stays as it was unless a reply arrives; after a timeout it
// can be sent again unchanged.
int Snmp::request(Pdu& pdu, const SnmpTarget& target, uint8_t pdu_type, int non_repeaters,
                  int max_reps) {
  if (!valid()) return SNMP_CLASS_INVALID;
  Destination dest;
  int status = resolve(target, pdu_type, dest);
  if (status == SNMP_CLASS_SUCCESS) status = check_pdu(pdu, pdu_type, dest.version);
  if (status != SNMP_CLASS_SUCCESS) return status;

  Pdu out(pdu);
  out.set_type(pdu_type);
  out.set_request_id(next_request_id());
  if (pdu_type == sNMP_PDU_GETBULK) {
    out.set_non_repeaters(std::max(0, non_repeaters));
    out.set_max_repetitions(std::max(0, max_reps));
  } else {
    // The caller's Pdu may still hold the error status of an earlier reply, which must not go out
    // in a new request. GETBULK is left out because its PDU carries non-repeaters and
    // max-repetitions in place of these two fields.
    out.set_error_status(0);
    out.set_error_index(0);
  }

  Reply reply;
  status = dest.version == version3 ? exchange_v3(out, dest, reply)
                                    : exchange_community(out, dest, reply);
  // Tested apart from status, since an SNMPv3 report fills the reply and still yields a failure
  // code; the caller gets its bindings too.
  if (reply.received) {
    // An acknowledged inform keeps the caller's bindings: the reply only
    // echoes them, with sysUpTime and snmpTrapOID in front.
    if (pdu_type != sNMP_PDU_INFORM || reply.pdu.get_type() == sNMP_PDU_REPORT) {
      pdu.vbs() = std::move(reply.pdu.vbs());
    }
    pdu.set_type(reply.pdu.get_type());
    pdu.set_request_id(reply.pdu.get_request_id());
    pdu.set_error_status(reply.pdu.get_error_status());
    pdu.set_error_index(reply.pdu.get_error_index());
  }
  // A failed exchange takes precedence over the error status in the Pdu, which is only meaningful
  // once a reply has been accepted.
  if (status != SNMP_CLASS_SUCCESS) return status;
  return pdu.get_error_status() != SNMP_ERROR_SUCCESS ? SNMP_CLASS_ERR_STATUS_SET
                                                      : SNMP_CLASS_SUCCESS;
}

int Snmp::exchange_community(const Pdu& request, const Destination& dest, Reply& reply) {
  SnmpMessage message;
  const int status = message.load(request, dest.community, dest.version);
  if (status != SNMP_CLASS_SUCCESS) return status;

  // The waiter must expect the id before the first send, otherwise a fast reply could arrive while
  // nobody claims it.
  DatagramDispatcher::Waiter waiter(dispatcher_);
  waiter.expect(ReplyKey{false, request.get_request_id()});
  return send_and_wait(message.data(), message.len(), dest, waiter, [&](const Datagram& datagram) {
    SnmpMessage received;
    // An undecodable datagram is treated as a stray and the wait goes on, so one damaged packet
    // does not end the exchange.
    if (received.load(datagram.bytes.data(), static_cast<int>(datagram.bytes.size())) !=
        SNMP_CLASS_SUCCESS) {
      return false;
    }
    Pdu pdu;
    OctetStr community;
    snmp_version version = version1;
    const int decoded = received.unload(pdu, community, version);
    // A reply "too big for a response" is still a complete reply.
    if (decoded != SNMP_CLASS_SUCCESS && decoded != SNMP_ERROR_TOO_BIG) return false;
    // The request id alone is not enough: version, community and PDU type must match as well. A
    // late answer to an earlier attempt still passes, because every attempt sends the same bytes
    // with the same id.
    if (version != dest.version || !(community == dest.community) ||
        pdu.get_type() != sNMP_PDU_RESPONSE || pdu.get_request_id() != request.get_request_id()) {
      LOG_MESSAGE(DEBUG_LOG | 2, "Snmp: ignored reply that does not match its request (from)(id)",
                  datagram.from.get_printable(), pdu.get_request_id());
      return false;
    }
    reply.pdu = std::move(pdu);
    reply.received = true;
    return true;
  });
}

// Makes retries + 1 attempts, each with a full timeout: 2 retries and 1 second give three sends
// and about 3 seconds before SNMP_CLASS_TIMEOUT. A failed send returns at once without using the
// remaining attempts.
int Snmp::send_and_wait(const unsigned char* data, int len, const Destination& dest,
                        DatagramDispatcher::Waiter& waiter, const AcceptReply& accept) {
  for (int attempt = 0; attempt <= dest.retries; ++attempt) {
    const int sent = transport_.send_to(data, len, dest.address);
    if (sent != SNMP_CLASS_SUCCESS) return sent;
    // Fixed once per attempt, so a stream of strays cannot prolong the wait.
    const Clock::time_point deadline = Clock::now() + dest.timeout;
    Datagram datagram;
    bool failed = false;
    while (waiter.next(datagram, deadline, &failed)) {
      if (accept(datagram)) return SNMP_CLASS_SUCCESS;
    }
    // next returns false for an expired deadline and for a failure alike; this flag tells them
    // apart, and a failure is not retried.
    if (failed) return SNMP_CLASS_TL_FAILED;
    LOG_MESSAGE(DEBUG_LOG | 2, "Snmp: no reply (to)(attempt)", dest.address.get_printable(),
                attempt + 1);
  }
  return SNMP_CLASS_TIMEOUT;
}

int Snmp::send_unconfirmed(const Pdu& pdu, const SnmpTarget& target, uint8_t pdu_type) {
  if (!valid()) return SNMP_CLASS_INVALID;
  Destination dest;
  int status = resolve(target, pdu_type, dest);
  if (status == SNMP_CLASS_SUCCESS) status = check_pdu(pdu, pdu_type, dest.version);
  if (status != SNMP_CLASS_SUCCESS) return status;

  Pdu out(pdu);
  if (pdu_type == sNMP_PDU_TRAP && dest.version == version1) {
    pdu_type = sNMP_PDU_V1TRAP;
    IpAddress agent_address;
    out.get_v1_trap_address(agent_address);
    const UdpAddress local = transport_.local_address();
    // Name this host in agent-addr when the caller did not and the session
    // is bound to one specific IPv4 address.
    if (!agent_address.valid() && local.get_ip_version() == IpAddress::version_ipv4 &&
        !is_unspecified(local)) {
      out.set_v1_trap_address(IpAddress(local));
    }
  }
  out.set_type(pdu_type);
  // A report answers a request and keeps its request id.
  if (pdu_type != sNMP_PDU_REPORT) out.set_request_id(next_request_id());

  if (dest.version == version3) return send_unconfirmed_v3(out, dest);
  SnmpMessage message;
  status = message.load(out, dest.community, dest.version);
  if (status != SNMP_CLASS_SUCCESS) return status;
  // Success means the datagram was handed to the transport; it says nothing about delivery.
  return transport_.send_to(message.data(), message.len(), dest.address);
}

int Snmp::send_raw(const unsigned char* data, int len, const UdpAddress& to) {
  // Folds every transport error into one code, unlike send_unconfirmed, which passes the
  // transport's own status on.
  return transport_.send_to(data, len, to) == SNMP_CLASS_SUCCESS ? SNMP_CLASS_SUCCESS
                                                                 : SNMP_CLASS_TL_FAILED;
}

int Snmp::send_security_report(const unsigned char* data, int len, const UdpAddress& to) {
  return send_raw(data, len, to);
}

int Snmp::receive_raw(std::vector<unsigned char>& datagram, UdpAddress& from, int timeout_ms) {
  if (!valid()) return SNMP_CLASS_TL_FAILED;
  // A negative timeout takes the largest time point directly, since adding a huge duration to the
  // current time would overflow.
  const Clock::time_point deadline = timeout_ms < 0
                                         ? Clock::time_point::max()
                                         : Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The caller's buffer goes in to be reused for a later datagram; the one
  // received comes back in its place.
  Datagram received;
  received.bytes.swap(datagram);
  const int status = dispatcher_.next_unclaimed(received, deadline);
  // Swapped back whatever the status, so the caller's vector regains a buffer even after a
  // timeout; its former content should not be relied on.
  datagram.swap(received.bytes);
  // On other results the caller's address keeps its old value.
  if (status == SNMP_CLASS_SUCCESS || status == SNMP_ERROR_TOO_BIG) from = received.from;
  return status;
}

int Snmp::status_of_report(const Pdu& report) {
  // Also guards the access to the first binding below, the only one examined.
  if (report.get_vb_count() < 1) return SNMPv3_MP_ERROR;
  const Oid& counter = report[0].get_oid();
  for (const ReportCounter& known : kReportCounters) {
    // A prefix test, because the reported OID ends in an instance: 1.3.6.1.6.3.15.1.1.5.0 matches
    // the entry ending in 1.1.5 and gives SNMPv3_USM_AUTHENTICATION_FAILURE.
    if (Oid(known.oid).is_prefix_of(counter)) return known.status;
  }
  return SNMPv3_MP_ERROR;
}

}  // namespace tessal
