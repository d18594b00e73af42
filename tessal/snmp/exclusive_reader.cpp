/*
 * Lets one thread wait on a shared UDP socket and a kick descriptor through its own epoll
 * instance. create() sets up the epoll registrations, and each read() waits, resets a kick if
 * there was one, and drains a batch from the socket into the caller's list. The reader owns only
 * the epoll descriptor; the transport is held by reference and must outlive it.
 */
#include "tessal/snmp/exclusive_reader.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>


namespace tessal {

namespace {

// Milliseconds for epoll_wait until `deadline`, rounded up so that a wait
// never ends before it; -1 without limit.
int timeout_ms(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) return -1;
  const auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return 0;
  // Adding one nanosecond less than a millisecond rounds up: 1 ns left gives 1 ms, while exactly 2
  // ms stays 2.
  const auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

bool add_exclusive(int epoll_fd, int fd) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.fd = fd;
  return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

std::unique_ptr<ExclusiveReader> ExclusiveReader::create(const UdpTransport& transport, int kick_fd) {
  if (!transport.is_open() || kick_fd < 0) return nullptr;
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return nullptr;
  // No reader owns the epoll descriptor yet, so a failed registration must close it here.
  if (!add_exclusive(epoll_fd, transport.fd()) || !add_exclusive(epoll_fd, kick_fd)) {
    ::close(epoll_fd);
    return nullptr;
  }
  return std::unique_ptr<ExclusiveReader>(new ExclusiveReader(transport, epoll_fd, kick_fd));
}

ExclusiveReader::ExclusiveReader(const UdpTransport& transport, int epoll_fd, int kick_fd)
    : transport_(transport),
      epoll_fd_(epoll_fd),
      kick_fd_(kick_fd),
      buffers_(static_cast<std::size_t>(kBatch) * UdpTransport::kReceiveBufferSize),
      slots_(kBatch) {
  // Each slot points at its own stretch of buffers_, which must therefore not be resized
  // afterwards.
  for (int i = 0; i < kBatch; ++i) {
    slots_[i].buf = buffers_.data() + static_cast<std::size_t>(i) * UdpTransport::kReceiveBufferSize;
  }
}

ExclusiveReader::~ExclusiveReader() { ::close(epoll_fd_); }

bool ExclusiveReader::read(std::chrono::steady_clock::time_point deadline, std::vector<Datagram>& out) {
  epoll_event events[2];
  int ready = 0;
  do {
    // The timeout is worked out anew on each try, so signals do not stretch the wait.
    ready = ::epoll_wait(epoll_fd_, events, 2, timeout_ms(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  bool readable = false;
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.fd == kick_fd_) {
      uint64_t count = 0;
      // Resets the kick; another reader may have reset it first.
      (void)!::read(kick_fd_, &count, sizeof count);
    } else {
      readable = true;
    }
  }
  // A timeout or a kick alone also returns true with `out` unchanged, so true does not mean that
  // datagrams arrived.
  if (!readable) return true;
  // A pending socket error (an ICMP report) surfaces as -1 once: nothing to hand out.
  const int n = transport_.receive_batch(slots_.data(), kBatch);
  if (n > 0) append_received(slots_.data(), n, out, spares_);
  return true;
}

}  // namespace tessal
