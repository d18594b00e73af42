#include "tessal/snmp/udp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

int status_of_bind_error(int err) {
  switch (err) {
    case EADDRINUSE:
    case EACCES:  // a privileged port, or one another user holds exclusively
      return SNMP_CLASS_TL_IN_USE;
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
    case EPROTONOSUPPORT:
      return SNMP_CLASS_TL_UNSUPPORTED;
    default:
      return SNMP_CLASS_TL_FAILED;
  }
}

bool is_unspecified(const IpAddress& ip) {
  for (unsigned i = 0; i < ip.len(); ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

// Milliseconds from now until `deadline`, rounded up so a wait never ends
// just before the deadline and spins; clamped to what poll() accepts.
int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

// One thread's queued datagrams (see SendBatching): their bytes side by side,
// each with its destination, all for one transport (`owner`).
struct UdpTransport::SendQueue {
  int batching = 0;  // SendBatching objects alive on the thread
  const UdpTransport* owner = nullptr;
  int count = 0;
  std::vector<unsigned char> bytes;  // kMaxBatch slots of MAX_SNMP_PACKET octets, made on first use
  int lens[kMaxBatch] = {};
  sockaddr_storage addresses[kMaxBatch] = {};
  socklen_t address_lens[kMaxBatch] = {};
  UdpAddress destinations[kMaxBatch];
};

UdpTransport::SendQueue& UdpTransport::thread_queue() {
  thread_local SendQueue queue;
  return queue;
}

UdpTransport::SendBatching::SendBatching() { ++thread_queue().batching; }

UdpTransport::SendBatching::~SendBatching() {
  SendQueue& queue = thread_queue();
  if (--queue.batching == 0) flush_batched_sends();
}

void UdpTransport::flush_batched_sends() {
  SendQueue& queue = thread_queue();
  if (queue.count > 0 && queue.owner != nullptr) queue.owner->send_queued(queue);
  queue.count = 0;
  queue.owner = nullptr;
}

bool UdpTransport::has_batched_sends() { return thread_queue().count > 0; }

void UdpTransport::send_queued(SendQueue& queue) const {
  mmsghdr headers[kMaxBatch];
  iovec vectors[kMaxBatch];
  for (int i = 0; i < queue.count; ++i) {
    vectors[i] = iovec{queue.bytes.data() + static_cast<std::size_t>(i) * MAX_SNMP_PACKET,
                       static_cast<size_t>(queue.lens[i])};
    headers[i] = mmsghdr{};
    headers[i].msg_hdr.msg_name = &queue.addresses[i];
    headers[i].msg_hdr.msg_namelen = queue.address_lens[i];
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  int done = 0;
  while (done < queue.count) {
    const int n = ::sendmmsg(fd_, headers + done, static_cast<unsigned>(queue.count - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The send buffer is full: wait for room rather than lose the datagrams.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    // The first datagram left could not be sent: it is dropped, the rest go on.
    const int err = n < 0 ? errno : 0;
    LOG_MESSAGE(WARNING_LOG | 2, "UdpTransport: send failed (to)(errno)",
                queue.destinations[done].get_printable(), err);
    ++done;
  }
}

UdpTransport::~UdpTransport() { close(); }

// Datagrams this thread queued for `transport` leave while it still owns its socket.
void UdpTransport::send_queue_of(const UdpTransport& transport) {
  if (thread_queue().owner == &transport) flush_batched_sends();
}

UdpTransport::UdpTransport(UdpTransport&& other) noexcept
    : fd_((send_queue_of(other), std::exchange(other.fd_, -1))),
      ipv6_socket_(other.ipv6_socket_),
      dual_stack_(other.dual_stack_),
      local_(other.local_) {
  other.local_.clear();
}

UdpTransport& UdpTransport::operator=(UdpTransport&& other) noexcept {
  if (this != &other) {
    close();
    send_queue_of(other);
    fd_ = std::exchange(other.fd_, -1);
    ipv6_socket_ = other.ipv6_socket_;
    dual_stack_ = other.dual_stack_;
    local_ = other.local_;
    other.local_.clear();
  }
  return *this;
}

int UdpTransport::open(const UdpAddress& local) {
  close();
  sockaddr_storage address{};
  const unsigned address_len = local.to_sockaddr(address);
  if (address_len == 0) return SNMP_CLASS_INVALID_ADDRESS;

  const int family = address.ss_family;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    const int err = errno;
    LOG_MESSAGE(ERROR_LOG | 1, "UdpTransport: cannot create socket (errno)", err);
    return status_of_bind_error(err);
  }

  bool dual_stack = false;
  if (family == AF_INET6) {
    // Only the unspecified address can serve IPv4 peers as well; a specific
    // IPv6 address stays IPv6-only, so the socket's reach is what was asked.
    dual_stack = is_unspecified(local);
    const int v6only = dual_stack ? 0 : 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) != 0) {
      dual_stack = false;
    }
  }

  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), address_len) != 0) {
    const int err = errno;
    ::close(fd);
    // The caller gets the reason as the status and decides how to report it;
    // an application that says so itself should not be preceded by this.
    LOG_MESSAGE(INFO_LOG | 1, "UdpTransport: cannot bind (address)(errno)",
                local.get_printable(), err);
    return status_of_bind_error(err);
  }

  sockaddr_storage bound{};
  socklen_t bound_len = sizeof(bound);
  UdpAddress bound_address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0 ||
      !bound_address.set_sockaddr(reinterpret_cast<const sockaddr*>(&bound), bound_len)) {
    ::close(fd);
    return SNMP_CLASS_TL_FAILED;
  }
  fd_ = fd;
  ipv6_socket_ = family == AF_INET6;
  dual_stack_ = dual_stack;
  local_ = bound_address;
  return SNMP_CLASS_SUCCESS;
}

void UdpTransport::close() {
  // Datagrams this thread queued for the socket leave before it closes (a
  // session made for one notification closes right after sending it).
  send_queue_of(*this);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ipv6_socket_ = false;
  dual_stack_ = false;
  local_.clear();
}

bool UdpTransport::can_reach(const UdpAddress& to) const {
  if (!is_open() || !to.valid()) return false;
  const bool peer_v6 = to.get_ip_version() == IpAddress::version_ipv6;
  if (is_ipv6()) return peer_v6 || dual_stack_;
  return !peer_v6;
}

int UdpTransport::send_to(const unsigned char* data, int len, const UdpAddress& to) const {
  if (!is_open() || data == nullptr || len <= 0) return SNMP_CLASS_TL_FAILED;
  if (!to.valid() || to.get_port() == 0) return SNMP_CLASS_INVALID_ADDRESS;
  if (!can_reach(to)) return SNMP_CLASS_TL_UNSUPPORTED;

  sockaddr_storage address{};
  const unsigned address_len = to.to_sockaddr(address, is_ipv6());
  if (address_len == 0) return SNMP_CLASS_INVALID_ADDRESS;

  SendQueue& queue = thread_queue();
  if (queue.batching > 0 || queue.count > 0) {
    // What is queued leaves first, so datagrams keep their order.
    if (queue.owner != this || queue.count == kMaxBatch || len > MAX_SNMP_PACKET) flush_batched_sends();
    if (queue.batching > 0 && len <= MAX_SNMP_PACKET) {
      if (queue.bytes.empty()) queue.bytes.resize(static_cast<std::size_t>(kMaxBatch) * MAX_SNMP_PACKET);
      const int slot = queue.count++;
      queue.owner = this;
      std::memcpy(queue.bytes.data() + static_cast<std::size_t>(slot) * MAX_SNMP_PACKET, data,
                  static_cast<std::size_t>(len));
      queue.lens[slot] = len;
      queue.addresses[slot] = address;
      queue.address_lens[slot] = address_len;
      queue.destinations[slot] = to;
      return SNMP_CLASS_SUCCESS;
    }
  }

  for (;;) {
    const ssize_t sent = ::sendto(fd_, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), address_len);
    if (sent == len) return SNMP_CLASS_SUCCESS;
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The send buffer is full: wait for room rather than lose the datagram.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    const int err = sent < 0 ? errno : 0;
    LOG_MESSAGE(WARNING_LOG | 2, "UdpTransport: send failed (to)(errno)", to.get_printable(), err);
    return SNMP_CLASS_TL_FAILED;
  }
}

int UdpTransport::wait_readable(std::chrono::steady_clock::time_point deadline) const {
  if (!is_open()) return SNMP_CLASS_TL_FAILED;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout_ms(deadline));
    if (ready > 0) {
      if ((p.revents & POLLNVAL) != 0) return SNMP_CLASS_TL_FAILED;
      // POLLERR is readable as well: the next receive clears the error.
      return SNMP_CLASS_SUCCESS;
    }
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return SNMP_CLASS_TIMEOUT;
      continue;
    }
    if (errno != EINTR) return SNMP_CLASS_TL_FAILED;
  }
}

int UdpTransport::wait_readable() const {
  if (!is_open()) return SNMP_CLASS_TL_FAILED;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready > 0) return (p.revents & POLLNVAL) != 0 ? SNMP_CLASS_TL_FAILED : SNMP_CLASS_SUCCESS;
    if (ready < 0 && errno != EINTR) return SNMP_CLASS_TL_FAILED;
  }
}

int UdpTransport::receive(unsigned char* buf, int* out_len, UdpAddress& from) const {
  if (!is_open() || buf == nullptr || out_len == nullptr) return SNMP_CLASS_TL_FAILED;
  for (;;) {
    sockaddr_storage sender{};
    socklen_t sender_len = sizeof(sender);
    // MSG_TRUNC makes the result the datagram's real length, so an oversized
    // datagram is recognised even though only the buffer's worth is copied.
    const ssize_t n = ::recvfrom(fd_, buf, kReceiveBufferSize, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sender), &sender_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
      // An earlier ICMP error surfaces here once; it says nothing about the
      // next datagram, so the caller may simply try again.
      return SNMP_CLASS_TL_FAILED;
    }
    if (!from.set_sockaddr(reinterpret_cast<const sockaddr*>(&sender), sender_len)) {
      return SNMP_CLASS_TL_FAILED;
    }
    if (n > MAX_SNMP_PACKET) return SNMP_ERROR_TOO_BIG;
    if (n < 1) return SNMP_CLASS_TL_FAILED;
    *out_len = static_cast<int>(n);
    return SNMP_CLASS_SUCCESS;
  }
}

int UdpTransport::receive_batch(BatchSlot* slots, int count) const {
  if (!is_open() || slots == nullptr || count <= 0) return -1;
  count = std::min(count, kMaxBatch);
  mmsghdr headers[kMaxBatch];
  iovec vectors[kMaxBatch];
  sockaddr_storage senders[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    vectors[i] = iovec{slots[i].buf, static_cast<size_t>(kReceiveBufferSize)};
    headers[i] = mmsghdr{};
    headers[i].msg_hdr.msg_name = &senders[i];
    headers[i].msg_hdr.msg_namelen = sizeof(senders[i]);
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  int n = 0;
  do {
    // MSG_TRUNC: each length is the datagram's real one, as in receive().
    n = ::recvmmsg(fd_, headers, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    BatchSlot& slot = slots[i];
    const unsigned len = headers[i].msg_len;
    slot.len = 0;
    if (!slot.from.set_sockaddr(reinterpret_cast<const sockaddr*>(&senders[i]), headers[i].msg_hdr.msg_namelen)) {
      slot.status = SNMP_CLASS_TL_FAILED;
    } else if (len > static_cast<unsigned>(MAX_SNMP_PACKET)) {
      slot.status = SNMP_ERROR_TOO_BIG;
    } else if (len < 1) {
      slot.status = SNMP_CLASS_TL_FAILED;
    } else {
      slot.status = SNMP_CLASS_SUCCESS;
      slot.len = static_cast<int>(len);
    }
  }
  return n;
}

}  // namespace tessal
