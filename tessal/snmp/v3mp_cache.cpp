#include "tessal/snmp/v3mp_cache.h"

#include "tessal/snmp/log.h"

namespace tessal {

namespace {
// A flood that keeps the cache full is logged once a minute, not per message.
constexpr int64_t kDropLogInterval = 60;

// Whether two received messages are the same one sent again (RFC 3412 7.2
// step 13's check, made per transport address: two managers may pick the
// same msgID).
bool same_message(const V3CacheEntry& a, const V3CacheEntry& b) {
  return a.msg_id == b.msg_id && a.user_name == b.user_name && a.security_engine_id == b.security_engine_id &&
         a.source == b.source;
}
}  // namespace

V3MessageCache::V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds)
    : name_(name),
      capacity_(capacity ? capacity : 1),
      lifetime_(lifetime_seconds),
      by_reference_(&pool_),
      by_msg_id_(&pool_) {
  // Buckets for a full cache up front: no rehash while requests flow.
  by_reference_.reserve(capacity_);
  by_msg_id_.reserve(capacity_);
}

V3MessageCache::Slot V3MessageCache::slot_of_reference(uint64_t state_reference) const {
  if (state_reference == 0) return kNone;
  const auto it = by_reference_.find(state_reference);
  return it == by_reference_.end() ? kNone : it->second;
}

V3MessageCache::Slot V3MessageCache::oldest_with_msg_id(int32_t msg_id) const {
  Slot oldest = kNone;
  const auto [first, last] = by_msg_id_.equal_range(msg_id);
  for (auto it = first; it != last; ++it)
    if (oldest == kNone || nodes_[it->second].sequence < nodes_[oldest].sequence) oldest = it->second;
  return oldest;
}

void V3MessageCache::insert(V3CacheEntry&& entry) {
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
  node.sequence = next_sequence_++;
  node.older = newest_;
  node.newer = kNone;
  if (newest_ != kNone)
    nodes_[newest_].newer = slot;
  else
    oldest_ = slot;
  newest_ = slot;
  ++size_;
  if (node.entry.state_reference != 0) by_reference_.emplace(node.entry.state_reference, slot);
  by_msg_id_.emplace(node.entry.msg_id, slot);
}

void V3MessageCache::erase(Slot slot) {
  Node& node = nodes_[slot];
  if (node.older != kNone)
    nodes_[node.older].newer = node.newer;
  else
    oldest_ = node.newer;
  if (node.newer != kNone)
    nodes_[node.newer].older = node.older;
  else
    newest_ = node.older;
  if (node.entry.state_reference != 0) by_reference_.erase(node.entry.state_reference);
  const auto [first, last] = by_msg_id_.equal_range(node.entry.msg_id);
  for (auto it = first; it != last; ++it) {
    if (it->second == slot) {
      by_msg_id_.erase(it);
      break;
    }
  }
  // Drops the user's keys and wipes the names now, not when the slot is reused.
  node.entry = V3CacheEntry{};
  free_.push_back(slot);
  --size_;
}

void V3MessageCache::drop_old(int64_t now) {
  while (oldest_ != kNone && now - nodes_[oldest_].entry.created > lifetime_) erase(oldest_);
  if (size_ < capacity_) return;
  // Full of live entries: the oldest goes, and that is worth knowing.
  while (size_ >= capacity_) {
    erase(oldest_);
    ++dropped_since_log_;
  }
  if (!drop_logged_ || now - last_drop_log_ >= kDropLogInterval) {
    LOG_MESSAGE(WARNING_LOG | 2, "v3MP: message cache full, dropped oldest entries (cache) (dropped) (limit)",
                name_, dropped_since_log_, capacity_);
    dropped_since_log_ = 0;
    last_drop_log_ = now;
    drop_logged_ = true;
  }
}

void V3MessageCache::add(V3CacheEntry entry, int64_t now) {
  entry.created = now;
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  insert(std::move(entry));
}

bool V3MessageCache::add_unless_copy(V3CacheEntry entry, int64_t now) {
  entry.created = now;
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  const auto [first, last] = by_msg_id_.equal_range(entry.msg_id);
  for (auto it = first; it != last; ++it)
    if (same_message(nodes_[it->second].entry, entry)) return false;
  insert(std::move(entry));
  return true;
}

bool V3MessageCache::find_msg_id(int32_t msg_id, V3CacheEntry* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot slot = oldest_with_msg_id(msg_id);
  if (slot == kNone) return false;
  if (out) *out = nodes_[slot].entry;
  return true;
}

bool V3MessageCache::take_msg_id(int32_t msg_id, V3CacheEntry* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot slot = oldest_with_msg_id(msg_id);
  if (slot == kNone) return false;
  if (out) *out = std::move(nodes_[slot].entry);
  erase(slot);
  return true;
}

size_t V3MessageCache::remove_msg_id(int32_t msg_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t removed = 0;
  for (auto it = by_msg_id_.find(msg_id); it != by_msg_id_.end(); it = by_msg_id_.find(msg_id)) {
    erase(it->second);
    ++removed;
  }
  return removed;
}

bool V3MessageCache::take_oldest(V3CacheEntry* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (oldest_ == kNone) return false;
  if (out) *out = std::move(nodes_[oldest_].entry);
  erase(oldest_);
  return true;
}

bool V3MessageCache::remove_reference(uint64_t state_reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot slot = slot_of_reference(state_reference);
  if (slot == kNone) return false;
  erase(slot);
  return true;
}

bool V3MessageCache::claim(uint64_t state_reference, V3CacheEntry& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot slot = slot_of_reference(state_reference);
  if (slot == kNone) return false;
  V3CacheEntry& entry = nodes_[slot].entry;
  if (entry.claimed) return false;
  entry.claimed = true;
  out = entry;
  return true;
}

void V3MessageCache::release(uint64_t state_reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot slot = slot_of_reference(state_reference);
  if (slot != kNone) nodes_[slot].entry.claimed = false;
}

size_t V3MessageCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

}  // namespace tessal
