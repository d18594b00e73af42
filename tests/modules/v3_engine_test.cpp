/*
 * Checks that the scalars of V3SnmpEngine and MPDGroup report the state of the running v3MP and
 * refuse SETs. The fixture creates an engine with known ID and boots, a test builds a group, and
 * entries_of turns the group's content into a list that is read by position through get. Expected
 * values come from the engine itself or from counters the test has just raised. The last test
 * reverses the order, building the groups first and the engine later, so it stands outside the
 * fixture.
 */
#include "tessal/modules/v3_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "support/log_capture.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {
namespace {

using testing::prepare_set;
using testing::run_get;

const OctetStr kEngine = v3MP::make_engine_id("v3-engine-test");

// The pointers refer to entries of the group, so the list must not be used after the group is
// gone. The order is that of the group's content, which the tests pin by checking keys before they
// rely on positions.
std::vector<MibEntry*> entries_of(const MibGroup& group) {
  std::vector<MibEntry*> out;
  for (ListCursor<MibEntry> c = group.get_content(); MibEntry* e = c.get(); c.next()) out.push_back(e);
  return out;
}

int int_of(const Vbx& vb) {
  // Starts at a value no test expects, so a failed conversion cannot be taken for a correct
  // reading.
  int v = -1;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS) << vb.get_printable_value();
  return v;
}

uint32_t count_of(const Vbx& vb) {
  Counter32 c;
  EXPECT_EQ(vb.get_value(c), SNMP_CLASS_SUCCESS) << vb.get_printable_value();
  return c;
}

Vbx get(MibEntry* e) { return run_get(*e, *e->key()); }

// The order of the members matters. status is declared before engine, so it is set to the error
// value first and then overwritten by the v3MP constructor. Declared the other way round, its
// initializer would wipe out the constructor's result.
class V3EngineTest : public ::testing::Test {
 protected:
  V3EngineTest() : engine(kEngine, 17, status) {}
  int status = SNMP_CLASS_ERROR;
  v3MP engine;
};

TEST_F(V3EngineTest, EngineGroupReadsTheEngine) {
  ASSERT_EQ(status, SNMPv3_MP_OK);
  testing::LogCapture log;
  V3SnmpEngine group;
  EXPECT_EQ(log.count("V3SnmpEngine: v3MP must be initialized"), 0);
  EXPECT_EQ(group.get_persistency_name().len(), 0u);  // not saved
  const std::vector<MibEntry*> e = entries_of(group);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(*e[0]->key(), Oidx("1.3.6.1.6.3.10.2.1.1.0"));
  EXPECT_EQ(*e[1]->key(), Oidx("1.3.6.1.6.3.10.2.1.2.0"));
  EXPECT_EQ(*e[2]->key(), Oidx("1.3.6.1.6.3.10.2.1.3.0"));
  EXPECT_EQ(*e[3]->key(), Oidx("1.3.6.1.6.3.10.2.1.4.0"));

  OctetStr id;
  ASSERT_EQ(get(e[0]).get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id, kEngine);
  EXPECT_EQ(int_of(get(e[1])), 17);
  EXPECT_EQ(int_of(get(e[3])), 4096);
  for (MibEntry* entry : e) {
    EXPECT_EQ(entry->get_access(), READONLY);
    EXPECT_EQ(prepare_set(*entry, Vbx(*entry->key(), SnmpInt32(1))), SNMP_ERROR_NOT_WRITEABLE);
  }
}

TEST_F(V3EngineTest, EngineTimeAdvancesWithTheEngine) {
  V3SnmpEngine group;
  MibEntry* time = entries_of(group)[2];
  unsigned int boots = 0;
  unsigned int now = 0;
  engine.get_usm()->get_local_time(boots, now);
  // Read after the engine's own clock, so it can be equal or later but not earlier.
  const int first = int_of(get(time));
  // The two readings may fall on either side of a second boundary.
  EXPECT_GE(first, static_cast<int>(now));
  EXPECT_LE(first, static_cast<int>(now) + 1);
  // A little more than one second, so at least one whole second passes. Two boundaries can be
  // crossed: from 0.95 to 2.05 the reading goes from 0 to 2, which is why a difference of 2 is
  // accepted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const int second = int_of(get(time));
  EXPECT_GE(second - first, 1);
  EXPECT_LE(second - first, 2);
}

TEST_F(V3EngineTest, MpdGroupReadsTheEngineCounters) {
  MPDGroup group;
  const std::vector<MibEntry*> e = entries_of(group);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(*e[0]->key(), Oidx("1.3.6.1.6.3.11.2.1.1.0"));
  EXPECT_EQ(*e[1]->key(), Oidx("1.3.6.1.6.3.11.2.1.2.0"));
  EXPECT_EQ(*e[2]->key(), Oidx("1.3.6.1.6.3.11.2.1.3.0"));
  // The three counters are raised 1, 2 and 3 times, so a scalar wired to the wrong counter reads a
  // wrong number.
  engine.inc_stats_unknown_security_models();
  for (int i = 0; i < 2; ++i) engine.inc_stats_invalid_msgs();
  for (int i = 0; i < 3; ++i) engine.inc_stats_unknown_pdu_handlers();
  EXPECT_EQ(count_of(get(e[0])), 1u);
  EXPECT_EQ(count_of(get(e[1])), 2u);
  EXPECT_EQ(count_of(get(e[2])), 3u);
  for (MibEntry* entry : e) EXPECT_EQ(prepare_set(*entry, Vbx(*entry->key(), Counter32(0))), SNMP_ERROR_NOT_WRITEABLE);
}

// Built before the engine exists: logged, registered all the same, and the
// scalars read the engine once there is one.
TEST(V3EngineWithoutEngineTest, GroupsBuiltBeforeTheEngine) {
  ASSERT_EQ(v3MP::I, nullptr);
  testing::LogCapture log;
  V3SnmpEngine engine_group;
  MPDGroup mpd_group;
  EXPECT_EQ(log.count("V3SnmpEngine: v3MP must be initialized before this MibGroup", ERROR_LOG | 0), 1);
  EXPECT_EQ(log.count("MPDGroup: v3MP must be initialized before this MibGroup", ERROR_LOG | 0), 1);
  const std::vector<MibEntry*> e = entries_of(engine_group);
  const std::vector<MibEntry*> m = entries_of(mpd_group);
  ASSERT_EQ(e.size(), 4u);
  ASSERT_EQ(m.size(), 3u);

  // Starts non-empty so that the length of 0 below proves the GET delivered an empty value.
  OctetStr id("x");
  ASSERT_EQ(get(e[0]).get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id.len(), 0u);
  EXPECT_EQ(int_of(get(e[1])), 0);
  EXPECT_EQ(count_of(get(m[1])), 0u);

  int status = SNMP_CLASS_ERROR;
  // The groups above are not rebuilt. The same entries now have to find this engine, which shows
  // that they look it up at each read and keep nothing from construction.
  v3MP engine(kEngine, 3, status);
  engine.inc_stats_invalid_msgs();
  ASSERT_EQ(get(e[0]).get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id, kEngine);
  EXPECT_EQ(int_of(get(e[1])), 3);
  EXPECT_EQ(count_of(get(m[1])), 1u);
}

}  // namespace
}  // namespace tessal
