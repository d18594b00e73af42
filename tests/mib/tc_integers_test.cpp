// TestAndIncr spin locks and the Integer32 range conventions.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::prepare_set;
using testing::run_get;
using testing::run_set;

const Oidx kOid("1.3.6.1.6.3.15.1.2.1.0");

Vbx int_vb(int32_t v) { return Vbx(kOid, SnmpInt32(v)); }

// Reads through a GET, so it checks the answer a manager would receive and not just get_state().
// An answer that is no SnmpInt32 yields -1.
int32_t get_int(MibEntry& e) {
  int32_t v = -1;
  SnmpInt32 i;
  if (run_get(e, kOid).get_value(i) == SNMP_CLASS_SUCCESS) v = i.get_value();
  return v;
}

TEST(TestAndIncrTest, SpinLockProtocol) {
  TestAndIncr lock(kOid);
  EXPECT_EQ(lock.get_access(), READWRITE);
  EXPECT_EQ(lock.get_state(), 0);
  EXPECT_EQ(lock.is_volatile(), 1);

  // Both neighbours of the current value fail as inconsistent; the string "7" fails by type
  // although its text matches.
  lock.set_state(7);
  EXPECT_EQ(prepare_set(lock, int_vb(6)), SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(prepare_set(lock, int_vb(8)), SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(prepare_set(lock, Vbx(kOid, OctetStr("7"))), SNMP_ERROR_WRONG_TYPE);
  EXPECT_EQ(get_int(lock), 7) << "a refused SET changes nothing";

  // The SET has to carry the current value, and the commit stores that value plus one: 7 becomes
  // 8.
  EXPECT_EQ(run_set(lock, int_vb(7)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(get_int(lock), 8);
  // The old value is stale now.
  EXPECT_EQ(prepare_set(lock, int_vb(7)), SNMP_ERROR_INCONSIST_VAL);

  // At the largest Integer32 the increment wraps to 0 instead of going negative.
  lock.set_state(2147483647);
  EXPECT_EQ(run_set(lock, int_vb(2147483647)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(get_int(lock), 0);
}

TEST(TestAndIncrTest, UndoRestoresTheValueBeforeTheSet) {
  TestAndIncr lock(kOid);
  lock.set_state(3);
  // The phases are called by hand on one request because the run_set helper goes on to cleanup
  // after a good commit, which leaves no place for an undo.
  auto req = testing::one_binding_request(sNMP_PDU_SET, int_vb(3));
  int i = 0;
  ASSERT_EQ(lock.prepare_set_request(req.get(), i), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(lock.commit_set_request(req.get(), i), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(lock.get_state(), 4);
  ASSERT_EQ(lock.undo_set_request(req.get(), i), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(lock.get_state(), 3);
}

TEST(SnmpInt32MinMaxTest, RangeRules) {
  struct Case {
    int32_t v;
    int status;
  };
  const Case cases[] = {{-6, SNMP_ERROR_WRONG_VALUE}, {-5, SNMP_ERROR_SUCCESS}, {0, SNMP_ERROR_SUCCESS},
                        {5, SNMP_ERROR_SUCCESS},      {6, SNMP_ERROR_WRONG_VALUE}};
  // Both bounds are inclusive: -5 and 5 pass, -6 and 6 do not.
  SnmpInt32MinMax leaf(kOid, READWRITE, 1, VMODE_DEFAULT, -5, 5);
  EXPECT_EQ(leaf.get_state(), 1);
  EXPECT_TRUE(leaf.has_default());
  for (const auto& c : cases) EXPECT_EQ(prepare_set(leaf, int_vb(c.v)), c.status) << c.v;
  // The number 1 is in range, so the type alone causes this refusal.
  EXPECT_EQ(prepare_set(leaf, Vbx(kOid, Gauge32(1))), SNMP_ERROR_WRONG_TYPE);

  ASSERT_EQ(run_set(leaf, int_vb(-3)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(leaf.get_state(), -3);
  leaf.set_state(-4);
  EXPECT_EQ(get_int(leaf), -4);

  // This constructor takes no value. The state starts at 0 although that lies outside 10 to 20, so
  // the range does not apply to the starting value.
  SnmpInt32MinMax defaults(kOid, READONLY, 10, 20);
  EXPECT_EQ(defaults.get_state(), 0);
  std::unique_ptr<MibEntry> copy(leaf.clone());
  auto* clone = dynamic_cast<SnmpInt32MinMax*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->get_min(), -5);
  EXPECT_EQ(clone->get_max(), 5);
  // The clone carries the current value, not the 1 given at construction.
  EXPECT_EQ(clone->get_state(), -4);
}

TEST(SnmpInt32MinMaxTest, SecurityRanges) {
  SnmpSecurityModel model(kOid, READCREATE, 3, 0);
  SnmpSecurityLevel level(kOid, READCREATE, 1, 0);
  SnmpMessageProcessingModel mpm(kOid, READCREATE, 3, 0);
  struct Case {
    const char* name;
    MibLeaf* leaf;
    int lowest;
    int highest;
  };
  const Case cases[] = {{"security model", &model, 0, 3},
                        {"security level", &level, 1, 3},
                        {"message processing model", &mpm, 0, 3}};
  for (const auto& c : cases) {
    // The steps just outside each range must fail: 0 is refused for the security level, whose
    // range starts at 1, but accepted for the other two.
    EXPECT_EQ(prepare_set(*c.leaf, int_vb(c.lowest - 1)), SNMP_ERROR_WRONG_VALUE) << c.name;
    EXPECT_EQ(prepare_set(*c.leaf, int_vb(c.lowest)), SNMP_ERROR_SUCCESS) << c.name;
    EXPECT_EQ(prepare_set(*c.leaf, int_vb(c.highest)), SNMP_ERROR_SUCCESS) << c.name;
    EXPECT_EQ(prepare_set(*c.leaf, int_vb(c.highest + 1)), SNMP_ERROR_WRONG_VALUE) << c.name;
    std::unique_ptr<MibEntry> copy(c.leaf->clone());
    const MibEntry& copied = *copy;
    const MibLeaf& original = *c.leaf;
    // Through references, typeid yields the dynamic types, so a derived class whose clone()
    // returned a plain SnmpInt32MinMax would fail here.
    EXPECT_EQ(typeid(copied), typeid(original)) << c.name;
  }
}

}  // namespace
}  // namespace tessal
