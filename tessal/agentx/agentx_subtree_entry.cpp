// Answers the requests for a registered subtree by forwarding each binding
// to the subagent session that owns its OID.
#include "tessal/agentx/agentx_subtree_entry.h"

#include <algorithm>

#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

Vbx exception_vb(const Oidx& oid, uint8_t exception) {
  Vbx vb(oid);
  vb.set_exception_status(exception);
  return vb;
}

}  // namespace

AgentxSubtreeEntry::AgentxSubtreeEntry(const Oidx& subtree, const OctetStr& context_name,
                                       const AgentxRegistry& registry_, AgentxForwarder& forwarder_)
    : MibEntry(subtree, READWRITE), context(context_name), end(subtree.next_peer()), registry(registry_),
      forwarder(forwarder_) {}

MibEntry* AgentxSubtreeEntry::clone() { return new AgentxSubtreeEntry(oid, context, registry, forwarder); }

AgentxSubtreeEntry::BindingKey AgentxSubtreeEntry::key_of(const Request* req, int index) {
  return {req, req->get_transaction_id(), index};
}

const AgentxSubtreeEntry::Successor* AgentxSubtreeEntry::cached(const Request* req, Oidx Successor::*field,
                                                                const Oidx& o) const {
  const unsigned long transaction = req ? req->get_transaction_id() : 0;
  for (const Successor& s : successors)
    if (s.req == req && s.transaction == transaction && s.*field == o) return &s;
  return nullptr;
}

AgentxSubtreeEntry::Successor AgentxSubtreeEntry::next_from(const Oidx& o, Request* req) {
  Successor found{req, req ? req->get_transaction_id() : 0, o, Oidx(), false, Vbx()};
  std::optional<AgentxSegment> seg = registry.segment_after(context, o);
  // Each round moves past one segment, so the loop ends with the registry's.
  while (seg) {
    const Oidx next_start = seg->end;
    if (seg->start < oid) {
      if (!seg->end.empty() && seg->end <= oid) {
        seg = registry.segment_after(context, next_start, true);
        continue;
      }
      seg->start = oid;
      seg->include = true;
    }
    if (seg->start >= end) break;
    if (seg->end.empty() || seg->end > end) seg->end = end;
    AgentxAnswer answer = forwarder.get_next(context, *seg);
    if (answer.status == AgentxAnswer::Status::failed) {
      // genErr for this binding: the OID after `o` in the subtree stands for
      // the instance the subagent did not name.
      found.failed = true;
      found.oid = seg->include ? seg->start : seg->start.successor();
      return found;
    }
    if (answer.status == AgentxAnswer::Status::ok && answer.vb.get_exception_status() != sNMP_SYNTAX_ENDOFMIBVIEW) {
      const Oidx got(answer.vb.get_oid());
      const bool after_start = seg->include ? got >= seg->start : got > seg->start;
      if (after_start && got < seg->end) {
        found.oid = got;
        found.vb = answer.vb;
        return found;
      }
      LOG_MESSAGE(WARNING_LOG | 2, "AgentX: subagent answered outside the search range (session)(oid)",
                  static_cast<unsigned long>(seg->owner.session_id), got.get_printable());
      found.failed = true;
      found.oid = seg->include ? seg->start : seg->start.successor();
      return found;
    }
    // endOfMibView, or a session that went away: on to the next segment.
    if (seg->end >= end) break;
    seg = registry.segment_after(context, next_start, true);
  }
  return found;
}

Oidx AgentxSubtreeEntry::find_succ(const Oidx& o, Request* req) {
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    if (const Successor* s = cached(req, &Successor::from, o)) return s->oid;
  }
  Successor s = next_from(o, req);
  if (s.oid.empty()) return Oidx();
  const std::lock_guard<std::mutex> guard(state_lock);
  if (successors.size() >= kMaxSuccessors) successors.erase(successors.begin());
  successors.push_back(s);
  return s.oid;
}

void AgentxSubtreeEntry::get_next_request(Request* req, int index) {
  const Oidx o(req->get_oid(index));
  bool failed = true;
  Vbx vb;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    if (const Successor* s = cached(req, &Successor::oid, o)) {
      failed = s->failed;
      vb = s->vb;
    }
    std::erase_if(successors, [&](const Successor& s) {
      return s.req == req && s.transaction == req->get_transaction_id();
    });
  }
  if (failed) {
    req->error(index, SNMP_ERROR_GENERAL_VB_ERR);
    return;
  }
  req->finish(index, vb);
}

void AgentxSubtreeEntry::get_request(Request* req, int index) {
  const Oidx o(req->get_oid(index));
  const std::optional<AgentxRegion> owner = registry.owner(context, o);
  if (!owner) {
    req->finish(index, exception_vb(o, sNMP_SYNTAX_NOSUCHOBJECT));
    return;
  }
  AgentxAnswer answer = forwarder.get(*owner, context, o);
  switch (answer.status) {
    case AgentxAnswer::Status::ok:
      // The binding keeps the requested OID whatever the subagent named.
      answer.vb.set_oid(o);
      req->finish(index, answer.vb);
      return;
    case AgentxAnswer::Status::gone: req->finish(index, exception_vb(o, sNMP_SYNTAX_NOSUCHOBJECT)); return;
    case AgentxAnswer::Status::failed: req->error(index, SNMP_ERROR_GENERAL_VB_ERR); return;
  }
}

int AgentxSubtreeEntry::prepare_set_request(Request* req, int& index) {
  const Oidx o(req->get_oid(index));
  const std::optional<AgentxRegion> owner = registry.owner(context, o);
  if (!owner) return SNMP_ERROR_NO_CREATION;
  const uint32_t transaction = forwarder.new_transaction();
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    sets[key_of(req, index)] = SetState{*owner, transaction, false};
  }
  const AgentxAnswer answer = forwarder.test_set(*owner, context, transaction, req->get_value(index));
  if (answer.status != AgentxAnswer::Status::ok) return SNMP_ERROR_GENERAL_VB_ERR;
  return answer.error;
}

int AgentxSubtreeEntry::commit_set_request(Request* req, int index) {
  SetState state;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    auto it = sets.find(key_of(req, index));
    if (it == sets.end()) return SNMP_ERROR_COMITFAIL;
    state = it->second;
  }
  const AgentxAnswer answer = forwarder.finish_set(state.owner, state.transaction, AgentxSetPhase::commit);
  if (answer.status != AgentxAnswer::Status::ok || answer.error != SNMP_ERROR_SUCCESS) return SNMP_ERROR_COMITFAIL;
  const std::lock_guard<std::mutex> guard(state_lock);
  sets[key_of(req, index)].committed = true;
  return SNMP_ERROR_SUCCESS;
}

int AgentxSubtreeEntry::undo_set_request(Request* req, int& index) {
  SetState state;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    auto it = sets.find(key_of(req, index));
    if (it == sets.end()) return SNMP_ERROR_SUCCESS;
    state = it->second;
    sets.erase(it);
  }
  int result = SNMP_ERROR_SUCCESS;
  if (state.committed) {
    const AgentxAnswer answer = forwarder.finish_set(state.owner, state.transaction, AgentxSetPhase::undo);
    if (answer.status != AgentxAnswer::Status::ok || answer.error != SNMP_ERROR_SUCCESS) result = SNMP_ERROR_UNDO_FAIL;
  }
  // The dispatcher ends an undone SET here: the subagent frees its state.
  (void)forwarder.finish_set(state.owner, state.transaction, AgentxSetPhase::cleanup);
  return result;
}

void AgentxSubtreeEntry::cleanup_set_request(Request* req, int& index) {
  SetState state;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    auto it = sets.find(key_of(req, index));
    if (it == sets.end()) return;
    state = it->second;
    sets.erase(it);
  }
  (void)forwarder.finish_set(state.owner, state.transaction, AgentxSetPhase::cleanup);
}

}  // namespace tessal
