// UdpTransport: one non-blocking UDP socket bound to a local IPv4 or IPv6
// address. Cost: one descriptor; a send or receive is one system call.
#pragma once

#include <chrono>
#include <cstdint>

#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"

namespace tessal {

// One non-blocking UDP socket bound to a local IPv4 or IPv6 address.
class UdpTransport {
 public:
  // Room for the largest datagram the transport hands out (MAX_SNMP_PACKET
  // octets, the engine's maximum message size) and one octet more, so that
  // a longer datagram is told apart: it is reported as too big and dropped.
  static constexpr int kReceiveBufferSize = MAX_SNMP_PACKET + 1;

  // Results of receive() besides the SNMP_CLASS_* codes.
  static constexpr int kWouldBlock = 2;

  UdpTransport() = default;
  ~UdpTransport();
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;
  UdpTransport(UdpTransport&& other) noexcept;
  UdpTransport& operator=(UdpTransport&& other) noexcept;

  // Opens a socket of the address's family and binds it to that address
  // (port 0: an ephemeral port). The unspecified IPv6 address "::" accepts
  // IPv4 peers too (dual stack). Results: SNMP_CLASS_SUCCESS,
  // SNMP_CLASS_INVALID_ADDRESS (no usable address), SNMP_CLASS_TL_IN_USE
  // (the port is taken), SNMP_CLASS_TL_UNSUPPORTED (the family or address is
  // not available on this host), SNMP_CLASS_TL_FAILED (any other failure).
  // An already open socket is closed first.
  [[nodiscard]] int open(const UdpAddress& local);
  void close();

  bool is_open() const { return fd_ >= 0; }
  // The socket descriptor, -1 when closed.
  int fd() const { return fd_; }
  // The bound address with the port the system chose; invalid when closed.
  const UdpAddress& local_address() const { return local_; }
  // Whether the socket is of the IPv6 family.
  bool is_ipv6() const { return ipv6_socket_; }

  // Whether a datagram could be sent to `to` from this socket (same family,
  // or an IPv4 peer on a dual-stack socket).
  bool can_reach(const UdpAddress& to) const;

  // Sends one datagram, retrying when interrupted. SNMP_CLASS_SUCCESS,
  // SNMP_CLASS_TL_UNSUPPORTED (the socket cannot reach that family),
  // SNMP_CLASS_INVALID_ADDRESS, or SNMP_CLASS_TL_FAILED. While the calling
  // thread holds a SendBatching, a datagram that passes these checks is
  // queued instead and SNMP_CLASS_SUCCESS returned; a failure of the later
  // send is logged.
  [[nodiscard]] int send_to(const unsigned char* data, int len, const UdpAddress& to) const;

  // While one lives on a thread, the datagrams that thread sends are queued
  // (copied, up to kMaxBatch) and leave together in one system call: when
  // the queue is full, when a send goes to another transport, when
  // flush_batched_sends() is called and when the last SendBatching of the
  // thread ends. A thread that answers a burst of requests sends the answers
  // at once; whoever may wait next (the dispatcher, before it blocks) must
  // flush first, so that no answer waits for the next request. A transport
  // closed by the thread that queued for it sends the queue first; it must
  // not be closed while another thread holds datagrams queued for it.
  class SendBatching {
   public:
    SendBatching();
    ~SendBatching();
    SendBatching(const SendBatching&) = delete;
    SendBatching& operator=(const SendBatching&) = delete;
  };
  // Sends what the calling thread has queued; nothing when the queue is empty.
  static void flush_batched_sends();
  // Whether the calling thread has queued datagrams.
  static bool has_batched_sends();

  // Waits until a datagram is readable or the deadline passes, retrying
  // when interrupted. SNMP_CLASS_SUCCESS when readable, SNMP_CLASS_TIMEOUT
  // at the deadline, SNMP_CLASS_TL_FAILED on a socket failure.
  [[nodiscard]] int wait_readable(std::chrono::steady_clock::time_point deadline) const;
  // The same without a limit.
  [[nodiscard]] int wait_readable() const;

  // Reads one datagram into `buf` (at least kReceiveBufferSize octets) without
  // blocking. SNMP_CLASS_SUCCESS with *out_len and `from` set;
  // SNMP_ERROR_TOO_BIG when the datagram had more than MAX_SNMP_PACKET octets
  // (it is consumed and dropped, `from` is set); kWouldBlock when nothing is
  // pending; SNMP_CLASS_TL_FAILED for an empty datagram or a socket failure.
  [[nodiscard]] int receive(unsigned char* buf, int* out_len, UdpAddress& from) const;

  // Where receive_batch() puts one datagram: `buf` (kReceiveBufferSize
  // octets) is the caller's; `status` and `len` are receive()'s results for
  // that datagram (SNMP_CLASS_SUCCESS, SNMP_ERROR_TOO_BIG, or
  // SNMP_CLASS_TL_FAILED for an empty datagram or an unreadable sender).
  struct BatchSlot {
    unsigned char* buf = nullptr;
    int len = 0;
    int status = SNMP_CLASS_TL_FAILED;
    UdpAddress from;
  };
  // Reads up to `count` (at most kMaxBatch) pending datagrams in one system
  // call, without blocking. Returns how many slots it filled, 0 when nothing
  // is pending, -1 for a socket error (an earlier ICMP error surfaces so, once;
  // the caller may try again).
  static constexpr int kMaxBatch = 32;
  [[nodiscard]] int receive_batch(BatchSlot* slots, int count) const;

 private:
  struct SendQueue;
  // Sends `count` queued datagrams with as few system calls as the socket allows.
  void send_queued(SendQueue& queue) const;
  static SendQueue& thread_queue();
  static void send_queue_of(const UdpTransport& transport);

  int fd_ = -1;
  bool ipv6_socket_ = false;
  bool dual_stack_ = false;
  UdpAddress local_;
};

}  // namespace tessal
