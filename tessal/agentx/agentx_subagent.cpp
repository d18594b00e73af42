/*
 * Keeps a session with an AgentX master alive and carries PDUs both ways over one socket. A
 * session thread connects, opens the session, sends the remembered registrations and capabilities
 * again, then reads and dispatches PDUs until the connection ends, and retries with a growing
 * delay. Get requests go through a queue to a second thread, while the SET phases run on the
 * session thread itself. Any thread may send a request through transact, which files an entry in
 * pending_ under the packet id and waits for the session thread to fill it in. state_lock_ guards
 * the queue, the pending answers and the remembered registrations; send_lock_ guards writing to
 * and closing the socket.
 */
#include "tessal/agentx/agentx_subagent.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_connection.h"
#include "tessal/mib/request.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// How long the subagent waits for the master's answer to one of its PDUs.
constexpr std::chrono::seconds kAnswerTimeout{5};
// The session thread looks at stop() this often while the socket is idle.
constexpr std::chrono::milliseconds kPollSlice{200};

// Finds the remembered registration that a removal names. The timeout and the instance flag are
// not compared, so the caller need not repeat them.
bool same_registration(const AgentxSubagent::Registration& a, const AgentxSubagent::Registration& b) {
  return a.context == b.context && a.subtree == b.subtree && a.priority == b.priority &&
         a.range_subid == b.range_subid && a.upper_bound == b.upper_bound;
}

// The subagent whose session thread is the calling thread, if any.
thread_local const AgentxSubagent* t_session_of = nullptr;

// The Notify sender the Mib hands its notifications to.
class AgentxNotifier : public NotificationSender {
 public:
  // Takes ownership of `also`, which must come from new and may be null. The subagent is only
  // borrowed and has to outlive the notifier.
  AgentxNotifier(AgentxSubagent* subagent, NotificationSender* also) : subagent_(subagent), also_(also) {}
  int notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count, unsigned int timestamp) override {
    // Without a local sender this is success by default, so the return below also tests also_;
    // otherwise an undelivered notification would count as sent.
    const int local = also_ ? also_->notify(context, id, vbs, count, timestamp) : SNMP_CLASS_SUCCESS;
    // RFC 2741 6.2.10: sysUpTime.0 (optional) and snmpTrapOID.0 come first.
    std::vector<Vb> list;
    list.emplace_back(Oid("1.3.6.1.2.1.1.3.0"), TimeTicks(timestamp));
    list.emplace_back(Oid("1.3.6.1.6.3.1.1.4.1.0"), Oid(id));
    for (int i = 0; i < count && vbs; ++i) list.push_back(vbs[i]);
    const uint16_t sent = subagent_->notify(context, list);
    if (sent != kAgentxNoError)
      LOG_MESSAGE(WARNING_LOG | 2, "AgentX: notification not delivered to the master (error)", static_cast<int>(sent));
    // Delivered somewhere counts as sent: the local targets may be all
    // the agent has while the master is away.
    return (sent == kAgentxNoError || (also_ && local == SNMP_CLASS_SUCCESS)) ? SNMP_CLASS_SUCCESS : SNMP_CLASS_ERROR;
  }

 private:
  AgentxSubagent* subagent_;
  std::unique_ptr<NotificationSender> also_;
};
}  // namespace

AgentxSubagent::AgentxSubagent(Mib* mib, std::string address)
    : mib_(mib), address_(std::move(address)), id_(), descr_("Tessal AgentX subagent") {}

// The threads use the members, so they have to be joined before those are destroyed.
AgentxSubagent::~AgentxSubagent() { stop(); }

// The session thread reads both values without a lock each time it opens a session, so this
// belongs before start().
void AgentxSubagent::set_identity(const Oid& id, const OctetStr& descr) {
  id_ = id;
  descr_ = descr;
}

// The result is a plain new object that owns `also`; whoever receives it takes over both.
NotificationSender* AgentxSubagent::make_notification_sender(NotificationSender* also) {
  return new AgentxNotifier(this, also);
}

// ---- Session life ------------------------------------------------------------------------

bool AgentxSubagent::start() {
  // The new threads need this lock for their first look at stopping_, so they get no further until
  // start() is done. False means the session thread is running already; after stop() a new start()
  // is possible.
  const std::lock_guard<std::mutex> guard(state_lock_);
  if (session_thread_.joinable()) return false;
  stopping_ = false;
  read_thread_ = std::thread([this] { read_worker(); });
  session_thread_ = std::thread([this] { run(); });
  return true;
}

// Must not be called from the session thread or the read thread, which would then join itself.
void AgentxSubagent::stop() {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    if (!session_thread_.joinable()) return;
    stopping_ = true;
  }
  // Wakes the retry delay in run and an idle read worker. The joins are made without state_lock_,
  // because both threads need it to finish.
  state_changed_.notify_all();
  if (session_thread_.joinable()) session_thread_.join();
  if (read_thread_.joinable()) read_thread_.join();
}

// Returns true once restore_registrations has gone through its whole list, not as soon as the
// session is open. stop() does not cut the wait short.
bool AgentxSubagent::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_lock_);
  return state_changed_.wait_for(lock, timeout, [this] { return ready_; });
}

// Takes state_lock_, so code already holding it, such as the end of the loop in run, reads
// stopping_ directly.
bool AgentxSubagent::stopping() {
  const std::lock_guard<std::mutex> guard(state_lock_);
  return stopping_;
}

void AgentxSubagent::run() {
  t_session_of = this;
  std::chrono::milliseconds delay = backoff_.first;
  while (!stopping()) {
    const int fd = connect_master();
    if (fd >= 0) {
      fd_.store(fd);
      // Bytes left over from the previous connection would be taken for the start of the first PDU
      // on this one.
      input_.clear();
      if (open_session()) {
        delay = backoff_.first;
        LOG_MESSAGE(INFO_LOG | 1, "AgentX: session open (master)(session)", address_, session_id_.load());
        restore_registrations();
        serve();
      }
      // Also reached when the Open failed, so the socket is closed on each path.
      disconnect();
    }
    std::unique_lock<std::mutex> lock(state_lock_);
    if (stopping_) break;
    LOG_MESSAGE(INFO_LOG | 3, "AgentX: master not reachable, retrying (master)(ms)", address_,
                static_cast<long>(delay.count()));
    // Only stopping_ ends the delay early; other notifications on state_changed_ do not. If
    // backoff_ were 1 s with a limit of 5 s, the waits would be 1, 2, 4, 5, 5 until a session
    // opens and sets the delay back.
    state_changed_.wait_for(lock, delay, [this] { return stopping_; });
    delay = std::min(delay * 2, backoff_.limit);
  }
}

int AgentxSubagent::connect_master() {
  return connect_agentx_master(address_);
}

bool AgentxSubagent::open_session() {
  AgentxPdu open = new_pdu(AgentxType::kOpen, OctetStr());
  open.timeout = session_timeout_;
  open.id = id_;
  open.descr = descr_;
  AgentxPdu response;
  const uint16_t error = transact(open, &response);
  if (error != kAgentxNoError) {
    LOG_MESSAGE(WARNING_LOG | 1, "AgentX: open refused (master)(error)", address_, static_cast<int>(error));
    return false;
  }
  // The id is stored before open_ turns true, so a thread that sees the session open builds its
  // PDUs with the new id.
  session_id_.store(response.header.session_id);
  sessions_opened_.fetch_add(1);
  open_.store(true);
  return true;
}

// Runs on the session thread after each Open. The lists are copied because transact takes
// state_lock_ itself and may wait for seconds. A refused entry is logged and stays remembered, and
// the rest are still sent.
void AgentxSubagent::restore_registrations() {
  std::vector<Registration> registrations;
  std::vector<AgentCaps> caps;
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    registrations = registrations_;
    caps = agent_caps_;
  }
  for (const Registration& r : registrations) {
    AgentxPdu pdu = registration_pdu(AgentxType::kRegister, r);
    const uint16_t error = transact(pdu);
    if (error != kAgentxNoError)
      LOG_MESSAGE(WARNING_LOG | 1, "AgentX: registration refused (subtree)(error)", r.subtree.get_printable(),
                  static_cast<int>(error));
  }
  for (const AgentCaps& c : caps) {
    AgentxPdu pdu = new_pdu(AgentxType::kAddAgentCaps, c.context);
    pdu.id = c.id;
    pdu.descr = c.descr;
    (void)transact(pdu);
  }
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    // Set after the loops, so wait_ready callers find each registration already answered or given
    // up.
    ready_ = open_.load();
  }
  state_changed_.notify_all();
}

// Returning hands control back to run, which disconnects. With an idle socket a stop is noticed
// within one poll slice, and the master is then told with a Close.
void AgentxSubagent::serve() {
  for (;;) {
    if (stopping()) {
      AgentxPdu close = new_pdu(AgentxType::kClose, OctetStr());
      close.reason = kAgentxReasonShutdown;
      (void)send(close);
      return;
    }
    if (!read_some(kPollSlice)) return;
    if (!handle_input()) return;
  }
}

// False means the connection is finished; a timeout or an interrupted call returns true with
// nothing added. A hang-up also makes poll return a positive count, and recv then reports it as 0
// or an error.
bool AgentxSubagent::read_some(std::chrono::milliseconds wait) {
  pollfd p{fd_.load(), POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  uint8_t buf[16384];
  const ssize_t n = ::recv(p.fd, buf, sizeof(buf), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    LOG_MESSAGE(INFO_LOG | 1, "AgentX: master closed the connection (master)", address_);
    return false;
  }
  // A PDU may arrive in pieces or exceed the buffer, so the bytes collect here and handle_input
  // cuts them into PDUs.
  input_.insert(input_.end(), buf, buf + n);
  return true;
}

bool AgentxSubagent::handle_input() {
  size_t offset = 0;
  bool usable = true;
  while (offset < input_.size()) {
    AgentxPdu pdu;
    size_t consumed = 0;
    const AgentxDecode result = decode_agentx_pdu(input_.data() + offset, input_.size() - offset, pdu, &consumed);
    if (result == AgentxDecode::kIncomplete) break;
    if (result == AgentxDecode::kBadHeader) {
      // Nothing tells where the next PDU starts: this session is over
      // (RFC 2741 7.1.3 / 7.2.2).
      LOG_MESSAGE(WARNING_LOG | 1, "AgentX: unusable PDU header, closing session (master)", address_);
      AgentxPdu close = new_pdu(AgentxType::kClose, OctetStr());
      close.reason = kAgentxReasonParseError;
      (void)send(close);
      usable = false;
      break;
    }
    // A bad payload still has a known length, so it can be skipped and the PDUs behind it are
    // handled as usual.
    offset += consumed;
    if (result == AgentxDecode::kBadPayload) {
      LOG_MESSAGE(WARNING_LOG | 2, "AgentX: malformed PDU (type)(packet)", static_cast<int>(pdu.type()),
                  pdu.header.packet_id);
      // A malformed Response cannot be answered; any other PDU gets parseError.
      if (pdu.type() != AgentxType::kResponse && pdu.type() != AgentxType::kCleanupSet)
        respond(pdu, kAgentxParseError, 0, {});
      continue;
    }
    handle(pdu);
  }
  // Drops what was consumed and keeps an unfinished tail for the next read: of 100 bytes holding a
  // 60-byte PDU and part of another, 40 stay.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  return usable;
}

// Runs on the session thread. Responses and reads are moved out of `pdu`, which is why it is not
// const.
void AgentxSubagent::handle(AgentxPdu& pdu) {
  if (pdu.type() == AgentxType::kResponse) {
    {
      const std::lock_guard<std::mutex> guard(state_lock_);
      auto it = pending_.find(pdu.header.packet_id);
      if (it == pending_.end()) return;  // late answer to a request that timed out
      it->second.answered = true;
      it->second.response = std::move(pdu);
    }
    state_changed_.notify_all();
    return;
  }
  // A request for another session is a protocol error of the master
  // (RFC 2741 7.2.2); answered with notOpen so the master learns it.
  if (pdu.header.session_id != session_id_.load()) {
    if (pdu.type() != AgentxType::kCleanupSet) respond(pdu, kAgentxNotOpen, 0, {});
    return;
  }
  switch (pdu.type()) {
    case AgentxType::kGet:
    case AgentxType::kGetNext:
    case AgentxType::kGetBulk: {
      {
        const std::lock_guard<std::mutex> guard(state_lock_);
        // Handed to the read worker, so a slow read does not keep the session thread from the
        // socket.
        reads_.push_back(std::move(pdu));
      }
      state_changed_.notify_all();
      return;
    }
    case AgentxType::kTestSet: test_set(pdu); return;
    case AgentxType::kCommitSet: commit_set(pdu); return;
    case AgentxType::kUndoSet: undo_set(pdu); return;
    case AgentxType::kCleanupSet: cleanup_set(pdu); return;
    case AgentxType::kClose:
      LOG_MESSAGE(INFO_LOG | 1, "AgentX: master closed the session (reason)", static_cast<int>(pdu.reason));
      ::shutdown(fd_.load(), SHUT_RDWR);
      // The socket is shut down but not closed: the next recv returns 0, serve returns, and
      // disconnect closes the descriptor in its usual order.
      return;
    case AgentxType::kPing: respond(pdu, kAgentxNoError, 0, {}); return;
    default:
      // Open, Register, Notify and the rest go from a subagent to its
      // master, not the other way.
      respond(pdu, kAgentxProcessingError, 0, {});
      return;
  }
}

void AgentxSubagent::disconnect() {
  abandon_transactions();
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    ready_ = false;
    // Callers waiting for an answer get none on this connection.
    for (auto& [id, p] : pending_) {
      p.answered = true;
      p.response = AgentxPdu{};
      p.response.error = kAgentxNotOpen;
    }
    // Reads queued for this session are answered nowhere.
    reads_.clear();
  }
  state_changed_.notify_all();
  open_.store(false);
  // Closing under send_lock_ keeps a sender on another thread from writing to a descriptor number
  // that has been closed and perhaps reused.
  const std::lock_guard<std::mutex> guard(send_lock_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// ---- PDUs of the subagent --------------------------------------------------------------------

AgentxPdu AgentxSubagent::new_pdu(AgentxType type, const OctetStr& context) {
  AgentxPdu pdu;
  pdu.header.type = type;
  pdu.header.flags = kAgentxNetworkByteOrder;
  pdu.header.session_id = type == AgentxType::kOpen ? 0 : session_id_.load();
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    pdu.header.packet_id = next_packet_id_++;
  }
  pdu.set_context(context);
  return pdu;
}

// Encoding is done before the lock is taken; holding it for the whole write keeps PDUs of
// different threads from mixing on the stream.
bool AgentxSubagent::send(const AgentxPdu& pdu) {
  std::vector<uint8_t> bytes;
  if (!encode_agentx_pdu(pdu, bytes)) return false;
  const std::lock_guard<std::mutex> guard(send_lock_);
  const int fd = fd_.load();
  return fd >= 0 && send_all_bytes(fd, bytes);
}

// Sends one PDU and waits up to kAnswerTimeout for the Response with its packet id. The return
// value is the master's error code, or one chosen here if no answer came; `response` is then left
// untouched.
uint16_t AgentxSubagent::transact(AgentxPdu& pdu, AgentxPdu* response) {
  // The session thread also speaks before the session is open (Open itself).
  const bool on_session_thread = t_session_of == this;
  if (!open_.load() && !on_session_thread) return kAgentxNotOpen;
  const uint32_t packet_id = pdu.header.packet_id;
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    // Filed before sending, since the answer may be read before send returns and handle drops
    // answers it finds no entry for.
    pending_[packet_id] = Pending{};
  }
  AgentxPdu answer;
  bool answered = false;
  if (send(pdu)) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    if (on_session_thread) {
      // The session thread itself reads the answer, handling whatever
      // else the master sends meanwhile.
      for (;;) {
        {
          const std::lock_guard<std::mutex> guard(state_lock_);
          if (pending_[packet_id].answered) break;
        }
        if (std::chrono::steady_clock::now() >= deadline || stopping() || !read_some(kPollSlice) ||
            !handle_input())
          break;
      }
    } else {
      std::unique_lock<std::mutex> lock(state_lock_);
      state_changed_.wait_until(lock, deadline, [&] { return pending_[packet_id].answered; });
    }
  }
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    auto it = pending_.find(packet_id);
    answered = it->second.answered;
    if (answered) answer = std::move(it->second.response);
    // From here on a late answer matches nothing and is dropped in handle.
    pending_.erase(it);
  }
  // No answer on an open session, a timeout for example, gives processingError; with the session
  // gone it is notOpen.
  if (!answered) return open_.load() ? kAgentxProcessingError : kAgentxNotOpen;
  const uint16_t error = answer.error;
  if (response) *response = std::move(answer);
  return error;
}

// The three ids are copied from the request, since the master matches the answer by them; a PDU
// for a foreign session is therefore answered under that session's id.
void AgentxSubagent::respond(const AgentxPdu& request, uint16_t error, uint16_t index, std::vector<Vb> vbs) {
  AgentxPdu r;
  r.header.type = AgentxType::kResponse;
  r.header.flags = kAgentxNetworkByteOrder;
  r.header.session_id = request.header.session_id;
  r.header.transaction_id = request.header.transaction_id;
  r.header.packet_id = request.header.packet_id;
  r.sys_uptime = sysUpTime::get();
  r.error = error;
  r.index = index;
  r.vbs = std::move(vbs);
  if (!send(r)) LOG_MESSAGE(WARNING_LOG | 2, "AgentX: response not sent (packet)", request.header.packet_id);
}

AgentxPdu AgentxSubagent::registration_pdu(AgentxType type, const Registration& r) {
  AgentxPdu pdu = new_pdu(type, r.context);
  pdu.timeout = r.timeout;  // Unregister sends it as 0
  pdu.priority = r.priority;
  pdu.range_subid = r.range_subid;
  pdu.upper_bound = r.upper_bound;
  pdu.subtree = r.subtree;
  if (r.instance && type == AgentxType::kRegister) pdu.header.flags |= kAgentxInstanceRegistration;
  return pdu;
}

// The registration is remembered first and kept whatever the master answers, so kAgentxNotOpen
// means it will be sent when a session opens.
uint16_t AgentxSubagent::add_registration(const Registration& registration) {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    registrations_.push_back(registration);
  }
  if (!open_.load()) return kAgentxNotOpen;
  AgentxPdu pdu = registration_pdu(AgentxType::kRegister, registration);
  return transact(pdu);
}

// Forgotten locally before the master is asked, so it is not registered again on the next session
// even if the Unregister fails.
uint16_t AgentxSubagent::remove_registration(const Registration& registration) {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return same_registration(r, registration); });
    if (it == registrations_.end()) return kAgentxUnknownRegistration;
    registrations_.erase(it);
  }
  if (!open_.load()) return kAgentxNotOpen;
  AgentxPdu pdu = registration_pdu(AgentxType::kUnregister, registration);
  return transact(pdu);
}

// There is no check of open_ here because transact makes it; the entry is remembered either way.
uint16_t AgentxSubagent::add_agent_caps(const OctetStr& context, const Oid& id, const OctetStr& descr) {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    agent_caps_.push_back(AgentCaps{context, id, descr});
  }
  AgentxPdu pdu = new_pdu(AgentxType::kAddAgentCaps, context);
  pdu.id = id;
  pdu.descr = descr;
  return transact(pdu);
}

uint16_t AgentxSubagent::remove_agent_caps(const OctetStr& context, const Oid& id) {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    // Removes each entry with this context and id, whatever its description; the PDU is sent even
    // if none matched.
    std::erase_if(agent_caps_, [&](const AgentCaps& c) { return c.context == context && c.id == id; });
  }
  AgentxPdu pdu = new_pdu(AgentxType::kRemoveAgentCaps, context);
  pdu.id = id;
  return transact(pdu);
}

uint16_t AgentxSubagent::notify(const OctetStr& context, const std::vector<Vb>& vbs) {
  AgentxPdu pdu = new_pdu(AgentxType::kNotify, context);
  pdu.vbs = vbs;
  return transact(pdu);
}

uint16_t AgentxSubagent::ping(const OctetStr& context) {
  AgentxPdu pdu = new_pdu(AgentxType::kPing, context);
  return transact(pdu);
}

uint16_t AgentxSubagent::index_allocate(const OctetStr& context, const std::vector<Vb>& vbs, uint8_t flags,
                                        std::vector<Vb>* result) {
  AgentxPdu pdu = new_pdu(AgentxType::kIndexAllocate, context);
  // Only the two index flags get through, so a caller cannot alter the byte-order flag set by
  // new_pdu.
  pdu.header.flags |= static_cast<uint8_t>(flags & (kAgentxNewIndex | kAgentxAnyIndex));
  pdu.vbs = vbs;
  AgentxPdu response;
  const uint16_t error = transact(pdu, &response);
  // `result` may be null and is written only on success.
  if (error == kAgentxNoError && result) *result = std::move(response.vbs);
  return error;
}

uint16_t AgentxSubagent::index_deallocate(const OctetStr& context, const std::vector<Vb>& vbs) {
  AgentxPdu pdu = new_pdu(AgentxType::kIndexDeallocate, context);
  pdu.vbs = vbs;
  return transact(pdu);
}
}  // namespace tessal
