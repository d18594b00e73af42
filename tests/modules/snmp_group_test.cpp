/*
 * Exercises the counters of the SNMP group, and the switch for authentication traps, both directly
 * and through the MIB entries that publish them. The counters are static and shared by the tests,
 * so a test starts from known values either by constructing an snmpGroup, which resets them, or by
 * calling reset(). The switch is reached through a static instance pointer that follows
 * construction and destruction, so the order in which objects live and die matters as well. Reads
 * and writes go through the run_get, run_set and prepare_set helpers, while successor lookup needs
 * a complete Mib.
 */
#include "tessal/modules/snmp_group.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "tessal/agent/mib.h"

namespace tessal {
namespace {

using testing::prepare_set;
using testing::run_get;
using testing::run_set;

using C = MibIIsnmpCounters;

uint32_t count_of(const Vbx& vb) {
  Counter32 c;
  EXPECT_EQ(vb.get_value(c), SNMP_CLASS_SUCCESS) << vb.get_printable_oid() << " " << vb.get_printable_value();
  return c;
}

// The counter scalars of a group in registration order.
std::vector<MibEntry*> entries_of(const MibGroup& group) {
  // The pointers are borrowed from the group's list, so they are good only while the group lives.
  std::vector<MibEntry*> out;
  for (ListCursor<MibEntry> c = group.get_content(); MibEntry* e = c.get(); c.next()) out.push_back(e);
  return out;
}

TEST(SnmpGroupTest, RegistersEveryObjectInOrderAndResetsTheCounters) {
  // Raised before the group exists, so the zeros read below prove that its construction resets
  // them.
  C::incInPkts();
  C::incProxyDrops();
  snmpGroup group;
  const std::vector<MibEntry*> entries = entries_of(group);
  ASSERT_EQ(entries.size(), 30u);
  // Counters 0 .. 26, then snmpEnableAuthenTraps, then 27 and 28.
  for (int i = 0; i < C::kCounterCount; ++i) {
    // The switch takes position 27 and pushes the last two counters back by one: counter 26 is at
    // 26, counter 27 at 28 and counter 28 at 29. That makes 29 counters and one switch, 30
    // entries.
    const std::size_t position = i <= 26 ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i + 1);
    SCOPED_TRACE(C::oid_of(C::Index(i)));
    MibEntry* e = entries[position];
    EXPECT_EQ(*e->key(), Oidx(C::oid_of(C::Index(i))));
    EXPECT_EQ(e->get_access(), READONLY);
    EXPECT_EQ(e->is_volatile(), 1);
    EXPECT_EQ(count_of(run_get(*e, *e->key())), 0u);
  }
  EXPECT_EQ(*entries[27]->key(), Oidx(oidSnmpEnableAuthenTraps));
  EXPECT_EQ(group.get_persistency_name(), OctetStr("snmpGroup"));
}

// Each scalar answers the live count of its own counter.
TEST(SnmpGroupTest, EachScalarReadsItsCounter) {
  snmpGroup group;
  // Each counter gets a different value, index plus one, so a scalar that reads a neighbour's
  // counter is noticed.
  for (int i = 0; i < C::kCounterCount; ++i)
    C::add(C::Index(i), static_cast<uint32_t>(i + 1));
  C::incOutTraps();
  for (MibEntry* e : entries_of(group)) {
    if (*e->key() == Oidx(oidSnmpEnableAuthenTraps)) continue;
    SCOPED_TRACE(e->key()->get_printable());
    int index = -1;
    // Finds the counter from the OID alone, so the test does not depend on the order of the
    // entries. An entry that matches no counter leaves -1 and fails the check below.
    for (int i = 0; i < C::kCounterCount; ++i)
      if (*e->key() == Oidx(C::oid_of(C::Index(i)))) index = i;
    ASSERT_GE(index, 0);
    const uint32_t expected = static_cast<uint32_t>(index + 1) + (index == C::k_outTraps ? 1u : 0u);
    EXPECT_EQ(count_of(run_get(*e, *e->key())), expected);
    EXPECT_EQ(C::value(C::Index(index)), expected);
  }
  // Index plus one from the loop and one more from incOutTraps() make index plus two.
  EXPECT_EQ(C::outTraps(), Counter32(C::k_outTraps + 2));
}

TEST(SnmpGroupTest, CountersWrapAt32Bits) {
  C::reset();
  C::add(C::k_inPkts, 0xFFFFFFFFu);
  // One step past 0xFFFFFFFF gives 0, as a Counter32 wraps and does not stop at its maximum.
  C::incInPkts();
  EXPECT_EQ(C::inPkts(), Counter32(0));
}

// GETNEXT skips the sub-identifiers SNMPv2-MIB leaves out (7, 23).
TEST(SnmpGroupTest, SuccessorsSkipTheGapsOfTheGroup) {
  Mib mib(OctetStr(""));
  mib.set_persistent_objects_path(nullptr);
  ASSERT_NE(mib.add(new snmpGroup()), nullptr);
  struct Case {
    const char* from;
    const char* next;
  };
  // The first two cases cross a gap. 29 to 30 passes from a counter to the switch, and the bare
  // group OID leads to the first instance.
  for (const Case& c : {Case{"1.3.6.1.2.1.11.6.0", "1.3.6.1.2.1.11.8.0"}, Case{"1.3.6.1.2.1.11.22.0", "1.3.6.1.2.1.11.24.0"},
                        Case{"1.3.6.1.2.1.11.29.0", "1.3.6.1.2.1.11.30.0"}, Case{"1.3.6.1.2.1.11", "1.3.6.1.2.1.11.1.0"}}) {
    mib.lock_mib();
    MibEntry* e = nullptr;
    const int found = mib.find_next(mib.get_default_context(), Oidx(c.from), e, nullptr, 0);
    // Released before the ASSERT, which would otherwise leave the test with the lock held.
    mib.unlock_mib();
    ASSERT_EQ(found, MIB_FOUND) << c.from;
    EXPECT_EQ(*e->key(), Oidx(c.next)) << c.from;
  }
}

TEST(SnmpGroupTest, CountersAreNotWritable) {
  snmpInPkts counter;
  // The refusal already comes in the prepare step, before a value could be applied.
  EXPECT_EQ(prepare_set(counter, Vbx(*counter.key(), Counter32(5))), SNMP_ERROR_NOT_WRITEABLE);
}

TEST(SnmpEnableAuthenTrapsTest, StartsDisabledAndTakesOnlyOneOrTwo) {
  snmpEnableAuthenTraps traps;
  const Oidx oid(oidSnmpEnableAuthenTraps);
  EXPECT_EQ(traps.get_state(), 2);
  EXPECT_EQ(traps.get_access(), READWRITE);
  EXPECT_EQ(traps.is_volatile(), 0);
  struct Case {
    Vbx value;
    int status;
  };
  // 0 and 3 are the neighbours of the permitted range, and the string "1" shows that the type is
  // checked as well as the content. After each refusal the state must still be 2.
  for (const Case& c : {Case{Vbx(oid, SnmpInt32(0)), SNMP_ERROR_WRONG_VALUE},
                        Case{Vbx(oid, SnmpInt32(3)), SNMP_ERROR_WRONG_VALUE},
                        Case{Vbx(oid, OctetStr("1")), SNMP_ERROR_WRONG_TYPE}}) {
    EXPECT_EQ(run_set(traps, c.value), c.status) << c.value.get_printable_value();
    EXPECT_EQ(traps.get_state(), 2);
  }
  EXPECT_EQ(run_set(traps, Vbx(oid, SnmpInt32(1))), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(traps.get_state(), 1);
}

TEST(SnmpEnableAuthenTrapsTest, InstanceIsTheLatestLivingObject) {
  // Holds only if no earlier test left a switch, or a group containing one, alive.
  EXPECT_EQ(snmpEnableAuthenTraps::instance, nullptr);
  {
    snmpEnableAuthenTraps first;
    EXPECT_EQ(snmpEnableAuthenTraps::instance, &first);
    {
      auto second = std::make_unique<snmpEnableAuthenTraps>();
      EXPECT_EQ(snmpEnableAuthenTraps::instance, second.get());
    }
    // Destroying the latest object clears the pointer; it does not fall back to `first`, although
    // that one still lives.
    EXPECT_EQ(snmpEnableAuthenTraps::instance, nullptr);
  }
  EXPECT_EQ(snmpEnableAuthenTraps::instance, nullptr);
}

// The switch is saved with the group and comes back.
TEST(SnmpEnableAuthenTrapsTest, IsSavedWithTheGroup) {
  snmpGroup saved;
  ASSERT_NE(snmpEnableAuthenTraps::instance, nullptr);
  ASSERT_EQ(run_set(*snmpEnableAuthenTraps::instance, Vbx(Oidx(oidSnmpEnableAuthenTraps), SnmpInt32(1))),
            SNMP_ERROR_SUCCESS);
  const std::vector<char> bytes = saved.serialize_entries();
  ASSERT_FALSE(bytes.empty());

  // Constructing the second group moves `instance` to its switch, so the checks below read the
  // loaded group and not the saved one. The state of 2 before loading shows that the 1 comes from
  // the saved bytes.
  snmpGroup loaded;
  EXPECT_EQ(snmpEnableAuthenTraps::instance->get_state(), 2);
  loaded.load_blocks(bytes.data(), bytes.size(), "test");
  EXPECT_EQ(snmpEnableAuthenTraps::instance->get_state(), 1);
}

// Increments from many threads are never lost.
TEST(SnmpGroupTest, ConcurrentIncrementsAllCount) {
  // The counters may still hold values from earlier tests, and the totals below are exact.
  C::reset();
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        C::incInPkts();
        C::add(C::k_inTotalReqVars, 2);
      }
    });
  }
  // The totals are read only once the threads have ended: 4 times 20000 is 80000 packets, and
  // twice that, 160000, for the variables. Both are far below the point where a counter wraps.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(C::inPkts(), Counter32(kThreads * kEach));
  EXPECT_EQ(C::inTotalReqVars(), Counter32(2 * kThreads * kEach));
}

}  // namespace
}  // namespace tessal
