// The dispatcher of the Mib: runs each request on the pool, checks every binding against the
// request's view, hands it to the managed object that owns it and has the request list answer.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/agent/mib_task.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

namespace {

// SET phases as the request records them.
constexpr unsigned char kPhasePrepare = 1;
constexpr unsigned char kPhaseCommit = 2;
constexpr unsigned char kPhaseUndo = 3;
constexpr unsigned char kPhaseCleanup = 4;

// A binding takes at least 7 octets (SEQUENCE, a two-arc OID, NULL), so no
// response of MAX_SNMP_PACKET octets holds more.
constexpr long long kMaxBindingsPerResponse = MAX_SNMP_PACKET / 7;

// Logs `text`, the transaction id and the OID of every binding, built only
// when the level passes.
void log_request_oids(int level, const char* text, const Request* req) {
  AgentLog* log = DefaultLog::log();
  if (!log->log_needed(level)) return;
  LogEntry entry(level);
  entry += text;
  entry += req->get_transaction_id();
  for (const Vb& vb : req->get_pdu()->vbs()) entry += vb.get_printable_oid();
  log->write(entry);
}

// The access decision for one object in the request's view. A request that
// carries no Vacm was admitted without access control.
int access_of(const Request* req, const Oidx& oid) {
  Vacm* vacm = req->get_vacm();
  if (!vacm) return VACM_accessAllowed;
  return vacm->isAccessAllowed(req->get_view_name(), oid);
}

// The proxy forwarder class of a PDU type (the last sub-identifier of a
// forwarder's key).
unsigned long proxy_class_of(uint8_t type) {
  switch (type) {
    case sNMP_PDU_RESPONSE: return ProxyForwarder::ALL;
    case sNMP_PDU_SET: return ProxyForwarder::WRITE;
    case sNMP_PDU_V1TRAP:
    case sNMP_PDU_TRAP: return ProxyForwarder::NOTIFY;
    case sNMP_PDU_INFORM: return ProxyForwarder::INFORM;
    case sNMP_PDU_GET:
    case sNMP_PDU_GETNEXT:
    case sNMP_PDU_GETBULK: return ProxyForwarder::READ;
    default: return ProxyForwarder::ALL;
  }
}

// The first binding of a SET that names the same object as an earlier one,
// or -1. RFC 3416 4.2.5 leaves the outcome of such a SET to the agent; this
// one refuses it rather than apply one of the values and report success.
int first_repeated_binding(const Request* req) {
  const int n = req->subrequests();
  std::vector<std::pair<Oidx, int>> sorted;
  sorted.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) sorted.emplace_back(req->get_oid(i), i);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  });
  int first = -1;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (sorted[k].first == sorted[k - 1].first && (first < 0 || sorted[k].second < first)) first = sorted[k].second;
  }
  return first;
}

Vbx end_of_view(const Oidx& oid) {
  Vbx vb(oid);
  vb.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  return vb;
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------------

void Mib::learn_local_engine_id() {
  if (engine_id_learned.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> guard(engine_id_lock);
  if (local_engine_id.len() == 0 && request_list && request_list->get_v3mp())
    local_engine_id = request_list->get_v3mp()->get_local_engine_id();
  if (local_engine_id.len() > 0) engine_id_learned.store(true, std::memory_order_release);
}

bool Mib::answers_without_waiting(const Request* req) const {
  switch (req->get_type()) {
    case sNMP_PDU_GET:
    case sNMP_PDU_GETNEXT:
    case sNMP_PDU_GETBULK: break;
    default: return false;
  }
  const OctetStr& context_engine_id = req->get_pdu()->get_context_engine_id();
  return context_engine_id.len() == 0 || context_engine_id == local_engine_id;
}

void Mib::serve_request(Request* req) {
  if (!req) return;
  learn_local_engine_id();
  if (answers_without_waiting(req)) {
    process_on_receiving_thread(req);
    return;
  }
  process_request(req);
}

void Mib::process_request(Request* req) {
  if (!req) return;
  // Learned here, on the receiving thread, before any worker reads it.
  learn_local_engine_id();
  if (!thread_pool) {
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: no thread pool (init not called), request processed on the calling thread");
    do_process_request(req);
    return;
  }
  thread_pool->execute(new MibTask(new MibMethodCall(this, &Mib::do_process_request, req)));
}

void Mib::do_process_request(Request* req) {
  if (!req) return;
  LOG_MESSAGE(EVENT_LOG | 2, "Agent: starting thread execution (pduType)(subrequests)",
              static_cast<int>(req->get_type()), req->subrequests());
  learn_local_engine_id();

  const OctetStr& context_engine_id = req->get_pdu()->get_context_engine_id();
  if (context_engine_id.len() > 0 && context_engine_id != local_engine_id) {
    LOG_MESSAGE(EVENT_LOG | 2, "Mib: processing proxy request (contextEngineID)", context_engine_id.get_printable_hex());
    proxy_request(req);
    LOG_MESSAGE(EVENT_LOG | 2, "Agent: finished thread execution");
    return;
  }

  if (req->subrequests() > 0) {
    if (req->get_type() == sNMP_PDU_SET)
      process_set_request(req);
    else
      process_read_request(req);
  }
  if (handed_off(req)) {
    // The rest of the read waits for a peer: a worker goes on with it.
    LOG_MESSAGE(EVENT_LOG | 3, "Mib: read handed to the pool (tid)", req->get_transaction_id());
    process_request(req);
    return;
  }
  finalize(req);
  LOG_MESSAGE(EVENT_LOG | 2, "Agent: finished thread execution");
}

void Mib::process_read_request(Request* req) {
  switch (req->get_type()) {
    case sNMP_PDU_GET:
    case sNMP_PDU_GETNEXT: {
      log_request_oids(EVENT_LOG | 2,
                       req->get_type() == sNMP_PDU_GET ? "Mib: process request: get request, oid"
                                                       : "Mib: process request: getnext request, oid",
                       req);
      // One registry hold for all bindings, shared with the other reads.
      RegistryReadGuard registry(*this);
      for (int i = 0; i < req->subrequests(); ++i) {
        if (req->is_done(i)) continue;
        if (!process_request(req, i)) break;
      }
      break;
    }
    case sNMP_PDU_GETBULK: {
      // A bulk request cannot stop half-way to be resumed elsewhere: when
      // peers may be asked, it goes to a worker from the start.
      if (has_peer_entries.load(std::memory_order_acquire) && hand_off_to_pool(req, true)) break;
      RegistryReadGuard registry(*this);
      process_get_bulk_request(req);
      break;
    }
    default: break;
  }
}

void Mib::finalize(Request* req) {
  if (!req) return;
  req->trim_bulk_response();
  if (request_list) request_list->answer(req);
  delete_request(req);
}

void Mib::delete_request(Request* req) { delete req; }

int Mib::set_exception_vb(Request* req, int i, int syntax) {
  Vbx vb(req->get_oid(i));
  vb.set_exception_status(static_cast<uint8_t>(syntax));
  req->finish(i, vb);
  return (req->finished() || req->get_snmp_version() == version1) ? 0 : 1;
}

// ---- GET and GETNEXT -----------------------------------------------------------------------

int Mib::process_request(Request* req, int i) {
  if (req->get_type() != sNMP_PDU_GET) {
    LOG_MESSAGE(EVENT_LOG | 3, "Mib: process subrequest: getnext request, oid", req->get_transaction_id(),
                req->get_oid(i).get_printable());
    int access = VACM_accessAllowed;
    switch (answer_next(req, i, access)) {
      case NextResult::answered: return handed_off(req) ? 0 : 1;
      case NextResult::end_of_view: return set_exception_vb(req, i, sNMP_SYNTAX_ENDOFMIBVIEW);
      case NextResult::denied: req->vacmError(i, access); return 0;
    }
    return 0;
  }

  const Oidx oid(req->get_oid(i));
  LOG_MESSAGE(EVENT_LOG | 3, "Mib: process subrequest: get request, oid", req->get_transaction_id(), oid.get_printable());
  // Decided before the registry lock is taken, so that the lock covers the
  // lookup only; the result is used as if asked after the lookup.
  const int access = access_of(req, oid);
  // Taken here (shared) unless the caller holds it for the whole request.
  const bool taken = !registry_lock.held_by_caller();
  if (taken) lock_mib_shared();
  MibEntry* entry = nullptr;
  const int found = find_managing_object(get_context(req->get_context()), oid, entry, req);
  if (found != MIB_FOUND || access != VACM_accessAllowed) {
    if (taken) unlock_mib_shared();
    if (found != MIB_FOUND) return set_exception_vb(req, i, found);
    if (access == VACM_notInView) return set_exception_vb(req, i, MIB_NO_SUCH_OBJECT);
    req->vacmError(i, access);
    return 0;
  }
  if (entry->waits_for_peer()) {
    if (hand_off_to_pool(req)) {
      if (taken) unlock_mib_shared();
      return 0;
    }
    // No monitor and no registry lock while the peer answers; the pin
    // keeps the entry alive if it is removed meanwhile.
    EntryPin pin(*this, entry);
    if (taken) unlock_mib_shared();
    without_registry_lock([&] { entry->get_request(req, i); });
    return 1;
  }
  // Hand-over: the entry's monitor is taken before the registry lock goes.
  entry->start_synch();
  if (taken) unlock_mib_shared();
  entry->get_request(req, i);
  entry->end_synch();
  return 1;
}

Mib::NextResult Mib::answer_next(Request* req, int i, int& access) {
  Oidx oid(req->get_oid(i));
  // Taken here (shared) unless the caller holds it for the whole request.
  const bool taken = !registry_lock.held_by_caller();
  for (;;) {
    if (taken) lock_mib_shared();
    MibEntry* entry = nullptr;
    // Keeps an entry that waits for a peer alive from its lookup until it
    // answered, since the registry lock is released while it waits.
    EntryPin pin;
    int result = VACM_notInView;
    while (result == VACM_notInView) {
      // Looked up each round: a peer's entry may have released the lock.
      MibContext* ctx = get_context(req->get_context());
      if (find_next(ctx, oid, entry, req, i) != MIB_FOUND) {
        if (taken) unlock_mib_shared();
        return NextResult::end_of_view;
      }
      if (entry->waits_for_peer() && hand_off_to_pool(req)) {
        // Left unanswered: process_request stops, a worker goes on.
        if (taken) unlock_mib_shared();
        return NextResult::answered;
      }
      pin.hold(*this, entry);
      result = next_access_control(req, entry, oid);
    }
    if (result != VACM_accessAllowed) {
      if (taken) unlock_mib_shared();
      access = result;
      return NextResult::denied;
    }
    req->set_oid(oid, i);
    if (entry->waits_for_peer()) {
      if (taken) unlock_mib_shared();
      without_registry_lock([&] { entry->get_next_request(req, i); });
    } else {
      entry->start_synch();
      if (taken) unlock_mib_shared();
      entry->get_next_request(req, i);
      entry->end_synch();
    }
    // SNMPv1 has no Counter64: such an instance is skipped and the search
    // goes on after it (RFC 3584 4.2.2.1).
    if (req->get_snmp_version() != version1 || req->get_syntax(i).get_value() != sNMP_SYNTAX_CNTR64)
      return NextResult::answered;
    oid = req->get_oid(i);
  }
}

int Mib::next_access_control(Request* req, MibEntry* const entry, Oidx& oid) {
  switch (static_cast<int>(entry->type())) {
    case 1:
    case MIB_TABLE:
    case MIB_COMPLEX_ENTRY:
      for (bool first = true;; first = false) {
        // The first question is the one find_next has just asked.
        Oidx succ;
        if (!first || !req->take_successor(entry, oid, succ)) succ = successor_in(entry, oid, req);
        if (succ.len() == 0) {
          oid = *entry->max_key();
          return VACM_notInView;  // nothing allowed left here: go on after the entry
        }
        oid = std::move(succ);
        const int access = access_of(req, oid);
        // Instances outside the view are skipped; a view that cannot be
        // decided ends the search at once rather than after every instance.
        if (access != VACM_notInView) return access;
      }
    case MIB_LEAF:
    case 7:
      oid = *entry->key();
      return access_of(req, oid);
    case 6: return VACM_accessAllowed;
    default:
      LOG_MESSAGE(ERROR_LOG | 1, "Mib::get_next_request: not implemented (entry->type)", static_cast<int>(entry->type()));
      return VACM_otherError;
  }
}

// ---- GETBULK ------------------------------------------------------------------------------

void Mib::process_get_bulk_request(Request* req) {
  log_request_oids(EVENT_LOG | 2, "Mib: process request: getbulk request, oid", req);
  const int non_rep = req->get_non_rep();
  const int max_rep = req->get_max_rep();
  const int rep = req->get_rep();
  LOG_MESSAGE(DEBUG_LOG | 6, "Mib: getbulk: processing (non repeaters)(max rep)", non_rep, max_rep);

  // Rows may still be added: the request must not count as finished before.
  req->inc_outstanding();

  int access = VACM_accessAllowed;
  for (int j = 0; j < req->subrequests() && j < non_rep; ++j) {
    if (req->is_done(j)) continue;
    switch (answer_next(req, j, access)) {
      case NextResult::answered: break;
      case NextResult::end_of_view: req->finish(j, end_of_view(req->get_oid(j))); break;
      case NextResult::denied: req->vacmError(j, access); return;
    }
  }
  if (max_rep == 0 || rep == 0) {
    req->dec_outstanding();
    return;
  }
  // Room for every row up front (no more than a response can hold), so
  // that adding a row never moves the bindings already answered.
  const long long wanted = non_rep + static_cast<long long>(rep) * max_rep;
  req->get_pdu()->reserve(static_cast<int>(std::min<long long>(wanted, kMaxBindingsPerResponse)));

  for (int k = 0; k < max_rep; ++k) {
    const int row_start = k * rep + non_rep;
    const int row_end = row_start + rep;  // one past the row's last binding
    LOG_MESSAGE(DEBUG_LOG | 6, "Mib: getbulk: processing repeaters", k);
    if (k + 1 == max_rep) req->dec_outstanding();
    bool row_ended = true;  // every binding of the row is endOfMibView
    int j = row_start;
    for (; j < row_end && j < req->subrequests(); ++j) {
      if (req->is_done(j)) {
        if (req->get_syntax(j).get_value() != sNMP_SYNTAX_ENDOFMIBVIEW) row_ended = false;
        continue;
      }
      LOG_MESSAGE(DEBUG_LOG | 6, "Mib: getbulk: processing (id)(until)(oid)", j, row_end,
                  req->get_oid(j).get_printable(), req->get_outstanding());
      switch (answer_next(req, j, access)) {
        case NextResult::answered: row_ended = false; break;
        case NextResult::end_of_view:
          LOG_MESSAGE(DEBUG_LOG | 6, "Mib: getbulk: end of mib view (id)(left)", j, req->get_outstanding());
          req->finish(j, end_of_view(req->get_oid(j)));
          if (req->finished()) return;
          break;
        case NextResult::denied: req->vacmError(j, access); return;
      }
    }
    if (row_ended) {
      // No column has anything left: the response ends after this row.
      req->no_outstanding();
      (void)req->trim_request(j);
      return;
    }
    if (j < row_end) {
      // The row is incomplete (the request has fewer bindings than it
      // claims rows for); nothing can follow it.
      req->no_outstanding();
      return;
    }
    const int next = k + 1;
    if (req->init_rep_row(next) || next >= max_rep || req->add_rep_row()) continue;
    // The response is full.
    req->dec_outstanding();
    return;
  }
}

// ---- SET ------------------------------------------------------------------------------------

void Mib::process_set_request(Request* req) {
  log_request_oids(EVENT_LOG | 2, "Mib: process request: set request (tid)(oid)", req);
  req->set_phase(kPhasePrepare);
  if (process_prepare_set_request(req) == SNMP_ERROR_SUCCESS) {
    req->set_phase(kPhaseCommit);
    if (process_commit_set_request(req) != SNMP_ERROR_SUCCESS) {
      req->set_phase(kPhaseUndo);
      LOG_MESSAGE(WARNING_LOG | 2, "Mib: commit failed (tid)", req->get_transaction_id());
      (void)process_undo_set_request(req);
      return;
    }
    process_cleanup_committed_set_request(req);
    return;
  }
  req->set_phase(kPhaseCleanup);
  process_cleanup_set_request(req);
}

void Mib::process_cleanup_committed_set_request(Request* req) {
  // Taken before cleanup releases the locks that name them.
  std::vector<ChangedEntry> changed;
  if (save_scheduler.get_mode() != SaveMode::at_stop) changed = changed_by(req);
  req->set_phase(kPhaseCleanup);
  process_cleanup_set_request(req);
  record_set_changes(req, changed);
}

int Mib::process_prepare_set_request(Request* req) {
  LOG_MESSAGE(EVENT_LOG | 3, "Agent: preparing set request", req->get_transaction_id());
  const int repeated = first_repeated_binding(req);
  if (repeated >= 0) {
    LOG_MESSAGE(WARNING_LOG | 2, "Mib: set request names an object twice (tid)(index)(oid)", req->get_transaction_id(),
                repeated + 1, req->get_oid(repeated).get_printable());
    req->error(repeated, SNMP_ERROR_INCONSIST_VAL);
    return SNMP_ERROR_INCONSIST_VAL;
  }
  lock_mib();
  MibContext* ctx = get_context(req->get_context());
  // Bindings of entries that wait for a peer: prepared once the registry
  // lock is released, so that a stalled peer does not hold up the agent's
  // other requests. Locked first, so that their entries stay.
  std::vector<int> for_peers;
  for (int i = 0; i < req->subrequests(); ++i) {
    // Bindings a table prepared together with an earlier one of its row.
    if (req->is_ready(i)) continue;
    const Oidx oid(req->get_oid(i));
    MibEntry* entry = nullptr;
    const int found = find_managing_object(ctx, oid, entry, req);
    if (found != MIB_FOUND) {
      unlock_mib();
      req->error(i, SNMP_ERROR_NO_CREATION);
      return found;
    }
    const int access = access_of(req, oid);
    if (access != VACM_accessAllowed) {
      unlock_mib();
      req->vacmError(i, access);
      return SNMP_ERROR_NO_ACCESS;
    }
    req->set_locked(i, entry);
    if (entry->waits_for_peer()) {
      for_peers.push_back(i);
      continue;
    }
    const int status = entry->prepare_set_request(req, i);
    if (status != SNMP_ERROR_SUCCESS) {
      unlock_mib();
      req->error(i, status);
      return status;
    }
  }
  unlock_mib();
  for (int i : for_peers) {
    int at = i;
    const int status = req->get_locked(i)->prepare_set_request(req, at);
    if (status != SNMP_ERROR_SUCCESS) {
      req->error(at, status);
      return status;
    }
  }
  return SNMP_ERROR_SUCCESS;
}

int Mib::process_commit_set_request(Request* req) {
  LOG_MESSAGE(EVENT_LOG | 3, "Agent: committing set request", req->get_transaction_id());
  for (int i = 0; i < req->subrequests(); ++i) {
    if (req->is_done(i)) continue;
    MibEntry* entry = req->get_locked(i);
    if (!entry) {
      req->error(i, SNMP_ERROR_COMITFAIL);
      return SNMP_ERROR_COMITFAIL;
    }
    const int status = entry->commit_set_request(req, i);
    if (status != SNMP_ERROR_SUCCESS) {
      req->error(i, status);
      return status;
    }
  }
  return SNMP_ERROR_SUCCESS;
}

int Mib::process_undo_set_request(Request* req) {
  LOG_MESSAGE(EVENT_LOG | 3, "Agent: undoing set request", req->get_transaction_id());
  int result = SNMP_ERROR_SUCCESS;
  for (int i = 0; i < req->subrequests(); ++i) {
    MibEntry* entry = req->get_locked(i);
    if (!entry) continue;
    const int first = i;
    const int status = entry->undo_set_request(req, i);
    if (status != SNMP_ERROR_SUCCESS) {
      req->error(i, SNMP_ERROR_UNDO_FAIL);
      result = SNMP_ERROR_UNDO_FAIL;
    }
    // The entry may have undone several bindings at once.
    for (int k = first; k <= i; ++k) req->set_unlocked(k);
  }
  return result;
}

void Mib::process_cleanup_set_request(Request* req) {
  LOG_MESSAGE(EVENT_LOG | 3, "Agent: cleaning up set request", req->get_transaction_id());
  for (int i = 0; i < req->subrequests(); ++i) {
    MibEntry* entry = req->get_locked(i);
    // Bindings prepared together with an earlier one hold no lock of their
    // own; entries locked after them still need their cleanup.
    if (!entry) continue;
    const int first = i;
    entry->cleanup_set_request(req, i);
    for (int k = first; k <= i; ++k) req->set_unlocked(k);
  }
}

// ---- Proxy hand-off ----------------------------------------------------------------------------

void Mib::proxy_request(Request* req) {
  const Pdux* pdu = req->get_pdu();
  Oidx key = ProxyForwarder::make_key(pdu->get_context_engine_id(), ProxyForwarder::ALL);
  LOG_MESSAGE(EVENT_LOG | 2, "Agent: Proxy request (contextID)", key.get_printable());
  ProxyForwarder* forwarder = nullptr;
  {
    RegistryReadGuard lock(*this);
    forwarder = get_proxy(key);
    if (!forwarder) {
      key.trim(1);
      key += proxy_class_of(pdu->get_type());
      forwarder = get_proxy(key);
    }
    if (!forwarder) forwarder = get_proxy(ProxyForwarder::make_key(OctetStr(), ProxyForwarder::ALL));
  }
  // Forwarding waits for another agent: not under the registry lock.
  if (forwarder && forwarder->process_request(req)) {
    if (request_list) request_list->answer(req);
    delete_request(req);
    return;
  }
  MibIIsnmpCounters::incProxyDrops();
  Pdux* out = req->get_pdu();
  (void)out->set_vblist(nullptr, 0);
  *out += Vb(Oid(MibIIsnmpCounters::oid_of(MibIIsnmpCounters::k_proxyDrops)), MibIIsnmpCounters::proxyDrops());
  if (request_list)
    request_list->report(req);
  else
    delete_request(req);
}

}  // namespace tessal
