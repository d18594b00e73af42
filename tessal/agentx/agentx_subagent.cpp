#include "tessal/agentx/agentx_subagent.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tessal/agent/mib.h"
#include "tessal/core/pdux.h"
#include "tessal/mib/request.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/target.h"

namespace tessal {

namespace {

// SET phases as the request records them (the dispatcher's numbering).
constexpr unsigned char kPhasePrepare = 1;
constexpr unsigned char kPhaseCommit = 2;
constexpr unsigned char kPhaseUndo = 3;

// How long the subagent waits for the master's answer to one of its PDUs.
constexpr std::chrono::seconds kAnswerTimeout{5};
// The session thread looks at stop() this often while the socket is idle.
constexpr std::chrono::milliseconds kPollSlice{200};
// A GetBulk answer holds at most this many bindings, whatever
// max-repetitions asks for.
constexpr size_t kMaxBulkBindings = 1024;

// "unix:/path" or a path; "tcp:host:port", "host:port", "[v6]:port".
struct MasterAddress {
  bool unix_socket = false;
  std::string path;
  std::string host;
  std::string port;
};

MasterAddress parse_address(const std::string& text) {
  MasterAddress a;
  std::string rest = text;
  if (rest.rfind("unix:", 0) == 0) {
    a.unix_socket = true;
    a.path = rest.substr(5);
    return a;
  }
  if (rest.rfind("tcp:", 0) == 0) {
    rest = rest.substr(4);
  } else if (rest.find('/') != std::string::npos || rest.find(':') == std::string::npos) {
    a.unix_socket = true;
    a.path = rest;
    return a;
  }
  const size_t colon = rest.rfind(':');
  a.host = rest.substr(0, colon);
  a.port = rest.substr(colon + 1);
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  return a;
}

int connect_unix(const std::string& path) {
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) return -1;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_tcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ::freeaddrinfo(found);
  return fd;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool same_registration(const AgentxSubagent::Registration& a, const AgentxSubagent::Registration& b) {
  return a.context == b.context && a.subtree == b.subtree && a.priority == b.priority &&
         a.range_subid == b.range_subid && a.upper_bound == b.upper_bound;
}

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

// The subagent whose session thread is the calling thread, if any.
thread_local const AgentxSubagent* t_session_of = nullptr;

// The Notify sender the Mib hands its notifications to.
class AgentxNotifier : public NotificationSender {
 public:
  AgentxNotifier(AgentxSubagent* subagent, NotificationSender* also) : subagent_(subagent), also_(also) {}
  int notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count, unsigned int timestamp) override {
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

AgentxSubagent::~AgentxSubagent() { stop(); }

void AgentxSubagent::set_identity(const Oid& id, const OctetStr& descr) {
  id_ = id;
  descr_ = descr;
}

NotificationSender* AgentxSubagent::make_notification_sender(NotificationSender* also) {
  return new AgentxNotifier(this, also);
}

// ---- Session life ------------------------------------------------------------------------

bool AgentxSubagent::start() {
  const std::lock_guard<std::mutex> guard(state_lock_);
  if (session_thread_.joinable()) return false;
  stopping_ = false;
  read_thread_ = std::thread([this] { read_worker(); });
  session_thread_ = std::thread([this] { run(); });
  return true;
}

void AgentxSubagent::stop() {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    if (!session_thread_.joinable()) return;
    stopping_ = true;
  }
  state_changed_.notify_all();
  if (session_thread_.joinable()) session_thread_.join();
  if (read_thread_.joinable()) read_thread_.join();
}

bool AgentxSubagent::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_lock_);
  return state_changed_.wait_for(lock, timeout, [this] { return ready_; });
}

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
      input_.clear();
      if (open_session()) {
        delay = backoff_.first;
        LOG_MESSAGE(INFO_LOG | 1, "AgentX: session open (master)(session)", address_, session_id_.load());
        restore_registrations();
        serve();
      }
      disconnect();
    }
    std::unique_lock<std::mutex> lock(state_lock_);
    if (stopping_) break;
    LOG_MESSAGE(INFO_LOG | 3, "AgentX: master not reachable, retrying (master)(ms)", address_,
                static_cast<long>(delay.count()));
    state_changed_.wait_for(lock, delay, [this] { return stopping_; });
    delay = std::min(delay * 2, backoff_.limit);
  }
}

int AgentxSubagent::connect_master() {
  const MasterAddress a = parse_address(address_);
  return a.unix_socket ? connect_unix(a.path) : connect_tcp(a.host, a.port);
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
  session_id_.store(response.header.session_id);
  sessions_opened_.fetch_add(1);
  open_.store(true);
  return true;
}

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
    ready_ = open_.load();
  }
  state_changed_.notify_all();
}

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
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  return usable;
}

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

bool AgentxSubagent::send(const AgentxPdu& pdu) {
  std::vector<uint8_t> bytes;
  if (!encode_agentx_pdu(pdu, bytes)) return false;
  const std::lock_guard<std::mutex> guard(send_lock_);
  const int fd = fd_.load();
  return fd >= 0 && write_all(fd, bytes);
}

uint16_t AgentxSubagent::transact(AgentxPdu& pdu, AgentxPdu* response) {
  // The session thread also speaks before the session is open (Open itself).
  const bool on_session_thread = t_session_of == this;
  if (!open_.load() && !on_session_thread) return kAgentxNotOpen;
  const uint32_t packet_id = pdu.header.packet_id;
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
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
    pending_.erase(it);
  }
  if (!answered) return open_.load() ? kAgentxProcessingError : kAgentxNotOpen;
  const uint16_t error = answer.error;
  if (response) *response = std::move(answer);
  return error;
}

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

uint16_t AgentxSubagent::add_registration(const Registration& registration) {
  {
    const std::lock_guard<std::mutex> guard(state_lock_);
    registrations_.push_back(registration);
  }
  if (!open_.load()) return kAgentxNotOpen;
  AgentxPdu pdu = registration_pdu(AgentxType::kRegister, registration);
  return transact(pdu);
}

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
  pdu.header.flags |= static_cast<uint8_t>(flags & (kAgentxNewIndex | kAgentxAnyIndex));
  pdu.vbs = vbs;
  AgentxPdu response;
  const uint16_t error = transact(pdu, &response);
  if (error == kAgentxNoError && result) *result = std::move(response.vbs);
  return error;
}

uint16_t AgentxSubagent::index_deallocate(const OctetStr& context, const std::vector<Vb>& vbs) {
  AgentxPdu pdu = new_pdu(AgentxType::kIndexDeallocate, context);
  pdu.vbs = vbs;
  return transact(pdu);
}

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
