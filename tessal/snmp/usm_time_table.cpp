/*
 * Keeps an estimated clock for each remote engine and a map from addresses to engine ids, both
 * bounded by the same capacity and guarded by one mutex. A clock is stored as the last accepted
 * time plus the local second it was accepted, and is extrapolated when read. Discovery can seed an
 * entry, but the first authenticated message takes it over, and from then on only authenticated
 * messages move it.
 */
#include "tessal/snmp/usm_time_table.h"

#include <algorithm>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/usm_security_params.h"

namespace tessal {

// Zero becomes 1, because entry_for would otherwise look for an entry to evict in an empty map.
UsmTimeTable::UsmTimeTable(size_t capacity) : capacity_(capacity ? capacity : 1) {}

// With time 1000 accepted at second 50, a call at second 80 gives 1030. The result stops at the
// largest value the INTEGER field may carry.
uint32_t UsmTimeTable::time_now(const Entry& e, int64_t now) {
  const int64_t elapsed = std::max<int64_t>(0, now - e.synced_at);
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{e.time_at_sync} + elapsed, kMaxEngineBoots));
}

UsmTimeTable::Entry& UsmTimeTable::entry_for(const OctetStr& engine_id, int64_t now) {
  auto it = engines_.find(engine_id);
  if (it == engines_.end()) {
    if (engines_.size() >= capacity_) {
      const auto oldest = std::min_element(engines_.begin(), engines_.end(), [](const auto& a, const auto& b) {
        return a.second.last_used < b.second.last_used;
      });
      // Evicting before the insert keeps the new entry, whose last_used is still 0, from being
      // picked as the oldest.
      engines_.erase(oldest);
    }
    it = engines_.emplace(engine_id, Entry{}).first;
    it->second.synced_at = now;
  }
  it->second.last_used = now;
  return it->second;
}

bool UsmTimeTable::get_time(const OctetStr& engine_id, int64_t now, uint32_t& boots, uint32_t& time) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = engines_.find(engine_id);
  if (it == engines_.end()) {
    boots = 0;
    time = 0;
    return false;
  }
  boots = it->second.boots;
  time = time_now(it->second, now);
  return true;
}

int UsmTimeTable::check_time(const OctetStr& engine_id, uint32_t boots, uint32_t time, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = entry_for(engine_id, now);
  // 7b: newer boots, or the same boots and a later time than any seen, are
  // taken over. A discovered (unauthenticated) value gives way to any
  // authenticated one.
  if (!e.verified || boots > e.boots || (boots == e.boots && time > e.latest_received)) {
    e.boots = boots;
    e.time_at_sync = time;
    e.synced_at = now;
    e.latest_received = time;
    e.verified = true;
  }
  // Runs after the update, so a message that was just taken over is compared with itself and fails
  // only at the maximum boots value. If time 1000 was accepted at second 50, the same time passes
  // again at second 200 (1150 against 1150) and fails at 201.
  if (e.boots == kMaxEngineBoots || boots < e.boots ||
      (boots == e.boots && int64_t{time} + kTimeWindow < int64_t{time_now(e, now)})) {
    return SNMPv3_USM_NOT_IN_TIME_WINDOW;
  }
  return SNMPv3_USM_OK;
}

void UsmTimeTable::add_discovered(const OctetStr& engine_id, uint32_t boots, uint32_t time, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = entry_for(engine_id, now);
  // An unauthenticated report must not move a clock that an authenticated message has set.
  if (e.verified) return;
  e.boots = boots;
  e.time_at_sync = time;
  e.synced_at = now;
  e.latest_received = time;
}

bool UsmTimeTable::knows(const OctetStr& engine_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engines_.count(engine_id) != 0;
}

void UsmTimeTable::remove(const OctetStr& engine_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  engines_.erase(engine_id);
}

void UsmTimeTable::remember_address(const UdpAddress& address, const OctetStr& engine_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = addresses_.find(address);
  if (it != addresses_.end()) {
    it->second = engine_id;
    return;
  }
  // A full table forgets an arbitrary address: it is only a shortcut, a
  // forgotten one is discovered again.
  if (addresses_.size() >= capacity_) addresses_.erase(addresses_.begin());
  addresses_.emplace(address, engine_id);
}

bool UsmTimeTable::lookup_engine_id(const UdpAddress& address, OctetStr& engine_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = addresses_.find(address);
  if (it == addresses_.end()) return false;
  engine_id = it->second;
  return true;
}

size_t UsmTimeTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engines_.size();
}

}  // namespace tessal
