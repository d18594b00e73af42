// The system group: its objects, SETs of the writable ones, persistence,
// the uptime clock and sysORTable.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/oid.h"

namespace tessal {
namespace {

using testing::octets_vb;
using testing::prepare_set;
using testing::run_get;
using testing::run_set;

// Values an application would pass at start-up. The reload test stores different ones first and
// then expects these three back, so they must differ from the literals used there.
constexpr const char* kDescr = "Tessal SNMP agent";
const Oidx kObjectID("1.3.6.1.4.1.32473.1");
constexpr int kServices = 72;

// Restores the uptime clock's start after each test.
class SystemGroupTest : public ::testing::Test {
 protected:
  // The start is static, shared by all groups in the process, and building a group sets it again.
  // It is therefore read here, before a test body constructs anything.
  void SetUp() override { saved_start_ = sysUpTime::start.load(); }
  void TearDown() override { sysUpTime::start.store(saved_start_); }

  // Uptime is the absolute clock minus the start, so moving the start back makes the agent look
  // older. With 1000, the next read gives 1000 plus whatever time has passed since, which is why
  // callers test a lower bound and not equality.
  static void pretend_up_for(uint32_t hundredths) {
    sysUpTime::start.store(UptimeClock::absolute() - hundredths);
  }
  // The registered entry at `oid`.
  static MibEntry* entry(sysGroup& group, const Oidx& oid) {
    // Walks the group's list and returns the group's own object, not a copy, so the pointer is
    // good only while the group lives. Most callers dereference it at once, so pass only OIDs that
    // the group registers.
    for (ListCursor<MibEntry> cur = group.get_content(); cur.get(); cur.next())
      if (*cur.get()->key() == oid) return cur.get();
    return nullptr;
  }
  static sysOREntry* or_table(sysGroup& group) {
    // The cast gives nullptr both when the entry is missing and when it has another type.
    return dynamic_cast<sysOREntry*>(entry(group, oidSysOREntry));
  }
  static uint32_t ticks(const Vbx& vb) {
    TimeTicks t;
    // EXPECT and not ASSERT, because ASSERT_* returns without a value and so cannot be used in a
    // function that returns one. On a mismatch the test is marked failed and the default of `t` is
    // returned.
    EXPECT_EQ(vb.get_value(t), SNMP_CLASS_SUCCESS);
    return t.get_value();
  }

 private:
  uint32_t saved_start_ = 0;
};

TEST_F(SystemGroupTest, RegistersNineObjectsInOrder) {
  sysGroup group(kDescr, kObjectID, kServices);
  EXPECT_EQ(*group.key(), Oidx(oidSysGroup));
  EXPECT_EQ(group.get_persistency_name(), OctetStr("systemGroup"));

  // Index i here is the position in the group; the type checks and the volatile flags below rely
  // on the same positions.
  const char* expected[] = {oidSysDescr,    oidSysObjectID, oidSysUpTime,       oidSysContact, oidSysName,
                            oidSysLocation, oidSysServices, oidSysORLastChange, oidSysOREntry};
  std::vector<MibEntry*> entries;
  for (ListCursor<MibEntry> cur = group.get_content(); cur.get(); cur.next()) entries.push_back(cur.get());
  // Must stop the test on a mismatch, since the lines below index entries 0 to 8 directly.
  ASSERT_EQ(entries.size(), 9u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(*entries[i]->key(), Oidx(expected[i])) << i;

  EXPECT_NE(dynamic_cast<sysDescr*>(entries[0]), nullptr);
  EXPECT_NE(dynamic_cast<sysObjectID*>(entries[1]), nullptr);
  EXPECT_NE(dynamic_cast<sysUpTime*>(entries[2]), nullptr);
  // Contact, name and location share the generic display string class, while the other scalars
  // have classes of their own.
  for (int i : {3, 4, 5}) EXPECT_NE(dynamic_cast<SnmpDisplayString*>(entries[i]), nullptr) << i;
  EXPECT_NE(dynamic_cast<sysServices*>(entries[6]), nullptr);
  EXPECT_NE(dynamic_cast<TimeStamp*>(entries[7]), nullptr);
  // Fatal because the cast is repeated and dereferenced two lines further down.
  ASSERT_NE(dynamic_cast<sysOREntry*>(entries[8]), nullptr);
  EXPECT_EQ(sysOREntry::instance, entries[8]);
  // The table holds a pointer to the group's stamp object at index 7. Row changes reach
  // sysORLastChange through it.
  EXPECT_EQ(dynamic_cast<sysOREntry*>(entries[8])->get_last_change(), entries[7]);

  // Volatile: the uptime, the change stamp and the table; the rest is saved.
  const int volatile_of[] = {0, 0, 1, 0, 0, 0, 0, 1, 1};
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->is_volatile(), volatile_of[i]) << i;
}

TEST_F(SystemGroupTest, GetOfEachScalar) {
  sysGroup group(kDescr, kObjectID, kServices);
  OctetStr s;
  ASSERT_EQ(run_get(*entry(group, oidSysDescr), oidSysDescr).get_value(s), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(s, OctetStr(kDescr));
  Oid id;
  ASSERT_EQ(run_get(*entry(group, oidSysObjectID), oidSysObjectID).get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id, kObjectID);
  // The three writable strings have no constructor argument and start out empty.
  for (const char* oid : {oidSysContact, oidSysName, oidSysLocation}) {
    ASSERT_EQ(run_get(*entry(group, oid), oid).get_value(s), SNMP_CLASS_SUCCESS) << oid;
    EXPECT_EQ(s.len(), 0u) << oid;
  }
  SnmpInt32 services;
  ASSERT_EQ(run_get(*entry(group, oidSysServices), oidSysServices).get_value(services), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(services.get_value(), kServices);
  // Nothing has touched the table yet, so the stamp still has its initial 0.
  EXPECT_EQ(ticks(run_get(*entry(group, oidSysORLastChange), oidSysORLastChange)), 0u);
  const uint32_t up = ticks(run_get(*entry(group, oidSysUpTime), oidSysUpTime));
  // 500 hundredths are 5 seconds, a generous allowance for a slow machine between construction and
  // this read.
  EXPECT_LT(up, 500u) << "the clock starts when the group is built";
}

TEST_F(SystemGroupTest, UptimeAdvancesInHundredths) {
  sysGroup group(kDescr, kObjectID, kServices);
  MibEntry& up = *entry(group, oidSysUpTime);
  // Both class names must reach one and the same start value; pretend_up_for relies on this when
  // it mixes the two.
  EXPECT_EQ(UptimeClock::start.load(), sysUpTime::start.load());
  const uint32_t first = ticks(run_get(up, oidSysUpTime));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint32_t second = ticks(run_get(up, oidSysUpTime));
  // 500 ms are 50 hundredths. One less is accepted because each read is cut to a whole tick, and
  // the upper bound leaves a second for a late wake-up.
  EXPECT_GE(second - first, 49u);
  EXPECT_LT(second - first, 150u);
  const uint32_t direct = sysUpTime::get();
  EXPECT_GE(direct, second);
  // The two clocks are read one after the other and may fall on either side of a second boundary,
  // hence the tolerance of 1.
  EXPECT_LE(std::labs(sysUpTime::get_currentTime() - static_cast<long>(std::time(nullptr))), 1);

  // GETNEXT computes the value as well.
  pretend_up_for(777700);
  // The answer is written back into binding 0 of the request, so the test reads it from there and
  // not from a return value.
  auto req = testing::one_binding_request(sNMP_PDU_GETNEXT, Vbx(Oidx(oidSysUpTime)));
  up.get_next_request(req.get(), 0);
  EXPECT_GE(ticks(req->get_value(0)), 777700u);

  // Past 2^32 hundredths the value wraps.
  sysUpTime::start.store(UptimeClock::absolute() + 10);
  // The start lies 10 ticks ahead, so the unsigned difference begins at 2^32 - 10 = 0xFFFFFFF6,
  // just above the bound 0xFFFFFFF5. After ten ticks it would reach 0, so this read has to follow
  // the store within a tenth of a second.
  EXPECT_GE(ticks(run_get(up, oidSysUpTime)), 0xFFFFFFFFu - 10);

  // Copies of the uptime leaf do not restart the clock.
  const uint32_t start = sysUpTime::start.load();
  // Building a group sets the start, but cloning a leaf must not, or copying a group would reset
  // the reported uptime.
  std::unique_ptr<MibEntry> copy(up.clone());
  EXPECT_EQ(sysUpTime::start.load(), start);
}

TEST_F(SystemGroupTest, SetOfWritableDisplayStrings) {
  sysGroup group(kDescr, kObjectID, kServices);
  for (const char* oid : {oidSysContact, oidSysName, oidSysLocation}) {
    MibEntry& leaf = *entry(group, oid);
    // Carriage return followed by line feed is a legal line end in a display string and has to
    // come back unchanged.
    EXPECT_EQ(run_set(leaf, octets_vb(oid, "ops@example.org\r\nroom 4")), SNMP_ERROR_SUCCESS) << oid;
    OctetStr s;
    ASSERT_EQ(run_get(leaf, oid).get_value(s), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(s, OctetStr("ops@example.org\r\nroom 4")) << oid;
    // The hex escape ends at the `l`, which is no hex digit, so the string holds the single byte
    // 0xFC. It lies outside ASCII and is refused for its value, not its length.
    EXPECT_EQ(prepare_set(leaf, octets_vb(oid, "M\xFCller")), SNMP_ERROR_WRONG_VALUE) << oid;
    // One octet more than the 255 a display string may have.
    EXPECT_EQ(prepare_set(leaf, octets_vb(oid, std::string(256, 'x'))), SNMP_ERROR_WRONG_LENGTH) << oid;
    EXPECT_EQ(prepare_set(leaf, Vbx(Oidx(oid), SnmpInt32(1))), SNMP_ERROR_WRONG_TYPE) << oid;
  }
}

TEST_F(SystemGroupTest, ReadOnlyObjectsRefuseSet) {
  sysGroup group(kDescr, kObjectID, kServices);
  struct Case {
    const char* oid;
    Vbx value;
  };
  // Each value has the syntax of its object, so the refusal can come only from the access check
  // and not from a type mismatch.
  const Case cases[] = {
      {oidSysDescr, octets_vb(oidSysDescr, "x")},
      {oidSysObjectID, Vbx(Oidx(oidSysObjectID), Oid("1.3.6.1"))},
      {oidSysUpTime, Vbx(Oidx(oidSysUpTime), TimeTicks(5))},
      {oidSysServices, Vbx(Oidx(oidSysServices), SnmpInt32(4))},
      {oidSysORLastChange, Vbx(Oidx(oidSysORLastChange), TimeTicks(5))},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_set(*entry(group, c.oid), c.value), SNMP_ERROR_NOT_WRITEABLE) << c.oid;

  sysOREntry* table = or_table(group);
  // The column checks need an existing row, as their OIDs address cells of row 1.
  MibTableRow* row = table->add_row("1");
  table->set_row(row, "1.3.6.1.6.3.1", "SNMPv2-MIB", 0);
  // A cell OID is the table entry, then the column, then the row index: 1.3.6.1.2.1.1.9.1, column
  // 2, row 1 for the first one.
  const Case columns[] = {
      {"1.3.6.1.2.1.1.9.1.2.1", Vbx(Oidx("1.3.6.1.2.1.1.9.1.2.1"), Oid("1.3.6.1"))},
      {"1.3.6.1.2.1.1.9.1.3.1", octets_vb("1.3.6.1.2.1.1.9.1.3.1", "x")},
      {"1.3.6.1.2.1.1.9.1.4.1", Vbx(Oidx("1.3.6.1.2.1.1.9.1.4.1"), TimeTicks(1))},
  };
  for (const auto& c : columns) EXPECT_EQ(prepare_set(*table, c.value), SNMP_ERROR_NOT_WRITEABLE) << c.oid;
}

TEST_F(SystemGroupTest, WritableObjectsPersistAndSysORTableSurvivesReload) {
  std::string dir = (std::filesystem::temp_directory_path() / "tessal-sysgroup-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the writable buffer of `dir`, which holds the
  // real directory name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const OctetStr path((dir + "/").c_str());
  {
    // The first context is gone before the second is built, so the values found later can only
    // have come from the file.
    MibContext context;
    // Description, object ID and services differ from the constants on purpose: had the load
    // restored them, the checks at the end would see these values.
    auto* group = new sysGroup("Tessal SNMP agent 0.9", "1.3.6.1.4.1.32473.0", 8);
    ASSERT_EQ(context.add(group), group);
    ASSERT_EQ(run_set(*entry(*group, oidSysContact), octets_vb(oidSysContact, "ops")), SNMP_ERROR_SUCCESS);
    ASSERT_EQ(run_set(*entry(*group, oidSysLocation), octets_vb(oidSysLocation, "rack 7")), SNMP_ERROR_SUCCESS);
    EXPECT_EQ(context.save_to(path), 1);
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/systemGroup."));

  MibContext context;
  auto* group = new sysGroup(kDescr, kObjectID, kServices);
  ASSERT_EQ(context.add(group), group);
  sysOREntry* table = or_table(*group);
  // The row is added before the load, so that the load has something it could wrongly remove.
  table->set_row(table->add_row("1"), "1.3.6.1.6.3.1", "SNMPv2-MIB", 0);
  EXPECT_EQ(context.load_from(path), 1);

  OctetStr s;
  ASSERT_EQ(run_get(*entry(*group, oidSysContact), oidSysContact).get_value(s), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(s, OctetStr("ops"));
  ASSERT_EQ(run_get(*entry(*group, oidSysLocation), oidSysLocation).get_value(s), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(s, OctetStr("rack 7"));
  // sysName was never set in the first run, so it stays empty, which also shows that the loaded
  // strings did not land in the wrong object.
  ASSERT_EQ(run_get(*entry(*group, oidSysName), oidSysName).get_value(s), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(s.len(), 0u);
  // What the application gives at start-up wins over what an earlier run stored.
  ASSERT_EQ(run_get(*entry(*group, oidSysDescr), oidSysDescr).get_value(s), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(s, OctetStr(kDescr));
  Oid id;
  ASSERT_EQ(run_get(*entry(*group, oidSysObjectID), oidSysObjectID).get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id, kObjectID);
  SnmpInt32 services;
  ASSERT_EQ(run_get(*entry(*group, oidSysServices), oidSysServices).get_value(services), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(services.get_value(), kServices);
  // The table is never stored, so a reload must not empty it.
  EXPECT_EQ(table->size(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(SystemGroupTest, SysORTableRows) {
  sysGroup group(kDescr, kObjectID, kServices);
  sysOREntry* table = or_table(group);
  ASSERT_EQ(sysOREntry::instance, table);
  MibEntry& last_change = *entry(group, oidSysORLastChange);
  EXPECT_EQ(table->find("1.3.6.1.6.3.1"), nullptr) << "empty table";

  pretend_up_for(1000);
  // Row 2 is added before row 1, and both get the same OID below. Only a search in index order,
  // not in order of insertion, returns row 1.
  MibTableRow* second = table->add_row("2");
  MibTableRow* first = table->add_row("1");
  EXPECT_GE(ticks(run_get(last_change, oidSysORLastChange)), 1000u) << "adding a row stamps the table";
  table->set_row(second, "1.3.6.1.6.3.1", "SNMPv2-MIB", 55);
  table->set_row(first, "1.3.6.1.6.3.1", "SNMPv2-MIB again", 66);
  EXPECT_EQ(table->find("1.3.6.1.6.3.1"), first) << "the first row in row order";
  EXPECT_EQ(table->find("1.3.6.1.6.3.2"), nullptr);

  pretend_up_for(250000);
  // Rewriting an existing row must stamp the table too. The old stamp was near 1000, so a value of
  // at least 250000 proves a new one.
  table->set_row(second, "1.3.6.1.6.3.16", "VACM", 77);
  const uint32_t stamped = ticks(run_get(last_change, oidSysORLastChange));
  EXPECT_GE(stamped, 250000u);
  EXPECT_LT(stamped, 250000u + 500u);
  EXPECT_EQ(table->find("1.3.6.1.6.3.16"), second);

  // The columns answer GET with the values set_row gave.
  Oid id;
  ASSERT_EQ(run_get(*table, "1.3.6.1.2.1.1.9.1.2.2").get_value(id), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(id, Oid("1.3.6.1.6.3.16"));
  OctetStr descr;
  ASSERT_EQ(run_get(*table, "1.3.6.1.2.1.1.9.1.3.2").get_value(descr), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(descr, OctetStr("VACM"));
  // Column 4 returns the 77 handed to set_row, not the time of the call, which goes to
  // sysORLastChange alone.
  EXPECT_EQ(ticks(run_get(*table, "1.3.6.1.2.1.1.9.1.4.2")), 77u);
  // Successors run down a column before moving to the next: after column 2, row 2, the last row,
  // comes column 3, row 1.
  EXPECT_EQ(table->find_succ("1.3.6.1.2.1.1.9.1.2.2"), Oidx("1.3.6.1.2.1.1.9.1.3.1"));

  pretend_up_for(400000);
  table->remove_row("2");
  EXPECT_GE(ticks(run_get(last_change, oidSysORLastChange)), 400000u) << "deleting a row stamps the table";
  table->reset();
  EXPECT_EQ(table->size(), 1) << "reset keeps the rows of the volatile table";
}

TEST_F(SystemGroupTest, InstancePointerAndGroupCopy) {
  {
    sysGroup group(kDescr, kObjectID, kServices);
    sysOREntry* original_table = or_table(group);
    original_table->set_row(original_table->add_row("1"), "1.3.6.1.6.3.1", "SNMPv2-MIB", 0);
    // Gives the copy a value to carry over that differs from the empty default.
    ASSERT_EQ(run_set(*entry(group, oidSysName), octets_vb(oidSysName, "host-a")), SNMP_ERROR_SUCCESS);

    sysGroup copy(group);
    EXPECT_EQ(copy.size(), 9);
    EXPECT_EQ(copy.get_persistency_name(), OctetStr("systemGroup"));
    sysOREntry* copied_table = or_table(copy);
    ASSERT_NE(copied_table, nullptr);
    ASSERT_NE(copied_table, original_table);
    EXPECT_EQ(sysOREntry::instance, copied_table) << "the most recently constructed table";
    EXPECT_EQ(copied_table->size(), 1);
    EXPECT_EQ(copied_table->get_last_change(), entry(copy, oidSysORLastChange))
        << "the copy stamps its own sysORLastChange";
    OctetStr s;
    ASSERT_EQ(run_get(*entry(copy, oidSysName), oidSysName).get_value(s), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(s, OctetStr("host-a"));

    // The original's stamp is whatever the clock read when its row was added
    // (a slow build may already be past 0); the copy must leave it alone.
    const auto original_stamp = ticks(run_get(*entry(group, oidSysORLastChange), oidSysORLastChange));
    pretend_up_for(3000);
    // Stamps the copy's table directly, without a row change, so that only the link from table to
    // stamp is tested.
    copied_table->updated();
    EXPECT_GE(ticks(run_get(*entry(copy, oidSysORLastChange), oidSysORLastChange)), 3000u);
    EXPECT_EQ(ticks(run_get(*entry(group, oidSysORLastChange), oidSysORLastChange)), original_stamp);
    // The copy's stamp is at least 3000, so a smaller original stamp shows that the two are
    // separate objects.
    EXPECT_LT(original_stamp, 3000u);
  }
  // Locals are destroyed in reverse order, first the copy, whose table was the current instance,
  // then the original. No pointer to either dead table may remain.
  EXPECT_EQ(sysOREntry::instance, nullptr);
}

TEST_F(SystemGroupTest, StandaloneLeaves) {
  // Leaves built without a group must bring their key, access and volatility with them.
  sysORLastChange leaf;
  EXPECT_EQ(*leaf.key(), Oidx(oidSysORLastChange));
  EXPECT_EQ(leaf.get_access(), READONLY);
  EXPECT_EQ(leaf.is_volatile(), 1);
  EXPECT_EQ(leaf.get_syntax(), sNMP_SYNTAX_TIMETICKS);
  sysDescr descr("x");
  EXPECT_EQ(descr.get_access(), READONLY);
  EXPECT_EQ(descr.is_volatile(), 0);
}

}  // namespace
}  // namespace tessal
