// AgentxRegistry: the master agent's table of subtrees registered by its
// subagent sessions, and the lookups that pick the session answering for an
// OID (RFC 2741 7.1.4.1, 7.1.5.1): the most specific subtree wins, then the
// better (numerically lower) priority. Lookups cost O(len(oid) * log n).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessal/core/oidx.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// A Register (or Unregister) request as the session sent it. With
// `range_subid` n > 0, sub-identifier n (counting from 1) of `subtree` is
// the lower and `upper_bound` the upper end of a range: one region per value.
struct AgentxRegistration {
  uint32_t session_id = 0;
  OctetStr context;
  Oidx subtree;
  uint8_t priority = 127;
  uint8_t range_subid = 0;
  uint32_t upper_bound = 0;
  // Seconds a request to this registration may take; 0: the session's.
  uint8_t timeout = 0;
};

// One registered subtree (one value of a range registration).
struct AgentxRegion {
  uint32_t session_id = 0;
  Oidx subtree;
  uint8_t priority = 127;
  uint8_t timeout = 0;
};

// A stretch of OIDs one region answers for alone: from `start` (itself
// included when `include`) up to `end` excluded; an empty `end` has no bound.
struct AgentxSegment {
  AgentxRegion owner;
  Oidx start;
  bool include = false;
  Oidx end;
};

// Thread safe: sessions register while requests look up.
class AgentxRegistry {
 public:
  enum class Result {
    ok,
    duplicate,  // a region with the same subtree and priority exists (duplicateRegistration)
    unknown,    // nothing registered like that by the session (unknownRegistration)
    bad_range,  // range_subid outside the subtree or the upper bound below the lower
    too_large,  // the range has more values than kMaxRangeValues, or the
                // session would hold more than kMaxSessionRegions regions
  };
  // A range registration expands to one region per value; wider ranges are
  // refused so that one PDU cannot make the master allocate without bound.
  static constexpr uint32_t kMaxRangeValues = 4096;
  // Regions one session may hold, for the same reason.
  static constexpr std::size_t kMaxSessionRegions = 65536;

  // All regions of `r` or none.
  Result add(const AgentxRegistration& r);
  // Removes what `r`'s session registered with exactly `r`'s context,
  // subtree, priority and range (RFC 2741 7.1.5.2).
  Result remove(const AgentxRegistration& r);
  // Removes every registration of the session; the contexts it had regions in.
  std::vector<OctetStr> remove_session(uint32_t session_id);

  // The region answering for `oid` in `context`, if any.
  std::optional<AgentxRegion> owner(const OctetStr& context, const Oidx& oid) const;
  // The first segment owned by a region that holds OIDs after `oid` (or
  // `oid` itself, with `from_oid`), starting at `oid` when a region covers it.
  std::optional<AgentxSegment> segment_after(const OctetStr& context, const Oidx& oid, bool from_oid = false) const;
  // The registered subtrees of `context` that lie in no other registered
  // subtree, in OID order.
  std::vector<Oidx> top_subtrees(const OctetStr& context) const;
  // Whether the context has any region.
  bool has_context(const OctetStr& context) const;
  // The subtrees `r` registers, one per value of its range.
  static Result expand(const AgentxRegistration& r, std::vector<Oidx>& subtrees);

 private:
  struct Context {
    // Regions by subtree; one per priority.
    std::map<Oidx, std::vector<AgentxRegion>> regions;
    // Every subtree's first OID and the first OID after it, counted: the
    // owner of an OID changes only at these.
    std::map<Oidx, int> bounds;
  };

  static bool same_registration(const AgentxRegistration& a, const AgentxRegistration& b);
  static std::string key_of(const OctetStr& context);
  void insert(Context& ctx, const AgentxRegion& region);
  void erase(Context& ctx, const AgentxRegion& region);
  std::optional<AgentxRegion> owner_in(const Context& ctx, const Oidx& oid) const;

  mutable std::mutex lock;
  std::map<std::string, Context> contexts;
  std::vector<AgentxRegistration> registrations;
  std::map<uint32_t, std::size_t> regions_of_session;
};

}  // namespace tessal
