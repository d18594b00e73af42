/*
 * Turns datagrams into PDUs and PDUs into datagrams, with one path for SNMPv3, which goes through
 * a local SnmpMessage, and one for SNMPv1/v2c, which works on the bytes directly. receive() reads
 * a datagram and passes it to decode(), which also fills the target with the sender's address,
 * names and version. send() resolves a target to the names and version it needs, encodes, and
 * writes one datagram. The receive and community buffers belong to the calling thread, so
 * concurrent calls do not share them.
 */
#include "tessal/agent/snmpx.h"

#include <vector>

#include "tessal/modules/snmp_group.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"

namespace tessal {

namespace {

// Milliseconds of a select-style timeout; negative waits without limit.
int timeout_ms(const struct timeval* timeout) {
  if (!timeout) return -1;
  // Microseconds are rounded down: 1 s and 500999 us give 1500. The wide type keeps a value beyond
  // the int range intact until it is capped below.
  const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
  // A negative time becomes 0, because a negative result would mean waiting without limit.
  if (ms < 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// What one send needs to know of its target: the target's own names, not
// copies of them (the target outlives the send).
struct SendParameters {
  snmp_version version = version1;
  // Which pointers are set depends on the target: a CTarget sets only the community, a UTarget the
  // security name and engine id, and the community as well when its version is not SNMPv3. The
  // others stay null, so a reader must follow the same split by version.
  const OctetStr* community = nullptr;
  const OctetStr* security_name = nullptr;
  const OctetStr* engine_id = nullptr;
  int security_model = SNMP_SECURITY_MODEL_USM;
};

// The buffer a thread encodes its SNMPv1/v2c messages into, kept from one
// send to the next so that a send allocates nothing.
std::vector<unsigned char>& community_message_buffer() {
  thread_local std::vector<unsigned char> buffer;
  return buffer;
}

int send_parameters(const SnmpTarget* target, SendParameters& out) {
  if (!target) return SNMP_CLASS_INVALID_TARGET;
  out.version = target->get_version();
  // The reported type decides the casts below, so a target must report the type of its real class.
  switch (target->get_type()) {
    case TARGET_BASE:
      debugprintf(0, "-- TESSAL, do not use SnmpTarget, use a  CTarget or UTarget");
      return SNMP_CLASS_INVALID_TARGET;
    case TARGET_COMMUNITY: {
      debugprintf(1, "Snmpx::send called with CTarget");
      if (out.version == version3) {
        debugprintf(0, "-- TESSAL, use UTarget for SNMPv3");
        return SNMP_CLASS_INVALID_TARGET;
      }
      out.community = &static_cast<const CTarget*>(target)->get_readcommunity();
      return SNMP_CLASS_SUCCESS;
    }
    case TARGET_USER: {
      debugprintf(1, "Snmpx::send called with UTarget");
      const auto* utarget = static_cast<const UTarget*>(target);
      out.security_name = &utarget->get_security_name();
      out.security_model = utarget->get_security_model();
      out.engine_id = &utarget->get_engine_id();
      if (out.version == version3) return SNMP_CLASS_SUCCESS;
      // For SNMPv1/v2c the security name serves as the community. decode() stores a received
      // community the same way, so the target of a request can be used to answer it.
      out.community = out.security_name;
      if (out.security_model != SNMP_SECURITY_MODEL_V1 && out.security_model != SNMP_SECURITY_MODEL_V2) {
        debugprintf(0, "-- TESSAL, Target contains invalid security_model/version combination");
        return SNMP_CLASS_INVALID_TARGET;
      }
      return SNMP_CLASS_SUCCESS;
    }
    default:
      debugprintf(0, "-- TESSAL, type of target is unknown!");
      return SNMP_CLASS_UNSUPPORTED;
  }
}

}  // namespace

Snmpx::Snmpx(int& status, unsigned short port) : Snmp(status, port, false) {}

Snmpx::Snmpx(int& status, const UdpAddress& address) : Snmp(status, address) {}

Snmpx::~Snmpx() = default;

int Snmpx::receive(struct timeval* timeout, Pdux& pdu, UTarget& target, int32_t* msg_id) {
  if (msg_id) *msg_id = -1;
  // One buffer per receiving thread, handed in and out of the session's
  // queue, so that a datagram costs no allocation.
  thread_local std::vector<unsigned char> datagram;
  UdpAddress from;
  const int status = receive_raw(datagram, from, timeout_ms(timeout));
  if (status == SNMP_ERROR_TOO_BIG) {
    // Dropped unread: there is no request to answer, only its sender.
    pdu.clear();
    target.set_address(from);
    return SNMP_ERROR_TOO_BIG;
  }
  // An empty datagram gives the same result as a timeout or a socket failure, and the target keeps
  // its old address.
  if (status != SNMP_CLASS_SUCCESS || datagram.empty()) return SNMP_CLASS_TL_FAILED;
  return decode(datagram.data(), static_cast<int>(datagram.size()), from, pdu, target, msg_id);
}

int Snmpx::decode(const unsigned char* data, int len, const UdpAddress& from, Pdux& pdu, UTarget& target,
                  int32_t* msg_id) {
  // Set here as well as in receive(), because decode() can be called directly and the early
  // returns below must not leave an old id behind.
  if (msg_id) *msg_id = -1;
#ifdef TESSAL_DEBUG_TRACES
  debugprintf(1, "++ TESSAL: data received from %s port %d.", IpAddress(from).get_printable().c_str(),
              static_cast<int>(from.get_port()));
  debughexcprintf(5, nullptr, data, len > 0 ? static_cast<unsigned>(len) : 0u);
#endif
  // Checked before the length is converted to an unsigned type, where a negative one would turn
  // into a huge size.
  if (!data || len <= 0 || len > SnmpMessage::kMaxMessageLength) return SNMP_CLASS_ASN1ERROR;
  target.set_address(from);

  snmp_version version = version1;
  int status = SNMP_CLASS_SUCCESS;
  if (SnmpMessage::is_v3_message(data, static_cast<std::size_t>(len))) {
    SnmpMessage message;
    status = message.load(data, len);
    if (status != SNMP_CLASS_SUCCESS) return SNMP_CLASS_ASN1ERROR;
    OctetStr engine_id;
    OctetStr security_name;
    long security_model = 0;
    status = message.unloadv3(pdu, version, engine_id, security_name, security_model, from, this);
    // Stored before the status is tested, so the caller gets the id even when unloading the
    // message failed.
    if (msg_id) *msg_id = message.get_msg_id();
    // A response that would not fit is no decoding error: the target is still filled, since the
    // caller needs it to answer.
    if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) return status;
    target.set_security_name(security_name);
    target.set_engine_id(engine_id);
    target.set_security_model(static_cast<int>(security_model));
#ifdef TESSAL_DEBUG_TRACES
    debugprintf(1, "Snmpx::receive:");
    debugprintf(2, " engine_id: (%s), security_name: (%s),\n security_model: (%li) security_level (%i)",
                engine_id.get_printable().c_str(), security_name.get_printable().c_str(), security_model,
                pdu.get_security_level());
    debugprintf(2, " Addr = %s, port = %i\n", IpAddress(from).get_printable().c_str(),
                static_cast<int>(from.get_port()));
#endif
  } else {
    // Decoded where the bytes are: no copy of the datagram.
    OctetStr community;
    status = SnmpMessage::decode_community(data, static_cast<std::size_t>(len), pdu, community, version);
    if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) return status;
    target.set_security_name(community);
    target.set_security_model(version == version1 ? SNMP_SECURITY_MODEL_V1 : SNMP_SECURITY_MODEL_V2);
    // Set explicitly so that a Pdux reused after an SNMPv3 message does not keep that message's
    // level, engine id or context name.
    pdu.set_security_level(SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    pdu.set_context_engine_id(OctetStr());
    pdu.set_context_name(OctetStr());
  }
  target.set_version(version);
  return status;
}

int Snmpx::send(const Pdu& pdu, const SnmpTarget* target) { return send(pdu, target, nullptr); }

int Snmpx::send_security_report(const unsigned char* data, int len, const UdpAddress& to) {
  // Counted before the write, so a report the transport fails to send is included.
  MibIIsnmpCounters::incOutPkts();
  return send_raw(data, len, to);
}

int Snmpx::send(const Pdu& pdu, const SnmpTarget* target, const std::function<void()>& encoded) {
  SendParameters p;
  int status = send_parameters(target, p);
  if (status != SNMP_CLASS_SUCCESS) return status;
  // Read only after send_parameters() has succeeded, which rules out a null target.
  const UdpAddress& to = target->get_udp_address();

  if (p.version != version3) {
    std::vector<unsigned char>& buffer = community_message_buffer();
    status = SnmpMessage::encode_community(pdu, *p.community, p.version, buffer);
    if (status != SNMP_CLASS_SUCCESS) return status;
    // The thread's buffer holds the finished message during this call, so the callback must not
    // send another SNMPv1/v2c message on the same thread: that would encode into the same buffer.
    // It runs whether or not the write then succeeds.
    if (encoded) encoded();
    return send_raw(buffer.data(), static_cast<int>(buffer.size()), to);
  }

#ifdef TESSAL_DEBUG_TRACES
  debugprintf(1, "Snmpx::send:");
  debugprintf(2, " engine_id (%s), security_name (%s),\nsecurity_model (%i) security_level (%i)",
              p.engine_id->get_printable().c_str(), p.security_name->get_printable().c_str(), p.security_model,
              pdu.get_security_level());
  debugprintf(2, " Addr/Port = %s\n", to.get_printable().c_str());
#endif
  SnmpMessage message;
  // Both pointers are set here: send_parameters() accepts SNMPv3 only for a UTarget, and that case
  // fills them.
  status = message.loadv3(pdu, *p.engine_id, *p.security_name, p.security_model, p.version);
  if (status != SNMP_CLASS_SUCCESS) return status;
  if (encoded) encoded();
  return send_raw(message.data(), message.len(), to);
}

}  // namespace tessal
