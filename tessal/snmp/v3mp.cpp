#include "tessal/snmp/v3mp.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "tessal/snmp/boot_counter.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

v3MP* v3MP::I = nullptr;

namespace {

// The enterprise number in engine ids made by make_engine_id.
constexpr uint8_t kEnterprise[] = {0x80, 0x00, 0x7E, 0xD9};  // 32473, top bit set
constexpr uint8_t kTextFormat = 4;

OctetStr to_octets(std::span<const uint8_t> bytes) { return OctetStr(bytes.data(), bytes.size()); }
std::span<const uint8_t> span_of(const OctetStr& s) { return std::span<const uint8_t>(s.data(), s.len()); }

// USM results and the message-processing result each one is passed on as.
struct UsmResultMapping {
  int usm;
  int mp;
};
constexpr std::array<UsmResultMapping, 8> kUsmResults = {{
    {SNMPv3_USM_UNKNOWN_ENGINEID, SNMPv3_MP_INVALID_ENGINEID},
    {SNMPv3_USM_UNKNOWN_SECURITY_NAME, SNMPv3_MP_WRONG_USER_NAME},
    {SNMPv3_USM_NOT_IN_TIME_WINDOW, SNMPv3_MP_NOT_IN_TIME_WINDOW},
    {SNMPv3_USM_PARSE_ERROR, SNMPv3_MP_PARSE_ERROR},
    {SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL, SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL},
    {SNMPv3_USM_AUTHENTICATION_FAILURE, SNMPv3_USM_AUTHENTICATION_FAILURE},
    {SNMPv3_USM_AUTHENTICATION_ERROR, SNMPv3_USM_AUTHENTICATION_ERROR},
    {SNMPv3_USM_DECRYPTION_ERROR, SNMPv3_USM_DECRYPTION_ERROR},
}};

int mp_result_of(int usm_status) {
  for (const UsmResultMapping& m : kUsmResults)
    if (m.usm == usm_status) return m.mp;
  return SNMPv3_MP_USM_ERROR;
}

// RFC 3416 Confirmed Class: the PDUs that are answered.
bool is_confirmed(uint8_t type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_GETBULK ||
         type == sNMP_PDU_SET || type == sNMP_PDU_INFORM;
}

// The PDUs whose response repeats every binding, so a request already larger
// than the room can never be answered.
bool response_repeats_bindings(uint8_t type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_SET || type == sNMP_PDU_INFORM;
}

int effective_level(int level) { return level == 0 ? SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV : level; }

size_t response_limit(int32_t peer_max_size) {
  return static_cast<size_t>(std::min<int32_t>(peer_max_size, MAX_SNMP_PACKET));
}

}  // namespace

v3MP::v3MP(const OctetStr& engine_id, unsigned int engine_boots, int& construct_status)
    : engine_id_(engine_id),
      received_("received requests", kCacheCapacity, kCacheLifetime, kCacheShards),
      sent_("sent requests", kCacheCapacity, kCacheLifetime, kCacheShards) {
  construct_status = SNMPv3_MP_ERROR;
  if (engine_id.len() < kMinEngineIdLength || engine_id.len() > kMaxEngineIdLength) {
    LOG_MESSAGE(ERROR_LOG | 0, "v3MP: engine id must have 5 to 32 octets (len)", engine_id.len());
    return;
  }
  if (I != nullptr) {
    LOG_MESSAGE(ERROR_LOG | 0, "v3MP: there is a v3MP already, this one is not used");
    return;
  }
  usm_ = std::make_unique<USM>(engine_id_, engine_boots);
  // RFC 3412 6.2: msgIDs should not be predictable; start anywhere.
  uint32_t start = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&start), sizeof start) != 1) start = 1;
  next_msg_id_.store(start & 0x7FFFFFFFu);
  valid_ = true;
  I = this;
  construct_status = SNMPv3_MP_OK;
  LOG_MESSAGE(INFO_LOG | 1, "v3MP: engine started (engine_id) (boots)", engine_id_.get_printable_hex(),
              std::min<unsigned int>(engine_boots, kMaxEngineBoots));
}

v3MP::~v3MP() {
  if (I == this) I = nullptr;
}

int v3MP::next_engine_boots(const char* file_name, const OctetStr& engine_id, unsigned int& boots) {
  unsigned int stored = 0;
  const int read = getBootCounter(file_name, engine_id, stored);
  boots = stored >= kMaxEngineBoots ? kMaxEngineBoots : stored + 1;
  // A missing file or line is the first start; anything else may hide the
  // real count, and overwriting it could make boots go back.
  if (read != SNMPv3_USM_OK && read != SNMPv3_USM_FILEOPEN_ERROR && read != SNMPv3_USM_UNKNOWN_ENGINEID) {
    LOG_MESSAGE(ERROR_LOG | 1, "v3MP: cannot read the boot counter file, not updated (file) (status)",
                file_name ? file_name : "", read);
    return read;
  }
  const int saved = saveBootCounter(file_name, engine_id, boots);
  if (saved != SNMPv3_USM_OK)
    LOG_MESSAGE(ERROR_LOG | 1, "v3MP: cannot save the boot counter file (file) (status)", file_name ? file_name : "",
                saved);
  return saved;
}

OctetStr v3MP::make_engine_id(const OctetStr& text) {
  OctetStr id(kEnterprise, sizeof kEnterprise);
  id += static_cast<unsigned char>(kTextFormat);
  const size_t room = kMaxEngineIdLength - id.len();
  id += OctetStr(text.data(), std::min(text.len(), room));
  return id;
}

int32_t v3MP::get_next_msg_id() {
  return static_cast<int32_t>(next_msg_id_.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
}

int v3MP::delete_from_cache(uint64_t state_reference) {
  if (state_reference == 0) return SNMPv3_MP_ERROR;
  return received_.remove_reference(state_reference) ? SNMPv3_MP_OK : SNMPv3_MP_ERROR;
}

int v3MP::delete_sent_from_cache(int32_t msg_id) {
  return sent_.remove_msg_id(msg_id) ? SNMPv3_MP_OK : SNMPv3_MP_ERROR;
}

// ---- Outgoing ------------------------------------------------------------------

int v3MP::prepare_outgoing_message(const Pdu& pdu, const OctetStr& engine_id, const OctetStr& security_name,
                                   int security_model, std::vector<unsigned char>& out, int32_t& msg_id) {
  if (!valid_) return SNMPv3_MP_NOT_INITIALIZED;
  if (security_model != SNMP_SECURITY_MODEL_USM) return SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL;
  const uint8_t type = pdu.get_type();
  if (type == sNMP_PDU_RESPONSE || type == sNMP_PDU_REPORT) return build_response(pdu, security_name, out, msg_id);
  // An SNMPv2 trap is sent by its authoritative engine: this one.
  if (type == sNMP_PDU_TRAP) return build_request(pdu, engine_id_, security_name, out, msg_id);
  if (is_confirmed(type)) return build_request(pdu, engine_id, security_name, out, msg_id);
  return SNMP_CLASS_INVALID_PDU;
}

// RFC 3412 7.1 with a stateReference: the answer reuses what its own
// request had, and nothing but the state reference finds that: requests of
// two managers may share request id, user and context.
int v3MP::build_response(const Pdu& pdu, const OctetStr& security_name, std::vector<unsigned char>& out,
                         int32_t& msg_id) {
  const uint64_t reference = pdu.get_state_reference();
  V3CacheEntry request;
  if (reference == 0 || !received_.claim(reference, request)) {
    LOG_MESSAGE(WARNING_LOG | 3, "v3MP: no cached request for this response (request id) (security name)",
                pdu.get_request_id(), security_name.get_printable());
    return SNMPv3_MP_UNKNOWN_MSGID;
  }
  if (request.security_name != security_name) {
    received_.release(std::move(request));
    LOG_MESSAGE(ERROR_LOG | 2, "v3MP: response for another security name refused (request id) (security name)",
                pdu.get_request_id(), security_name.get_printable());
    return SNMPv3_MP_MATCH_ERROR;
  }
  if (pdu.get_type() == sNMP_PDU_REPORT && !request.reportable) {
    // RFC 3412 6.4: the sender asked for no report; nothing else answers it.
    received_.remove_reference(reference);
    LOG_MESSAGE(DEBUG_LOG | 3, "v3MP: no report for an unreportable message (msgid)", request.msg_id);
    return SNMPv3_MP_NOT_REPORTABLE;
  }
  unsigned int boots = 0;
  unsigned int time = 0;
  usm_->get_local_time(boots, time);
  V3OutgoingMessage m;
  m.msg_id = request.msg_id;
  m.engine_id = span_of(engine_id_);
  m.engine_boots = boots;
  m.engine_time = time;
  m.user_name = span_of(request.user_name);
  usm_->apply_security(request.user, request.security_level, m);
  m.context_engine_id = span_of(request.context_engine_id);
  m.context_name = span_of(request.context_name);
  m.pdu = &pdu;
  const int status = encode_v3_message(m, response_limit(request.peer_max_size), out);
  if (status == SNMP_ERROR_TOO_BIG) {
    // The caller may shorten the answer and try again.
    received_.release(std::move(request));
    return status;
  }
  received_.remove_reference(reference);
  if (status != SNMP_CLASS_SUCCESS) return status;
  msg_id = request.msg_id;
  return SNMP_CLASS_SUCCESS;
}

int v3MP::build_request(const Pdu& pdu, const OctetStr& engine_id, const OctetStr& security_name,
                        std::vector<unsigned char>& out, int32_t& msg_id) {
  if (engine_id.empty()) return SNMPv3_MP_INVALID_ENGINEID;
  const int level = effective_level(pdu.get_security_level());
  if (level < SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV || level > SNMP_SECURITY_LEVEL_AUTH_PRIV)
    return SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL;
  UsmUserPtr user;
  uint32_t boots = 0;
  uint32_t time = 0;
  int status = usm_->prepare_outgoing(engine_id, security_name, level, user, boots, time);
  if (status != SNMPv3_USM_OK) return status;

  const bool confirmed = is_confirmed(pdu.get_type());
  V3OutgoingMessage m;
  m.msg_id = get_next_msg_id();
  m.reportable = confirmed;
  m.engine_id = span_of(engine_id);
  m.engine_boots = boots;
  m.engine_time = time;
  usm_->apply_security(user, level, m);
  const OctetStr& context_engine_id =
      pdu.get_context_engine_id().empty() ? engine_id : pdu.get_context_engine_id();
  m.context_engine_id = span_of(context_engine_id);
  m.context_name = span_of(pdu.get_context_name());
  m.pdu = &pdu;
  status = encode_v3_message(m, MAX_SNMP_PACKET, out);
  if (status != SNMP_CLASS_SUCCESS) return status;
  if (confirmed) {
    V3CacheEntry sent;
    sent.request_id = pdu.get_request_id();
    sent.msg_id = m.msg_id;
    sent.pdu_type = pdu.get_type();
    sent.security_engine_id = engine_id;
    sent.security_name = security_name;
    sent.user_name = user->user_name;
    sent.context_engine_id = context_engine_id;
    sent.context_name = pdu.get_context_name();
    sent.security_level = level;
    sent.security_model = SNMP_SECURITY_MODEL_USM;
    sent_.add(std::move(sent), now());
  }
  msg_id = m.msg_id;
  return SNMP_CLASS_SUCCESS;
}

int v3MP::prepare_discovery_probe(int32_t request_id, std::vector<unsigned char>& out, int32_t& msg_id) {
  if (!valid_) return SNMPv3_MP_NOT_INITIALIZED;
  Pdu probe;
  probe.set_type(sNMP_PDU_GET);
  probe.set_request_id(request_id);
  V3OutgoingMessage m;
  m.msg_id = get_next_msg_id();
  m.reportable = true;
  m.pdu = &probe;
  const int status = encode_v3_message(m, MAX_SNMP_PACKET, out);
  if (status != SNMP_CLASS_SUCCESS) return status;
  V3CacheEntry sent;
  sent.request_id = request_id;
  sent.msg_id = m.msg_id;
  sent.pdu_type = sNMP_PDU_GET;
  sent.security_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  sent.security_model = SNMP_SECURITY_MODEL_USM;
  sent_.add(std::move(sent), now());
  msg_id = m.msg_id;
  return SNMP_CLASS_SUCCESS;
}

// ---- Incoming ------------------------------------------------------------------

int v3MP::prepare_data_elements(std::span<const uint8_t> message, const UdpAddress& from, Pdu& pdu,
                                V3IncomingInfo& info, const ReportSender& send_report_to) {
  if (!valid_) return SNMPv3_MP_NOT_INITIALIZED;
  V3MessageView view;
  int status = parse_v3_message(message, view);
  if (status == SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL) {
    // RFC 3412 7.2 step 3.
    unknown_security_models_.fetch_add(1, std::memory_order_relaxed);
    return status;
  }
  if (status != SNMP_CLASS_SUCCESS) return status;
  const OctetStr engine_id = to_octets(view.usm.engine_id);
  info.msg_id = view.msg_id;
  info.security_model = SNMP_SECURITY_MODEL_USM;
  info.security_engine_id = engine_id;
  info.security_level = view.security_level();

  // A message secured for another engine is only taken as the answer to a
  // request this engine sent to it, by msgID; a discovery probe asked no
  // engine, and its answer is an unauthenticated report.
  V3CacheEntry sent;
  bool authoritative = true;
  if (engine_id != engine_id_ && sent_.find_msg_id(view.msg_id, &sent)) {
    authoritative = false;
    const bool from_asked_engine = sent.security_engine_id.empty()
                                       ? view.security_level() == SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV
                                       : engine_id == sent.security_engine_id;
    if (!from_asked_engine) return SNMPv3_MP_MATCH_ERROR;
  }

  UsmIncoming in;
  status = usm_->process_incoming(view, authoritative, in);
  if (status != SNMPv3_USM_OK) {
    LOG_MESSAGE(DEBUG_LOG | 3, "v3MP: message refused by USM (status) (msgid)", status, view.msg_id);
    if (authoritative && in.report_oid) send_report(view, in, send_report_to);
    return mp_result_of(status);
  }
  info.security_name = in.security_name;
  info.security_level = in.security_level;

  // RFC 3412 7.2 step 7.
  if (decode_scoped_pdu(in.scoped_pdu, in.padded, pdu) != SNMP_CLASS_SUCCESS) return SNMPv3_MP_PARSE_ERROR;
  pdu.set_security_level(in.security_level);
  const uint8_t type = pdu.get_type();
  if (type == sNMP_PDU_RESPONSE || type == sNMP_PDU_REPORT) {
    // No request of ours is answered under our own engine id.
    if (authoritative) return SNMPv3_MP_UNKNOWN_MSGID;
    return finish_response(view, in, sent, from, pdu);
  }
  if (!authoritative) return SNMPv3_MP_MATCH_ERROR;
  if (type == sNMP_PDU_TRAP) return SNMP_CLASS_SUCCESS;
  return finish_request(view, in, from, pdu);
}

int v3MP::finish_request(const V3MessageView& view, UsmIncoming& in, const UdpAddress& from, Pdu& pdu) {
  V3CacheEntry request;
  request.request_id = pdu.get_request_id();
  request.msg_id = view.msg_id;
  request.pdu_type = pdu.get_type();
  request.security_engine_id = engine_id_;
  request.security_name = in.security_name;
  request.user_name = to_octets(view.usm.user_name);
  request.context_engine_id = pdu.get_context_engine_id();
  request.context_name = pdu.get_context_name();
  request.security_level = in.security_level;
  request.security_model = SNMP_SECURITY_MODEL_USM;
  request.peer_max_size = view.msg_max_size;
  // Only the Confirmed Class is ever answered (RFC 3412 7.1 step 3, 7.2).
  request.reportable = view.reportable() && is_confirmed(request.pdu_type);
  request.source = from;
  request.user = std::move(in.user);

  // The room a response has: the peer's msgMaxSize (at most our 4096), less
  // what the response message adds around its PDU, with boots and time at
  // their longest encoding.
  V3OutgoingMessage shape;
  shape.msg_id = view.msg_id;
  shape.engine_id = span_of(engine_id_);
  shape.engine_boots = kMaxEngineBoots;
  shape.engine_time = kMaxEngineBoots;
  shape.user_name = view.usm.user_name;
  usm_->apply_security(request.user, in.security_level, shape);
  shape.context_engine_id = span_of(request.context_engine_id);
  shape.context_name = span_of(request.context_name);
  const size_t room = v3_pdu_room(shape, response_limit(view.msg_max_size));
  pdu.set_maxsize_scopedpdu(static_cast<int>(room));

  // The same msgID from the same user and transport address while its
  // request is still open is a copy (a replay inside the time window, or a
  // duplicated datagram). Another manager may pick the same msgID: its
  // message is a request of its own.
  const uint8_t type = request.pdu_type;
  const uint64_t reference = received_.add_unless_copy(std::move(request), now());
  if (reference == 0) {
    LOG_MESSAGE(DEBUG_LOG | 2, "v3MP: doubled message dropped (msgid)", view.msg_id);
    return SNMPv3_MP_DOUBLED_MESSAGE;
  }
  pdu.set_state_reference(reference);
  // The PDU is shorter than the message it came in, so only a message
  // longer than the room needs the PDU sized.
  if (response_repeats_bindings(type) && view.message.size() > room &&
      static_cast<size_t>(pdu.get_asn1_length()) > room)
    return SNMP_ERROR_TOO_BIG;
  return SNMP_CLASS_SUCCESS;
}

int v3MP::finish_response(const V3MessageView& view, const UsmIncoming& in, const V3CacheEntry& sent,
                          const UdpAddress& from, Pdu& pdu) {
  // RFC 3412 7.2 step 12: a response comes in the security of its request.
  if (pdu.get_type() == sNMP_PDU_RESPONSE &&
      (sent.security_name != in.security_name || sent.security_level != in.security_level))
    return SNMPv3_MP_MATCH_ERROR;
  sent_.remove_msg_id(view.msg_id);
  const OctetStr engine_id = to_octets(view.usm.engine_id);
  if (engine_id.len() >= kMinEngineIdLength) {
    usm_->remote_engines().remember_address(from, engine_id);
    // RFC 3414 4: the discovery report tells boots and time as well; they
    // are only a first guess until an authenticated message confirms them.
    if (in.security_level == SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV && pdu.get_type() == sNMP_PDU_REPORT)
      usm_->remote_engines().add_discovered(engine_id, view.usm.engine_boots, view.usm.engine_time, now());
  }
  return SNMP_CLASS_SUCCESS;
}

// RFC 3412 7.1 for a Report PDU about a message USM refused (RFC 3414 3.2).
void v3MP::send_report(const V3MessageView& view, const UsmIncoming& in, const ReportSender& sender) {
  if (!sender || !view.reportable()) return;
  uint8_t plain_type = 0;
  const int32_t request_id = view.encrypted ? 0 : peek_scoped_request_id(view.msg_data, &plain_type);
  // A readable PDU that expects no answer gets none, reportable or not.
  if (plain_type != 0 && !is_confirmed(plain_type)) return;

  Pdu report;
  report.set_type(sNMP_PDU_REPORT);
  report.set_request_id(request_id);
  report += Vb(Oid(in.report_oid), Counter32(in.report_value));
  unsigned int boots = 0;
  unsigned int time = 0;
  usm_->get_local_time(boots, time);
  V3OutgoingMessage m;
  m.msg_id = view.msg_id;
  m.engine_id = span_of(engine_id_);
  m.engine_boots = boots;
  m.engine_time = time;
  m.user_name = view.usm.user_name;
  if (in.report_level == SNMP_SECURITY_LEVEL_AUTH_NOPRIV) usm_->apply_security(in.user, in.report_level, m);
  m.context_engine_id = span_of(engine_id_);
  m.pdu = &report;
  std::vector<unsigned char> out;
  const int status = encode_v3_message(m, response_limit(view.msg_max_size), out);
  if (status != SNMP_CLASS_SUCCESS) {
    LOG_MESSAGE(ERROR_LOG | 2, "v3MP: cannot build report (status)", status);
    return;
  }
  LOG_MESSAGE(EVENT_LOG | 3, "v3MP: sending report (oid) (msgid)", in.report_oid, view.msg_id);
  sender(out.data(), out.size());
}

}  // namespace tessal
