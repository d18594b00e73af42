// ExclusiveReader: one receiving thread's turn at a socket that several threads read at once.
// Cost: one epoll descriptor and a batch of receive buffers per reader; the kernel wakes one
// waiting reader per datagram, so idle threads cost nothing while another one is woken.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "tessal/snmp/snmp_dispatcher.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal {

// Waits for a socket shared with other readers and reads a few datagrams.
// Every reader has its own epoll instance on the socket in exclusive mode
// (EPOLLEXCLUSIVE): a datagram wakes one of the readers that wait, not all
// of them. A second descriptor, the kick (an eventfd), wakes one reader when
// datagrams were queued without passing through the socket's wake-up.
// A reader is used by one thread at a time.
class ExclusiveReader {
 public:
  // Datagrams read per wake-up at most: a burst leaves the socket's buffer
  // at once (the dispatcher's queue holds it), so that the buffer does not
  // overflow while the readers answer.
  static constexpr int kBatch = UdpTransport::kMaxBatch;

  // Null when the system offers no exclusive epoll wake-ups or has no
  // descriptors left; the caller then reads the socket in turns.
  static std::unique_ptr<ExclusiveReader> create(const UdpTransport& transport, int kick_fd);
  ~ExclusiveReader();
  ExclusiveReader(const ExclusiveReader&) = delete;
  ExclusiveReader& operator=(const ExclusiveReader&) = delete;

  // Waits until the socket is readable, the kick is signalled or the deadline
  // passes (time_point::max(): without limit), then appends what the socket
  // holds (up to kBatch datagrams) to `out`, their bytes in buffers from
  // spares() while it has any. False when waiting failed.
  bool read(std::chrono::steady_clock::time_point deadline, std::vector<Datagram>& out);

  // Kept with the reader, so that a round allocates nothing once they are
  // filled: the buffers read() fills and the list a round reads into.
  SpareBuffers& spares() { return spares_; }
  std::vector<Datagram>& batch() { return batch_; }

 private:
  ExclusiveReader(const UdpTransport& transport, int epoll_fd, int kick_fd);

  const UdpTransport& transport_;
  int epoll_fd_;
  int kick_fd_;
  std::vector<unsigned char> buffers_;
  std::vector<UdpTransport::BatchSlot> slots_;
  SpareBuffers spares_;
  std::vector<Datagram> batch_;
};

}  // namespace tessal
