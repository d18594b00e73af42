#include "tessal/snmp/snmp_dispatcher.h"

#include <algorithm>

#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/exclusive_reader.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/log_rate_limiter.h"

namespace tessal {

namespace {

// Replies a single waiter may have queued; more of the same key within one
// wait can only be duplicates or a hostile peer.
constexpr std::size_t kMaxInbox = 16;
// Datagrams read in one round before the reader hands them out.
constexpr int kMaxBatch = UdpTransport::kMaxBatch;

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kReportableFlag = 0x04;

}  // namespace

namespace {

// Reads { version, ... } and, for SNMPv3, msgGlobalData up to msgFlags.
// `message` is left at the element after the version (SNMPv1/v2c) or after
// msgGlobalData (SNMPv3).
bool read_header(const unsigned char* data, int len, BerReader& message, int32_t& version,
                 int32_t& msg_id, uint8_t& msg_flags) {
  if (data == nullptr || len <= 0) return false;
  BerReader message_reader(data, static_cast<size_t>(len));
  if (message_reader.enter(kSequence, message) != SNMP_CLASS_SUCCESS ||
      message.read_int32(version) != SNMP_CLASS_SUCCESS) {
    return false;
  }
  if (version != version3) return true;
  // msgGlobalData { msgID, msgMaxSize, msgFlags, msgSecurityModel }
  BerReader global;
  int32_t max_size = 0;
  const uint8_t* flags = nullptr;
  size_t flags_len = 0;
  if (message.enter(kSequence, global) != SNMP_CLASS_SUCCESS ||
      global.read_int32(msg_id) != SNMP_CLASS_SUCCESS ||
      global.read_int32(max_size) != SNMP_CLASS_SUCCESS ||
      global.expect_primitive(kOctetString, flags, flags_len) != SNMP_CLASS_SUCCESS ||
      flags_len != 1) {
    return false;
  }
  msg_flags = flags[0];
  return true;
}

}  // namespace

void append_received(const UdpTransport::BatchSlot* slots, int count, std::vector<Datagram>& out,
                     SpareBuffers& spares) {
  for (int i = 0; i < count; ++i) {
    const UdpTransport::BatchSlot& slot = slots[i];
    if (slot.status == SNMP_CLASS_SUCCESS) {
      std::vector<unsigned char> bytes;
      if (!spares.empty()) {
        bytes = std::move(spares.back());
        spares.pop_back();
      }
      bytes.assign(slot.buf, slot.buf + slot.len);
      out.push_back(Datagram{std::move(bytes), slot.from, false});
    } else if (slot.status == SNMP_ERROR_TOO_BIG) {
      // The receiver of the datagram (the agent's request list) says so;
      // one line per datagram is enough.
      LOG_MESSAGE(DEBUG_LOG | 3, "Snmp: dropped oversized datagram (from)", slot.from.get_printable());
      out.push_back(Datagram{{}, slot.from, true});
    }
    // An empty datagram: nothing to hand out.
  }
}

bool peek_reply_key(const unsigned char* data, int len, ReplyKey& key) {
  BerReader message;
  int32_t version = 0;
  int32_t msg_id = 0;
  uint8_t flags = 0;
  if (!read_header(data, len, message, version, msg_id, flags)) return false;
  if (version == version3) {
    if ((flags & kReportableFlag) != 0) return false;
    key = ReplyKey{true, msg_id};
    return true;
  }
  if (version != version1 && version != version2c) return false;
  // { version, community, RESPONSE { request-id, ... } }
  const uint8_t* community = nullptr;
  size_t community_len = 0;
  BerReader pdu;
  int32_t request_id = 0;
  if (message.expect_primitive(kOctetString, community, community_len) != SNMP_CLASS_SUCCESS ||
      message.enter(sNMP_PDU_RESPONSE, pdu) != SNMP_CLASS_SUCCESS ||
      pdu.read_int32(request_id) != SNMP_CLASS_SUCCESS) {
    return false;
  }
  key = ReplyKey{false, request_id};
  return true;
}

DatagramDispatcher::Waiter::~Waiter() { forget_keys(); }

void DatagramDispatcher::Waiter::expect(const ReplyKey& key) {
  std::lock_guard<std::mutex> guard(dispatcher_.mutex_);
  dispatcher_.waiters_[key.packed()] = this;
  keys_.push_back(key);
}

void DatagramDispatcher::Waiter::forget_keys() {
  std::lock_guard<std::mutex> guard(dispatcher_.mutex_);
  for (const ReplyKey& key : keys_) {
    const auto it = dispatcher_.waiters_.find(key.packed());
    if (it != dispatcher_.waiters_.end() && it->second == this) dispatcher_.waiters_.erase(it);
  }
  keys_.clear();
}

bool DatagramDispatcher::Waiter::next(Datagram& out, Clock::time_point deadline, bool* failed) {
  // A request this thread queued must be on its way before its reply is awaited.
  UdpTransport::flush_batched_sends();
  std::unique_lock<std::mutex> lock(dispatcher_.mutex_);
  bool polled = false;
  for (;;) {
    if (!inbox_.empty()) {
      out = std::move(inbox_.front());
      inbox_.pop_front();
      return true;
    }
    if (dispatcher_.direct_readers_ > 0) {
      // Listeners wait on the socket: whichever reads the reply hands it
      // over, and each one wakes the waiters when it stops reading.
      if (Clock::now() >= deadline) return false;
      ++dispatcher_.waiting_for_replies_;
      dispatcher_.changed_.wait_until(lock, deadline);
      --dispatcher_.waiting_for_replies_;
      continue;
    }
    if (!dispatcher_.reading_) {
      // Even at the deadline, look once at what the socket already holds.
      if (polled && Clock::now() >= deadline) return false;
      polled = true;
      if (!dispatcher_.read_round(lock, deadline, false)) {
        if (failed != nullptr) *failed = true;
        return false;
      }
      continue;
    }
    if (Clock::now() >= deadline) return false;
    ++dispatcher_.waiting_for_replies_;
    dispatcher_.changed_.wait_until(lock, deadline);
    --dispatcher_.waiting_for_replies_;
  }
}

int DatagramDispatcher::next_unclaimed(Datagram& out, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  listening_ = true;
  bool polled = false;
  for (;;) {
    if (!unclaimed_.empty()) {
      Datagram& first = unclaimed_.front();
      out.bytes.swap(first.bytes);
      out.from = first.from;
      out.too_big = first.too_big;
      give_back(std::move(first.bytes));
      unclaimed_.pop_front();
      return out.too_big ? SNMP_ERROR_TOO_BIG : SNMP_CLASS_SUCCESS;
    }
    // Nothing left to answer at once: the answers this thread queued leave
    // now, before it waits (without the lock: sending is a system call).
    if (UdpTransport::has_batched_sends()) {
      lock.unlock();
      UdpTransport::flush_batched_sends();
      lock.lock();
      continue;
    }
    if (std::unique_ptr<ExclusiveReader> reader = take_reader()) {
      if (polled && Clock::now() >= deadline) {
        idle_readers_.push_back(std::move(reader));
        return SNMP_CLASS_TL_FAILED;
      }
      polled = true;
      if (!direct_round(lock, std::move(reader), deadline)) return SNMP_CLASS_TL_FAILED;
      continue;
    }
    if (!reading_) {
      if (polled && Clock::now() >= deadline) return SNMP_CLASS_TL_FAILED;
      polled = true;
      if (!read_round(lock, deadline, true)) return SNMP_CLASS_TL_FAILED;
      continue;
    }
    if (deadline != Clock::time_point::max() && Clock::now() >= deadline) return SNMP_CLASS_TL_FAILED;
    ++waiting_listeners_;
    if (deadline == Clock::time_point::max()) {
      listener_turn_.wait(lock);
    } else {
      listener_turn_.wait_until(lock, deadline);
    }
    --waiting_listeners_;
  }
}

DatagramDispatcher::DatagramDispatcher(const UdpTransport& transport) : transport_(transport) {}

DatagramDispatcher::~DatagramDispatcher() {
  idle_readers_.clear();
  if (kick_fd_ >= 0) ::close(kick_fd_);
}

std::unique_ptr<ExclusiveReader> DatagramDispatcher::take_reader() {
  if (!idle_readers_.empty()) {
    std::unique_ptr<ExclusiveReader> reader = std::move(idle_readers_.back());
    idle_readers_.pop_back();
    return reader;
  }
  if (!direct_reading_possible_) return nullptr;
  if (kick_fd_ < 0) kick_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::unique_ptr<ExclusiveReader> reader = ExclusiveReader::create(transport_, kick_fd_);
  // Without a first reader (no exclusive wake-ups here), listeners read in
  // turns; a later failure (descriptors exhausted) only makes this listener do so.
  if (!reader && readers_created_ == 0) direct_reading_possible_ = false;
  if (reader) ++readers_created_;
  return reader;
}

bool DatagramDispatcher::direct_round(std::unique_lock<std::mutex>& lock, std::unique_ptr<ExclusiveReader> reader,
                                      Clock::time_point deadline) {
  ++direct_readers_;
  top_up(reader->spares(), ExclusiveReader::kBatch);
  std::vector<Datagram>& batch = reader->batch();
  lock.unlock();
  const bool ok = reader->read(deadline, batch);
  lock.lock();
  --direct_readers_;
  for (Datagram& datagram : batch) distribute(std::move(datagram));
  batch.clear();
  idle_readers_.push_back(std::move(reader));
  // A waiter that relied on this reader looks again (it may read itself now).
  if (waiting_for_replies_ > 0) changed_.notify_all();
  // The reading thread takes the first datagram; for the rest one other
  // listener is woken (once per round, not per datagram): a reader kicked off
  // its wait, or one that reads in turns (without a reader of its own).
  if (unclaimed_.size() > 1) {
    if (direct_readers_ > 0) {
      kick_direct_reader();
    } else if (waiting_listeners_ > 0) {
      listener_turn_.notify_one();
    }
  }
  return ok;
}

void DatagramDispatcher::give_back(std::vector<unsigned char>&& bytes) {
  if (bytes.capacity() == 0 || spare_buffers_.size() >= kMaxSpareBuffers) return;
  bytes.clear();
  spare_buffers_.push_back(std::move(bytes));
}

void DatagramDispatcher::top_up(SpareBuffers& stash, std::size_t wanted) {
  while (stash.size() < wanted && !spare_buffers_.empty()) {
    stash.push_back(std::move(spare_buffers_.back()));
    spare_buffers_.pop_back();
  }
}

void DatagramDispatcher::kick_direct_reader() {
  if (kick_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(kick_fd_, &one, sizeof one);
}

bool DatagramDispatcher::read_round(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                    bool reader_listens) {
  reading_ = true;
  top_up(read_spares_, static_cast<std::size_t>(kMaxBatch));
  lock.unlock();

  const int ready = deadline == Clock::time_point::max() ? transport_.wait_readable()
                                                         : transport_.wait_readable(deadline);
  // batch_ is this reader's until it gives the lock back below.
  if (ready == SNMP_CLASS_SUCCESS) read_pending(batch_);

  lock.lock();
  reading_ = false;
  for (Datagram& datagram : batch_) distribute(std::move(datagram));
  batch_.clear();
  wake_after_round(reader_listens);
  // Listeners waiting on the socket itself did not see what this round read
  // for them: one is kicked awake to take it.
  if (!unclaimed_.empty() && direct_readers_ > 0) kick_direct_reader();
  return ready != SNMP_CLASS_TL_FAILED;
}

void DatagramDispatcher::read_pending(std::vector<Datagram>& batch) {
  // Only the thread that reads (reading_) touches the slots.
  if (slots_.empty()) {
    receive_buffers_.resize(static_cast<std::size_t>(kMaxBatch) * UdpTransport::kReceiveBufferSize);
    slots_.resize(kMaxBatch);
    for (int i = 0; i < kMaxBatch; ++i) {
      slots_[i].buf = receive_buffers_.data() + static_cast<std::size_t>(i) * UdpTransport::kReceiveBufferSize;
    }
  }
  // A socket error (a reported ICMP error) takes one attempt, as a datagram would.
  for (int attempts = 0; attempts < kMaxBatch && static_cast<int>(batch.size()) < kMaxBatch; ++attempts) {
    const int asked = kMaxBatch - static_cast<int>(batch.size());
    const int n = transport_.receive_batch(slots_.data(), asked);
    if (n == 0) break;
    if (n > 0) append_received(slots_.data(), n, batch, read_spares_);
    // Fewer than asked for: the socket is drained (a further call would only
    // find it empty).
    if (n > 0 && n < asked) break;
  }
}

void DatagramDispatcher::wake_after_round(bool reader_listens) {
  // Every thread waiting for a reply looks at its inbox (and one of them may
  // read next).
  if (waiting_for_replies_ > 0) changed_.notify_all();
  // Listeners: one per datagram left for them (a listening reader takes the
  // first itself) and one more to read next. Waking all of them would cost
  // every idle receiving thread a wake-up per round, which at one request in
  // flight is most of the work.
  const std::size_t left = unclaimed_.size() - (reader_listens && !unclaimed_.empty() ? 1 : 0);
  const std::size_t wanted = std::min(left + 1, waiting_listeners_);
  for (std::size_t i = 0; i < wanted; ++i) listener_turn_.notify_one();
}

void DatagramDispatcher::distribute(Datagram&& datagram) {
  ReplyKey key;
  // Without a waiter nothing can be a reply: an agent that sends no
  // requests of its own reads no headers here, where every receive loop
  // waits for the lock.
  if (!waiters_.empty() && !datagram.too_big &&
      peek_reply_key(datagram.bytes.data(), static_cast<int>(datagram.bytes.size()), key)) {
    const auto it = waiters_.find(key.packed());
    if (it != waiters_.end()) {
      if (it->second->inbox_.size() < kMaxInbox) it->second->inbox_.push_back(std::move(datagram));
      return;
    }
  }
  if (listening_) {
    if (unclaimed_.size() >= kMaxUnclaimed) {
      LOG_LIMITED(WARNING_LOG | 2, "Snmp: receive queue full, dropped oldest datagram");
      unclaimed_.pop_front();
    }
    unclaimed_.push_back(std::move(datagram));
    return;
  }
  LOG_MESSAGE(DEBUG_LOG | 3, "Snmp: dropped unexpected datagram (from)(len)",
              datagram.from.get_printable(), static_cast<int>(datagram.bytes.size()));
}

}  // namespace tessal
