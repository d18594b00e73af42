/*
 * Exercises AgentxIndexTable directly, with no master or socket: plain numbers stand for sessions,
 * and each call passes a context, a list of bindings and flags. The result carries an error, the
 * position of the refused binding counted from 1, and the allocated bindings. Within a test the
 * calls build on one table, so their order matters: later expectations depend on what earlier ones
 * took or released.
 */
#include "tessal/agentx/agentx_index_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tessal/agentx/agentx_pdu.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

const Oid kIfIndex("1.3.6.1.2.1.2.2.1.1");
const Oid kName("1.3.6.1.4.1.99999.3.1.1");

Vb integer(const Oid& name, int32_t value) {
  Vb vb(name);
  vb.set_value(value);
  return vb;
}

// Starts from -1 so that a binding without an integer value records a failure and still returns
// something defined.
int32_t value_of(const Vb& vb) {
  int32_t v = -1;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS);
  return v;
}

TEST(AgentxIndexTableTest, SpecificValuesAreHeldByOneSessionUntilReleased) {
  AgentxIndexTable table;
  const OctetStr none;
  // Flags of 0 ask for exactly the value in the binding, unlike kAgentxNewIndex and
  // kAgentxAnyIndex.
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

  // Session 1 has already made kIfIndex an integer index, so a string value for it is refused
  // whoever asks.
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
  // Session 2 held both 5 and 6 here; a single one left behind by release_session would refuse the
  // whole request.
  EXPECT_EQ(table.allocate(1, none, {integer(kIfIndex, 5), integer(kIfIndex, 6)}, 0).error, kAgentxNoError);
}

TEST(AgentxIndexTableTest, NewAndAnyIndexAreIntegersNeverAllocatedBefore) {
  AgentxIndexTable table;
  const OctetStr none;
  // The zeros only fill the bindings; the values handed out are read from the result, where the
  // second must already differ from the first.
  auto first = table.allocate(1, none, {integer(kIfIndex, 0), integer(kIfIndex, 0)}, kAgentxNewIndex);
  ASSERT_EQ(first.error, kAgentxNoError);
  ASSERT_EQ(first.vbs.size(), 2u);
  EXPECT_EQ(value_of(first.vbs[0]), 1);
  EXPECT_EQ(value_of(first.vbs[1]), 2);
  ASSERT_EQ(table.release(1, none, {integer(kIfIndex, 1)}).error, kAgentxNoError);
  auto fresh = table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxNewIndex);
  ASSERT_EQ(fresh.vbs.size(), 1u);
  EXPECT_EQ(value_of(fresh.vbs[0]), 3);
  // Value 1 is free again, yet the table goes on to 4 because 1, 2 and 3 have all been used
  // before.
  auto any = table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxAnyIndex);
  ASSERT_EQ(any.vbs.size(), 1u);
  EXPECT_EQ(value_of(any.vbs[0]), 4);
  // Near the top of the range there is no new value left.
  ASSERT_EQ(table.allocate(1, none, {integer(kIfIndex, 2147483647)}, 0).error, kAgentxNoError);
  // Values from 5 up were never handed out, but generation continues after the highest one
  // allocated, here the int32_t maximum, so gaps below it are not filled.
  EXPECT_EQ(table.allocate(1, none, {integer(kIfIndex, 0)}, kAgentxAnyIndex).error, kAgentxIndexNonAvailable);
}

Vb with_value(const Oid& name, const SnmpSyntax& value) {
  Vb vb(name);
  vb.set_value(value);
  return vb;
}

// Every other syntax an index may have gets values made up as well: of
// that syntax, never allocated before (also not by name), not reused
// after a release.
TEST(AgentxIndexTableTest, NewAndAnyIndexOfEverySyntaxAreValuesNeverAllocatedBefore) {
  struct Case {
    const char* name;
    // Called with 0 it supplies just the name and syntax for a request whose value the table makes
    // up.
    std::function<Vb(uint32_t)> value;  // value n of the syntax's sequence
  };
  const Oid index("1.3.6.1.4.1.99999.3.1.2");
  const Case cases[] = {
      {"Unsigned32", [&](uint32_t n) { return with_value(index, Gauge32(n)); }},
      {"TimeTicks", [&](uint32_t n) { return with_value(index, TimeTicks(n)); }},
      {"IpAddress",
       [&](uint32_t n) { return with_value(index, IpAddress(("0.0.0." + std::to_string(n)).c_str())); }},
      {"OCTET STRING", [&](uint32_t n) { return with_value(index, OctetStr(std::to_string(n).c_str())); }},
      {"OBJECT IDENTIFIER", [&](uint32_t n) { return with_value(index, Oid(("0." + std::to_string(n)).c_str())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An index object keeps the syntax it was first used with, and the cases share one name, so
    // each needs its own table.
    AgentxIndexTable table;
    const OctetStr none;
    // Comparing printed text lets one check serve all the syntaxes.
    const auto printed = [](const Vb& vb) { return vb.get_printable_value(); };
    // Value 1 is taken by name: the made-up values pass it by.
    ASSERT_EQ(table.allocate(1, none, {c.value(1)}, 0).error, kAgentxNoError);
    auto made = table.allocate(2, none, {c.value(0), c.value(0)}, kAgentxNewIndex);
    ASSERT_EQ(made.error, kAgentxNoError);
    ASSERT_EQ(made.vbs.size(), 2u);
    EXPECT_EQ(made.vbs[0].get_syntax(), c.value(0).get_syntax());
    EXPECT_EQ(printed(made.vbs[0]), printed(c.value(2)));
    EXPECT_EQ(printed(made.vbs[1]), printed(c.value(3)));
    // Held now: the same value by name is refused, releasing it works.
    EXPECT_EQ(table.allocate(1, none, {c.value(3)}, 0).error, kAgentxIndexAlreadyAllocated);
    ASSERT_EQ(table.release(2, none, {made.vbs[0]}).error, kAgentxNoError);
    ASSERT_EQ(table.release(1, none, {c.value(1)}).error, kAgentxNoError);
    auto any = table.allocate(2, none, {c.value(0)}, kAgentxAnyIndex);
    ASSERT_EQ(any.vbs.size(), 1u);
    // Released values 1 and 2 are skipped and 3 is still held, which leaves 4.
    EXPECT_EQ(printed(any.vbs[0]), printed(c.value(4)));
    // The index object keeps its syntax.
    EXPECT_EQ(table.allocate(2, none, {integer(index, 0)}, kAgentxNewIndex).error, kAgentxIndexWrongType);
  }
}

TEST(AgentxIndexTableTest, SyntaxesThatIndexNoTableAreTheWrongType) {
  const Vb refused[] = {with_value(kName, Counter32(1)), with_value(kName, Counter64(1)),
                        with_value(kName, OpaqueStr("x")), Vb(kName)};
  for (const Vb& vb : refused) {
    SCOPED_TRACE(vb.get_printable_value());
    for (uint8_t flags : {uint8_t{0}, kAgentxNewIndex, kAgentxAnyIndex}) {
      AgentxIndexTable table;
      // The valid integer comes first, so index 2 points at the refused binding, and the empty
      // list shows that the first was not granted alone.
      const auto out = table.allocate(1, OctetStr(), {integer(kIfIndex, 1), vb}, flags);
      EXPECT_EQ(out.error, kAgentxIndexWrongType);
      EXPECT_EQ(out.index, 2);
      EXPECT_TRUE(out.vbs.empty());
    }
  }
}

}  // namespace
}  // namespace tessal
