// V3MessageCache: the security state of messages in flight (RFC 3412
// stateReference / sendPduHandle), bounded in count and age. Cost: linear scans of a deque.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/usm_user_store.h"

namespace tessal {

// What a response or report needs from the request it answers, or what a
// received response is checked against.
struct V3CacheEntry {
  // A received message: the handle its PDU carries (RFC 3412
  // stateReference), never reused. 0 for a request this engine sent.
  uint64_t state_reference = 0;
  int32_t request_id = 0;
  int32_t msg_id = 0;
  uint8_t pdu_type = 0;
  OctetStr security_engine_id;
  OctetStr security_name;
  OctetStr user_name;
  OctetStr context_engine_id;
  OctetStr context_name;
  int security_level = 0;
  int security_model = 0;
  // msgMaxSize of the peer.
  int32_t peer_max_size = 0;
  // The request's reportableFlag: whether a Report PDU may answer it
  // (RFC 3412 7.1 step 3).
  bool reportable = false;
  // The transport address a received message came from.
  UdpAddress source;
  // The keys the request was authenticated with (null for noAuthNoPriv).
  UsmUserPtr user;
  int64_t created = 0;
  // An answer to it is being built (see V3MessageCache::claim).
  bool claimed = false;
};

// The security state of SNMPv3 messages in flight.
class V3MessageCache {
 public:
  using Match = std::function<bool(const V3CacheEntry&)>;

  // `name` appears in the log when old entries are dropped.
  V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds);
  V3MessageCache(const V3MessageCache&) = delete;
  V3MessageCache& operator=(const V3MessageCache&) = delete;

  // Appends, after dropping entries older than the lifetime and, when full,
  // the oldest one. `now` is in seconds of any monotonic clock.
  void add(V3CacheEntry entry, int64_t now);
  // The same, unless an entry matching `duplicate` is already there (false).
  bool add_unless(const Match& duplicate, V3CacheEntry entry, int64_t now);
  // Whether an entry matches; copies the oldest such one into `out` if given.
  bool find(const Match& match, V3CacheEntry* out = nullptr) const;
  // Removes the oldest matching entry, moving it into `out` if given.
  bool take(const Match& match, V3CacheEntry* out = nullptr);
  // Removes every matching entry; returns how many.
  size_t remove(const Match& match);
  // Removes the entry with `state_reference` (references are never reused,
  // so there is at most one). Entries leave mostly in the order they came:
  // only the entries between it and the nearer end of the queue move.
  bool remove_reference(uint64_t state_reference);
  // Marks the unclaimed entry with `state_reference` as claimed and copies
  // it into `out`: of several threads only one gets it, until release().
  // False when there is no such entry or it is claimed already.
  bool claim(uint64_t state_reference, V3CacheEntry& out);
  // Makes a claimed entry available again (a smaller answer may follow).
  void release(uint64_t state_reference);
  size_t size() const;

 private:
  void drop_old(int64_t now);

  const char* const name_;
  const size_t capacity_;
  const int64_t lifetime_;
  mutable std::mutex mutex_;
  std::deque<V3CacheEntry> entries_;
  size_t dropped_since_log_ = 0;
  bool drop_logged_ = false;
  int64_t last_drop_log_ = 0;
};

}  // namespace tessal
