// V3MessageCache: the security state of messages in flight (RFC 3412
// stateReference / sendPduHandle), bounded in count and age. Entries are found
// by state reference and by msgID through hash indexes; their nodes and index
// entries are recycled, so a request that comes and goes allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <unordered_map>
#include <vector>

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

// The security state of SNMPv3 messages in flight, oldest first.
class V3MessageCache {
 public:
  // `name` appears in the log when old entries are dropped.
  V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds);
  V3MessageCache(const V3MessageCache&) = delete;
  V3MessageCache& operator=(const V3MessageCache&) = delete;

  // Appends, after dropping entries older than the lifetime and, when full,
  // the oldest one. `now` is in seconds of any monotonic clock. A non-zero
  // state reference must not be in the cache already.
  void add(V3CacheEntry entry, int64_t now);
  // The same, unless the cache holds a copy of the message already: an
  // entry with the same msgID, user name, security engine id and source
  // address (false, nothing added).
  bool add_unless_copy(V3CacheEntry entry, int64_t now);
  // Whether an entry has this msgID; copies the oldest such one into `out` if given.
  bool find_msg_id(int32_t msg_id, V3CacheEntry* out = nullptr) const;
  // Removes the oldest entry with this msgID, moving it into `out` if given.
  bool take_msg_id(int32_t msg_id, V3CacheEntry* out = nullptr);
  // Removes every entry with this msgID; returns how many.
  size_t remove_msg_id(int32_t msg_id);
  // Removes the oldest entry, moving it into `out` if given.
  bool take_oldest(V3CacheEntry* out = nullptr);
  // Removes the entry with `state_reference` (references are never reused,
  // so there is at most one).
  bool remove_reference(uint64_t state_reference);
  // Marks the unclaimed entry with `state_reference` as claimed and copies
  // it into `out`: of several threads only one gets it, until release().
  // False when there is no such entry or it is claimed already.
  bool claim(uint64_t state_reference, V3CacheEntry& out);
  // Makes a claimed entry available again (a smaller answer may follow).
  void release(uint64_t state_reference);
  size_t size() const;

 private:
  using Slot = uint32_t;
  static constexpr Slot kNone = UINT32_MAX;

  // An entry with its place in the arrival order. Slots of removed entries
  // are reused; `sequence` orders entries of the same msgID.
  struct Node {
    V3CacheEntry entry;
    uint64_t sequence = 0;
    Slot older = kNone;
    Slot newer = kNone;
  };
  using ReferenceIndex = std::pmr::unordered_map<uint64_t, Slot>;
  using MsgIdIndex = std::pmr::unordered_multimap<int32_t, Slot>;

  void drop_old(int64_t now);
  void insert(V3CacheEntry&& entry);
  // Unlinks and unindexes the entry of `slot`; its slot becomes free.
  void erase(Slot slot);
  // The oldest entry with this msgID, or kNone.
  Slot oldest_with_msg_id(int32_t msg_id) const;
  Slot slot_of_reference(uint64_t state_reference) const;

  const char* const name_;
  const size_t capacity_;
  const int64_t lifetime_;
  mutable std::mutex mutex_;
  // Index nodes come back to this pool when removed and are reused.
  std::pmr::unsynchronized_pool_resource pool_;
  // A deque keeps the nodes in place as it grows.
  std::deque<Node> nodes_;
  std::vector<Slot> free_;
  Slot oldest_ = kNone;
  Slot newest_ = kNone;
  size_t size_ = 0;
  uint64_t next_sequence_ = 0;
  ReferenceIndex by_reference_;
  MsgIdIndex by_msg_id_;
  size_t dropped_since_log_ = 0;
  bool drop_logged_ = false;
  int64_t last_drop_log_ = 0;
};

}  // namespace tessal
