// The master's registration table: range expansion, duplicate and
// unregistration rules, and the owner and segment lookups.
#include "tessal/agentx/agentx_registry.h"

#include <algorithm>

namespace tessal {

namespace {

// The first OID after the subtree of `s`, or empty when nothing follows it.
Oidx end_of(const Oidx& s) {
  // When next_peer gives back its argument, nothing can follow the subtree. insert and erase then
  // leave out the end bound, and segment_after, finding no later bound, reports an open end.
  Oidx end = s.next_peer();
  if (end == s) return Oidx();
  return end;
}

}  // namespace

// add, remove and the lookups share this key, so they agree on which context a request means.
std::string AgentxRegistry::key_of(const OctetStr& context) { return context.to_string(); }

// Works without the table and so needs no lock. It appends to `subtrees` only once every check has
// passed, so a refused request leaves the vector as it was. remove runs it again on the stored
// registration to get back the list that add inserted.
AgentxRegistry::Result AgentxRegistry::expand(const AgentxRegistration& r, std::vector<Oidx>& subtrees) {
  if (r.subtree.len() == 0) return Result::bad_range;
  if (r.range_subid == 0) {
    subtrees.push_back(r.subtree);
    return Result::ok;
  }
  if (r.range_subid > r.subtree.len()) return Result::bad_range;
  // range_subid counts from 1. For subtree 1.3.6.1.2 with range_subid 5 and upper_bound 4, `at` is
  // 4 and `lower` is 2, which gives 1.3.6.1.2, 1.3.6.1.3 and 1.3.6.1.4.
  const unsigned at = r.range_subid - 1u;
  const uint32_t lower = r.subtree[at];
  if (r.upper_bound < lower) return Result::bad_range;
  // The check above keeps this unsigned difference from wrapping. It is one less than the number
  // of values, hence >=: 0 to 4095 is 4096 values and passes, 0 to 4096 is refused.
  if (r.upper_bound - lower >= kMaxRangeValues) return Result::too_large;
  Oidx s = r.subtree;
  // The counter has 64 bits because upper_bound may be 4294967295; a 32-bit one would wrap to 0
  // and never end the loop.
  for (uint64_t v = lower; v <= r.upper_bound; ++v) {
    s[at] = static_cast<uint32_t>(v);
    subtrees.push_back(s);
  }
  return Result::ok;
}

// The timeout is not part of a registration's identity, and upper_bound counts only when there is
// a range.
bool AgentxRegistry::same_registration(const AgentxRegistration& a, const AgentxRegistration& b) {
  return a.session_id == b.session_id && a.context == b.context && a.subtree == b.subtree &&
         a.priority == b.priority && a.range_subid == b.range_subid &&
         (a.range_subid == 0 || a.upper_bound == b.upper_bound);
}

// Needs the lock held. Bounds are counted because regions share them: 1.3.6 at two priorities puts
// 2 on both 1.3.6 and 1.3.7, and registering 1.3.7 as well raises that one to 3.
void AgentxRegistry::insert(Context& ctx, const AgentxRegion& region) {
  ctx.regions[region.subtree].push_back(region);
  ++ctx.bounds[region.subtree];
  const Oidx end = end_of(region.subtree);
  if (!end.empty()) ++ctx.bounds[end];
}

// Undoes one insert. It returns before touching the bounds when the region is not there, so the
// counts stay in step with the regions. At most one entry matches, since add refuses a second
// region of equal priority on a subtree.
void AgentxRegistry::erase(Context& ctx, const AgentxRegion& region) {
  auto it = ctx.regions.find(region.subtree);
  if (it == ctx.regions.end()) return;
  auto& list = it->second;
  const auto match = [&](const AgentxRegion& x) {
    return x.session_id == region.session_id && x.priority == region.priority;
  };
  const auto found = std::find_if(list.begin(), list.end(), match);
  if (found == list.end()) return;
  list.erase(found);
  // owner_in dereferences the best entry of a list without testing for an empty one, so no empty
  // list may stay in the map.
  if (list.empty()) ctx.regions.erase(it);
  const auto drop = [&](const Oidx& b) {
    auto at = ctx.bounds.find(b);
    if (at != ctx.bounds.end() && --at->second == 0) ctx.bounds.erase(at);
  };
  drop(region.subtree);
  const Oidx end = end_of(region.subtree);
  if (!end.empty()) drop(end);
}

AgentxRegistry::Result AgentxRegistry::add(const AgentxRegistration& r) {
  std::vector<Oidx> subtrees;
  const Result valid = expand(r, subtrees);
  if (valid != Result::ok) return valid;
  const std::lock_guard<std::mutex> guard(lock);
  // A session not seen before gets a zero entry here, which the refusals below take out again. The
  // reference stays good because std::map does not move its elements.
  std::size_t& held = regions_of_session[r.session_id];
  if (held + subtrees.size() > kMaxSessionRegions) {
    if (held == 0) regions_of_session.erase(r.session_id);
    return Result::too_large;
  }
  Context& ctx = contexts[key_of(r.context)];
  // RFC 2741 7.1.5.1: a region with the same subtree and priority as a
  // registered one, whichever session holds it, refuses the whole request.
  for (const Oidx& s : subtrees) {
    auto it = ctx.regions.find(s);
    if (it == ctx.regions.end()) continue;
    for (const AgentxRegion& existing : it->second) {
      if (existing.priority == r.priority) {
        if (ctx.regions.empty()) contexts.erase(key_of(r.context));
        if (held == 0) regions_of_session.erase(r.session_id);
        return Result::duplicate;
      }
    }
  }
  // Every check is behind us before the first insert, which is what makes the request all or
  // nothing.
  for (const Oidx& s : subtrees) insert(ctx, AgentxRegion{r.session_id, s, r.priority, r.timeout});
  held += subtrees.size();
  registrations.push_back(r);
  return Result::ok;
}

AgentxRegistry::Result AgentxRegistry::remove(const AgentxRegistration& r) {
  const std::lock_guard<std::mutex> guard(lock);
  const auto it = std::find_if(registrations.begin(), registrations.end(),
                               [&](const AgentxRegistration& x) { return same_registration(x, r); });
  if (it == registrations.end()) return Result::unknown;
  // A copy, because the erase below destroys the element and the stored values are still needed to
  // undo the registration.
  const AgentxRegistration found = *it;
  registrations.erase(it);
  std::vector<Oidx> subtrees;
  (void)expand(found, subtrees);
  auto held = regions_of_session.find(found.session_id);
  // The clamp keeps the unsigned count from wrapping below zero; a session left with no regions
  // loses its entry.
  if (held != regions_of_session.end() && (held->second -= std::min(held->second, subtrees.size())) == 0)
    regions_of_session.erase(held);
  auto ctx = contexts.find(key_of(found.context));
  if (ctx == contexts.end()) return Result::ok;
  for (const Oidx& s : subtrees) erase(ctx->second, AgentxRegion{found.session_id, s, found.priority, found.timeout});
  // has_context only tests for the key, so a context must go together with its last region.
  if (ctx->second.regions.empty()) contexts.erase(ctx);
  return Result::ok;
}

// remove takes the lock itself and std::mutex is not recursive, so the session's registrations are
// copied first and the lock is released before the loop. Each context is returned once, however
// many registrations it had.
std::vector<OctetStr> AgentxRegistry::remove_session(uint32_t session_id) {
  std::vector<AgentxRegistration> mine;
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (const AgentxRegistration& r : registrations)
      if (r.session_id == session_id) mine.push_back(r);
  }
  std::vector<OctetStr> touched;
  for (const AgentxRegistration& r : mine) {
    (void)remove(r);
    if (std::find(touched.begin(), touched.end(), r.context) == touched.end()) touched.push_back(r.context);
  }
  return touched;
}

// Needs the lock held. It tries ever shorter prefixes: for 1.3.6.1.4 with only 1.3.6 registered,
// it misses at lengths 5 and 4 and hits at 3. A longer prefix wins even when a shorter one has the
// better priority.
std::optional<AgentxRegion> AgentxRegistry::owner_in(const Context& ctx, const Oidx& oid) const {
  // The longest registered prefix of `oid` (the OID itself included), and
  // of the regions there the best priority.
  for (unsigned n = oid.len(); n > 0; --n) {
    const Oidx prefix = n == oid.len() ? oid : oid.cut_right(oid.len() - n);
    auto it = ctx.regions.find(prefix);
    if (it == ctx.regions.end()) continue;
    const auto best = std::min_element(it->second.begin(), it->second.end(),
                                       [](const AgentxRegion& a, const AgentxRegion& b) { return a.priority < b.priority; });
    return *best;
  }
  return std::nullopt;
}

std::optional<AgentxRegion> AgentxRegistry::owner(const OctetStr& context, const Oidx& oid) const {
  const std::lock_guard<std::mutex> guard(lock);
  auto ctx = contexts.find(key_of(context));
  if (ctx == contexts.end()) return std::nullopt;
  return owner_in(ctx->second, oid);
}

std::optional<AgentxSegment> AgentxRegistry::segment_after(const OctetStr& context, const Oidx& oid,
                                                           bool from_oid) const {
  const std::lock_guard<std::mutex> guard(lock);
  auto found = contexts.find(key_of(context));
  if (found == contexts.end()) return std::nullopt;
  const Context& ctx = found->second;
  // Between two bounds the same regions cover every OID, so the owner found
  // at the start of a stretch owns all of it.
  Oidx at = oid;
  bool include = from_oid;
  for (;;) {
    const auto next = ctx.bounds.upper_bound(at);
    const Oidx end = next == ctx.bounds.end() ? Oidx() : next->first;
    if (std::optional<AgentxRegion> owner = owner_in(ctx, at)) return AgentxSegment{*owner, at, include, end};
    if (end.empty()) return std::nullopt;
    at = end;
    include = true;
  }
}

std::vector<Oidx> AgentxRegistry::top_subtrees(const OctetStr& context) const {
  const std::lock_guard<std::mutex> guard(lock);
  std::vector<Oidx> tops;
  auto ctx = contexts.find(key_of(context));
  if (ctx == contexts.end()) return tops;
  // A subtree sorts right after the subtrees it lies in.
  for (const auto& [subtree, regions] : ctx->second.regions) {
    if (!tops.empty() && (tops.back() == subtree || tops.back().is_root_of(subtree))) continue;
    tops.push_back(subtree);
  }
  return tops;
}

bool AgentxRegistry::has_context(const OctetStr& context) const {
  const std::lock_guard<std::mutex> guard(lock);
  return contexts.count(key_of(context)) != 0;
}

}  // namespace tessal
