// The master's connections: the listening socket, one reader thread per
// connection, the admin thread and the orderly stop.
#include "tessal/agentx/agentx_master.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tessal/agentx/agentx_subtree_entry.h"
#include "tessal/agent/mib.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The sender of a PDU from a subagent: these are the master's to send.
bool is_master_request(AgentxType type) {
  switch (type) {
    case AgentxType::kGet:
    case AgentxType::kGetNext:
    case AgentxType::kGetBulk:
    case AgentxType::kTestSet:
    case AgentxType::kCommitSet:
    case AgentxType::kUndoSet:
    case AgentxType::kCleanupSet: return true;
    default: return false;
  }
}

// Whether the connected peer runs as this process's user or as root.
bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == getuid();
}

}  // namespace

// The admin thread starts here and not in listen(), because adopt() can serve a socket without any
// listener and its PDUs need a thread to run on. It starts in the body, when the members it uses
// are already initialised.
AgentxMaster::AgentxMaster(Mib& agent, std::chrono::milliseconds timeout) : mib(agent), default_timeout(timeout) {
  admin = std::thread(&AgentxMaster::admin_loop, this);
}

AgentxMaster::~AgentxMaster() { stop(); }

std::size_t AgentxMaster::session_count() const {
  const std::lock_guard<std::mutex> guard(lock);
  return sessions.size();
}

bool AgentxMaster::listen(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` keeps one byte for the terminating zero that the copy below includes: with a 108-byte
  // sun_path the longest path is 107 characters.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "AgentX socket path empty or too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // lstat() looks at the name itself, so a symbolic link counts as some other file and is refused,
  // even when it points to a socket.
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    // Only a socket left behind by an earlier master is replaced.
    if (!S_ISSOCK(st.st_mode)) {
      error = "AgentX socket path exists and is not a socket: " + path;
      return false;
    }
    (void)unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("AgentX socket: ") + std::strerror(errno);
    return false;
  }
  // The mode is set before ::listen(), so no one can connect while the file still has the mode
  // bind() gave it. The pipe comes last: when a step fails there is no pipe to close, only the
  // socket, and errno is still that of the failed step when the message is built.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0 || pipe2(wake_pipe, O_CLOEXEC) != 0) {
    error = "AgentX socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd = fd;
  socket_path = path;
  acceptor = std::thread(&AgentxMaster::accept_loop, this);
  LOG_MESSAGE(INFO_LOG | 1, "AgentX: master listening (socket)", path.c_str());
  return true;
}

void AgentxMaster::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!peer_allowed(fd)) {
      LOG_MESSAGE(WARNING_LOG | 1, "AgentX: connection of another user refused");
      ::close(fd);
      continue;
    }
    adopt(fd);
  }
}

void AgentxMaster::reap_finished() {
  std::vector<std::unique_ptr<Connection>> done;
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->finished) {
        // Moved out under the lock, joined after it: setting `finished` is a reader's last act, so
        // the join waits only for a thread on its way out.
        done.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) c->reader.join();
}

void AgentxMaster::adopt(int fd) {
  // Ended connections go first, or they would still count towards kMaxConnections.
  reap_finished();
  const std::lock_guard<std::mutex> guard(lock);
  if (stopping || connections.size() >= kMaxConnections) {
    LOG_MESSAGE(WARNING_LOG | 1, "AgentX: connection refused (connections)", connections.size());
    ::close(fd);
    return;
  }
  auto c = std::make_unique<Connection>();
  c->link = std::make_shared<AgentxConnection>(fd);
  Connection* raw = c.get();
  connections.push_back(std::move(c));
  // Started with the lock held: serve() needs it to set `finished`, so neither reap_finished() nor
  // stop() can see this connection before `reader` is assigned. `raw` stays valid while the vector
  // grows, since the Connection itself does not move.
  raw->reader = std::thread(&AgentxMaster::serve, this, raw);
}

void AgentxMaster::serve(Connection* c) {
  const std::shared_ptr<AgentxConnection> link = c->link;
  AgentxHeader bad;
  const auto handler = [&](AgentxPdu& pdu) {
    if (is_master_request(pdu.type())) {
      // RFC 2741 7.1.9: a protocol error ends the session.
      LOG_MESSAGE(WARNING_LOG | 1, "AgentX: subagent sent a master's PDU, closing (type)(session)",
                  static_cast<int>(pdu.type()), static_cast<unsigned long>(pdu.header.session_id));
      AgentxPdu close;
      close.header.type = AgentxType::kClose;
      close.header.session_id = pdu.header.session_id;
      close.reason = kAgentxReasonProtocolError;
      (void)link->send_unanswered(close);
      link->shut();
      return;
    }
    // The job holds copies of the PDU and the link, as it runs on the admin thread, perhaps after
    // this handler has returned and the Connection is gone.
    post([this, link, pdu] { handle(link, pdu); });
  };
  const AgentxConnection::End end = link->run(handler, bad);
  if (end != AgentxConnection::End::closed) {
    LOG_MESSAGE(WARNING_LOG | 1, "AgentX: undecodable PDU, closing the connection (session)",
                static_cast<unsigned long>(end == AgentxConnection::End::bad_payload ? bad.session_id : 0));
    AgentxPdu close;
    close.header.type = AgentxType::kClose;
    close.header.session_id = end == AgentxConnection::End::bad_payload ? bad.session_id : 0;
    close.reason = kAgentxReasonParseError;
    (void)link->send_unanswered(close);
  }
  link->shut();
  // Jobs run in order, so the PDUs this reader queued earlier are handled before its sessions are
  // dropped.
  post([this, link] { drop_connection(link); });
  const std::lock_guard<std::mutex> guard(lock);
  c->finished = true;
}

void AgentxMaster::post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> guard(jobs_lock);
    jobs.push_back(std::move(job));
  }
  jobs_ready.notify_one();
}

void AgentxMaster::admin_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(jobs_lock);
      jobs_ready.wait(guard, [&] { return admin_stop || !jobs.empty(); });
      // Reached with no jobs only when admin_stop is set, so the jobs queued before the stop still
      // run, the readers' drop_connection() among them.
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

// Ends the threads in the order they feed each other: the acceptor adds connections, the readers
// post jobs, the admin thread runs them. It joins all three kinds, so it must not be called from
// one of them. A second call returns at once, without waiting for the first.
void AgentxMaster::stop() {
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (stopping) return;
    stopping = true;
  }
  if (acceptor.joinable()) {
    const char byte = 1;
    (void)!write(wake_pipe[1], &byte, 1);
    acceptor.join();
  }
  if (listen_fd >= 0) {
    ::close(listen_fd);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    (void)unlink(socket_path.c_str());
    listen_fd = -1;
  }
  std::vector<std::shared_ptr<Session>> open;
  std::vector<std::unique_ptr<Connection>> all;
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (auto& [id, s] : sessions) open.push_back(s);
    // Taken out under the lock but joined without it, because each reader needs the lock to set
    // `finished`. The sessions stay in the map, where drop_connection() and close_session() look
    // for them.
    all.swap(connections);
  }
  for (const auto& s : open) {
    AgentxPdu close;
    close.header.type = AgentxType::kClose;
    close.header.session_id = s->id;
    close.reason = kAgentxReasonShutdown;
    (void)s->connection->send_unanswered(close);
  }
  // Every link is shut before the first join, so the readers wind down side by side; the Close
  // PDUs above had to be sent before that.
  for (auto& c : all) c->link->shut();
  for (auto& c : all) c->reader.join();
  {
    const std::lock_guard<std::mutex> guard(jobs_lock);
    admin_stop = true;
  }
  jobs_ready.notify_one();
  admin.join();
  // Readers ended: whatever the admin thread did not close goes now.
  for (const auto& s : open) close_session(s->id, kAgentxReasonShutdown, false);
  // A request still inside a removed entry finds its session gone at once;
  // the entry is deleted when it leaves, and uses this master until then.
  std::unique_lock<std::mutex> guard(entries_lock);
  entries_gone.wait(guard, [this] { return live_entries == 0; });
}

}  // namespace tessal
