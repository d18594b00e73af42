#include "tessal/mib/request.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "tessal/mib/mib_entry.h"
#include "tessal/snmp/ber_vb.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/threads/lock_queue.h"

namespace tessal {

LockQueue* Request::lockQueue = nullptr;

namespace {

// Guards the creation and deletion of the class-wide lock queue.
std::mutex& lock_queue_guard() {
  static std::mutex guard;
  return guard;
}

// How an access-control result is answered.
struct VacmErrorRule {
  int result;
  int status;
  bool with_index;  // error index i + 1, else 0
  int log_level;
  const char* text;
};

constexpr const char* kVacmInternalError = "Request: SNMPv3 VACM ERROR in Request::vacmError:";
constexpr const char* kVacmAuthFailure = "Request: SNMPv3 VACM auth failure:";

constexpr VacmErrorRule kVacmErrorRules[] = {
    {1, SNMP_ERROR_NO_ACCESS, true, EVENT_LOG | 2, "Request: SNMPv3 VACM no access:"},
    {2, SNMP_ERROR_AUTH_ERR, false, EVENT_LOG | 1, kVacmAuthFailure},
    {3, SNMP_ERROR_GENERAL_VB_ERR, true, ERROR_LOG | 1, kVacmInternalError},
    {4, SNMP_ERROR_AUTH_ERR, false, EVENT_LOG | 1, kVacmAuthFailure},
    {5, SNMP_ERROR_AUTH_ERR, false, EVENT_LOG | 1, kVacmAuthFailure},
    {6, SNMP_ERROR_GENERAL_VB_ERR, true, EVENT_LOG | 1, "Request: SNMPv3 VACM genError:"},
};
constexpr VacmErrorRule kVacmOtherResult = {0, SNMP_ERROR_GENERAL_VB_ERR, true, ERROR_LOG | 1, kVacmInternalError};

const VacmErrorRule& vacm_rule(int result) {
  for (const VacmErrorRule& rule : kVacmErrorRules)
    if (rule.result == result) return rule;
  return kVacmOtherResult;
}

bool is_exception(uint8_t syntax) {
  return syntax == sNMP_SYNTAX_NOSUCHOBJECT || syntax == sNMP_SYNTAX_NOSUCHINSTANCE ||
         syntax == sNMP_SYNTAX_ENDOFMIBVIEW;
}

}  // namespace

// ---- Lock queue ------------------------------------------------------------------

namespace {

// Stops the queue thread at program exit, before the statics it uses are
// destroyed: those it reaches through function-local statics (the guard,
// the log) are built in its constructor, so they outlive it.
struct LockQueueReaper {
  LockQueueReaper() {
    (void)lock_queue_guard();
    (void)DefaultLog::log();
  }
  ~LockQueueReaper() { Request::delete_lock_queue(); }
};

}  // namespace

void Request::init_lock_queue() {
  static LockQueueReaper reaper;
  const std::lock_guard<std::mutex> guard(lock_queue_guard());
  if (!lockQueue) lockQueue = new LockQueue();
}

void Request::delete_lock_queue() {
  LockQueue* queue = nullptr;
  {
    const std::lock_guard<std::mutex> guard(lock_queue_guard());
    queue = lockQueue;
    lockQueue = nullptr;
  }
  delete queue;
}

void Request::wake_lock_queue() {
  const std::lock_guard<std::mutex> guard(lock_queue_guard());
  if (lockQueue) lockQueue->wake_up();
}

// ---- Construction -------------------------------------------------------------------

Request::Request() { init_lock_queue(); }

Request::Request(const Pdux& p, const UTarget& t) : pdu(p), target(t) { init_received(); }

Request::Request(Pdux&& p, const UTarget& t) : pdu(std::move(p)), target(t) { init_received(); }

void Request::init_received() {
  init_lock_queue();
  init_from_pdu();
  version = target.get_version();
  from = target.get_udp_address();
}

// A fresh monitor of its own, and no locks.
Request::Request(const Request& other)
    : ThreadManager(),
      phase(other.phase),
      pdu(other.pdu),
      original(other.original),
      from(other.from),
      done(other.done),
      ready(other.ready),
      outstanding(other.outstanding),
      size(other.size),
      non_rep(other.non_rep),
      max_rep(other.max_rep),
      repeater(other.repeater),
      version(other.version),
      transaction_id(other.transaction_id),
      view_name(other.view_name),
      vacm(other.vacm),
      target(other.target) {}

// The locks stay with the request that took them: sharing them would release
// each lock twice, dropping ours would never release them.
Request& Request::operator=(const Request& other) {
  if (this == &other) return *this;
  phase = other.phase;
  pdu = other.pdu;
  original = other.original;
  from = other.from;
  done = other.done;
  ready = other.ready;
  outstanding = other.outstanding;
  size = other.size;
  non_rep = other.non_rep;
  max_rep = other.max_rep;
  repeater = other.repeater;
  version = other.version;
  transaction_id = other.transaction_id;
  view_name = other.view_name;
  vacm = other.vacm;
  target = other.target;
  return *this;
}

Request::~Request() {
  const bool held_locks = !acquired.empty();
  for (int i = 0; i < static_cast<int>(locks.size()); ++i) set_unlocked(i);
  locks.clear();
  // Let the queue thread retry its pending requests with what was released.
  // A request that locked nothing released nothing, and waking the queue
  // thread for every GET would cost a context switch per request.
  if (held_locks) wake_lock_queue();
}

void Request::init_from_pdu() {
  bulk_size = BulkSize{};
  const int n = pdu.get_vb_count();
  size = n;
  resize_state(n);
  original.assign(pdu.vbs().begin(), pdu.vbs().end());
  if (pdu.get_type() == sNMP_PDU_GETBULK) {
    non_rep = std::min(std::max(0, static_cast<int>(pdu.get_non_repeaters())), n);
    max_rep = std::max(0, static_cast<int>(pdu.get_max_repetitions()));
    if (max_rep == 0 && non_rep < n) (void)trim_request(non_rep);
    repeater = size - non_rep;
  } else {
    repeater = 0;
    non_rep = n;
    max_rep = 0;
  }
  outstanding = size;
  if (pdu.get_type() != sNMP_PDU_RESPONSE) {
    pdu.set_error_status(0);
    pdu.set_error_index(0);
  }
  original.resize(static_cast<std::size_t>(size));
  phase = 0;
}

void Request::resize_state(int n) {
  const auto count = static_cast<std::size_t>(std::max(0, n));
  done.resize(count);
  ready.resize(count);
}

// ---- Bindings -------------------------------------------------------------------------

Vbx Request::get_value(int i) const {
  if (i < 0 || i >= pdu.get_vb_count()) return Vbx();
  return Vbx(pdu.vb(i));
}

SnmpInt32 Request::get_syntax(int i) const {
  if (i < 0 || i >= pdu.get_vb_count()) return SnmpInt32(0);
  return SnmpInt32(pdu.vb(i).get_syntax());
}

Oidx Request::get_oid(int i) const {
  if (i < 0 || i >= pdu.get_vb_count()) return Oidx();
  return Oidx(pdu.vb(i).get_oid());
}

void Request::set_oid(const Oidx& oid, int i) {
  if (i < 0 || i >= pdu.get_vb_count()) return;
  pdu.vb(i).set_oid(oid);
}

Vbx Request::get_original_value(unsigned i) const {
  if (i >= original.size()) return Vbx();
  return original[i];
}

int Request::position(const Vbx& vb) const {
  const Oid& wanted = vb.Vb::get_oid();
  for (int i = 0; i < pdu.get_vb_count(); ++i)
    if (pdu.vb(i).get_oid() == wanted) return i;
  return -1;
}

bool Request::contains(const Vbx& vb) const { return position(vb) >= 0; }

Vbx* Request::search_value(const Oidx& oid) const {
  for (int i = 0; i < pdu.get_vb_count(); ++i)
    if (pdu.vb(i).get_oid() == oid) return new Vbx(pdu.vb(i));
  return nullptr;
}

// ---- Subrequest state --------------------------------------------------------------------

int Request::is_done(int i) const { return in_range(i) ? done[static_cast<std::size_t>(i)] : 0; }

int Request::is_ready(int i) const { return in_range(i) ? ready[static_cast<std::size_t>(i)] : 0; }

void Request::set_ready(int i) {
  if (in_range(i)) ready[static_cast<std::size_t>(i)] = 1;
}

void Request::unset_ready(int i) {
  if (in_range(i)) ready[static_cast<std::size_t>(i)] = 0;
}

int Request::first_pending() const {
  for (int i = 0; i < size; ++i)
    if (!done[static_cast<std::size_t>(i)]) return i;
  return -1;
}

bool Request::finished() const { return outstanding <= 0; }

void Request::finish(int i) {
  if (!in_range(i)) return;
  auto& flag = done[static_cast<std::size_t>(i)];
  if (!flag) --outstanding;
  flag = 1;
  LOG_MESSAGE(EVENT_LOG | 3, "RequestList: finished subrequest (ind)", i);
}

void Request::finish(int i, const Vbx& vb) {
  if (!in_range(i) || i >= pdu.get_vb_count()) return;
  // Copied straight into the response binding, reusing its storage.
  Vb& slot = pdu.vb(i);
  if (&slot != &vb) slot = vb;
  auto& flag = done[static_cast<std::size_t>(i)];
  if (!flag) --outstanding;
  check_exception(i, slot);
  flag = 1;
  LOG_MESSAGE(EVENT_LOG | 3, "RequestList: finished subrequest (ind)(oid)(val)(syn)", i, slot.get_printable_oid(),
              loggable_value(slot), static_cast<int>(slot.get_syntax()));
}

std::string Request::loggable_value(const Vb& vb) const {
  // A SET echoes the values it wrote; octet strings written by a manager can
  // be KeyChange values or other secrets, which never go to the log.
  if (get_type() == sNMP_PDU_SET && vb.get_syntax() == sNMP_SYNTAX_OCTETS) return "(not logged)";
  return vb.get_printable_value();
}

void Request::check_exception(int i, Vb& vb) const {
  if (!is_exception(vb.get_exception_status())) return;
  if (i < 0 || static_cast<std::size_t>(i) >= original.size()) return;
  // A GETBULK row beyond the first is named by the row before it (see
  // trim_bulk_response); the bindings as received name only the first row.
  vb.set_oid(original[static_cast<std::size_t>(i)].Vb::get_oid());
}

// ---- Errors --------------------------------------------------------------------------------

void Request::error(int i, int status) {
  outstanding = 0;
  pdu.set_error_index(i + 1);
  pdu.set_error_status(status);
  if (pdu.get_type() == sNMP_PDU_GETBULK) {
    // RFC 3416 4.2.3: a GetBulk error answers with the request's bindings.
    pdu.vbs().assign(original.begin(), original.end());
    pdu.set_error_status(SNMP_ERROR_GENERAL_VB_ERR);
  } else if (in_range(i) && static_cast<std::size_t>(i) < original.size()) {
    (void)pdu.set_vb(original[static_cast<std::size_t>(i)], i);
  }
}

void Request::vacmError(int i, int result) {
  const VacmErrorRule& rule = vacm_rule(result);
  outstanding = 0;
  pdu.set_error_status(rule.status);
  pdu.set_error_index(rule.with_index ? i + 1 : 0);
  LOG_MESSAGE(rule.log_level, rule.text, result);
}

// ---- Successor search ----------------------------------------------------------------------

void Request::remember_successor(const MibEntry* entry, const Oidx& from, Oidx succ) {
  known_successor.entry = entry;
  known_successor.from = from;
  known_successor.succ = std::move(succ);
}

bool Request::take_successor(const MibEntry* entry, const Oidx& from, Oidx& succ) {
  const bool known = entry && known_successor.entry == entry && known_successor.from == from;
  known_successor.entry = nullptr;
  if (known) succ = std::move(known_successor.succ);
  return known;
}

// ---- GETBULK ---------------------------------------------------------------------------------

int Request::get_max_response_length() const {
  const int scoped = pdu.get_maxsize_scopedpdu();
  // 0 means the peer's limit is unknown: only the datagram limit applies.
  if (version == version3 && scoped > 0 && scoped < MAX_SNMP_PACKET) return scoped;
  return MAX_SNMP_PACKET;
}

int Request::add_rep_row() {
  if (repeater <= 0) return 0;
  const int count = pdu.get_vb_count();
  const int rows = (count - non_rep) / repeater;
  if (rows <= 0) return 0;
  const int limit = get_max_response_length();
  const int first = (rows - 1) * repeater + non_rep;
  long long last_row = 0;
  const long long current = bulk_pdu_length(first, &last_row);
  if (current < 0 || current >= limit) return 0;
  // The new row is taken to be as large as the last one.
  if (bulk_length_with(bulk_size.sum + 2 * last_row) > limit) return 0;
  // Its bindings start from the last row's OIDs; their values are about to
  // be replaced, so they are not copied.
  for (int k = first; k < first + repeater; ++k) pdu += Vb(pdu.vb(k).get_oid());
  size = pdu.get_vb_count();
  outstanding += repeater;
  resize_state(size);
  return 1;
}

long long Request::bulk_length_with(long long bindings) const {
  const long long list = static_cast<long long>(ber::tlv_size(static_cast<size_t>(bindings)));
  return static_cast<long long>(ber::tlv_size(static_cast<size_t>(bulk_size.fixed + list)));
}

long long Request::bulk_pdu_length(int last_row_start, long long* last_row) {
  const int count = pdu.get_vb_count();
  if (bulk_size.fixed < 0) {
    // Once per request: the size of the PDU around its binding list.
    long long all = 0;
    for (int k = 0; k < count; ++k) {
      const int n = vb_asn1_length(pdu.vb(k));
      if (n < 0) return -1;
      all += n;
    }
    const long long total = pdu.get_asn1_length();
    if (total < 0) return -1;
    const long long list = static_cast<long long>(ber::tlv_size(static_cast<size_t>(all)));
    // total = tag + length field + content; the length field takes 1-5 octets.
    for (long long field = 1; field <= 5; ++field) {
      const long long content = total - 1 - field;
      if (content >= list &&
          static_cast<long long>(ber::length_field_size(static_cast<size_t>(content))) == field) {
        bulk_size.fixed = static_cast<int>(content - list);
        break;
      }
    }
    if (bulk_size.fixed < 0) return -1;
  }
  if (bulk_size.last_start >= 0 && bulk_size.measured == bulk_size.last_start && repeater > 0 &&
      last_row_start == bulk_size.last_start + repeater && last_row_start <= count) {
    bulk_size.sum += bulk_size.last_size;
    bulk_size.measured = last_row_start;
  }
  for (; bulk_size.measured < last_row_start && bulk_size.measured < count; ++bulk_size.measured) {
    const int n = vb_asn1_length(pdu.vb(bulk_size.measured));
    if (n < 0) return -1;
    bulk_size.sum += n;
  }
  long long last = 0;
  for (int k = last_row_start; k < count; ++k) {
    const int n = vb_asn1_length(pdu.vb(k));
    if (n < 0) return -1;
    last += n;
  }
  if (last_row) *last_row = last;
  bulk_size.last_start = last_row_start;
  bulk_size.last_size = last;
  return bulk_length_with(bulk_size.sum + last);
}

int Request::init_rep_row(int row) {
  if (row < 1) return 0;
  const long long start = static_cast<long long>(row) * repeater + non_rep;
  const long long end = start + repeater;
  if (end > size) return 0;
  for (auto j = static_cast<int>(start); j < static_cast<int>(end); ++j) {
    if (done[static_cast<std::size_t>(j)] || ready[static_cast<std::size_t>(j)]) continue;
    pdu.vb(j).set_oid(pdu.vb(j - repeater).get_oid());
  }
  return 1;
}

int Request::trim_request(int n) {
  const int count = pdu.get_vb_count();
  if (n < 0 || n > count) return 0;
  if (!pdu.trim(count - n)) return 0;
  bulk_size = BulkSize{};
  size = n;
  resize_state(n);
  return 1;
}

void Request::trim_bulk_response() {
  if (pdu.get_type() != sNMP_PDU_GETBULK || repeater <= 0) return;
  int row_ends = 0;  // endOfMibView bindings in the current row
  long long current_row = -1;
  for (int j = non_rep; j < pdu.get_vb_count(); ++j) {
    const long long row = (j - non_rep) / repeater;
    if (row >= max_rep) {
      (void)trim_request(static_cast<int>(static_cast<long long>(max_rep) * repeater + non_rep));
      return;
    }
    // Counted per row: a column that ended early must not cut off the
    // values other columns still have in later rows.
    if (row != current_row) {
      current_row = row;
      row_ends = 0;
    }
    Vb& vb = pdu.vb(j);
    if (vb.get_syntax() != sNMP_SYNTAX_ENDOFMIBVIEW) continue;
    ++row_ends;
    if (row == 0 && static_cast<std::size_t>(j) < original.size())
      vb.set_oid(original[static_cast<std::size_t>(j)].Vb::get_oid());
    else
      vb.set_oid(pdu.vb(j - repeater).get_oid());
    if (row_ends >= repeater) {
      (void)trim_request(j + 1);
      return;
    }
  }
}

// ---- Locks -----------------------------------------------------------------------------------

void Request::acquire_through_queue(MibEntry* entry) {
  init_lock_queue();
  LockRequest request(&entry->monitor());
  lockQueue->acquire(&request);
  request.wait();
}

void Request::release_through_queue(MibEntry* entry) {
  if (!lockQueue) return;
  LockRequest request(&entry->monitor());
  lockQueue->release(&request);
  request.wait();
}

MibEntry* Request::get_locked(int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= locks.size()) return nullptr;
  return locks[static_cast<std::size_t>(i)];
}

int Request::lock_index(MibEntry* entry) const {
  if (!entry) return -1;
  for (std::size_t k = 0; k < locks.size(); ++k) {
    MibEntry* held = locks[k];
    if (!held) continue;
    if (held == entry) return static_cast<int>(k);
    if (held->type() == MIB_TABLE && is_listener(held, entry)) return static_cast<int>(k);
  }
  return -1;
}

bool Request::is_listener(MibEntry* table, const MibEntry* entry) {
  const std::vector<MibEntry*> listeners = listeners_of(table);
  return std::find(listeners.begin(), listeners.end(), entry) != listeners.end();
}

void Request::acquire_once(MibEntry* entry) {
  if (std::find(acquired.begin(), acquired.end(), entry) != acquired.end()) return;
  acquire_through_queue(entry);
  acquired.push_back(entry);
}

// Every monitor is taken once per request and given back once no position
// needs it any more, directly or as a listener of a locked table; so nested
// listener tables and listeners changed in between never release a monitor
// this request did not take.
void Request::set_locked(int i, MibEntry* entry) {
  if (!in_range(i) || !entry) return;
  if (locks.size() <= static_cast<std::size_t>(i)) locks.resize(static_cast<std::size_t>(i) + 1, nullptr);
  MibEntry* previous = locks[static_cast<std::size_t>(i)];
  if (previous == entry) return;
  // A different entry at this position would otherwise never be released.
  if (previous) set_unlocked(i);
  acquire_once(entry);
  if (entry->type() == MIB_TABLE) {
    for (MibEntry* listener : listeners_of(entry))
      if (listener) acquire_once(listener);
  }
  locks[static_cast<std::size_t>(i)] = entry;
}

void Request::set_unlocked(int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= locks.size()) return;
  if (!locks[static_cast<std::size_t>(i)]) return;
  locks[static_cast<std::size_t>(i)] = nullptr;
  // Latest first: a table's listeners go before the table.
  for (auto k = acquired.size(); k-- > 0;) {
    MibEntry* entry = acquired[k];
    if (lock_index(entry) >= 0) continue;
    acquired.erase(acquired.begin() + static_cast<std::ptrdiff_t>(k));
    release_through_queue(entry);
  }
}

}  // namespace tessal
