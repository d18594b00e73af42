// Reading, writing and response matching on one subagent connection.
#include "tessal/agentx/agentx_master_connection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "tessal/agentx/agentx_connection.h"

namespace tessal {

namespace {

// How long a write may wait for a peer that does not read.
constexpr int kWriteTimeoutSeconds = 2;
// Bytes asked of the socket per read.
constexpr size_t kReadChunk = 4096;

}  // namespace

// The send timeout bounds how long a blocked write can hold write_lock when the peer stops
// reading; without it every other sender on this connection could wait without limit.
AgentxConnection::AgentxConnection(int socket_fd) : fd(socket_fd) {
  timeval tv{};
  tv.tv_sec = kWriteTimeoutSeconds;
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The descriptor is closed here and not in shut(), so its number cannot be reused while another
// thread is still inside recv or send on it.
AgentxConnection::~AgentxConnection() { ::close(fd); }

bool AgentxConnection::is_closed() const {
  const std::lock_guard<std::mutex> guard(lock);
  return closed;
}

// Setting the flag under the lock means a request() about to sleep cannot miss the wakeup. The
// socket shutdown then unblocks a recv pending in read_more(), which ends run().
void AgentxConnection::shut() {
  {
    const std::lock_guard<std::mutex> guard(lock);
    closed = true;
  }
  answered.notify_all();
  (void)::shutdown(fd, SHUT_RDWR);
}

// Holding write_lock for the whole PDU keeps two senders' bytes from interleaving. is_closed()
// takes lock inside it, so a caller must not hold lock here.
bool AgentxConnection::send(const AgentxPdu& pdu) {
  std::vector<uint8_t> out;
  if (!encode_agentx_pdu(pdu, out)) return false;
  const std::lock_guard<std::mutex> guard(write_lock);
  if (is_closed()) return false;
  return send_all_bytes(fd, out);
}

// Must not be called from run()'s handler on the same connection: only that thread reads the
// response, so the wait could end only by timeout or closing.
AgentxConnection::Wait AgentxConnection::request(AgentxPdu& pdu, std::chrono::milliseconds timeout,
                                                 AgentxPdu& response) {
  Pending waiter;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (closed) return Wait::closed;
    pdu.header.packet_id = ++last_packet_id;
    // Registered before sending, because the response can reach deliver() on the reading thread
    // before send() returns.
    pending[pdu.header.packet_id] = &waiter;
  }
  const uint32_t id = pdu.header.packet_id;
  bool sent = send(pdu);
  std::unique_lock<std::mutex> guard(lock);
  if (sent) answered.wait_for(guard, timeout, [&] { return waiter.done || closed; });
  // The map points at a local of this call, so the entry has to go, under the lock, before
  // returning on any path.
  pending.erase(id);
  // Tested before closed, so an answer that arrived just ahead of the shutdown still counts.
  if (waiter.done) {
    response = std::move(waiter.response);
    return Wait::answered;
  }
  return closed || !sent ? Wait::closed : Wait::timed_out;
}

bool AgentxConnection::send_unanswered(AgentxPdu& pdu) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    pdu.header.packet_id = ++last_packet_id;
  }
  return send(pdu);
}

void AgentxConnection::deliver(AgentxPdu& response) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    auto it = pending.find(response.header.packet_id);
    // A response nobody waits for any more (it came too late) is dropped.
    if (it == pending.end()) return;
    // Finding the entry under the lock proves the waiting request() has not returned, so its stack
    // object is still valid.
    it->second->response = std::move(response);
    it->second->done = true;
  }
  answered.notify_all();
}

bool AgentxConnection::read_more(std::vector<uint8_t>& buf) {
  uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.insert(buf.end(), chunk, chunk + n);
    return true;
  }
}

// Keeps undecoded bytes in buf between reads. With a 28-byte PDU followed by 12 bytes of the next,
// offset ends at 28, the erase leaves those 12 at the front, and read_more() appends to them.
AgentxConnection::End AgentxConnection::run(const std::function<void(AgentxPdu&)>& handler, AgentxHeader& bad) {
  std::vector<uint8_t> buf;
  End end = End::closed;
  while (!is_closed()) {
    size_t offset = 0;
    bool stop = false;
    while (!stop && !is_closed()) {
      AgentxPdu pdu;
      size_t consumed = 0;
      switch (decode_agentx_pdu(buf.data() + offset, buf.size() - offset, pdu, &consumed)) {
        case AgentxDecode::kOk:
          offset += consumed;
          received.fetch_add(1, std::memory_order_acq_rel);
          if (pdu.type() == AgentxType::kResponse)
            deliver(pdu);
          else
            handler(pdu);
          break;
        case AgentxDecode::kIncomplete: stop = true; break;
        case AgentxDecode::kBadHeader: end = End::bad_header; stop = true; break;
        case AgentxDecode::kBadPayload:
          bad = pdu.header;
          end = End::bad_payload;
          stop = true;
          break;
      }
    }
    if (end != End::closed) break;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(offset));
    if (!read_more(buf)) break;
  }
  // After a bad PDU the caller still sends its Close, then shuts.
  if (end == End::closed) shut();
  return end;
}

}  // namespace tessal
