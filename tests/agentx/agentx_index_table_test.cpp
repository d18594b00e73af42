#include "tessal/agentx/agentx_index_table.h"

#include <gtest/gtest.h>

#include "tessal/agentx/agentx_pdu.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

const Oid kIfIndex("1.3.6.1.2.1.2.2.1.1");
const Oid kName("1.3.6.1.4.1.99999.3.1.1");

Vb integer(const Oid& name, int32_t value) {
  Vb vb(name);
  vb.set_value(value);
  return vb;
}

int32_t value_of(const Vb& vb) {
  int32_t v = -1;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS);
  return v;
}

TEST(AgentxIndexTableTest, SpecificValuesAreHeldByOneSessionUntilReleased) {
  AgentxIndexTable table;
  const OctetStr none;
  EXPECT_EQ(table.allocate(1, none, {integer(kIfIndex, 5)}, 0).error, kAgentxNoError);
  // Another session, or the same one, cannot have it again; another
  // context and another index object are separate.
  auto taken = table.allocate(2, none, {integer(kIfIndex, 6), integer(kIfIndex, 5)}, 0);
  EXPECT_EQ(taken.error, kAgentxIndexAlreadyAllocated);
  EXPECT_EQ(taken.index, 2);
  EXPECT_EQ(table.allocate(2, OctetStr("c"), {integer(kIfIndex, 5)}, 0).error, kAgentxNoError);
  EXPECT_EQ(table.allocate(2, none, {integer(kName, 5)}, 0).error, kAgentxNoError);
  // All or nothing: 6 was not kept by the refused request.
  EXPECT_EQ(table.allocate(2, none, {integer(kIfIndex, 6)}, 0).error, kAgentxNoError);

  Vb text(kIfIndex);
  text.set_value(OctetStr("eth0"));
  EXPECT_EQ(table.allocate(2, none, {text}, 0).error, kAgentxIndexWrongType);

  auto foreign = table.release(2, none, {integer(kIfIndex, 5)});
  EXPECT_EQ(foreign.error, kAgentxIndexNotAllocated);
  EXPECT_EQ(foreign.index, 1);
  EXPECT_EQ(table.release(1, none, {integer(kIfIndex, 7)}).error, kAgentxIndexNotAllocated);
  EXPECT_EQ(table.release(1, none, {integer(kIfIndex, 5)}).error, kAgentxNoError);
  EXPECT_EQ(table.allocate(2, none, {integer(kIfIndex, 5)}, 0).error, kAgentxNoError);
  table.release_session(2);
  EXPECT_EQ(table.allocate(1, none, {integer(kIfIndex, 5), integer(kIfIndex, 6)}, 0).error, kAgentxNoError);
}

TEST(AgentxIndexTableTest, NewAndAnyIndexAreIntegersNeverAllocatedBefore) {
  AgentxIndexTable table;
  const OctetStr none;
  auto first = table.allocate(1, none, {integer(kIfIndex, 0), integer(kIfIndex, 0)}, kAgentxNewIndex);
  ASSERT_EQ(first.error, kAgentxNoError);
  ASSERT_EQ(first.vbs.size(), 2u);
  EXPECT_EQ(value_of(first.vbs[0]), 1);
  EXPECT_EQ(value_of(first.vbs[1]), 2);
  ASSERT_EQ(table.release(1, none, {integer(kIfIndex, 1)}).error, kAgentxNoError);
  auto fresh = table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxNewIndex);
  ASSERT_EQ(fresh.vbs.size(), 1u);
  EXPECT_EQ(value_of(fresh.vbs[0]), 3);
  auto any = table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxAnyIndex);
  ASSERT_EQ(any.vbs.size(), 1u);
  EXPECT_EQ(value_of(any.vbs[0]), 4);
  // Near the top of the range there is no new value left.
  ASSERT_EQ(table.allocate(1, none, {integer(kIfIndex, 2147483647)}, 0).error, kAgentxNoError);
  EXPECT_EQ(table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxAnyIndex).error, kAgentxIndexNonAvailable);
  // Values of other types are not made up.
  Vb text(kName);
  text.set_value(OctetStr("x"));
  EXPECT_EQ(table.allocate(1, none, {text}, kAgentxAnyIndex).error, kAgentxIndexNonAvailable);
}

}  // namespace
}  // namespace tessal
