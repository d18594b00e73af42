/*
 * Takes SNMP messages in, holds the resulting requests while they are worked on and sends their
 * answers. Both receive() and receive_datagram() end in handle_received(), which counts and admits
 * a message, asks VACM for the view and returns a listed request, or null once the message was
 * dealt with on the spot. Listed requests are filled through done() and error(), found by
 * transaction id, until answer(), report() or remove_request() takes them out. answer() leaves the
 * object to its caller, while the other two delete it. Session, v3MP and VACM must be set before
 * the first message is received.
 */
#include "tessal/agent/request_list.h"

#include <algorithm>
#include <utility>

#include "tessal/agent/default_community.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/request.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/log_rate_limiter.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

using Counters = MibIIsnmpCounters;

// ---- What a decoding failure counts ----------------------------------------------

enum class FailureAction {
  nothing,
  parse_error,         // snmpInASNParseErrs
  bad_version,         // snmpInBadVersions
  invalid_message,     // snmpInvalidMsgs
  unknown_pdu_handler, // snmpUnknownPDUHandlers
  auth_failure,        // an authenticationFailure notification
  usm_refused,         // counted by the USM in its usmStats counter, and only there
};

// Rows are matched on the exact status, and a row's position doubles as the index of its log
// limiter in failure_limiter().
struct FailureRule {
  int status;
  FailureAction action;
  // What the log says (WARNING_LOG), with the sender and the status; null:
  // not a refusal worth a line (nothing received, an engine discovery).
  const char* text;
};

// Shared by three rows and by kOtherFailure; the status printed with it tells the cases apart.
constexpr const char* kNotDecodable = "RequestList: message dropped, cannot be decoded (from)(status)";

// The first matching row wins, so a status belongs here once. SNMP_CLASS_SUCCESS and
// SNMP_ERROR_TOO_BIG need no row, because handle_received() sorts them out before count_failed()
// runs.
constexpr FailureRule kFailureRules[] = {
    {SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL, FailureAction::auth_failure,
     "RequestList: SNMPv3 message dropped, unsupported security model (from)(status)"},
    // RFC 3414 3.2 step 7: usmStatsNotInTimeWindows alone.
    {SNMPv3_MP_NOT_IN_TIME_WINDOW, FailureAction::usm_refused,
     "RequestList: SNMPv3 message refused by USM, not in time window (from)(status)"},
    {SNMPv3_MP_DOUBLED_MESSAGE, FailureAction::invalid_message,
     "RequestList: SNMPv3 message dropped, doubled (from)(status)"},
    {SNMPv3_MP_INVALID_MESSAGE, FailureAction::invalid_message,
     "RequestList: SNMPv3 message dropped, invalid (from)(status)"},
    {SNMPv3_MP_UNKNOWN_MSGID, FailureAction::invalid_message,
     "RequestList: SNMPv3 message dropped, answers nothing this engine sent (from)(status)"},
    {SNMPv3_MP_INVALID_ENGINEID, FailureAction::nothing, nullptr},  // a discovery: the report was sent
    {SNMPv3_MP_WRONG_USER_NAME, FailureAction::usm_refused,
     "RequestList: SNMPv3 message refused by USM, unknown user (from)(status)"},
    {SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL, FailureAction::usm_refused,
     "RequestList: SNMPv3 message refused by USM, unsupported security level (from)(status)"},
    {SNMPv3_USM_DECRYPTION_ERROR, FailureAction::usm_refused,
     "RequestList: SNMPv3 message refused by USM, decryption error (from)(status)"},
    {SNMPv3_MP_PARSE_ERROR, FailureAction::parse_error, kNotDecodable},
    {SNMPv3_MP_UNKNOWN_PDU_HANDLERS, FailureAction::unknown_pdu_handler,
     "RequestList: SNMPv3 message dropped, no handler for its PDU (from)(status)"},
    {SNMP_CLASS_BADVERSION, FailureAction::bad_version,
     "RequestList: message dropped, unsupported SNMP version (from)(status)"},
    {SNMP_CLASS_ASN1ERROR, FailureAction::parse_error, kNotDecodable},
    {SNMP_CLASS_TL_FAILED, FailureAction::nothing, nullptr},
    {SNMP_CLASS_ERROR, FailureAction::parse_error, kNotDecodable},
    {SNMPv3_USM_AUTHENTICATION_ERROR, FailureAction::auth_failure,
     "RequestList: SNMPv3 message refused by USM, authentication error (from)(status)"},
    // usmStatsWrongDigests.
    {SNMPv3_USM_AUTHENTICATION_FAILURE, FailureAction::auth_failure,
     "RequestList: SNMPv3 message refused by USM, wrong digest (from)(status)"},
};
// Also serves as the index that means "no row": failure_rule_index() returns it, and
// failure_limiter() keeps one extra slot for it.
constexpr std::size_t kFailureRuleCount = sizeof kFailureRules / sizeof kFailureRules[0];

// Every status not in the table (other message-processing codes included)
// counts as a message that could not be decoded.
constexpr FailureRule kOtherFailure{0, FailureAction::parse_error, kNotDecodable};

// The rule of a status and its position (kFailureRuleCount for the others).
std::size_t failure_rule_index(int status) {
  for (std::size_t i = 0; i < kFailureRuleCount; ++i)
    if (kFailureRules[i].status == status) return i;
  return kFailureRuleCount;
}

// One limiter per kind of refusal, so a flood of one kind leaves room for
// the lines of the others.
LogRateLimiter& failure_limiter(std::size_t rule_index) {
  // Created on the first call and shared by all RequestList objects of the process. The extra last
  // slot belongs to the statuses without a row, which therefore share one limiter.
  static LogRateLimiter limiters[kFailureRuleCount + 1];
  return limiters[rule_index];
}

// A response that could not be encoded or sent; its peer may be anyone.
void log_send_failure(int32_t request_id, const UdpAddress& to, int status) {
  LOG_LIMITED(WARNING_LOG | 2, "RequestList: could not send response (rid)(to)(status)", request_id,
              to.get_printable(), status);
}

// RFC 3416 Confirmed Class: only these are ever answered by a report.
bool is_confirmed_class(uint8_t type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_GETBULK || type == sNMP_PDU_SET ||
         type == sNMP_PDU_INFORM;
}

// ---- SNMPv1 error statuses (RFC 3584 4.4) -----------------------------------------

struct StatusMapping {
  int from;
  int to;
};

// Statuses without a row pass through v1_status() unchanged, which keeps those SNMPv1 knows
// already, such as tooBig. No target is itself a source, so converting a status twice gives the
// same result as converting it once.
constexpr StatusMapping kV1Statuses[] = {
    {SNMP_ERROR_NO_ACCESS, SNMP_ERROR_NO_SUCH_NAME},      {SNMP_ERROR_NO_CREATION, SNMP_ERROR_NO_SUCH_NAME},
    {SNMP_ERROR_NOT_WRITEABLE, SNMP_ERROR_NO_SUCH_NAME},  {SNMP_ERROR_INCONSIS_NAME, SNMP_ERROR_NO_SUCH_NAME},
    {SNMP_ERROR_WRONG_TYPE, SNMP_ERROR_BAD_VALUE},        {SNMP_ERROR_WRONG_LENGTH, SNMP_ERROR_BAD_VALUE},
    {SNMP_ERROR_WRONG_ENCODING, SNMP_ERROR_BAD_VALUE},    {SNMP_ERROR_WRONG_VALUE, SNMP_ERROR_BAD_VALUE},
    {SNMP_ERROR_INCONSIST_VAL, SNMP_ERROR_BAD_VALUE},     {SNMP_ERROR_RESOURCE_UNAVAIL, SNMP_ERROR_GENERAL_VB_ERR},
    {SNMP_ERROR_COMITFAIL, SNMP_ERROR_GENERAL_VB_ERR},    {SNMP_ERROR_UNDO_FAIL, SNMP_ERROR_GENERAL_VB_ERR},
    {SNMP_ERROR_AUTH_ERR, SNMP_ERROR_NO_SUCH_NAME},
};

int v1_status(int status) {
  for (const StatusMapping& m : kV1Statuses)
    if (m.from == status) return m.to;
  return status;
}

// The counter an error status of a response sent counts in (RFC 1213
// snmpOutTooBigs ... snmpOutGenErrs). readOnly has no counter of its own in
// the group, and the SNMPv2 statuses (RFC 3416) have none at all.
void count_error_status(int status) {
  switch (status) {
    case SNMP_ERROR_TOO_BIG: Counters::incOutTooBigs(); break;
    case SNMP_ERROR_NO_SUCH_NAME: Counters::incOutNoSuchNames(); break;
    case SNMP_ERROR_BAD_VALUE: Counters::incOutBadValues(); break;
    case SNMP_ERROR_GENERAL_VB_ERR: Counters::incOutGenErrs(); break;
    default: break;
  }
}

const char* version_name(snmp_version version) {
  switch (version) {
    case version1: return "SNMPv1";
    case version2c: return "SNMPv2c";
    case version3: return "SNMPv3";
  }
  return "unknown";
}

// Exceptions sit in a single binding and leave the error status of the PDU at success. That is why
// answer() has to look for them binding by binding before it can answer an SNMPv1 manager.
bool is_exception(uint8_t status) {
  return status == sNMP_SYNTAX_NOSUCHOBJECT || status == sNMP_SYNTAX_NOSUCHINSTANCE ||
         status == sNMP_SYNTAX_ENDOFMIBVIEW;
}

// Bindings of an answer that carry a value (no exception).
uint32_t retrieved_bindings(const Pdu& pdu) {
  uint32_t n = 0;
  for (const Vb& vb : pdu.vbs())
    if (!is_exception(vb.get_exception_status())) ++n;
  return n;
}

// The view type a PDU asks for, or 0 for a type the agent does not serve.
int view_type_of(uint8_t type) {
  // An INFORM or a trap gives 0 and is refused by handle_received(). Requests for another context
  // engine are listed before this test, so the list can still hold such types, and answer() and
  // report() have to cope with them.
  switch (type) {
    case sNMP_PDU_GET:
    case sNMP_PDU_GETNEXT:
    case sNMP_PDU_GETBULK: return mibView_read;
    case sNMP_PDU_SET: return mibView_write;
    default: return 0;
  }
}

// Request id and the rest of the message data stay as they are, so the manager can still match the
// response to its request. The index is 0 because no binding is left for it to point at.
void empty_response(Pdu& pdu, int status) {
  (void)pdu.set_vblist(nullptr, 0);
  pdu.set_error_status(status);
  pdu.set_error_index(0);
  pdu.set_type(sNMP_PDU_RESPONSE);
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

RequestList::RequestList()
    : write_community(std::make_unique<OctetStr>(get_default_community())),
      read_community(std::make_unique<OctetStr>(get_default_community())) {}

// A thread that still works on a listed request would be left with a dangling pointer, so workers
// and receive loops must have finished before the list is destroyed.
RequestList::~RequestList() {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    // Unlinking moves shard.first on to the next request, which is what ends the loop. It must
    // come before the delete because it reads the links stored in the request.
    while (Request* r = shard.first) {
      shard.unlink(r);
      delete r;
    }
  }
}

// These setters are plain stores without a lock, and the receiving code reads the same members
// without one. Set them before the receive loops and workers start.
void RequestList::set_address_validation(int on) { address_validation = on; }
void RequestList::set_snmp(Snmpx* session) { snmp = session; }
void RequestList::set_v3mp(v3MP* m) { mp = m; }
void RequestList::set_vacm(Vacm* v) { vacm = v; }
Vacm* RequestList::get_vacm() { return vacm; }
v3MP* RequestList::get_v3mp() { return mp; }

// The shards are counted one after another, so with other threads adding or removing requests the
// sum need not match the list at any single moment.
int RequestList::size() {
  int n = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    n += shard.count;
  }
  return n;
}

// ---- Receiving ----------------------------------------------------------------------

Request* RequestList::receive(int timeout) {
  // handle_received() uses vacm and mp without testing them, so both entry points have to turn a
  // missing one away first.
  if (!vacm) {
    LOG_MESSAGE(ERROR_LOG | 0, "RequestList: SNMPv3 support enabled, but VACM not initialized: ");
    return nullptr;
  }
  if (!mp) {
    LOG_MESSAGE(ERROR_LOG | 0, "RequestList: SNMPv3 support enabled, but v3MP not initialized: ");
    return nullptr;
  }
  if (!snmp) {
    LOG_MESSAGE(ERROR_LOG | 0, "RequestList: no session to receive from");
    return nullptr;
  }
  // Whole seconds only. A timeout of 0 still passes a time value, of zero length, while a negative
  // one passes null and so sets no limit.
  struct timeval tv = {timeout, 0};
  Pdux pdu;
  UTarget target;
  const int status = snmp->receive(timeout < 0 ? nullptr : &tv, pdu, target);
  return handle_received(status, pdu, target);
}

Request* RequestList::receive_datagram(const unsigned char* data, int len, const UdpAddress& from) {
  if (!vacm || !mp || !snmp) {
    LOG_MESSAGE(ERROR_LOG | 0, "RequestList: no session, v3MP or VACM: datagram dropped");
    return nullptr;
  }
  Pdux pdu;
  UTarget target;
  const int status = snmp->decode(data, len, from, pdu, target);
  return handle_received(status, pdu, target);
}

// The order of the stages matters. Community admission precedes the tooBig answer, so a refused
// community gets no response even to an oversized message. The context engine test precedes the
// PDU type and view checks, which apply to the local engine alone.
Request* RequestList::handle_received(int status, Pdux& pdu, UTarget& target) {
  // SNMP_CLASS_TL_FAILED means that no message was read. Other failures did bring in a packet, and
  // it counts even if it could not be decoded.
  if (status != SNMP_CLASS_TL_FAILED) Counters::incInPkts();
  // SNMP_ERROR_TOO_BIG is let through because the PDU may have been decoded far enough to be
  // answered; the next test separates the two cases by the PDU type.
  if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) {
    count_failed(status, target);
    return nullptr;
  }
  if (status == SNMP_ERROR_TOO_BIG && pdu.get_type() == 0) {
    // A datagram too big to read: no request id, version or community to
    // answer with.
    mp->inc_stats_invalid_msgs();
    Counters::incInTooBigs();
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: too big SNMP PDU received (rid): ", 0,
                target.get_udp_address().get_printable());
    return nullptr;
  }

  const snmp_version version = target.get_version();
  // For SNMPv1 and SNMPv2c the security name is still the community as it was received, which acts
  // as a password, so it goes through loggable_security_name() instead of being printed directly.
  LOG_MESSAGE(EVENT_LOG | 2, "RequestList: request received (id)(siz)(fro)(ver)(com)(type)", pdu.get_request_id(),
              pdu.get_vb_count(), target.get_udp_address().get_printable(), version_name(version),
              loggable_security_name(target.get_security_model(), target.get_security_name()),
              static_cast<int>(pdu.get_type()));

  if (version == version3) {
    LOG_MESSAGE(EVENT_LOG | 2, "RequestList: request received: (secmod)(seclev)(cid)(cname): ",
                target.get_security_model(), pdu.get_security_level(),
                pdu.get_context_engine_id().get_printable_hex(), pdu.get_context_name().get_printable());
    if (target.get_security_model() != SNMP_SECURITY_MODEL_USM) {
      LOG_LIMITED(WARNING_LOG | 1, "Request: Unknown security model", target.get_security_model(),
                  target.get_udp_address().get_printable());
      mp->inc_stats_unknown_security_models();
      mp->inc_stats_invalid_msgs();
      // No response will follow that could use the cached security state, so it has to be
      // forgotten here or it would stay behind in the message processing.
      drop(pdu);
      return nullptr;
    }
  }
  // SNMPv1/v2c: the community table gives security name and context.
  // Without it the community is the security name (Snmpx::decode sets it).
  if (version != version3 && !admit_community(pdu, target)) {
    drop(pdu);
    return nullptr;
  }

  // An oversized message that could be decoded waits until here for its answer, so that security
  // model and community have been checked first.
  if (status == SNMP_ERROR_TOO_BIG) {
    answer_too_big(pdu, target);
    return nullptr;
  }

  const OctetStr& context_engine_id = pdu.get_context_engine_id();
  // An empty context engine id is taken as the local engine. For a foreign one the request is
  // listed without a view, as init_vacm() is not called on this path.
  if (context_engine_id.len() > 0 && context_engine_id != mp->get_local_engine_id()) {
    LOG_MESSAGE(DEBUG_LOG | 1, "RequestList: proxy request detected (contextEngineID)(rid): ",
                context_engine_id.get_printable_hex(), pdu.get_request_id());
    // The request takes the decoded bindings; the PDU keeps its state
    // reference for drop().
    Request* req = add_request(new Request(std::move(pdu), target));
    // On null, add_request() has already deleted the new request, so the cached state of this copy
    // is what remains to be cleared.
    if (!req) drop(pdu);
    return req;
  }

  const int view_type = view_type_of(pdu.get_type());
  if (view_type == 0) {
    LOG_LIMITED(WARNING_LOG | 1, "Request: Don't know, how to handle PduType: ", static_cast<int>(pdu.get_type()),
                target.get_udp_address().get_printable());
    mp->inc_stats_invalid_msgs();
    mp->inc_stats_unknown_pdu_handlers();
    Counters::incInASNParseErrs();
    drop(pdu);
    return nullptr;
  }

  OctetStr view_name;
  int result = vacm->getViewName(target.get_security_model(), target.get_security_name(), pdu.get_security_level(),
                                 view_type, pdu.get_context_name(), view_name);
  // The first binding's OID alone is tried here, and a PDU without bindings passes. A result that
  // has no case of its own below still becomes a request, which takes the view name along through
  // init_vacm().
  if (result == VACM_viewFound) {
    result = pdu.get_vb_count() > 0 ? vacm->isAccessAllowed(view_name, Oidx(pdu.vb(0).get_oid()))
                                    : VACM_accessAllowed;
  }
  switch (result) {
    case VACM_noSuchContext: {
      // Incremented before the report is built, so the value sent to the manager already includes
      // this message.
      vacm->incUnknownContexts();
      LOG_LIMITED(WARNING_LOG | 1, "RequestList: SNMPv3 (noSuchContext)(from)", pdu.get_context_name().get_printable(),
                  target.get_udp_address().get_printable());
      // Community messages have no reports (RFC 3584).
      if (version != version3) {
        drop(pdu);
        return nullptr;
      }
      (void)pdu.set_vblist(nullptr, 0);
      pdu += Vb(Oid(oidSnmpUnknownContexts), vacm->getUnknownContexts());
      pdu.set_error_status(0);
      pdu.set_error_index(0);
      // Any status but success, SNMPv3_MP_NOT_REPORTABLE included, means that no report went out,
      // and the state reference is cleared here instead.
      if (send_report(pdu, target) != SNMP_CLASS_SUCCESS) drop(pdu);
      return nullptr;
    }
    case VACM_noSuchView:
    case VACM_noGroupName:
    case VACM_noAccessEntry:
    case VACM_otherError:
      answer_access_failure(result, pdu, target);
      return nullptr;
    default: {
      auto* req = new Request(std::move(pdu), target);
      // Must come before add_request(): once the request is listed, other threads can find it, and
      // they must not meet one without its view.
      req->init_vacm(vacm, view_name);
      Request* added = add_request(req);
      // A copy of a request still in work: its own cache entry is not needed.
      if (!added) drop(pdu);
      return added;
    }
  }
}

// A status without a row gives the index kFailureRuleCount, which picks kOtherFailure as the rule
// and the last limiter for the log. The limiter holds back log lines only; the counters below move
// for every failure, logged or not.
void RequestList::count_failed(int status, const UTarget& target) {
  const std::size_t index = failure_rule_index(status);
  const FailureRule& rule = index < kFailureRuleCount ? kFailureRules[index] : kOtherFailure;
  if (rule.text)
    LOG_LIMITED_BY(failure_limiter(index), WARNING_LOG | 1, rule.text, target.get_udp_address().get_printable(),
                   status);
  switch (rule.action) {
    case FailureAction::nothing: break;
    case FailureAction::parse_error: Counters::incInASNParseErrs(); break;
    case FailureAction::bad_version: Counters::incInBadVersions(); break;
    case FailureAction::invalid_message: mp->inc_stats_invalid_msgs(); break;
    case FailureAction::unknown_pdu_handler: mp->inc_stats_unknown_pdu_handlers(); break;
    case FailureAction::usm_refused: break;
    case FailureAction::auth_failure: authenticationFailure(OctetStr(), target.get_address(), status); break;
  }
}

void RequestList::answer_too_big(Pdux& pdu, UTarget& target) {
  mp->inc_stats_invalid_msgs();
  Counters::incInTooBigs();
  LOG_LIMITED(WARNING_LOG | 1, "RequestList: too big SNMP PDU received (rid): ", pdu.get_request_id(),
              target.get_udp_address().get_printable());
  empty_response(pdu, SNMP_ERROR_TOO_BIG);
  (void)send_response(pdu, target);
}

// Three outcomes: VACM_otherError is answered with a general error, an SNMPv3 request with an
// authorization error, and a community message gets no answer at all. The last two also go to
// authenticationFailure(); the first returns before that.
void RequestList::answer_access_failure(int result, Pdux& pdu, UTarget& target) {
  if (result == VACM_otherError) {
    pdu.set_error_status(SNMP_ERROR_GENERAL_VB_ERR);
    pdu.set_error_index(1);
    pdu.set_type(sNMP_PDU_RESPONSE);
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: SNMPv3 general error: (VBindex)", 1, result,
                target.get_udp_address().get_printable());
    (void)send_response(pdu, target);
    return;
  }
  if (target.get_version() == version3) {
    pdu.set_error_status(SNMP_ERROR_AUTH_ERR);
    pdu.set_error_index(0);
    pdu.set_type(sNMP_PDU_RESPONSE);
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: SNMPv3 auth failure:", Vacm::getErrorMsg(result),
                target.get_udp_address().get_printable(), target.get_security_name().get_printable());
    (void)send_response(pdu, target);
  } else {
    Counters::incInBadCommunityNames();
    // The security name of a community message can be the community itself, so the log gets
    // credential_tag() of it and not the text.
    LOG_LIMITED(WARNING_LOG | 1, "RequestList: community without access, dropped (from)(community)(reason)",
                target.get_udp_address().get_printable(), credential_tag(target.get_security_name()),
                Vacm::getErrorMsg(result));
    drop(pdu);
  }
  // pdu can still be read after drop(), which takes it as const and removes nothing but the cache
  // entry its state reference names.
  authenticationFailure(pdu.get_context_name(), target.get_address(), result);
}

// A state reference of 0 means that nothing is cached for the message. mp is used without a test
// here, so a caller that may run without one, such as remove_request(), has to check first.
void RequestList::drop(const Pdux& pdu) {
  if (pdu.get_state_reference() != 0) mp->delete_from_cache(pdu.get_state_reference());
}

int RequestList::send_response(Pdux& pdu, UTarget& target) {
  // The lambda holds a reference to pdu, so the error status is read when send() calls it and not
  // when the lambda is made. snmp is not tested, because both entry points have refused to go on
  // without it.
  const int status = snmp->send(pdu, &target, [&pdu] { count_response_sent(pdu.get_error_status()); });
  if (status != SNMP_CLASS_SUCCESS) log_send_failure(pdu.get_request_id(), target.get_udp_address(), status);
  return status;
}

// Shared by send_response() and answer(), so responses made on the receiving side and those of
// finished requests count alike. Reports do not come through here: they count in snmpOutPkts and
// not as get responses.
void RequestList::count_response_sent(int error_status) {
  Counters::incOutPkts();
  count_error_status(error_status);
  Counters::incOutGetResponses();
}

int RequestList::send_report(Pdux& pdu, UTarget& target) {
  pdu.set_type(sNMP_PDU_REPORT);
  // report() can be called on a list without a session, which then yields SNMP_CLASS_INVALID and a
  // log line.
  const int status = snmp ? snmp->send(pdu, &target, [] { Counters::incOutPkts(); }) : SNMP_CLASS_INVALID;
  if (status == SNMPv3_MP_NOT_REPORTABLE) {
    // RFC 3412 7.1 step 3: counted where it was refused, answered by silence.
    LOG_MESSAGE(EVENT_LOG | 3, "RequestList: no report, the message is not reportable (rid)(to)", pdu.get_request_id(),
                target.get_udp_address().get_printable());
  } else if (status != SNMP_CLASS_SUCCESS) {
    LOG_LIMITED(WARNING_LOG | 2, "RequestList: could not send report (rid)(to)(status)", pdu.get_request_id(),
                target.get_udp_address().get_printable(), status);
  }
  return status;
}

// ---- The list -----------------------------------------------------------------------

Request* RequestList::Shard::find_duplicate(const Request* req) const {
  // Both parts must match, since managers choose their request ids independently. Id 7 from two
  // addresses gives two requests, while id 7 twice from one address is a retransmission. Looking
  // in one shard is enough because equal ids hash to the same one.
  const int32_t rid = req->get_request_id();
  for (Request* r = first; r; r = r->list_next) {
    if (r->get_request_id() == rid && r->get_requester() == req->get_requester()) return r;
  }
  return nullptr;
}

void RequestList::Shard::unlink(Request* req) {
  // Makes a second call harmless: answer() unlinks a request but leaves it alive, so a later
  // remove_request() comes here again and must touch neither the count nor the former neighbours.
  if (!req->listed) return;
  (req->list_prev ? req->list_prev->list_next : first) = req->list_next;
  (req->list_next ? req->list_next->list_prev : last) = req->list_prev;
  req->list_prev = req->list_next = nullptr;
  req->listed = false;
  --count;
}

// The caller holds the mutex, and req must not be in a list already, because its old links are
// overwritten without a look.
void RequestList::Shard::link_last(Request* req) {
  req->list_prev = last;
  req->list_next = nullptr;
  (last ? last->list_next : first) = req;
  last = req;
  req->listed = true;
  ++count;
}

RequestList::Shard& RequestList::shard_of(int32_t rid) {
  // Managers number their requests 1, 2, 3, ... or at random: a
  // multiplicative hash spreads both over the lists.
  const uint32_t mixed = static_cast<uint32_t>(rid) * 2654435761u;
  // The low bits of the product depend on the low bits of the id alone, so the shard is taken from
  // bit 16 upwards. Id 1 gives 0x9E3779B1, shifted 0x9E37, shard 7; id 2 wraps to 0x3C6EF362,
  // shifted 0x3C6E, shard 6. The unsigned type makes the overflow well defined and lets negative
  // ids work too.
  return shards_[(mixed >> 16) % kShards];
}

void RequestList::unlink(Request* req) {
  Shard& shard = shard_of(req->get_request_id());
  std::lock_guard<std::mutex> guard(shard.mutex);
  shard.unlink(req);
}

template <typename Match, typename Then>
Request* RequestList::find_and(Match match, Then then) {
  // A transaction id does not tell which shard holds its request, so the shards are searched in
  // turn.
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    for (Request* r = shard.first; r; r = r->list_next) {
      if (match(*r)) {
        // Work on the request belongs in `then`. Once the lock is released another thread may
        // unlink and delete the request, and the returned pointer alone does not prevent that.
        // `then` must not lock the same shard again, since std::mutex is not recursive.
        then(*r);
        return r;
      }
    }
  }
  return nullptr;
}

// Takes ownership of req in both outcomes. Search and insertion share one lock; otherwise two
// receive loops holding copies of the same message could both find no duplicate and both list it.
Request* RequestList::add_request(Request* req) {
  if (!req) return nullptr;
  {
    Shard& shard = shard_of(req->get_request_id());
    std::lock_guard<std::mutex> guard(shard.mutex);
    if (!shard.find_duplicate(req)) {
      // Drawn while the shard is locked, so the ids within one shard rise from first to last.
      // get_request_id() depends on this. A duplicate uses up no id.
      req->set_transaction_id(create_transaction_id());
      shard.link_last(req);
      return req;
    }
  }
  // The block above has released the lock, so neither the logging nor the delete holds up other
  // threads. The id must be logged before the delete.
  LOG_MESSAGE(EVENT_LOG | 4, "RequestList: add request: ignored", req->get_request_id());
  delete req;
  return nullptr;
}

Request* RequestList::get_request(unsigned long tid) {
  return find_and([tid](const Request& r) { return r.get_transaction_id() == tid; }, [](Request&) {});
}

Request* RequestList::find_request_on_id(unsigned long rid) {
  // Request ids are signed 32-bit values on the wire. The cast brings the argument back to that
  // form, so 4294967295 finds the request with id -1. If several managers use the same id, the one
  // listed first is returned.
  const int32_t id = static_cast<int32_t>(rid);
  Shard& shard = shard_of(id);
  std::lock_guard<std::mutex> guard(shard.mutex);
  for (Request* r = shard.first; r; r = r->list_next)
    if (r->get_request_id() == id) return r;
  return nullptr;
}

unsigned long RequestList::get_request_id(const Vbx& vb) {
  // The first in arrival order: the lowest transaction id of all lists.
  bool found = false;
  unsigned long first = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    for (const Request* r = shard.first; r; r = r->list_next) {
      if (r->contains(vb)) {
        // `found` is needed because `first` starts at 0, and no id could be lower than that. With
        // matches 12 in one shard and 9 in a later one, 12 is taken first and then replaced by 9.
        if (!found || r->get_transaction_id() < first) first = r->get_transaction_id();
        found = true;
        // Ids rise along a shard, so its first match is also its lowest and the rest need not be
        // searched.
        break;
      }
    }
  }
  return first;
}

int RequestList::done(unsigned long tid, int i, const Vbx& vb) {
  bool finished = false;
  const Request* r = find_and([tid](const Request& candidate) { return candidate.get_transaction_id() == tid; },
                              [&](Request& found) {
                                // Both calls run under the shard's lock and the result is kept in
                                // `finished`. After find_and() returns, r is compared with null
                                // and not dereferenced, because the request may be gone by then.
                                found.finish(i, vb);
                                finished = found.finished();
                              });
  if (!r) {
    LOG_MESSAGE(ERROR_LOG | 1, "RequestList: done: can't find request id", tid);
    return 0;
  }
  return finished ? 1 : 0;
}

int RequestList::error(unsigned long tid, int i, int status) {
  const Request* r = find_and([tid](const Request& candidate) { return candidate.get_transaction_id() == tid; },
                              [&](Request& found) { found.error(i, status); });
  if (!r) {
    LOG_MESSAGE(ERROR_LOG | 1, "RequestList: done: can't find request id", tid);
    return 0;
  }
  return 1;
}

void RequestList::remove_request(Request* req) {
  if (!req) return;
  // Unlinked first, so that no other thread can find the request while it is taken apart. The
  // state is cleared before the delete because the reference to it is stored in the request's PDU.
  unlink(req);
  if (mp) drop(*req->get_pdu());
  delete req;
}

void RequestList::null_vbs(Request* req) {
  Pdux* pdu = req->get_pdu();
  for (Vb& vb : pdu->vbs()) vb.set_null();
}

// ---- Answering --------------------------------------------------------------------------

void RequestList::answer(Request* req) {
  if (!req) return;
  Pdux* pdu = req->get_pdu();
  // Kept in a local because the PDU's type is overwritten with RESPONSE before sending, while
  // counting and row trimming still need the type of the request.
  const uint8_t type = pdu->get_type();
  const bool v1 = req->get_snmp_version() == version1;

  // 1. SNMPv1 knows fewer error statuses (RFC 3584 4.4).
  if (v1) pdu->set_error_status(v1_status(pdu->get_error_status()));

  // 2. Exceptions, and Counter64 values SNMPv1 cannot carry, become
  //    noSuchName at the first such binding.
  const int bindings = std::min(req->subrequests(), pdu->get_vb_count());
  for (int i = 0; i < bindings; ++i) {
    Vb& vb = pdu->vb(i);
    const uint8_t exception = vb.get_exception_status();
    if (v1 && (is_exception(exception) || vb.get_syntax() == sNMP_SYNTAX_CNTR64)) {
      vb.set_null();
      // The first offending binding decides the index, and an error already set is kept. With a
      // Counter64 in the second of three bindings, i is 1 and the error index becomes 2; a later
      // one is set to null as well but changes neither status nor index.
      if (pdu->get_error_status() == SNMP_ERROR_SUCCESS) {
        pdu->set_error_status(SNMP_ERROR_NO_SUCH_NAME);
        pdu->set_error_index(i + 1);
      }
    }
  }

  // 3. An error response carries the bindings as they were received
  //    (RFC 3416 4.2): values the request did get are not returned.
  if (pdu->get_error_status() != SNMP_ERROR_SUCCESS && type != sNMP_PDU_SET) {
    if (type != sNMP_PDU_GETBULK) {
      // The bindings may by now hold other OIDs than the request did, as GETNEXT replaces them
      // with their successors. The received ones are put back by number and position, and
      // null_vbs() then clears their values. A GETBULK answer keeps its OIDs and loses just the
      // values.
      pdu->reserve(req->get_original_count());
      auto& vbs = pdu->vbs();
      vbs.resize(static_cast<std::size_t>(req->get_original_count()));
      for (int i = 0; i < req->get_original_count(); ++i) vbs[static_cast<std::size_t>(i)] = req->get_original_value(i);
    }
    null_vbs(req);
  }

  // 4. What kind of request was answered.
  switch (type) {
    // These counters move when a request is answered, so one that ends in remove_request() or
    // report() is missing from them. GETBULK counts with GETNEXT, as the group has no counter of
    // its own for it.
    case sNMP_PDU_GET: Counters::incInGetRequests(); break;
    case sNMP_PDU_GETNEXT:
    case sNMP_PDU_GETBULK: Counters::incInGetNexts(); break;
    case sNMP_PDU_SET: Counters::incInSetRequests(); break;
    case sNMP_PDU_V1TRAP:
    case sNMP_PDU_TRAP:
      Counters::incInTraps();
      // Notifications get no response, so the work ends here. As with answered requests, the
      // object still belongs to the caller.
      unlink(req);
      return;
    default: break;
  }

  // 5. The response must fit what the manager takes.
  const int limit = req->get_max_response_length();
  // A first check on the PDU's own length. The encoded message can still turn out too large, in
  // which case send() returns SNMP_ERROR_TOO_BIG and send_answer() shortens it further.
  int length = pdu->get_asn1_length();
  if (length > limit) {
    LOG_MESSAGE(WARNING_LOG | 2, "RequestList: response tooBig, truncating it (rid)(tid)(to)(size)(limit)",
                pdu->get_request_id(), req->get_transaction_id(), req->get_requester().get_printable(), length, limit);
    // With 1 non-repeater, 3 repeaters and 10 bindings, the count can go from 10 to 7, 4 and 1. It
    // stops there, since 1 - 3 is less than 1, so at worst just the non-repeaters remain.
    if (type == sNMP_PDU_GETBULK && req->get_rep() > 0) {
      // Whole rows go, from the end.
      while (length > limit && pdu->get_vb_count() - req->get_rep() >= req->get_non_rep()) {
        (void)pdu->trim(req->get_rep());
        length = pdu->get_asn1_length();
      }
    }
    // Reached by types other than GETBULK, and by a GETBULK whose non-repeaters alone are too
    // long.
    if (length > limit) empty_response(*pdu, SNMP_ERROR_TOO_BIG);
  }

  // 6. - 9. Counted as the PDU went out (the tooBig fallback of
  // send_answer included), only when it was encoded, and before the
  // datagram leaves, so a manager that has the answer reads counters that
  // include it.
  pdu->set_type(sNMP_PDU_RESPONSE);
  // Before the send, so that no other thread finds the request through the list while its PDU is
  // encoded or trimmed. From here on, a message with the same request id and sender is taken as a
  // new request.
  unlink(req);
  // pdu is captured as a pointer, so the counts reflect the bindings and status left after
  // send_answer() has trimmed or emptied it. type is the saved request type, as the PDU itself now
  // says RESPONSE.
  const int sent = send_answer(req, type == sNMP_PDU_GETBULK, [pdu, type] {
    count_answered_bindings(type, *pdu);
    count_response_sent(pdu->get_error_status());
  });
  if (sent != SNMP_CLASS_SUCCESS) log_send_failure(pdu->get_request_id(), req->get_requester(), sent);
  LOG_MESSAGE(EVENT_LOG | 2, "RequestList: request answered (rid)(tid)(to)(err)(send)(sz)", pdu->get_request_id(),
              req->get_transaction_id(), req->get_requester().get_printable(), pdu->get_error_status(), sent,
              pdu->get_vb_count());
}

int RequestList::send_answer(Request* req, bool bulk, const std::function<void()>& encoded) {
  if (!snmp) return SNMP_CLASS_INVALID;
  Pdux* pdu = req->get_pdu();
  int status = snmp->send(*pdu, req->get_address(), encoded);
  if (status != SNMP_ERROR_TOO_BIG) return status;

  // The encoded message is larger than the response limit: for GETBULK
  // fewer rows, then an empty tooBig response.
  LOG_MESSAGE(WARNING_LOG | 3, "RequestList: response tooBig (rid)(tid)(to)", pdu->get_request_id(),
              req->get_transaction_id(), req->get_requester().get_printable());
  const int rep = req->get_rep();
  if (bulk && rep > 0) {
    // Stops one row earlier than the loop in answer(): with 1 non-repeater, 3 repeaters and 10
    // bindings the limit is 1 + 2 * 3 = 7, so 10 becomes 7 and then 4, and at least one row stays.
    // If 4 is still too large, the empty response below takes over.
    while (status == SNMP_ERROR_TOO_BIG && pdu->get_vb_count() >= req->get_non_rep() + 2 * rep) {
      (void)pdu->trim(rep);
      status = snmp->send(*pdu, req->get_address(), encoded);
    }
  }
  if (status == SNMP_ERROR_TOO_BIG) {
    empty_response(*pdu, SNMP_ERROR_TOO_BIG);
    // The last attempt; its status is returned whatever it is, and answer() logs a failure.
    status = snmp->send(*pdu, req->get_address(), encoded);
  }
  return status;
}

// RFC 1213 / RFC 3418: snmpInTotalReqVars counts the objects retrieved, and
// snmpInTotalSetVars the objects altered, by requests that succeeded.
void RequestList::count_answered_bindings(uint8_t type, const Pdux& pdu) {
  if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) return;
  if (type == sNMP_PDU_SET) {
    Counters::add(Counters::k_inTotalSetVars, static_cast<uint32_t>(pdu.get_vb_count()));
    return;
  }
  // Bindings with an exception carry no object and are left out: a GETBULK answer of 10 bindings
  // with 2 endOfMibView adds 8.
  if (const uint32_t retrieved = retrieved_bindings(pdu)) Counters::add(Counters::k_inTotalReqVars, retrieved);
}

void RequestList::report(Request* req) {
  if (!req) return;
  Pdux* pdu = req->get_pdu();
  // Reports answer SNMPv3 requests only (RFC 3412 7.1 step 3, RFC 3584):
  // a notification or a community message is dropped without one.
  const bool answerable = req->get_snmp_version() == version3 && is_confirmed_class(pdu->get_type());
  // The confirmed-class test above must come before set_type(), which overwrites the type it
  // reads. The bindings are left alone, so the caller has to put the report's content into the PDU
  // beforehand.
  pdu->set_error_status(0);
  pdu->set_error_index(0);
  pdu->set_type(sNMP_PDU_RESPONSE);
  unlink(req);
  // (An unconfirmed PDU left no security state behind to forget.)
  const int sent = answerable ? send_report(*pdu, *req->get_address()) : SNMPv3_MP_NOT_REPORTABLE;
  LOG_MESSAGE(EVENT_LOG | 4, "RequestList: sent report (rid)(tid)(to)(err)(send)(sz)", pdu->get_request_id(),
              req->get_transaction_id(), req->get_requester().get_printable(), pdu->get_error_status(), sent,
              pdu->get_vb_count());
  // Last, because the log line above still reads the request and its PDU. The caller must not use
  // req afterwards.
  delete req;
}

}  // namespace tessal
