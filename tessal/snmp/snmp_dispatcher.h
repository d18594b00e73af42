// DatagramDispatcher shares one UDP socket among threads that each wait for
// their own replies and threads that listen for requests: whoever reads hands
// every datagram to the waiter it belongs to. Listeners wait on the socket at
// once, each woken alone by the kernel; threads waiting for replies read in
// turns when no listener waits there. Cost: one mutex + condition variable per
// session, one epoll descriptor and receive buffers per listening thread; a
// datagram is read once and moved to its owner, never decoded by the reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal {

class ExclusiveReader;

// One received datagram and its sender. `too_big` marks a datagram that was
// dropped because it did not fit (bytes is then empty).
struct Datagram {
  std::vector<unsigned char> bytes;
  UdpAddress from;
  bool too_big = false;
};

// Byte buffers of datagrams that were handed out and given back, to be
// filled again: a reader that takes one allocates nothing for a datagram
// that fits it.
using SpareBuffers = std::vector<std::vector<unsigned char>>;

// Appends the datagrams of `count` filled slots to `out`: an oversized one as
// `too_big` without its bytes, an empty one not at all. The bytes go into
// buffers taken from `spares` while it has any.
void append_received(const UdpTransport::BatchSlot* slots, int count, std::vector<Datagram>& out,
                     SpareBuffers& spares);

// What ties a reply to the request it answers, read from the message's plain
// header: the request-id of an SNMPv1/v2c RESPONSE, or the msgID of an
// SNMPv3 message whose reportable flag is clear (responses and reports; RFC
// 3412 sets that flag on requests only, so a request never looks like one).
struct ReplyKey {
  bool v3 = false;
  int32_t id = 0;

  uint64_t packed() const {
    return (static_cast<uint64_t>(v3) << 32) | static_cast<uint32_t>(id);
  }
  friend bool operator==(const ReplyKey&, const ReplyKey&) = default;
};

// Reads the reply key of a message without touching its security parts.
// False for anything that cannot be a reply (requests, traps, garbage).
bool peek_reply_key(const unsigned char* data, int len, ReplyKey& key);

// Shares one UDP socket among threads waiting for their own replies.
class DatagramDispatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Datagrams kept for a listening session while its owner is busy; beyond
  // this the oldest are dropped, so a flood cannot grow memory without bound.
  static constexpr std::size_t kMaxUnclaimed = 256;
  // Given-back buffers kept for reuse; beyond this they are freed.
  static constexpr std::size_t kMaxSpareBuffers = 64;

  explicit DatagramDispatcher(const UdpTransport& transport);
  ~DatagramDispatcher();
  DatagramDispatcher(const DatagramDispatcher&) = delete;
  DatagramDispatcher& operator=(const DatagramDispatcher&) = delete;

  // The registration of one outstanding request. Replies with one of its
  // keys are queued for it from expect() until it is destroyed.
  class Waiter {
   public:
    explicit Waiter(DatagramDispatcher& dispatcher) : dispatcher_(dispatcher) {}
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Adds a key whose replies belong to this waiter (a retry of an SNMPv3
    // request has a new msgID; replies to the earlier ones still count).
    void expect(const ReplyKey& key);
    // Stops taking replies for every key (they are then dropped as strays).
    void forget_keys();

    // The next datagram for this waiter. False when the deadline passed or
    // the socket failed (*failed is then set, when given).
    bool next(Datagram& out, Clock::time_point deadline, bool* failed = nullptr);

   private:
    friend class DatagramDispatcher;
    DatagramDispatcher& dispatcher_;
    std::vector<ReplyKey> keys_;
    std::deque<Datagram> inbox_;
  };

  // The next datagram that no waiter claimed (for a session that listens for
  // requests); the buffer `out.bytes` held before is kept for a later
  // datagram. From the first call on, unclaimed datagrams are kept even
  // while no one is receiving (up to kMaxUnclaimed). Results:
  // SNMP_CLASS_SUCCESS, SNMP_ERROR_TOO_BIG (an oversized datagram was
  // dropped; `out.from` is set), SNMP_CLASS_TL_FAILED (the deadline passed
  // or the socket failed). Clock::time_point::max() waits without limit.
  int next_unclaimed(Datagram& out, Clock::time_point deadline);

 private:
  // Reads what the socket has (waiting up to `deadline`) and distributes it.
  // Called and returns with `lock` held; releases it while reading.
  // False when the socket failed.
  // `reader_listens`: the reader is a listener, which takes the first
  // unclaimed datagram itself.
  bool read_round(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, bool reader_listens);
  // Reads what the socket holds now (up to a batch) into `batch`, a few
  // datagrams per system call. Called by the reading thread without the lock.
  void read_pending(std::vector<Datagram>& batch);
  void distribute(Datagram&& datagram);
  // Listeners read the socket at the same time, each through a reader of its
  // own that the kernel wakes alone (see ExclusiveReader); null when that is
  // not possible. Lock held.
  std::unique_ptr<ExclusiveReader> take_reader();
  // One listener's wait and read through `reader`, then the distribution of
  // what it read. Called and returns with `lock` held; releases it while
  // waiting. False when waiting failed.
  bool direct_round(std::unique_lock<std::mutex>& lock, std::unique_ptr<ExclusiveReader> reader,
                    Clock::time_point deadline);
  // Wakes one listener waiting on the socket through its reader.
  void kick_direct_reader();
  // Keeps `bytes` for a later datagram, when there is room (lock held).
  void give_back(std::vector<unsigned char>&& bytes);
  // Moves kept buffers to `stash` until it has `wanted` (lock held).
  void top_up(SpareBuffers& stash, std::size_t wanted);
  // After a read round (lock held): wakes the threads that now have
  // something to take, and one listener to read next.
  void wake_after_round(bool reader_listens);

  const UdpTransport& transport_;
  std::mutex mutex_;
  std::condition_variable changed_;       // threads waiting for their replies
  std::condition_variable listener_turn_;  // threads waiting in next_unclaimed
  std::size_t waiting_for_replies_ = 0;
  std::size_t waiting_listeners_ = 0;
  bool reading_ = false;
  bool listening_ = false;
  std::size_t direct_readers_ = 0;  // listeners waiting on or reading the socket themselves
  std::vector<std::unique_ptr<ExclusiveReader>> idle_readers_;
  std::size_t readers_created_ = 0;
  bool direct_reading_possible_ = true;
  int kick_fd_ = -1;  // eventfd that wakes one direct reader
  std::unordered_map<uint64_t, Waiter*> waiters_;
  std::deque<Datagram> unclaimed_;
  SpareBuffers spare_buffers_;
  // The buffers the thread that reads in turns fills (reading_).
  SpareBuffers read_spares_;
  // The reading thread's: the datagrams of its round and its receive
  // buffers, one per datagram of a batch.
  std::vector<Datagram> batch_;
  std::vector<unsigned char> receive_buffers_;
  std::vector<UdpTransport::BatchSlot> slots_;
};

}  // namespace tessal
