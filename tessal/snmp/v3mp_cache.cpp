#include "tessal/snmp/v3mp_cache.h"

#include <algorithm>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {
// A flood that keeps the cache full is logged once a minute, not per message.
constexpr int64_t kDropLogInterval = 60;
}  // namespace

V3MessageCache::V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds)
    : name_(name), capacity_(capacity ? capacity : 1), lifetime_(lifetime_seconds) {}

void V3MessageCache::drop_old(int64_t now) {
  while (!entries_.empty() && now - entries_.front().created > lifetime_) entries_.pop_front();
  if (entries_.size() < capacity_) return;
  // Full of live entries: the oldest goes, and that is worth knowing.
  while (entries_.size() >= capacity_) {
    entries_.pop_front();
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
  entries_.push_back(std::move(entry));
}

bool V3MessageCache::add_unless(const Match& duplicate, V3CacheEntry entry, int64_t now) {
  entry.created = now;
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  if (std::any_of(entries_.begin(), entries_.end(), duplicate)) return false;
  entries_.push_back(std::move(entry));
  return true;
}

bool V3MessageCache::find(const Match& match, V3CacheEntry* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), match);
  if (it == entries_.end()) return false;
  if (out) *out = *it;
  return true;
}

bool V3MessageCache::take(const Match& match, V3CacheEntry* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), match);
  if (it == entries_.end()) return false;
  if (out) *out = std::move(*it);
  entries_.erase(it);
  return true;
}

size_t V3MessageCache::remove(const Match& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t before = entries_.size();
  std::erase_if(entries_, match);
  return before - entries_.size();
}

bool V3MessageCache::remove_reference(uint64_t state_reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const V3CacheEntry& e) { return e.state_reference == state_reference; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool V3MessageCache::claim(uint64_t state_reference, V3CacheEntry& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const V3CacheEntry& e) { return e.state_reference == state_reference; });
  if (it == entries_.end() || it->claimed) return false;
  it->claimed = true;
  out = *it;
  return true;
}

void V3MessageCache::release(uint64_t state_reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (V3CacheEntry& e : entries_)
    if (e.state_reference == state_reference) e.claimed = false;
}

size_t V3MessageCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace tessal
