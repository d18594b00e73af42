// The master forwarding the agent's requests to subagent sessions: one
// AgentX request per session and request (several bindings in one Get,
// GetNext or TestSet), answered within the region's, the session's or the
// master's timeout (RFC 2741 7.2.1).
#include <algorithm>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_master.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

AgentxPdu request_of(AgentxType type, const OctetStr& context, uint32_t transaction) {
  AgentxPdu pdu;
  pdu.header.type = type;
  pdu.header.transaction_id = transaction;
  pdu.set_context(context);
  return pdu;
}

// A SET phase's error status: the SNMP ones pass, AgentX's own are genErr.
int set_status_of(uint16_t error) {
  return error <= SNMP_ERROR_INCONSIST_NAME ? static_cast<int>(error) : SNMP_ERROR_GENERAL_VB_ERR;
}

// A read answered with one binding per search range and no error
// (RFC 2741 7.2.3.1, 7.2.3.2).
AgentxAnswer read_answer(AgentxAnswer answer, const AgentxPdu& request, const AgentxPdu& response) {
  if (answer.status != AgentxAnswer::Status::ok) return answer;
  if (response.error != kAgentxNoError || response.vbs.size() != request.ranges.size()) {
    answer.status = AgentxAnswer::Status::failed;
    return answer;
  }
  answer.vbs.assign(response.vbs.begin(), response.vbs.end());
  return answer;
}

}  // namespace

uint32_t AgentxMaster::new_transaction() {
  const std::lock_guard<std::mutex> guard(lock);
  return ++last_transaction;
}

void AgentxMaster::entry_made() {
  const std::lock_guard<std::mutex> guard(entries_lock);
  ++live_entries;
}

void AgentxMaster::entry_deleted() {
  {
    const std::lock_guard<std::mutex> guard(entries_lock);
    --live_entries;
  }
  entries_gone.notify_all();
}

bool AgentxMaster::may_send(Session& session, std::chrono::milliseconds timeout, bool& probe) {
  const std::lock_guard<std::mutex> guard(lock);
  probe = false;
  if (!session.stalled) return true;
  if (session.connection->pdus_received() != session.heard_at_stall) {
    // It spoke since it stalled (a late response, a Ping): it answers again.
    session.stalled = false;
    session.probing = false;
    return true;
  }
  if (session.probing || std::chrono::steady_clock::now() - session.stalled_at < timeout) return false;
  session.probing = true;
  probe = true;
  return true;
}

bool AgentxMaster::note_timeout(Session& session, bool probe) {
  const std::lock_guard<std::mutex> guard(lock);
  if (!session.stalled) {
    session.stalled = true;
    session.heard_at_stall = session.connection->pdus_received();
  } else if (probe) {
    session.probing = false;
  } else {
    // Sent before the session stalled: that timeout is counted already.
    return false;
  }
  session.stalled_at = std::chrono::steady_clock::now();
  return ++session.timeouts_in_row == kMaxTimeoutsInRow;
}

AgentxAnswer AgentxMaster::exchange(uint32_t session_id, uint8_t region_timeout, AgentxPdu& pdu,
                                    AgentxPdu& response) {
  AgentxAnswer answer;
  const std::shared_ptr<Session> session = session_of(session_id);
  if (!session) {
    answer.status = AgentxAnswer::Status::gone;
    return answer;
  }
  // The region's timeout, else the session's, else the master's; never
  // longer than the master's, since a request waiting here holds up a
  // thread of the agent (some subagents ask for 255 s).
  std::chrono::milliseconds timeout = default_timeout;
  if (region_timeout != 0)
    timeout = std::chrono::seconds(region_timeout);
  else if (session->timeout.count() != 0)
    timeout = session->timeout;
  timeout = std::min(timeout, default_timeout);
  bool probe = false;
  if (!may_send(*session, timeout, probe)) {
    // A stalled session costs its bindings genErr at once, not a timeout each.
    LOG_MESSAGE(DEBUG_LOG | 3, "AgentX: subagent stalled, request failed at once (session)",
                static_cast<unsigned long>(session_id));
    answer.status = AgentxAnswer::Status::failed;
    return answer;
  }
  pdu.header.session_id = session_id;
  switch (session->connection->request(pdu, timeout, response)) {
    case AgentxConnection::Wait::answered: {
      const std::lock_guard<std::mutex> guard(lock);
      session->timeouts_in_row = 0;
      session->stalled = false;
      session->probing = false;
      answer.status = AgentxAnswer::Status::ok;
      return answer;
    }
    case AgentxConnection::Wait::closed: answer.status = AgentxAnswer::Status::gone; return answer;
    case AgentxConnection::Wait::timed_out: break;
  }
  LOG_MESSAGE(WARNING_LOG | 2, "AgentX: subagent did not answer in time (session)(timeout ms)",
              static_cast<unsigned long>(session_id), static_cast<unsigned long>(timeout.count()));
  // A subagent that keeps stalling the agent's requests is let go
  // (RFC 2741 7.1.9, reason timeouts).
  if (note_timeout(*session, probe))
    post([this, session_id] { close_session(session_id, kAgentxReasonTimeouts, true); });
  answer.status = AgentxAnswer::Status::failed;
  return answer;
}

AgentxAnswer AgentxMaster::get(const AgentxRegion& owner, const OctetStr& context, const std::vector<Oidx>& oids) {
  AgentxPdu pdu = request_of(AgentxType::kGet, context, new_transaction());
  for (const Oidx& oid : oids) pdu.ranges.push_back(AgentxSearchRange{oid, false, Oid()});
  AgentxPdu response;
  return read_answer(exchange(owner.session_id, owner.timeout, pdu, response), pdu, response);
}

AgentxAnswer AgentxMaster::get_next(const OctetStr& context, const std::vector<AgentxSegment>& ranges) {
  if (ranges.empty()) return AgentxAnswer{};
  AgentxPdu pdu = request_of(AgentxType::kGetNext, context, new_transaction());
  for (const AgentxSegment& range : ranges)
    pdu.ranges.push_back(AgentxSearchRange{range.start, range.include, range.end});
  AgentxPdu response;
  const AgentxRegion& owner = ranges.front().owner;
  return read_answer(exchange(owner.session_id, owner.timeout, pdu, response), pdu, response);
}

AgentxAnswer AgentxMaster::test_set(const AgentxRegion& owner, const OctetStr& context, uint32_t transaction,
                                    const std::vector<Vbx>& vbs) {
  AgentxPdu pdu = request_of(AgentxType::kTestSet, context, transaction);
  pdu.vbs.assign(vbs.begin(), vbs.end());
  AgentxPdu response;
  AgentxAnswer answer = exchange(owner.session_id, owner.timeout, pdu, response);
  if (answer.status == AgentxAnswer::Status::ok) {
    answer.error = set_status_of(response.error);
    answer.index = response.index;
  }
  return answer;
}

AgentxAnswer AgentxMaster::finish_set(const AgentxRegion& owner, uint32_t transaction, AgentxSetPhase phase) {
  AgentxAnswer answer;
  if (phase == AgentxSetPhase::cleanup) {
    // RFC 2741 7.2.4.4: CleanupSet has no response.
    const std::shared_ptr<Session> session = session_of(owner.session_id);
    AgentxPdu pdu = request_of(AgentxType::kCleanupSet, OctetStr(), transaction);
    pdu.header.session_id = owner.session_id;
    answer.status = session && session->connection->send_unanswered(pdu) ? AgentxAnswer::Status::ok
                                                                           : AgentxAnswer::Status::gone;
    return answer;
  }
  AgentxPdu pdu =
      request_of(phase == AgentxSetPhase::commit ? AgentxType::kCommitSet : AgentxType::kUndoSet, OctetStr(), transaction);
  AgentxPdu response;
  answer = exchange(owner.session_id, owner.timeout, pdu, response);
  if (answer.status == AgentxAnswer::Status::ok) answer.error = set_status_of(response.error);
  return answer;
}

}  // namespace tessal
