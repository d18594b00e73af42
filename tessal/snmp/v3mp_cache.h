// V3MessageCache: the security state of messages in flight (RFC 3412
// stateReference / sendPduHandle), bounded in count and age. Entries are found
// by state reference and by msgID through hash indexes in shards with a lock
// each; nodes and index entries are recycled, so a request allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/usm_user_store.h"

namespace tessal {

// What a response or report needs from the request it answers, or what a
// received response is checked against.
struct V3CacheEntry {
  // The handle V3MessageCache::add gave it; for a received message the
  // one its PDU carries (RFC 3412 stateReference). Never reused.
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

// The security state of SNMPv3 messages in flight, oldest first. Entries are
// spread over shards by msgID, each with its own lock, so that threads
// handling different messages rarely wait for each other.
class V3MessageCache {
 public:
  // `name` appears in the log when old entries are dropped. Each of the
  // `shards` holds at most capacity / shards entries (rounded up) and drops
  // its own oldest when full; which shard a msgID goes to is chosen with a
  // secret of this cache, so that no sender can aim its messages at one.
  V3MessageCache(const char* name, size_t capacity, int64_t lifetime_seconds, size_t shards = 1);
  ~V3MessageCache();
  V3MessageCache(const V3MessageCache&) = delete;
  V3MessageCache& operator=(const V3MessageCache&) = delete;

  // Appends, after dropping entries of its shard older than the lifetime and,
  // when full, the oldest one. `now` is in seconds of any monotonic clock.
  // Returns the entry's state reference (also set in the entry): never 0,
  // never reused, growing with every entry added.
  uint64_t add(V3CacheEntry entry, int64_t now);
  // The same, unless the cache holds a copy of the message already: an
  // entry with the same msgID, user name, security engine id and source
  // address (0, nothing added).
  uint64_t add_unless_copy(V3CacheEntry entry, int64_t now);
  // Whether an entry has this msgID; copies the oldest such one into `out` if given.
  bool find_msg_id(int32_t msg_id, V3CacheEntry* out = nullptr) const;
  // Removes the oldest entry with this msgID, moving it into `out` if given.
  bool take_msg_id(int32_t msg_id, V3CacheEntry* out = nullptr);
  // Removes every entry with this msgID; returns how many.
  size_t remove_msg_id(int32_t msg_id);
  // Removes the oldest entry of all, moving it into `out` if given.
  bool take_oldest(V3CacheEntry* out = nullptr);
  // Removes the entry with `state_reference`.
  bool remove_reference(uint64_t state_reference);
  // Marks the unclaimed entry with `state_reference` as claimed and hands
  // it to `out`: of several threads only one gets it, until release(). The
  // entry stays (a copy of its message is still refused) but lends its user,
  // security name and context to `out` meanwhile. False when there is no
  // such entry or it is claimed already.
  bool claim(uint64_t state_reference, V3CacheEntry& out);
  // Gives a claimed entry back (a smaller answer may follow): `claimed` is
  // what claim() handed out, and lends its user and names back.
  void release(V3CacheEntry&& claimed);
  size_t size() const;

 private:
  class Shard;
  class DropLog;

  size_t shard_index(int32_t msg_id) const;
  Shard& shard_of_msg_id(int32_t msg_id) const;
  // The shard a reference was made by, or null for one no shard made.
  Shard* shard_of_reference(uint64_t state_reference) const;
  uint64_t add_to_shard(V3CacheEntry&& entry, int64_t now, bool unless_copy);

  // Shared by the shards: one log message for a flood, whichever shards it fills.
  std::unique_ptr<DropLog> drop_log_;
  const uint64_t secret_;
  // Shard count is a power of two; a reference's low bits name its shard.
  const unsigned shard_bits_;
  std::vector<std::unique_ptr<Shard>> shards_;
  // Numbers the entries of all shards in the order they came.
  std::atomic<uint64_t> next_sequence_{1};
};

}  // namespace tessal
