// The requests of the master: Get, GetNext and GetBulk on the read thread,
// the SET phases on the session thread, each run with the Mib's dispatcher
// operations on a Request made from the PDU.
#include <algorithm>
#include <memory>
#include <utility>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_subagent.h"
#include "tessal/core/pdux.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/target.h"

namespace tessal {

namespace {

// SET phases as the request records them (the dispatcher's numbering).
constexpr unsigned char kPhasePrepare = 1;
constexpr unsigned char kPhaseCommit = 2;
constexpr unsigned char kPhaseUndo = 3;

// A GetBulk answer holds at most this many bindings, whatever
// max-repetitions asks for.
constexpr size_t kMaxBulkBindings = 1024;

// The request a master's PDU becomes for the dispatcher: SNMPv2c semantics
// (exceptions in bindings, no SNMPv1 stop) and no access control, which the
// master has applied already.
std::unique_ptr<Request> make_request(uint8_t type, const OctetStr& context, const std::vector<Vb>& vbs,
                                      uint32_t transaction_id) {
  Pdux pdu(vbs.data(), static_cast<int>(vbs.size()));
  pdu.set_type(type);
  pdu.set_context_name(context);
  pdu.set_request_id(static_cast<int32_t>(transaction_id));
  UTarget target;
  target.set_version(version2c);
  auto req = std::make_unique<Request>(pdu, target);
  req->set_transaction_id(transaction_id);
  return req;
}

Vb end_of_view(const Oid& oid) {
  Vb vb(oid);
  vb.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  return vb;
}

bool is_exception(const Vb& vb) { return vb.get_exception_status() != 0; }
}  // namespace

// ---- Requests of the master: reads ----------------------------------------------------------

void AgentxSubagent::read_worker() {
  for (;;) {
    AgentxPdu pdu;
    {
      std::unique_lock<std::mutex> lock(state_lock_);
      state_changed_.wait(lock, [this] { return stopping_ || !reads_.empty(); });
      if (reads_.empty()) return;  // stopping
      pdu = std::move(reads_.front());
      reads_.pop_front();
    }
    answer_read(pdu);
  }
}

void AgentxSubagent::answer_read(const AgentxPdu& pdu) {
  int error = SNMP_ERROR_SUCCESS;
  int index = 0;
  std::vector<Vb> vbs;
  switch (pdu.type()) {
    case AgentxType::kGet: vbs = get(pdu.context, pdu.ranges, error, index); break;
    case AgentxType::kGetNext: vbs = get_next(pdu.context, pdu.ranges, error, index); break;
    default: vbs = get_bulk(pdu, error, index); break;
  }
  respond(pdu, static_cast<uint16_t>(error), static_cast<uint16_t>(index), std::move(vbs));
}

std::vector<Vb> AgentxSubagent::get(const OctetStr& context, const std::vector<AgentxSearchRange>& ranges,
                                    int& error, int& index) {
  std::vector<Vb> vbs;
  for (const AgentxSearchRange& r : ranges) vbs.emplace_back(r.start);
  if (vbs.empty()) return vbs;
  std::unique_ptr<Request> req = make_request(sNMP_PDU_GET, context, vbs, 0);
  mib_->process_read_request(req.get());
  error = req->get_error_status();
  index = req->get_error_index();
  return req->get_pdu()->vbs();
}

// RFC 2741 7.2.3.2: each range asks for the first instance at or after
// (with include) or after its start and before its end; endOfMibView, named
// by the start, when there is none.
std::vector<Vb> AgentxSubagent::get_next(const OctetStr& context, const std::vector<AgentxSearchRange>& ranges,
                                         int& error, int& index) {
  const size_t n = ranges.size();
  std::vector<Vb> answers(n);
  std::vector<bool> answered(n, false);
  if (n == 0) return answers;

  // Included starts are tried as they are first.
  std::vector<Vb> exact;
  std::vector<size_t> exact_of;
  for (size_t i = 0; i < n; ++i) {
    if (!ranges[i].include) continue;
    exact.emplace_back(ranges[i].start);
    exact_of.push_back(i);
  }
  if (!exact.empty()) {
    int get_error = SNMP_ERROR_SUCCESS;
    int get_index = 0;
    std::vector<AgentxSearchRange> exact_ranges;
    for (size_t i : exact_of) exact_ranges.push_back(ranges[i]);
    const std::vector<Vb> got = get(context, exact_ranges, get_error, get_index);
    if (get_error != SNMP_ERROR_SUCCESS) {
      error = get_error;
      index = static_cast<int>(exact_of[static_cast<size_t>(std::max(get_index, 1) - 1)] + 1);
      return answers;
    }
    for (size_t k = 0; k < got.size() && k < exact_of.size(); ++k) {
      if (is_exception(got[k])) continue;
      answers[exact_of[k]] = got[k];
      answered[exact_of[k]] = true;
    }
  }

  std::vector<Vb> next;
  std::vector<size_t> next_of;
  for (size_t i = 0; i < n; ++i) {
    if (answered[i]) continue;
    next.emplace_back(ranges[i].start);
    next_of.push_back(i);
  }
  if (!next.empty()) {
    std::unique_ptr<Request> req = make_request(sNMP_PDU_GETNEXT, context, next, 0);
    mib_->process_read_request(req.get());
    if (req->get_error_status() != SNMP_ERROR_SUCCESS) {
      error = req->get_error_status();
      index = static_cast<int>(next_of[static_cast<size_t>(std::max(req->get_error_index(), 1) - 1)] + 1);
      return answers;
    }
    const std::vector<Vb>& got = req->get_pdu()->vbs();
    for (size_t k = 0; k < got.size() && k < next_of.size(); ++k) answers[next_of[k]] = got[k];
  }

  for (size_t i = 0; i < n; ++i) {
    const Oid& end = ranges[i].end;
    const bool past_end = !end.empty() && answers[i].get_oid() >= end;
    if (past_end || answers[i].get_exception_status() == sNMP_SYNTAX_ENDOFMIBVIEW)
      answers[i] = end_of_view(ranges[i].start);
  }
  return answers;
}

// RFC 2741 7.2.3.3: the non-repeaters once, then up to max-repetitions
// rows of the repeaters, each row going on from the one before; the answer
// ends after a row in which every repeater reached endOfMibView.
std::vector<Vb> AgentxSubagent::get_bulk(const AgentxPdu& pdu, int& error, int& index) {
  const size_t n = pdu.ranges.size();
  const size_t non_rep = std::min<size_t>(pdu.non_repeaters, n);
  std::vector<AgentxSearchRange> fixed(pdu.ranges.begin(), pdu.ranges.begin() + static_cast<std::ptrdiff_t>(non_rep));
  std::vector<Vb> vbs = fixed.empty() ? std::vector<Vb>{} : get_next(pdu.context, fixed, error, index);
  if (error != SNMP_ERROR_SUCCESS) return vbs;

  std::vector<AgentxSearchRange> row(pdu.ranges.begin() + static_cast<std::ptrdiff_t>(non_rep), pdu.ranges.end());
  for (unsigned k = 0; k < pdu.max_repetitions && !row.empty(); ++k) {
    if (vbs.size() + row.size() > kMaxBulkBindings) break;
    int row_error = SNMP_ERROR_SUCCESS;
    int row_index = 0;
    const std::vector<Vb> got = get_next(pdu.context, row, row_error, row_index);
    if (row_error != SNMP_ERROR_SUCCESS) {
      error = row_error;
      index = static_cast<int>(non_rep) + row_index;
      return vbs;
    }
    bool all_ended = true;
    for (size_t c = 0; c < row.size(); ++c) {
      vbs.push_back(got[c]);
      if (got[c].get_exception_status() == sNMP_SYNTAX_ENDOFMIBVIEW) continue;
      all_ended = false;
      row[c].start = got[c].get_oid();
      row[c].include = false;
    }
    if (all_ended) break;
  }
  return vbs;
}

// ---- Requests of the master: the SET phases -----------------------------------------------

// RFC 2741 7.2.4.1: the bindings are prepared (checked, locked) and the
// request is kept for the phases that follow.
void AgentxSubagent::test_set(const AgentxPdu& pdu) {
  const uint32_t tid = pdu.header.transaction_id;
  if (transactions_.count(tid)) {
    // A second TestSet for an open transaction: the master broke the protocol.
    respond(pdu, SNMP_ERROR_GENERAL_VB_ERR, 0, {});
    return;
  }
  if (!transactions_.empty()) {
    // The SET phases run on the session thread: a second transaction that
    // waited here for the locks of the first would keep the first's
    // CleanupSet from ever being read. One transaction at a time, then;
    // the master may try again once the first has ended.
    respond(pdu, SNMP_ERROR_RESOURCE_UNAVAIL, 1, {});
    return;
  }
  Transaction& t = transactions_[tid];
  t.request = make_request(sNMP_PDU_SET, pdu.context, pdu.vbs, tid);
  t.request->set_phase(kPhasePrepare);
  const int status = mib_->process_prepare_set_request(t.request.get());
  const int index = status == SNMP_ERROR_SUCCESS ? 0 : t.request->get_error_index();
  const int error = t.request->get_error_status() ? t.request->get_error_status() : status;
  respond(pdu, static_cast<uint16_t>(error), static_cast<uint16_t>(index), {});
}

Request* AgentxSubagent::transaction_request(const AgentxPdu& pdu, int missing_error) {
  auto it = transactions_.find(pdu.header.transaction_id);
  if (it != transactions_.end()) return it->second.request.get();
  // A phase for a transaction this session never tested (or undid).
  respond(pdu, static_cast<uint16_t>(missing_error), 0, {});
  return nullptr;
}

void AgentxSubagent::commit_set(const AgentxPdu& pdu) {
  Request* req = transaction_request(pdu, SNMP_ERROR_COMITFAIL);
  if (!req) return;
  req->set_phase(kPhaseCommit);
  const int status = mib_->process_commit_set_request(req);
  transactions_[pdu.header.transaction_id].committed = status == SNMP_ERROR_SUCCESS;
  respond(pdu, static_cast<uint16_t>(status), static_cast<uint16_t>(status ? req->get_error_index() : 0), {});
}

// Undo ends the transaction, as in the dispatcher: no cleanup follows.
void AgentxSubagent::undo_set(const AgentxPdu& pdu) {
  Request* req = transaction_request(pdu, SNMP_ERROR_UNDO_FAIL);
  if (!req) return;
  req->set_phase(kPhaseUndo);
  const int status = mib_->process_undo_set_request(req);
  const int index = status ? req->get_error_index() : 0;
  transactions_.erase(pdu.header.transaction_id);
  respond(pdu, static_cast<uint16_t>(status), static_cast<uint16_t>(index), {});
}

// CleanupSet has no response (RFC 2741 7.2.4.4).
void AgentxSubagent::cleanup_set(const AgentxPdu& pdu) {
  auto it = transactions_.find(pdu.header.transaction_id);
  if (it == transactions_.end()) return;  // undone already, or never tested
  Request* req = it->second.request.get();
  if (it->second.committed)
    mib_->process_cleanup_committed_set_request(req);
  else
    mib_->process_cleanup_set_request(req);
  transactions_.erase(it);
}

void AgentxSubagent::abandon_transactions() {
  for (auto& [tid, t] : transactions_) {
    LOG_MESSAGE(WARNING_LOG | 2, "AgentX: session ended inside a set, cleaning up (tid)", tid);
    if (t.committed)
      mib_->process_cleanup_committed_set_request(t.request.get());
    else
      mib_->process_cleanup_set_request(t.request.get());
  }
  transactions_.clear();
}
}  // namespace tessal
