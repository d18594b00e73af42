#include "tessal/snmp/v3mp_cache.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {
// A flood that keeps the shards full is logged once a minute, not per message.
constexpr int64_t kDropLogInterval = 60;

// Whether two received messages are the same one sent again (RFC 3412 7.2
// step 13's check, made per transport address: two managers may pick the
// same msgID).
bool same_message(const V3CacheEntry& a, const V3CacheEntry& b) {
  return a.msg_id == b.msg_id && a.user_name == b.user_name && a.security_engine_id == b.security_engine_id &&
         a.source == b.source;
}

// splitmix64's finaliser: every bit of the input moves every bit of the output.
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t random_secret() {
  std::random_device entropy;
  return (uint64_t{entropy()} << 32) ^ entropy();
}
}  // namespace

// What the shards dropped for want of room, logged for all of them at once.
class V3MessageCache::DropLog {
 public:
  DropLog(const char* name, size_t capacity) : name_(name), capacity_(capacity) {}

  // Counts `dropped` entries; logs them and those counted before when the
  // last message is older than the interval (or there was none).
  void dropped(size_t dropped, int64_t now) {
    dropped_.fetch_add(dropped, std::memory_order_relaxed);
    if (!due(now)) return;
    LOG_MESSAGE(WARNING_LOG | 2, "v3MP: message cache full, dropped oldest entries (cache) (dropped) (limit)", name_,
                dropped_.exchange(0, std::memory_order_relaxed), capacity_);
  }

 private:
  bool due(int64_t now) {
    int64_t last = last_.load(std::memory_order_relaxed);
    while (last == kNever || now - last >= kDropLogInterval)
      if (last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) return true;
    return false;
  }

  static constexpr int64_t kNever = INT64_MIN;
  const char* const name_;
  const size_t capacity_;
  std::atomic<size_t> dropped_{0};
  std::atomic<int64_t> last_{kNever};
};

// The entries of some msgIDs, in arrival order, under one lock.
class alignas(64) V3MessageCache::Shard {
 public:
  Shard(DropLog& drop_log, size_t capacity, int64_t lifetime)
      : drop_log_(drop_log), capacity_(capacity), lifetime_(lifetime), by_reference_(&pool_), by_msg_id_(&pool_) {
    // Buckets for a full shard up front: no rehash while requests flow.
    by_reference_.reserve(capacity_);
    by_msg_id_.reserve(capacity_);
  }

  // False (nothing added) when `unless_copy` and a copy is there.
  bool add(V3CacheEntry&& entry, int64_t now, bool unless_copy) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_old(now);
    if (unless_copy) {
      const auto [first, last] = by_msg_id_.equal_range(entry.msg_id);
      for (auto it = first; it != last; ++it)
        if (same_message(nodes_[it->second].entry, entry)) return false;
    }
    insert(std::move(entry));
    return true;
  }

  bool find_msg_id(int32_t msg_id, V3CacheEntry* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot slot = oldest_with_msg_id(msg_id);
    if (slot == kNone) return false;
    if (out) *out = nodes_[slot].entry;
    return true;
  }

  bool take_msg_id(int32_t msg_id, V3CacheEntry* out) {
    V3CacheEntry taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const Slot slot = oldest_with_msg_id(msg_id);
      if (slot == kNone) return false;
      taken = erase(slot);
    }
    if (out) *out = std::move(taken);
    return true;
  }

  size_t remove_msg_id(int32_t msg_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t removed = 0;
    for (auto it = by_msg_id_.find(msg_id); it != by_msg_id_.end(); it = by_msg_id_.find(msg_id)) {
      erase(it->second);
      ++removed;
    }
    return removed;
  }

  // The sequence number of the oldest entry, 0 when empty.
  uint64_t oldest_sequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return oldest_ == kNone ? 0 : nodes_[oldest_].sequence;
  }

  // Takes the oldest entry if it still has `sequence`.
  bool take_oldest(uint64_t sequence, V3CacheEntry* out) {
    V3CacheEntry taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (oldest_ == kNone || nodes_[oldest_].sequence != sequence) return false;
      taken = erase(oldest_);
    }
    if (out) *out = std::move(taken);
    return true;
  }

  bool remove_reference(uint64_t state_reference) {
    V3CacheEntry gone;
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot slot = slot_of_reference(state_reference);
    if (slot == kNone) return false;
    // `gone` outlives the lock: the user's keys are let go and the names
    // wiped after other threads may go on.
    gone = erase(slot);
    return true;
  }

  bool claim(uint64_t state_reference, V3CacheEntry& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot slot = slot_of_reference(state_reference);
    if (slot == kNone) return false;
    V3CacheEntry& entry = nodes_[slot].entry;
    if (entry.claimed) return false;
    entry.claimed = true;
    hand_over(entry, out);
    return true;
  }

  void release(V3CacheEntry&& claimed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot slot = slot_of_reference(claimed.state_reference);
    if (slot == kNone) return;
    V3CacheEntry& entry = nodes_[slot].entry;
    if (!entry.claimed) return;
    entry.claimed = false;
    swap_lent(entry, claimed);
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
  }

 private:
  using Slot = uint32_t;
  static constexpr Slot kNone = UINT32_MAX;

  // An entry with its place in the arrival order. Slots of removed entries
  // are reused.
  struct Node {
    V3CacheEntry entry;
    // The entry's place among all shards' entries (its reference's high bits).
    uint64_t sequence = 0;
    Slot older = kNone;
    Slot newer = kNone;
  };

  // A claimed entry keeps what the copy check reads (msgID, user name,
  // engine, source) and the plain values; the user's keys and the names only
  // an answer needs go to the claimer and come back with release(). Moving
  // the user's shared pointer leaves its reference count alone, which every
  // thread answering that user would otherwise update.
  static void swap_lent(V3CacheEntry& a, V3CacheEntry& b) {
    std::swap(a.security_name, b.security_name);
    std::swap(a.context_engine_id, b.context_engine_id);
    std::swap(a.context_name, b.context_name);
    std::swap(a.user, b.user);
  }

  static void hand_over(V3CacheEntry& entry, V3CacheEntry& out) {
    V3CacheEntry lent;
    swap_lent(entry, lent);
    out = entry;
    swap_lent(out, lent);
  }

  Slot slot_of_reference(uint64_t state_reference) const {
    const auto it = by_reference_.find(state_reference);
    return it == by_reference_.end() ? kNone : it->second;
  }

  Slot oldest_with_msg_id(int32_t msg_id) const {
    Slot oldest = kNone;
    const auto [first, last] = by_msg_id_.equal_range(msg_id);
    for (auto it = first; it != last; ++it)
      if (oldest == kNone || nodes_[it->second].sequence < nodes_[oldest].sequence) oldest = it->second;
    return oldest;
  }

  void insert(V3CacheEntry&& entry) {
    Slot slot = kNone;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<Slot>(nodes_.size());
      nodes_.emplace_back();
    }
    Node& node = nodes_[slot];
    node.entry = std::move(entry);
    node.sequence = node.entry.state_reference;
    node.older = newest_;
    node.newer = kNone;
    if (newest_ != kNone)
      nodes_[newest_].newer = slot;
    else
      oldest_ = slot;
    newest_ = slot;
    ++size_;
    by_reference_.emplace(node.entry.state_reference, slot);
    by_msg_id_.emplace(node.entry.msg_id, slot);
  }

  // Unlinks and unindexes the entry of `slot`, whose slot becomes free, and
  // hands the entry back.
  V3CacheEntry erase(Slot slot) {
    Node& node = nodes_[slot];
    if (node.older != kNone)
      nodes_[node.older].newer = node.newer;
    else
      oldest_ = node.newer;
    if (node.newer != kNone)
      nodes_[node.newer].older = node.older;
    else
      newest_ = node.older;
    by_reference_.erase(node.entry.state_reference);
    const auto [first, last] = by_msg_id_.equal_range(node.entry.msg_id);
    for (auto it = first; it != last; ++it) {
      if (it->second == slot) {
        by_msg_id_.erase(it);
        break;
      }
    }
    free_.push_back(slot);
    --size_;
    // The slot keeps nothing of it: no keys, no names.
    return std::exchange(node.entry, V3CacheEntry{});
  }

  void drop_old(int64_t now) {
    while (oldest_ != kNone && now - nodes_[oldest_].entry.created > lifetime_) erase(oldest_);
    if (size_ < capacity_) return;
    // Full of live entries: the oldest goes, and that is worth knowing.
    size_t dropped = 0;
    while (size_ >= capacity_) {
      erase(oldest_);
      ++dropped;
    }
    drop_log_.dropped(dropped, now);
  }

  DropLog& drop_log_;
  const size_t capacity_;
  const int64_t lifetime_;
  mutable std::mutex mutex_;
  // Index nodes go back to this pool when removed and are reused.
  std::pmr::unsynchronized_pool_resource pool_;
  // A deque keeps the nodes in place as it grows.
  std::deque<Node> nodes_;
  std::vector<Slot> free_;
  Slot oldest_ = kNone;
  Slot newest_ = kNone;
  size_t size_ = 0;
  std::pmr::unordered_map<uint64_t, Slot> by_reference_;
  std::pmr::unordered_multimap<int32_t, Slot> by_msg_id_;
};

V3MessageCache::V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds, size_t shards)
    : drop_log_(std::make_unique<DropLog>(name, capacity)),
      secret_(random_secret()),
      shard_bits_(static_cast<unsigned>(std::countr_zero(std::bit_ceil(std::max<size_t>(shards, 1))))) {
  const size_t count = size_t{1} << shard_bits_;
  const size_t per_shard = std::max<size_t>(1, (capacity + count - 1) / count);
  shards_.reserve(count);
  for (size_t i = 0; i < count; ++i)
    shards_.push_back(std::make_unique<Shard>(*drop_log_, per_shard, lifetime_seconds));
}

V3MessageCache::~V3MessageCache() = default;

size_t V3MessageCache::shard_index(int32_t msg_id) const {
  return mix(static_cast<uint32_t>(msg_id) ^ secret_) & (shards_.size() - 1);
}

V3MessageCache::Shard& V3MessageCache::shard_of_msg_id(int32_t msg_id) const { return *shards_[shard_index(msg_id)]; }

V3MessageCache::Shard* V3MessageCache::shard_of_reference(uint64_t state_reference) const {
  if (state_reference == 0) return nullptr;
  return shards_[state_reference & (shards_.size() - 1)].get();
}

uint64_t V3MessageCache::add_to_shard(V3CacheEntry&& entry, int64_t now, bool unless_copy) {
  const size_t index = shard_index(entry.msg_id);
  // A reference made for a copy that is then refused is simply never used.
  const uint64_t reference = (next_sequence_.fetch_add(1, std::memory_order_relaxed) << shard_bits_) | index;
  entry.state_reference = reference;
  entry.created = now;
  return shards_[index]->add(std::move(entry), now, unless_copy) ? reference : 0;
}

uint64_t V3MessageCache::add(V3CacheEntry entry, int64_t now) { return add_to_shard(std::move(entry), now, false); }

uint64_t V3MessageCache::add_unless_copy(V3CacheEntry entry, int64_t now) {
  return add_to_shard(std::move(entry), now, true);
}

bool V3MessageCache::find_msg_id(int32_t msg_id, V3CacheEntry* out) const {
  return shard_of_msg_id(msg_id).find_msg_id(msg_id, out);
}

bool V3MessageCache::take_msg_id(int32_t msg_id, V3CacheEntry* out) {
  return shard_of_msg_id(msg_id).take_msg_id(msg_id, out);
}

size_t V3MessageCache::remove_msg_id(int32_t msg_id) { return shard_of_msg_id(msg_id).remove_msg_id(msg_id); }

bool V3MessageCache::take_oldest(V3CacheEntry* out) {
  // Another thread may take the oldest first: then look again.
  for (;;) {
    Shard* oldest = nullptr;
    uint64_t sequence = 0;
    for (const std::unique_ptr<Shard>& shard : shards_) {
      const uint64_t s = shard->oldest_sequence();
      if (s != 0 && (sequence == 0 || s < sequence)) {
        sequence = s;
        oldest = shard.get();
      }
    }
    if (!oldest) return false;
    if (oldest->take_oldest(sequence, out)) return true;
  }
}

bool V3MessageCache::remove_reference(uint64_t state_reference) {
  Shard* shard = shard_of_reference(state_reference);
  return shard && shard->remove_reference(state_reference);
}

bool V3MessageCache::claim(uint64_t state_reference, V3CacheEntry& out) {
  Shard* shard = shard_of_reference(state_reference);
  return shard && shard->claim(state_reference, out);
}

void V3MessageCache::release(V3CacheEntry&& claimed) {
  if (Shard* shard = shard_of_reference(claimed.state_reference)) shard->release(std::move(claimed));
}

size_t V3MessageCache::size() const {
  size_t total = 0;
  for (const std::unique_ptr<Shard>& shard : shards_) total += shard->size();
  return total;
}

}  // namespace tessal
