/*
 * Sends requests and notifications to other SNMP agents, each exchange over a session of its own
 * from get_new_snmp. The get, next, set and getbulk calls count themselves and meet in process(),
 * which sends, waits, copies the answer out and counts its error status; gettable() repeats bulk
 * requests through it until the columns end. Traps and informs go through process_trap(). An
 * inform runs it on a detached thread, and InformTracker counts those threads so that a caller can
 * wait for them.
 */
#include "tessal/modules/snmp_request.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tessal/agent/default_community.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/core/pdux.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

using Counters = MibIIsnmpCounters;

// What a response's error status counts (RFC 3418 snmpIn* counters); any
// other non-zero status counts snmpInGenErrs.
struct ErrorCounter {
  int error_status;
  Counters::Index counter;
};
constexpr ErrorCounter kErrorCounters[] = {
    {SNMP_ERROR_TOO_BIG, Counters::k_inTooBigs},
    {SNMP_ERROR_NO_SUCH_NAME, Counters::k_inNoSuchNames},
    {SNMP_ERROR_BAD_VALUE, Counters::k_inBadValues},
};

void count_error_status(int error_status) {
  if (error_status == SNMP_ERROR_SUCCESS) return;
  for (const ErrorCounter& entry : kErrorCounters) {
    if (entry.error_status == error_status) {
      Counters::add(entry.counter, 1);
      return;
    }
  }
  Counters::incInGenErrs();
}

// Guards send_by_type(), whose default branch would send any other type as a GETBULK.
bool is_request_type(int type) {
  return type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_SET ||
         type == sNMP_PDU_GETBULK;
}

// The community target process() sends with.
CTarget request_target(int type, const UdpAddress& address, const OctetStr& community) {
  // The one community fills both community arguments, so a SET goes out with the same one as a
  // read.
  CTarget target(address, community, community);
  const bool bulk = type == sNMP_PDU_GETBULK;
  // SNMPv1 has no GETBULK, so that type needs version 2c; the others go out as version 1.
  target.set_version(bulk ? version2c : version1);
  target.set_timeout(bulk ? SnmpRequest::kBulkTimeout : SnmpRequest::kRequestTimeout);
  target.set_retry(SnmpRequest::kRequestRetries);
  return target;
}

int send_by_type(Snmp& session, int type, Pdux& pdu, const CTarget& target, int non_repeaters,
                 int max_repetitions) {
  switch (type) {
    case sNMP_PDU_GET:
      return session.get(pdu, target);
    case sNMP_PDU_GETNEXT:
      return session.get_next(pdu, target);
    case sNMP_PDU_SET:
      return session.set(pdu, target);
    default:
      return session.get_bulk(pdu, target, non_repeaters, max_repetitions);
  }
}

// GET, GETNEXT and SET answer into the caller's array of `count` bindings.
int request_in_place(int type, const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                     const OctetStr& community) {
  // Goes in as the number of bindings asked for and comes back as the number copied. The array can
  // serve as input and output because process() builds its PDU from it before writing any answer
  // back.
  int received = count;
  int error_status = 0;
  const int status = SnmpRequest::process(type, address, vbs, received, vbs, count, errorIndex,
                                          community, 0, 0, &error_status);
  // An error-free response answers every binding of the request (RFC 3416
  // 4.2); one that does not is no answer to it.
  if (status == SNMP_CLASS_SUCCESS && error_status == SNMP_ERROR_SUCCESS && received != count) {
    // For example, 3 bindings asked and 2 returned without an error status is a failure here,
    // although those 2 are already in the caller's array. With an error status set, the count is
    // not checked.
    return SNMP_CLASS_ERROR;
  }
  return status;
}

// ---- Background informs ---------------------------------------------------------

// Counts the inform threads still running. Never destroyed, because a
// detached thread may finish while the process exits.
class InformTracker {
 public:
  static InformTracker& instance() {
    static auto* tracker = new InformTracker();
    return *tracker;
  }
  // Has to run before the thread is launched; counted from inside the thread, an inform just
  // started could be missed by wait_idle(). Each call is matched by one finished().
  void started() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  // Returns true at once when nothing runs, and false when a thread is still running at the
  // timeout. The predicate is checked again after each wake-up, since finished() notifies for
  // every thread and not just the last.
  bool wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
};

// Body of the detached thread, which owns `info`. Nobody receives the result, so the status only
// reaches the log.
void run_inform(std::unique_ptr<InformInfo> info) {
  LOG_MESSAGE(EVENT_LOG | 2, "SnmpRequest: inform thread started");
  const int status = SnmpRequest::process_trap(info->target, info->vbs.data(), info->count,
                                               info->oid, Oidx(), 1);
  // The request data is released before finished() lowers the count, so a waiter that sees zero
  // knows that no inform thread still holds any.
  info.reset();
  LOG_MESSAGE(EVENT_LOG | 2, "SnmpRequest: inform thread finished (status)", status);
  InformTracker::instance().finished();
}

}  // namespace

// The bindings are copied because the thread may outlive the caller's array. A null array or a
// count of 0 or less gives an empty list, and `count` is taken from the copied vector, so `vbs`
// has to stay declared before it in the class.
InformInfo::InformInfo(const CTarget& t, const Vbx* v, int n, const Oidx& o)
    : target(t), vbs(v && n > 0 ? std::vector<Vbx>(v, v + n) : std::vector<Vbx>()),
      count(static_cast<int>(vbs.size())), oid(o) {}

// ---- Requests -----------------------------------------------------------------------

int SnmpRequest::get(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex) {
  // Only supplies the community; the overload it calls does the counting, so a request is counted
  // once. The next, set and getbulk pairs work the same way.
  return get(address, vbs, count, errorIndex, get_default_community());
}

int SnmpRequest::get(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                     const OctetStr& community) {
  Counters::incOutGetRequests();
  return request_in_place(sNMP_PDU_GET, address, vbs, count, errorIndex, community);
}

int SnmpRequest::next(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex) {
  return next(address, vbs, count, errorIndex, get_default_community());
}

int SnmpRequest::next(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                      const OctetStr& community) {
  Counters::incOutGetNexts();
  return request_in_place(sNMP_PDU_GETNEXT, address, vbs, count, errorIndex, community);
}

int SnmpRequest::set(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex) {
  return set(address, vbs, count, errorIndex, get_default_community());
}

int SnmpRequest::set(const UdpAddress& address, Vbx* vbs, int count, int& errorIndex,
                     const OctetStr& community) {
  Counters::incOutSetRequests();
  return request_in_place(sNMP_PDU_SET, address, vbs, count, errorIndex, community);
}

// `count` is the number of bindings asked for on entry and the number stored in `out` on return.
// The output is a separate array because a bulk answer can hold many bindings for each one asked.
int SnmpRequest::getbulk(const UdpAddress& address, const Vbx* vbs, int& count, Vbx* out,
                         int outCapacity, int& errorIndex, int nonRepeaters, int maxRepetitions) {
  return getbulk(address, vbs, count, out, outCapacity, errorIndex, get_default_community(),
                 nonRepeaters, maxRepetitions);
}

int SnmpRequest::getbulk(const UdpAddress& address, const Vbx* vbs, int& count, Vbx* out,
                         int outCapacity, int& errorIndex, const OctetStr& community,
                         int nonRepeaters, int maxRepetitions) {
  // The group has no GETBULK counter, so bulk requests count as GETNEXTs.
  Counters::incOutGetNexts();
  return process(sNMP_PDU_GETBULK, address, vbs, count, out, outCapacity, errorIndex, community,
                 nonRepeaters, maxRepetitions);
}

// One blocking exchange: checks the arguments, sends with a fresh session and reads the answer
// from the same PDU that carried the request. A success result means that an answer arrived, not
// that the peer accepted the request; that is told by `errorStatus`, which may be null.
int SnmpRequest::process(int type, const UdpAddress& address, const Vbx* vbs, int& count, Vbx* out,
                         int outCapacity, int& errorIndex, const OctetStr& community,
                         int nonRepeaters, int maxRepetitions, int* errorStatus) {
  // Set before the first return, so the caller reads a defined value even when nothing is sent.
  if (errorStatus) *errorStatus = SNMP_ERROR_SUCCESS;
  if (!address.valid()) return SNMP_CLASS_INVALID_ADDRESS;
  if (!is_request_type(type) || count < 0 || (count > 0 && !vbs) || outCapacity < 0 ||
      (outCapacity > 0 && !out)) {
    return SNMP_CLASS_INVALID_PDU;
  }
  const CTarget target = request_target(type, address, community);
  Pdux pdu(vbs, count);

  int status = SNMP_CLASS_ERROR;
  {
    // The session lives only for this block and is gone before the answer is evaluated.
    const std::unique_ptr<Snmpx> session(get_new_snmp(status));
    if (status != SNMP_CLASS_SUCCESS) return status;
    status = send_by_type(*session, type, pdu, target, nonRepeaters, maxRepetitions);
  }
  Counters::incOutPkts();
  // The session reports a response with an error status apart; here it is
  // an answer like any other, its error status shown beside the result.
  if (status == SNMP_CLASS_ERR_STATUS_SET) status = SNMP_CLASS_SUCCESS;
  if (status != SNMP_CLASS_SUCCESS) {
    count = 0;
    errorIndex = 0;
    return status;
  }
  Counters::incInPkts();
  count_error_status(pdu.get_error_status());

  const int received = pdu.get_vb_count();
  // With 12 bindings received and room for 10, the first 10 are copied, `count` becomes 10 and the
  // result is SNMP_CLASS_RESOURCE_UNAVAIL, so the caller keeps a usable part and knows it is cut.
  count = std::min(received, outCapacity);
  for (int i = 0; i < count; ++i) out[i] = pdu[i];
  errorIndex = pdu.get_error_index();
  if (errorStatus) *errorStatus = pdu.get_error_status();
  return received > outCapacity ? SNMP_CLASS_RESOURCE_UNAVAIL : SNMP_CLASS_SUCCESS;
}

// ---- Whole-table retrieval ------------------------------------------------------------

namespace {

// One column of a table walk: where it started, how far it got.
struct ColumnWalk {
  // `column` stays fixed as the subtree that bounds the walk, while `last` advances and is the OID
  // the next request continues from.
  Oidx column;
  Oidx last;
};

}  // namespace

// Walks all columns in parallel, one GETBULK per round, and drops each column when it leaves its
// subtree. The bindings land in `out` in the order they arrive, so the columns are interleaved. On
// failure `outCount` still tells how many were stored before it.
int SnmpRequest::gettable(const UdpAddress& address, const Vbx* columns, int columnCount,
                          Vbx* out, int outCapacity, int& outCount, const OctetStr& community,
                          int maxRepetitions) {
  outCount = 0;
  if (!columns || columnCount <= 0 || maxRepetitions < 1 || outCapacity < 0 ||
      (outCapacity > 0 && !out)) {
    return SNMP_CLASS_INVALID_PDU;
  }
  std::vector<ColumnWalk> open;  // the columns not read to their end yet
  for (int c = 0; c < columnCount; ++c) {
    const Oidx oid = columns[c].get_oid();
    open.push_back(ColumnWalk{oid, oid});
  }

  int status = SNMP_CLASS_SUCCESS;
  while (status == SNMP_CLASS_SUCCESS && !open.empty()) {
    std::vector<Vbx> request;
    // The request lists the columns in the order of `open`; the slot computation below depends on
    // that.
    for (const ColumnWalk& walk : open) request.emplace_back(walk.last);
    // The most bindings one answer may hold: 3 open columns with 10 repetitions need room for 30.
    const int room = static_cast<int>(open.size()) * maxRepetitions;
    std::vector<Vbx> response(static_cast<std::size_t>(room));
    int received = static_cast<int>(request.size());
    int errorIndex = 0;
    int errorStatus = SNMP_ERROR_SUCCESS;
    Counters::incOutGetNexts();
    status = process(sNMP_PDU_GETBULK, address, request.data(), received, response.data(), room,
                     errorIndex, community, 0, maxRepetitions, &errorStatus);
    if (status != SNMP_CLASS_SUCCESS) break;
    if (errorStatus != SNMP_ERROR_SUCCESS) return SNMP_CLASS_ERR_STATUS_SET;
    // A response without bindings has nothing more to give.
    if (received == 0) break;

    // Binding k answers column k modulo the number asked for (RFC 3416
    // 4.2.3, non-repeaters 0).
    std::vector<bool> ended(open.size(), false);
    for (int k = 0; k < received; ++k) {
      // With 3 open columns, binding 4 falls to slot 1 and is that column's second repetition. An
      // answer that stops early is no problem: the columns it did not reach keep their `last` and
      // are asked again.
      const std::size_t slot = static_cast<std::size_t>(k) % open.size();
      // After its end a column's further repetitions lie outside the subtree and are not table
      // data.
      if (ended[slot]) continue;
      const Vbx& vb = response[static_cast<std::size_t>(k)];
      const Oidx oid = vb.get_oid();
      ColumnWalk& walk = open[slot];
      if (vb.get_syntax() == sNMP_SYNTAX_ENDOFMIBVIEW || !oid.in_subtree_of(walk.column)) {
        ended[slot] = true;
        continue;
      }
      // A peer that does not move forward would keep the walk going forever.
      if (!(walk.last < oid)) return SNMP_CLASS_ERROR;
      // Reached only with one more binding to store, so a table of exactly `outCapacity` bindings
      // still succeeds.
      if (outCount == outCapacity) return SNMP_CLASS_RESOURCE_UNAVAIL;
      out[outCount++] = vb;
      walk.last = oid;
    }
    // The ended columns are removed only after the whole answer is read, because the slot
    // computation needs open.size() unchanged. Every non-empty answer either advances or ends the
    // first open column, so the loop comes to an end.
    std::vector<ColumnWalk> still_open;
    for (std::size_t slot = 0; slot < open.size(); ++slot) {
      if (!ended[slot]) still_open.push_back(open[slot]);
    }
    open = std::move(still_open);
  }
  return status;
}

// ---- Notifications ---------------------------------------------------------------------

int SnmpRequest::trap(SnmpTarget& target, const Vbx* vbs, int count, const Oidx& id,
                      const Oidx& enterprise) {
  return process_trap(target, vbs, count, id, enterprise, 0);
}

// Shared by traps and informs; a non-zero `inform` selects the confirmed kind. It works on a
// session of its own, so an inform thread can run it beside other requests.
int SnmpRequest::process_trap(SnmpTarget& target, const Vbx* vbs, int count, const Oidx& id,
                              const Oidx& enterprise, int inform) {
  int status = SNMP_CLASS_ERROR;
  const std::unique_ptr<Snmpx> session(get_new_snmp(status));
  if (status != SNMP_CLASS_SUCCESS) return status;
  Pdux pdu(vbs, count);
  if (!pdu.valid()) return SNMP_CLASS_INVALID_PDU;
  pdu.set_notify_timestamp(TimeTicks(sysUpTime::get()));
  pdu.set_notify_id(id);
  pdu.set_notify_enterprise(enterprise);
  status = inform ? session->inform(pdu, target) : session->trap(pdu, target);
  // Only a successful send is counted.
  if (status == SNMP_CLASS_SUCCESS) {
    Counters::incOutPkts();
    Counters::incOutTraps();
  }
  return status;
}

// Returns without waiting for the peer's answer. The data moves into a heap object that the new
// thread owns, so the caller may release its bindings at once.
void SnmpRequest::inform(CTarget& target, const Vbx* vbs, int count, const Oidx& id) {
  Counters::incOutTraps();
  auto info = std::make_unique<InformInfo>(target, vbs, count, id);
  InformTracker& tracker = InformTracker::instance();
  tracker.started();
  try {
    std::thread(run_inform, std::move(info)).detach();
  } catch (const std::system_error& error) {
    // No thread was started, so nothing else would take back the started() above and
    // wait_for_informs() would run into its timeout.
    tracker.finished();
    LOG_MESSAGE(ERROR_LOG | 0, "SnmpRequest: cannot start inform thread (error)", error.what());
  }
}

int SnmpRequest::informs_in_flight() { return InformTracker::instance().running(); }

bool SnmpRequest::wait_for_informs(std::chrono::milliseconds timeout) {
  return InformTracker::instance().wait_idle(timeout);
}

// ---- Sessions --------------------------------------------------------------------------------

Snmpx* SnmpRequest::get_new_snmp(int& status) {
  status = SNMP_CLASS_ERROR;
  Mib* mib = Mib::instance;
  RequestList* list = mib ? mib->get_request_list() : nullptr;
  Snmpx* agent_session = list ? list->get_snmp() : nullptr;
  if (agent_session) {
    UdpAddress local = agent_session->get_listen_address();
    // Keeps the agent's own address as the source but lets the system choose a free port, as the
    // agent's session already uses the listening one.
    local.set_port(0);
    return new Snmpx(status, local);
  }
  // Reached when there is no Mib, no request list or no agent session to take an address from.
  LOG_MESSAGE(WARNING_LOG | 1, "SnmpRequestV3: Binding to all interfaces");
  return new Snmpx(status, static_cast<unsigned short>(0));
}

}  // namespace tessal
