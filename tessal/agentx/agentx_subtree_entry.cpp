// Answers the requests for a registered subtree by forwarding its bindings
// to the subagent sessions that own their OIDs, those of one session in one
// AgentX request.
#include "tessal/agentx/agentx_subtree_entry.h"

#include <algorithm>

#include "tessal/mib/request.h"
#include "tessal/modules/vacm.h"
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

// The range served is half open, from the subtree's own OID up to but not including next_peer():
// for 1.3.6.1.4.1.9 it ends before 1.3.6.1.4.1.10. The entry_made() call is paired with
// entry_deleted() in the destructor, and clones count too because they are built through this
// constructor.
AgentxSubtreeEntry::AgentxSubtreeEntry(const Oidx& subtree, const OctetStr& context_name,
                                       const AgentxRegistry& registry_, AgentxForwarder& forwarder_)
    : MibEntry(subtree, READWRITE), context(context_name), end(subtree.next_peer()), registry(registry_),
      forwarder(forwarder_) {
  forwarder.entry_made();
}

AgentxSubtreeEntry::~AgentxSubtreeEntry() { forwarder.entry_deleted(); }

// The copy starts with no remembered successors and no open SET transactions; those belong to the
// entry that is serving the request.
MibEntry* AgentxSubtreeEntry::clone() { return new AgentxSubtreeEntry(oid, context, registry, forwarder); }

// The transaction id is part of the key because the address of a finished request can be used
// again by a later one.
AgentxSubtreeEntry::BindingKey AgentxSubtreeEntry::key_of(const Request* req, int index) {
  return {req, req->get_transaction_id(), index};
}

// Finds a remembered successor by either end of the step: &Successor::from asks "what follows o",
// &Successor::oid asks "which search led to o". The caller must hold state_lock, and the pointer
// is good only until successors changes. A null request matches under transaction 0.
const AgentxSubtreeEntry::Successor* AgentxSubtreeEntry::cached(const Request* req, Oidx Successor::*field,
                                                                const Oidx& o) const {
  const unsigned long transaction = req ? req->get_transaction_id() : 0;
  for (const Successor& s : successors)
    if (s.req == req && s.transaction == transaction && s.*field == o) return &s;
  return nullptr;
}

void AgentxSubtreeEntry::remember(const Successor& s) {
  // The list is bounded by dropping the oldest entry, since a successor that find_succ stored may
  // never be collected by get_next_request.
  if (successors.size() >= kMaxSuccessors) successors.erase(successors.begin());
  successors.push_back(s);
}

// Without a Vacm there is no view to apply, so everything counts as visible. The request must not
// be null.
bool AgentxSubtreeEntry::in_view(const Request* req, const Oidx& o) {
  Vacm* vacm = req->get_vacm();
  return !vacm || vacm->isAccessAllowed(req->get_view_name(), o) == VACM_accessAllowed;
}

// Cuts a registry segment down to this entry's range. With a subtree from S to E, a segment ending
// at or before S is skipped, and one from A to M with A < S < M becomes S to M with S itself
// included. A result always has a non-empty end no later than E; nullopt means nothing is left in
// the subtree.
std::optional<AgentxSegment> AgentxSubtreeEntry::clipped(std::optional<AgentxSegment> seg) const {
  // Each round moves past one segment, so the loop ends with the registry's.
  while (seg && seg->start < oid) {
    if (!seg->end.empty() && seg->end <= oid) {
      seg = registry.segment_after(context, seg->end, true);
      continue;
    }
    seg->start = oid;
    seg->include = true;
  }
  if (!seg || seg->start >= end) return std::nullopt;
  if (seg->end.empty() || seg->end > end) seg->end = end;
  return seg;
}

// Checks an answer against the range that was asked. For a range from 9.1 to 9.5, 9.1 passes only
// when include is set, 9.4 passes and 9.5 never does.
bool AgentxSubtreeEntry::answered_in(const AgentxSegment& seg, const Vbx& vb) {
  if (vb.get_exception_status() == sNMP_SYNTAX_ENDOFMIBVIEW) return false;
  const Oidx got(vb.get_oid());
  const bool after_start = seg.include ? got >= seg.start : got > seg.start;
  return after_start && got < seg.end;
}

AgentxAnswer AgentxSubtreeEntry::first_get_next(const AgentxSegment& seg, const Oidx& o, Request* req) {
  // RFC 2741 7.2.1.2: the other GETNEXT bindings of the request whose
  // search starts in a segment of the same session go in the same GetNext.
  std::vector<AgentxSegment> ranges{seg};
  // Runs parallel to ranges: froms[k] is the OID whose successor ranges[k] searches for. Slot 0 is
  // the caller's own search, the rest are fetched ahead.
  std::vector<Oidx> froms{o};
  if (req && req->get_type() == sNMP_PDU_GETNEXT) {
    // The guard covers only the collecting of ranges and ends before the forwarder is called, so
    // other threads are not held up while the subagent answers.
    const std::lock_guard<std::mutex> guard(state_lock);
    for (int j = 0; j < req->subrequests(); ++j) {
      const Oidx at(req->get_oid(j));
      if (req->is_done(j) || at == o || at < oid || !(at < end) || !in_view(req, at)) continue;
      // Skips OIDs whose successor is already known or already in this batch, so a repeated
      // binding costs one range only.
      if (cached(req, &Successor::from, at) || std::find(froms.begin(), froms.end(), at) != froms.end()) continue;
      const std::optional<AgentxSegment> other = clipped(registry.segment_after(context, at));
      if (!other || other->owner.session_id != seg.owner.session_id) continue;
      ranges.push_back(*other);
      froms.push_back(at);
    }
  }
  AgentxAnswer answer = forwarder.get_next(context, ranges);
  if (answer.status != AgentxAnswer::Status::ok) return answer;
  const unsigned long transaction = req ? req->get_transaction_id() : 0;
  const std::lock_guard<std::mutex> guard(state_lock);
  // Only answers inside their range are kept; the others are asked again
  // with the search that crosses segments.
  for (std::size_t k = 1; k < ranges.size(); ++k)
    if (answered_in(ranges[k], answer.vbs[k]))
      remember(Successor{req, transaction, froms[k], Oidx(answer.vbs[k].get_oid()), false, answer.vbs[k]});
  // The caller judges its own answer in slot 0 itself; the other slots have been stored or dropped
  // by now.
  answer.vbs.resize(1);
  return answer;
}

// Walks the segments from o until one yields an instance. Three results are possible: an OID with
// its binding, an OID with failed set, or an empty OID when the subtree has nothing further.
AgentxSubtreeEntry::Successor AgentxSubtreeEntry::next_from(const Oidx& o, Request* req) {
  Successor found{req, req ? req->get_transaction_id() : 0, o, Oidx(), false, Vbx()};
  std::optional<AgentxSegment> seg = clipped(registry.segment_after(context, o));
  bool first = true;
  while (seg) {
    // Only the first round batches other bindings. Later rounds search for this binding alone,
    // because the others start from their own segments.
    const AgentxAnswer answer = first ? first_get_next(*seg, o, req) : forwarder.get_next(context, {*seg});
    first = false;
    if (answer.status == AgentxAnswer::Status::failed) {
      // genErr for this binding: the OID after `o` in the subtree stands for
      // the instance the subagent did not name.
      found.failed = true;
      // The failure needs a non-empty OID: find_succ treats an empty one as "no successor" and
      // would not remember it, so get_next_request could not report the error.
      found.oid = seg->include ? seg->start : seg->start.successor();
      return found;
    }
    if (answer.status == AgentxAnswer::Status::ok &&
        answer.vbs.front().get_exception_status() != sNMP_SYNTAX_ENDOFMIBVIEW) {
      const Vbx& vb = answer.vbs.front();
      if (answered_in(*seg, vb)) {
        found.oid = Oidx(vb.get_oid());
        found.vb = vb;
        return found;
      }
      LOG_MESSAGE(WARNING_LOG | 2, "AgentX: subagent answered outside the search range (session)(oid)",
                  static_cast<unsigned long>(seg->owner.session_id), Oidx(vb.get_oid()).get_printable());
      found.failed = true;
      found.oid = seg->include ? seg->start : seg->start.successor();
      return found;
    }
    // endOfMibView, or a session that went away: on to the next segment.
    if (seg->end >= end) break;
    // The end of a segment is exclusive, so the next search must include that OID itself or an
    // instance exactly there would be lost.
    seg = clipped(registry.segment_after(context, seg->end, true));
  }
  return found;
}

// First half of a GETNEXT step: the successor is remembered here with its value, and
// get_next_request later collects it by the OID returned. The lock is released around next_from
// because that waits for subagents.
Oidx AgentxSubtreeEntry::find_succ(const Oidx& o, Request* req) {
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    if (const Successor* s = cached(req, &Successor::from, o)) return s->oid;
  }
  Successor s = next_from(o, req);
  if (s.oid.empty()) return Oidx();
  const std::lock_guard<std::mutex> guard(state_lock);
  remember(s);
  return s.oid;
}

void AgentxSubtreeEntry::get_next_request(Request* req, int index) {
  const Oidx o(req->get_oid(index));
  // Stays true when nothing was remembered for this OID, so a missing successor is answered with
  // genErr as well.
  bool failed = true;
  Vbx vb;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    if (const Successor* s = cached(req, &Successor::oid, o)) {
      failed = s->failed;
      vb = s->vb;
      // Used up; the ones fetched for the request's other bindings stay.
      successors.erase(successors.begin() + (s - successors.data()));
    }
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
  // RFC 2741 7.2.1.1: the request's other bindings that the same session
  // owns (and the view allows) go in the same Get.
  std::vector<int> batch{index};
  std::vector<Oidx> oids{o};
  // Looks only at later bindings; earlier ones are left to their own call. Slot 0 of batch and
  // oids is always the binding this call was made for.
  for (int j = index + 1; j < req->subrequests(); ++j) {
    const Oidx at(req->get_oid(j));
    if (req->is_done(j) || at < oid || !(at < end) || !in_view(req, at)) continue;
    const std::optional<AgentxRegion> session = registry.owner(context, at);
    if (!session || session->session_id != owner->session_id) continue;
    batch.push_back(j);
    oids.push_back(at);
  }
  AgentxAnswer answer = forwarder.get(*owner, context, oids);
  switch (answer.status) {
    case AgentxAnswer::Status::ok:
      for (std::size_t k = 0; k < batch.size(); ++k) {
        // The binding keeps the requested OID whatever the subagent named.
        answer.vbs[k].set_oid(oids[k]);
        req->finish(batch[k], answer.vbs[k]);
      }
      return;
    // A session that went away is answered like an OID without an owner, not as an error of the
    // whole request.
    case AgentxAnswer::Status::gone:
      for (std::size_t k = 0; k < batch.size(); ++k)
        req->finish(batch[k], exception_vb(oids[k], sNMP_SYNTAX_NOSUCHOBJECT));
      return;
    case AgentxAnswer::Status::failed:
      // genErr names the first of them; the others are answered with it.
      for (std::size_t k = 1; k < batch.size(); ++k) req->finish(batch[k]);
      req->error(index, SNMP_ERROR_GENERAL_VB_ERR);
      return;
  }
}

// The first binding of a session sends one TestSet for all of that session's bindings, and the
// later ones read the stored verdict. If bindings 0 and 2 share a session and 2 is refused, the
// call for 0 returns success and the call for 2 returns the error.
int AgentxSubtreeEntry::prepare_set_request(Request* req, int& index) {
  const Oidx o(req->get_oid(index));
  const std::optional<AgentxRegion> owner = registry.owner(context, o);
  if (!owner) return SNMP_ERROR_NO_CREATION;
  const TransactionKey key{req, req->get_transaction_id(), owner->session_id};
  const auto verdict = [index](const Transaction& tx) {
    return tx.failed_index == index ? tx.error : SNMP_ERROR_SUCCESS;
  };
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    const auto it = sets.find(key);
    if (it != sets.end()) return verdict(it->second);
  }
  // Only this request's thread uses its key, so the TestSet goes out
  // without the lock that concurrent reads need.
  Transaction tx = begin_transaction(req, index, *owner);
  const int result = verdict(tx);
  const std::lock_guard<std::mutex> guard(state_lock);
  // Every binding points to the shared transaction, so commit, undo or cleanup can begin from
  // whichever one is called first.
  for (int i : tx.indexes) set_bindings[key_of(req, i)] = key;
  sets.emplace(key, std::move(tx));
  return result;
}

AgentxSubtreeEntry::Transaction AgentxSubtreeEntry::begin_transaction(Request* req, int index,
                                                                      const AgentxRegion& owner) {
  Transaction tx;
  tx.owner = owner;
  tx.id = forwarder.new_transaction();
  std::vector<Vbx> vbs;
  for (int j = 0; j < req->subrequests(); ++j) {
    const Oidx at(req->get_oid(j));
    if (at < oid || !(at < end)) continue;
    const std::optional<AgentxRegion> session = registry.owner(context, at);
    if (!session || session->session_id != owner.session_id) continue;
    // Keeps the request index for each place in the TestSet, which the subagent's error index is
    // translated back through.
    tx.indexes.push_back(j);
    vbs.push_back(req->get_value(j));
  }
  const AgentxAnswer answer = forwarder.test_set(owner, context, tx.id, vbs);
  if (answer.status != AgentxAnswer::Status::ok) {
    tx.failed_index = index;
    tx.error = SNMP_ERROR_GENERAL_VB_ERR;
  } else if (answer.error != SNMP_ERROR_SUCCESS) {
    // The subagent names the refused binding by its place in the TestSet.
    const bool named = answer.index >= 1 && static_cast<std::size_t>(answer.index) <= tx.indexes.size();
    // The subagent counts from 1. With indexes {0, 2, 3} an answer index of 2 means request
    // binding 2, while 0 or 4 names no binding sent and the error falls on the current one.
    tx.failed_index = named ? tx.indexes[static_cast<std::size_t>(answer.index) - 1] : index;
    tx.error = answer.error;
  }
  return tx;
}

int AgentxSubtreeEntry::commit_set_request(Request* req, int index) {
  AgentxRegion owner;
  uint32_t id = 0;
  TransactionKey key;
  {
    const std::lock_guard<std::mutex> guard(state_lock);
    const auto binding = set_bindings.find(key_of(req, index));
    if (binding == set_bindings.end()) return SNMP_ERROR_COMITFAIL;
    const auto it = sets.find(binding->second);
    if (it == sets.end()) return SNMP_ERROR_COMITFAIL;
    // One CommitSet commits every binding of the transaction.
    if (it->second.commit_sent) return SNMP_ERROR_SUCCESS;
    // Set under the lock and before sending, so the other bindings of the transaction return
    // success without a second CommitSet. A failed commit is reported by the binding that sent it.
    it->second.commit_sent = true;
    key = it->first;
    owner = it->second.owner;
    id = it->second.id;
  }
  const AgentxAnswer answer = forwarder.finish_set(owner, id, AgentxSetPhase::commit);
  if (answer.status != AgentxAnswer::Status::ok || answer.error != SNMP_ERROR_SUCCESS) return SNMP_ERROR_COMITFAIL;
  const std::lock_guard<std::mutex> guard(state_lock);
  // The lock was free during the exchange, so the transaction is looked up again by key.
  const auto it = sets.find(key);
  if (it != sets.end()) it->second.committed = true;
  return SNMP_ERROR_SUCCESS;
}

// Moves the transaction out and removes the keys of all its bindings in one locked step. Only the
// first caller gets true, which is what limits undo and cleanup to one exchange per session.
bool AgentxSubtreeEntry::take_transaction(Request* req, int index, Transaction& out) {
  const std::lock_guard<std::mutex> guard(state_lock);
  const auto binding = set_bindings.find(key_of(req, index));
  if (binding == set_bindings.end()) return false;
  const auto it = sets.find(binding->second);
  if (it == sets.end()) {
    set_bindings.erase(binding);
    return false;
  }
  out = std::move(it->second);
  sets.erase(it);
  for (int i : out.indexes) set_bindings.erase(key_of(req, i));
  return true;
}

int AgentxSubtreeEntry::undo_set_request(Request* req, int& index) {
  Transaction tx;
  // Nothing left to take means that another binding has already ended the transaction, and that
  // call returned its result.
  if (!take_transaction(req, index, tx)) return SNMP_ERROR_SUCCESS;
  int result = SNMP_ERROR_SUCCESS;
  if (tx.committed) {
    const AgentxAnswer answer = forwarder.finish_set(tx.owner, tx.id, AgentxSetPhase::undo);
    if (answer.status != AgentxAnswer::Status::ok || answer.error != SNMP_ERROR_SUCCESS) result = SNMP_ERROR_UNDO_FAIL;
  }
  // The dispatcher ends an undone SET here: the subagent frees its state.
  (void)forwarder.finish_set(tx.owner, tx.id, AgentxSetPhase::cleanup);
  return result;
}

// Ends a SET that was not undone. The first binding of each session sends the CleanupSet; the
// calls for its other bindings find nothing and return.
void AgentxSubtreeEntry::cleanup_set_request(Request* req, int& index) {
  Transaction tx;
  if (!take_transaction(req, index, tx)) return;
  (void)forwarder.finish_set(tx.owner, tx.id, AgentxSetPhase::cleanup);
}

}  // namespace tessal
