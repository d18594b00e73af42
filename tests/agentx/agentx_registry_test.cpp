/*
 * Exercises the registry that decides which AgentX session answers for an OID. Registrations built
 * by reg go in through add and out through remove or remove_session, and owner_of then asks who
 * answers. Contexts are separate name spaces, and within one the longest matching subtree wins
 * before priority is considered. The later tests read the same registrations as a sequence of
 * segments, by way of walk, and as a list of top subtrees.
 */
#include "tessal/agentx/agentx_registry.h"

#include <gtest/gtest.h>

namespace tessal {
namespace {

using Result = AgentxRegistry::Result;

// The defaults describe a plain registration: priority 127, the empty context and a range_subid of
// 0, which means no range, so that upper is not used.
AgentxRegistration reg(uint32_t session, const char* subtree, uint8_t priority = 127, uint8_t range_subid = 0,
                       uint32_t upper = 0, const char* context = "") {
  AgentxRegistration r;
  r.session_id = session;
  r.context = OctetStr(context);
  r.subtree = Oidx(subtree);
  r.priority = priority;
  r.range_subid = range_subid;
  r.upper_bound = upper;
  return r;
}

// The session answering for `oid`, 0 for none.
uint32_t owner_of(const AgentxRegistry& registry, const char* oid, const char* context = "") {
  auto owner = registry.owner(OctetStr(context), Oidx(oid));
  // Sessions in these tests are numbered from 1, so 0 cannot be mistaken for an owner.
  return owner ? owner->session_id : 0;
}

TEST(AgentxRegistryTest, MostSpecificSubtreeThenBestPriorityAnswers) {
  AgentxRegistry registry;
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.2.1", 127)), Result::ok);
  ASSERT_EQ(registry.add(reg(2, "1.3.6.1.2.1.25", 200)), Result::ok);  // more specific, worse priority
  ASSERT_EQ(registry.add(reg(3, "1.3.6.1.2.1.25", 100)), Result::ok);  // same subtree, better priority
  ASSERT_EQ(registry.add(reg(4, "1.3.6.1.2.1.25.1.1.0", 127)), Result::ok);
  // A lower priority number wins, so session 3 with 100 hides session 2 with 200 on the same
  // subtree. The OID ending in 25.1.1 is one arc short of session 4's subtree and still goes to
  // session 3, while 25.1.1.0.7 lies below it and goes to session 4.
  const struct {
    const char* oid;
    uint32_t session;
  } cases[] = {
      {"1.3.6.1.2.1.1.1.0", 1},    {"1.3.6.1.2.1", 1},     {"1.3.6.1.2.1.25", 3},
      {"1.3.6.1.2.1.25.4.2.1.1", 3}, {"1.3.6.1.2.1.25.1.1.0", 4}, {"1.3.6.1.2.1.25.1.1.0.7", 4},
      {"1.3.6.1.2.1.25.1.1", 3},   {"1.3.6.1.2.1.26", 1},  {"1.3.6.1.2.2", 0},
      {"1.3.6.1.2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_of(registry, c.oid), c.session) << c.oid;
}

TEST(AgentxRegistryTest, DuplicateSubtreeAndPriorityIsRefusedWhoeverHoldsIt) {
  AgentxRegistry registry;
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.4.1.99", 50)), Result::ok);
  EXPECT_EQ(registry.add(reg(2, "1.3.6.1.4.1.99", 50)), Result::duplicate);
  // The holder gets the same refusal as a stranger: context, subtree and priority decide, not the
  // session.
  EXPECT_EQ(registry.add(reg(1, "1.3.6.1.4.1.99", 50)), Result::duplicate);
  EXPECT_EQ(registry.add(reg(2, "1.3.6.1.4.1.99", 51)), Result::ok);
  // The same subtree in another context is another region.
  EXPECT_EQ(registry.add(reg(2, "1.3.6.1.4.1.99", 50, 0, 0, "ctx")), Result::ok);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.99.1"), 1u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.99.1", "ctx"), 2u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.99.1", "other"), 0u);
}

TEST(AgentxRegistryTest, RangeRegistrationCoversEachValueAndIsAllOrNothing) {
  AgentxRegistry registry;
  // ifDescr.3 .. ifDescr.5 style: column 2 of rows 3 to 5.
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.2.1.2.2.1.2.3", 127, 11, 5)), Result::ok);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.2.1.2.2.1.2.3"), 1u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.2.1.2.2.1.2.5"), 1u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.2.1.2.2.1.2.6"), 0u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.2.1.2.2.1.2.2"), 0u);
  // One value of a new range collides: nothing of it is registered.
  EXPECT_EQ(registry.add(reg(2, "1.3.6.1.2.1.2.2.1.2.5", 127, 11, 9)), Result::duplicate);
  // The refused range was 5 to 9 and only 5 was taken. Value 7 was free, so an owner here would
  // mean that part of the range had been kept.
  EXPECT_EQ(owner_of(registry, "1.3.6.1.2.1.2.2.1.2.7"), 0u);

  // The subtree has eleven arcs and its last one, 3, is the lower bound. An upper bound of 3 +
  // kMaxRangeValues covers one value more than the limit.
  const struct {
    uint8_t range_subid;
    uint32_t upper;
    Result result;
  } bad[] = {
      {12, 9, Result::bad_range},  // beyond the subtree's length
      {11, 2, Result::bad_range},  // upper bound below the lower
      {11, 3 + AgentxRegistry::kMaxRangeValues, Result::too_large},
  };
  for (const auto& b : bad)
    EXPECT_EQ(registry.add(reg(3, "1.3.6.1.2.1.2.2.1.2.3", 127, b.range_subid, b.upper)), b.result)
        << int(b.range_subid) << " " << b.upper;
}

TEST(AgentxRegistryTest, ASessionHoldsABoundedNumberOfRegions) {
  AgentxRegistry registry;
  const uint32_t width = AgentxRegistry::kMaxRangeValues;
  // Each registration below covers the values 1 to width of its ninth arc, and each value counts
  // as one region. The refusal after the loop relies on width dividing kMaxSessionRegions evenly;
  // with a remainder, one more region would still fit.
  const std::size_t full = AgentxRegistry::kMaxSessionRegions / width;
  for (std::size_t i = 0; i < full; ++i)
    ASSERT_EQ(registry.add(reg(1, ("1.3.6.1.4.1.7." + std::to_string(i) + ".1").c_str(), 127, 9, width)), Result::ok)
        << i;
  EXPECT_EQ(registry.add(reg(1, "1.3.6.1.4.1.8")), Result::too_large);
  // Another session is not held back by it, and room comes back with an
  // unregistration.
  EXPECT_EQ(registry.add(reg(2, "1.3.6.1.4.1.8")), Result::ok);
  ASSERT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.7.0.1", 127, 9, width)), Result::ok);
  EXPECT_EQ(registry.add(reg(1, "1.3.6.1.4.1.9")), Result::ok);
  // By now session 1 holds one region more than full - 1 ranges, so another whole range would go
  // over the limit. It is accepted below only because removing the session also clears its count.
  registry.remove_session(1);
  EXPECT_EQ(registry.add(reg(1, "1.3.6.1.4.1.7.0.1", 127, 9, width)), Result::ok);
}

TEST(AgentxRegistryTest, UnregisterNeedsTheExactRegistrationOfTheSession) {
  AgentxRegistry registry;
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.4.1.5", 127, 7, 9)), Result::ok);
  EXPECT_EQ(registry.remove(reg(2, "1.3.6.1.4.1.5", 127, 7, 9)), Result::unknown);  // other session
  EXPECT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.5", 100, 7, 9)), Result::unknown);  // other priority
  EXPECT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.5", 127, 7, 8)), Result::unknown);  // other range
  EXPECT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.5")), Result::unknown);             // no range
  // The range is 5 to 9, so this OID shows that the four refused removals left the registration in
  // place.
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.7"), 1u);
  EXPECT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.5", 127, 7, 9)), Result::ok);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.7"), 0u);
  // The default context disappears with its last registration, like a named one.
  EXPECT_FALSE(registry.has_context(OctetStr()));
  EXPECT_EQ(registry.remove(reg(1, "1.3.6.1.4.1.5", 127, 7, 9)), Result::unknown);
}

TEST(AgentxRegistryTest, RemovingASessionUncoversWhatItShadowed) {
  AgentxRegistry registry;
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.4.1.1", 127)), Result::ok);
  ASSERT_EQ(registry.add(reg(2, "1.3.6.1.4.1.1", 10)), Result::ok);
  ASSERT_EQ(registry.add(reg(2, "1.3.6.1.4.1.1.5", 127, 0, 0, "c2")), Result::ok);
  // Session 1 is still registered here, but priority 10 beats its 127.
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.1.3"), 2u);
  const std::vector<OctetStr> touched = registry.remove_session(2);
  // One entry for each context that session 2 had registrations in: the default one and "c2".
  EXPECT_EQ(touched.size(), 2u);
  EXPECT_EQ(owner_of(registry, "1.3.6.1.4.1.1.3"), 1u);
  EXPECT_FALSE(registry.has_context(OctetStr("c2")));
  // Its registration is free again.
  EXPECT_EQ(registry.add(reg(3, "1.3.6.1.4.1.1", 10)), Result::ok);
}

// The segments a walk from `from` visits, as "session:start:end" strings.
std::vector<std::string> walk(const AgentxRegistry& registry, const char* from) {
  std::vector<std::string> out;
  Oidx at(from);
  // The bound ends the loop should a segment ever fail to move forward.
  for (int guard = 0; guard < 50; ++guard) {
    // The last argument says whether the start itself may be part of the answer. It is false for
    // the caller's OID, as in a GetNext, and true afterwards, because a segment's end is the first
    // OID that it does not cover.
    auto seg = registry.segment_after(OctetStr(), at, !out.empty());
    if (!seg) break;
    out.push_back(std::to_string(seg->owner.session_id) + ":" + (seg->include ? "[" : "(") + seg->start.get_printable() +
                  ":" + seg->end.get_printable());
    // An empty end means that the segment has no upper limit, so there is nothing left to continue
    // from.
    if (seg->end.empty()) break;
    at = seg->end;
  }
  return out;
}

TEST(AgentxRegistryTest, SegmentsSplitAroundNestedRegistrationsAndSkipGaps) {
  AgentxRegistry registry;
  ASSERT_EQ(registry.add(reg(1, "1.3.6.1.2.1.25")), Result::ok);
  ASSERT_EQ(registry.add(reg(2, "1.3.6.1.2.1.25.2")), Result::ok);
  ASSERT_EQ(registry.add(reg(3, "1.3.6.1.4.1.8072", 127)), Result::ok);
  // Session 2's subtree cuts session 1's in two, and session 1 resumes at 25.3, the first OID
  // after 25.2. Nothing is registered between 1.3.6.1.2.1.26 and 8072, so no segment appears for
  // that gap.
  const std::vector<std::string> expected = {
      "1:[1.3.6.1.2.1.25:1.3.6.1.2.1.25.2",
      "2:[1.3.6.1.2.1.25.2:1.3.6.1.2.1.25.3",
      "1:[1.3.6.1.2.1.25.3:1.3.6.1.2.1.26",
      "3:[1.3.6.1.4.1.8072:1.3.6.1.4.1.8073",
  };
  EXPECT_EQ(walk(registry, "1.3.6.1.2.1.1.5.0"), expected);
  // From inside a segment: the start is the OID itself, excluded.
  const std::vector<std::string> inside = {"2:(1.3.6.1.2.1.25.2.3.1.2.4:1.3.6.1.2.1.25.3",
                                           "1:[1.3.6.1.2.1.25.3:1.3.6.1.2.1.26",
                                           "3:[1.3.6.1.4.1.8072:1.3.6.1.4.1.8073"};
  EXPECT_EQ(walk(registry, "1.3.6.1.2.1.25.2.3.1.2.4"), inside);
  EXPECT_TRUE(walk(registry, "1.3.6.1.4.1.8073").empty());
}

TEST(AgentxRegistryTest, TopSubtreesAreThoseInNoOtherRegisteredSubtree) {
  AgentxRegistry registry;
  // The subtree ending in 250 begins with the same text as 25 but is not below it, so it must be
  // listed: containment goes by whole arcs. The names are added out of order, while the result is
  // expected in OID order.
  for (const char* s : {"1.3.6.1.2.1.25.2", "1.3.6.1.2.1.25", "1.3.6.1.2.1.250", "1.3.6.1.2.1.25.3.2"})
    ASSERT_EQ(registry.add(reg(1, s)), Result::ok);
  ASSERT_EQ(registry.add(reg(2, "1.3.6.1.2.1.25", 3)), Result::ok);
  const std::vector<Oidx> expected = {Oidx("1.3.6.1.2.1.25"), Oidx("1.3.6.1.2.1.250")};
  EXPECT_EQ(registry.top_subtrees(OctetStr()), expected);
  // Session 2 registered 25 as well, which was listed once for both sessions and has to stay.
  registry.remove_session(1);
  EXPECT_EQ(registry.top_subtrees(OctetStr()), std::vector<Oidx>{Oidx("1.3.6.1.2.1.25")});
}

}  // namespace
}  // namespace tessal
