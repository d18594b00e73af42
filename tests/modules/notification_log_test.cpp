// The notification log: named logs created by SET with their filters and the
// creator's view, one variable row per binding of each value type, index
// counters, the global, per-log and age limits, and the originator feeding it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/notification_test_agent.h"
#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/tc_time.h"
#include "tessal/mib/uptime_clock.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_log_mib.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/snmp.h"

namespace tessal {
namespace {

using admin_rows::integer_at;
using admin_rows::octets_at;
using admin_rows::oid_at;
using testing::cell;
using testing::int_vb;
using testing::run_set_all;

constexpr const char* kColdStart = "1.3.6.1.6.3.1.1.5.1";
constexpr const char* kLinkDown = "1.3.6.1.6.3.1.1.5.3";
constexpr const char* kLinkUp = "1.3.6.1.6.3.1.1.5.4";
// Parent of the three IDs above, so a filter on it covers them all.
constexpr const char* kTraps = "1.3.6.1.6.3.1.1.5";
constexpr const char* kPrivate = "1.3.6.1.4.1.32473.7";  // outside the "partial" view
constexpr int kNoAuthNoPriv = 1;

Oidx log_index(const char* name) { return nlmConfigLogEntry::log_index(OctetStr(name)); }

// An entry is indexed by its log followed by its number within that log, so entries of one log
// stay together in the table, in the order of their numbers.
Oidx entry_index(const char* name, unsigned long n) {
  Oidx index = log_index(name);
  index += n;
  return index;
}

// Runs the log inside a test agent with its VACM. "manager" gets the agent's usual access and
// "limited" a narrower notify view; a user named in neither place, such as "stranger", has no
// access at all.
class NotificationLogTest : public ::testing::Test {
 protected:
  NotificationLogTest() {
    agent.mib->add(new notification_log_mib());
    agent.allow_user("manager");
    // "limited" may be notified only of what the "partial" view holds.
    EXPECT_EQ(agent.vacm->addNewGroup(SNMP_SECURITY_MODEL_USM, "limited", "usm-partial", storageType_nonVolatile), 1);
    // The two empty names are the read and write views. create_log still works for this user
    // because run_set_all is given the table itself, and what the log keeps is the notify view.
    EXPECT_EQ(agent.vacm->addNewAccessEntry("usm-partial", "", SNMP_SECURITY_MODEL_USM, kNoAuthNoPriv,
                                            vacmContextMatch_exact, "", "", "partial", storageType_nonVolatile),
              1);
  }

  // These references depend on the static instances and are valid only until `agent.mib` is reset.
  nlmConfigLogEntry& configs() { return *nlmConfigLogEntry::instance; }
  nlmStatsLogEntry& stats() { return *nlmStatsLogEntry::instance; }
  nlmLogEntry& log() { return *nlmLogEntry::instance; }
  nlmLogVariableEntry& variables() { return *nlmLogVariableEntry::instance; }

  // A filter row of `profile` including (or excluding) `subtree`.
  void add_filter(const char* profile, const char* subtree, int type = kFilterIncluded) {
    // The index is the profile name with its length in front, followed by the subtree. For "all"
    // and 1.3 that gives 3.97.108.108.1.3.
    Oidx index = Oidx::from_string(OctetStr(profile), 1);
    index += Oidx(subtree);
    MibTableRow* row = snmpNotifyFilterEntry::instance->add_row(index);
    admin_rows::set_integer_at(row, filter_col::kType, type);
    // The row is written directly, without a SET, so it is made active by hand once its type is in
    // place.
    admin_rows::set_integer_at(row, filter_col::kRowStatus, rowActive);
  }
  // Creates the log `name` by SET, as `user` does, with filter and limit.
  int create_log(const char* name, const char* filter, unsigned long limit = 0, const char* user = "manager",
                 int admin = nlmAdminEnabled) {
    // All columns travel in one request, as a manager would create the row in one step. A limit of
    // 0 means that the log has no limit of its own. The user matters beyond access, since the
    // notify view found for it is stored in the row and later restricts what is logged.
    const Oidx index = log_index(name);
    return run_set_all(configs(),
                       {Vbx(cell(oidNlmConfigLogEntry, 2, index), OctetStr(filter)),
                        Vbx(cell(oidNlmConfigLogEntry, 3, index), Gauge32(static_cast<uint32_t>(limit))),
                        int_vb(cell(oidNlmConfigLogEntry, 4, index), admin),
                        int_vb(cell(oidNlmConfigLogEntry, 7, index), rowCreateAndGo)},
                       kNoAuthNoPriv, user);
  }
  int destroy_log(const char* name) {
    return run_set_all(configs(), {int_vb(cell(oidNlmConfigLogEntry, 7, log_index(name)), rowDestroy)},
                       kNoAuthNoPriv);
  }
  // What the originator hands over after sending `id` with `vbs` to 10.1.2.3:162.
  void sent(const char* id, const std::vector<Vbx>& vbs = {}, const char* to = "10.1.2.3/162") {
    // Calls the log directly and on the calling thread, so no packet is sent and the entries are
    // there when this returns.
    Pdux pdu;
    pdu.set_type(sNMP_PDU_TRAP);
    for (const Vbx& vb : vbs) pdu += vb;
    // The ID is kept apart from the bindings; the filters and the view are applied to it as well
    // as to them.
    pdu.set_notify_id(Oid(id));
    pdu.set_context_name(OctetStr("ctx"));
    log().add_notification(UTarget(UdpAddress(to), "public"), pdu, OctetStr("engine-1"));
  }
  // The indexes come in table order, which is by log and number and not by age.
  std::vector<Oidx> entries() {
    std::vector<Oidx> out;
    for (OidListCursor<MibTableRow> cur(log().rows()); cur.get(); cur.next()) out.push_back(cur.get()->get_index());
    return out;
  }
  // Gives 0 for a missing row too, so a 0 alone does not prove that the row exists. Tests that
  // care look the row up as well.
  unsigned long stat(const char* name, int column) {
    unsigned long v = 0;
    const MibTableRow* row = stats().find_index(log_index(name));
    if (row) (void)row->get_nth(column)->get_value(v);
    return v;
  }
  // The status is worked out from the administrative status and the filter name when asked for.
  // The 0 stands for a row that does not exist.
  int oper_status(const char* name) {
    MibTableRow* row = configs().find_index(log_index(name));
    if (!row) return 0;
    return nlmConfigLogOperStatus::status_for(integer_at(row, nlm_config_col::kAdminStatus),
                                              octets_at(row, nlm_config_col::kFilterName));
  }
  // Cell OIDs of the variable table, as a walk finds them.
  std::vector<Oidx> walk_variables() {
    std::vector<Oidx> out;
    Oidx at(oidNlmLogVariableEntry);
    // Bounds the walk, so a successor that failed to move forward would end in a wrong result and
    // not in an endless loop.
    for (int guard = 0; guard < 1000; ++guard) {
      at = variables().find_succ(at);
      if (at.empty()) break;
      out.push_back(at);
    }
    return out;
  }

  testing::NotificationAgent agent;
};

TEST_F(NotificationLogTest, ALogCreatedBySetRecordsWhatItsFilterSelects) {
  // The subtree of all traps is included and the longer one for link down is excluded; the longer
  // match decides.
  add_filter("traps", kTraps);
  add_filter("traps", kLinkDown, kFilterExcluded);
  ASSERT_EQ(create_log("ops", "traps"), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(create_log("silent", ""), SNMP_ERROR_SUCCESS);  // no filter name
  ASSERT_EQ(create_log("unknown", "nobody"), SNMP_ERROR_SUCCESS);  // names no filter rows
  // Has the same filter as "ops", so its disabled status is the one thing that keeps it empty.
  ASSERT_EQ(create_log("off", "traps", 0, "manager", nlmAdminDisabled), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(oper_status("ops"), nlmOperOperational);
  EXPECT_EQ(oper_status("silent"), nlmOperNoFilter);
  EXPECT_EQ(oper_status("unknown"), nlmOperNoFilter);
  // Disabled takes precedence here although the filter itself has rows.
  EXPECT_EQ(oper_status("off"), nlmOperDisabled);
  // The creator's notify view was kept with the row.
  EXPECT_EQ(octets_at(configs().find_index(log_index("ops")), nlm_config_col::kViewName), OctetStr("full"));

  sent(kColdStart);
  sent(kLinkDown);  // excluded by the more specific filter
  sent("1.3.6.1.4.1.32473.1.0.1");  // not included
  sent(kLinkUp);
  // Four were sent and two match. The rejected ones use up no number, so link up gets 2 and not 4.
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("ops", 1), entry_index("ops", 2)}));
  EXPECT_EQ(stat("ops", nlm_stats_col::kLogged), 2U);
  EXPECT_EQ(stat("silent", nlm_stats_col::kLogged), 0U);
  // The global counter adds up all logs; since "ops" alone recorded anything, it equals that log's
  // count.
  EXPECT_EQ(nlmStatsGlobalNotificationsLogged::instance->get_state(), 2U);

  const MibTableRow* first = log().find_index(entry_index("ops", 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(oid_at(first, nlm_log_col::kNotificationID), Oidx(kColdStart));
  EXPECT_EQ(octets_at(first, nlm_log_col::kEngineID), OctetStr("engine-1"));
  EXPECT_EQ(octets_at(first, nlm_log_col::kEngineTAddress), UdpAddress("10.1.2.3/162").get_transport_octets());
  EXPECT_EQ(oid_at(first, nlm_log_col::kEngineTDomain), Oidx("1.3.6.1.6.1.1"));
  EXPECT_EQ(octets_at(first, nlm_log_col::kContextName), OctetStr("ctx"));
  EXPECT_EQ(octets_at(first, nlm_log_col::kDateAndTime).len(), DateAndTime::kLength);
  unsigned long time = 0;
  ASSERT_EQ(first->get_nth(nlm_log_col::kTime)->get_value(time), 0);
  // The entry holds the uptime in hundredths of a second, so 100 allows one second between logging
  // and this check.
  EXPECT_LE(UptimeClock::since(UptimeClock::now(), static_cast<uint32_t>(time)), 100U);
}

TEST_F(NotificationLogTest, AnIpv6TargetIsLoggedInItsOwnDomain) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("ops", "all"), SNMP_ERROR_SUCCESS);
  sent(kColdStart, {}, "[::1]/1162");
  const MibTableRow* row = log().find_index(entry_index("ops", 1));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(octets_at(row, nlm_log_col::kEngineTAddress), UdpAddress("[::1]/1162").get_transport_octets());
  // The domain follows the address family; the IPv4 entry in the test above has 1.3.6.1.6.1.1
  // instead.
  EXPECT_EQ(oid_at(row, nlm_log_col::kEngineTDomain), Oidx(oidTransportDomainUdpIpv6));
}

TEST_F(NotificationLogTest, OnlyManagersWithANotifyViewCreateLogsAndTheViewLimitsTheLog) {
  add_filter("all", "1.3");
  // Without a notify view there is nothing to store as the creator's view, so creation is refused.
  // Neither the configuration row nor its statistics row may remain.
  EXPECT_EQ(create_log("theirs", "all", 0, "stranger"), SNMP_ERROR_NO_ACCESS);
  EXPECT_EQ(configs().find_index(log_index("theirs")), nullptr);
  EXPECT_EQ(stats().find_index(log_index("theirs")), nullptr);

  ASSERT_EQ(create_log("full", "all"), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(create_log("partial", "all", 0, "limited"), SNMP_ERROR_SUCCESS);
  testing::LogCapture capture;
  // The first has an allowed ID but a binding outside "partial", the second is inside altogether,
  // and the third has an ID outside. "full" records all three, while "partial" records just the
  // second and gives it the number 1.
  sent(kLinkUp, {int_vb(Oidx(std::string(kPrivate) + ".1.0"), 5)});
  sent(kLinkUp, {int_vb(Oidx("1.3.6.1.2.1.2.2.1.1.7"), 7)});
  sent(std::string(kPrivate).append(".0.1").c_str());
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("full", 1), entry_index("full", 2), entry_index("full", 3),
                                          entry_index("partial", 1)}));
  // One event for each of the two notifications that the view kept out of "partial".
  EXPECT_EQ(capture.count("Notification not logged (reason)(viewName)", EVENT_LOG | 2), 2);
}

TEST_F(NotificationLogTest, EveryBindingGetsOneRowWithOnlyItsValueColumnAccessible) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("v", "all"), SNMP_ERROR_SUCCESS);
  // The values are raw pointers owned by the test. They are needed until the comparison at the
  // end, which deletes each one after its last use.
  struct Case {
    SnmpSyntax* value;
    int type;
    unsigned long column;  // sub-identifier of the value column, 0: none
  };
  OpaqueStr opaque(OctetStr(std::string_view("\x9f\x78\x04", 3)));
  // The numbers run from 41 upwards so that a value in the wrong column would show. The 64-bit one
  // is 4294967344, which would shrink to 48 if it were cut to 32 bits.
  const std::vector<Case> cases = {
      {new Counter32(41), nlmValueCounter32, 4},
      {new Gauge32(42), nlmValueUnsigned32, 5},
      {new TimeTicks(43), nlmValueTimeTicks, 6},
      {new SnmpInt32(-44), nlmValueInteger32, 7},
      {new OctetStr("forty-five"), nlmValueOctetString, 8},
      {new IpAddress("10.0.0.46"), nlmValueIpAddress, 9},
      {new Oid("1.3.6.1.47"), nlmValueObjectId, 10},
      {new Counter64(0x100000000ULL + 48), nlmValueCounter64, 11},
      {opaque.clone(), nlmValueOpaque, 12},
  };
  std::vector<Vbx> vbs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    vbs.emplace_back(Oidx("1.3.6.1.2.1.1." + std::to_string(i + 1) + ".0"), *cases[i].value);
  }
  // The tenth binding, at position 9, past the end of `cases`; the tests on `i < cases.size()`
  // below single it out.
  vbs.emplace_back(Oidx("1.3.6.1.2.1.1.99.0"));  // NULL: nothing to show but its ID
  sent(kLinkUp, vbs);

  const Oidx entry = entry_index("v", 1);
  std::vector<Oidx> expected;
  // A walk goes column by column: IDs of every row, then types, then values.
  for (unsigned long column : {2UL, 3UL, 4UL, 5UL, 6UL, 7UL, 8UL, 9UL, 10UL, 11UL, 12UL}) {
    for (std::size_t i = 0; i < vbs.size(); ++i) {
      // Column 2 shows for all ten bindings, column 3 for the nine that have a value, and each
      // value column for the one binding of its type: 10 + 9 + 9 = 28 cells. The others must be
      // skipped by the walk, not returned empty.
      const bool shown = column == 2 || (i < cases.size() && (column == 3 || column == cases[i].column));
      if (!shown) continue;
      Oidx index(entry);
      // Bindings are numbered from 0, unlike the entries, which start at 1.
      index += static_cast<unsigned long>(i);
      expected.push_back(cell(oidNlmLogVariableEntry, column, index));
    }
  }
  EXPECT_EQ(walk_variables(), expected);

  // Opaque values are kept as plain octet strings.
  const OctetStr opaque_octets(opaque);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Oidx index(entry);
    index += static_cast<unsigned long>(i);
    const MibTableRow* row = variables().find_index(index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(oid_at(row, nlm_variable_col::kID), Oidx(vbs[i].get_oid()));
    EXPECT_EQ(integer_at(row, nlm_variable_col::kValueType), cases[i].type);
    // Sub-identifiers start at 2 and positions in the row at 0. An Integer32, in column 7, is
    // therefore at position 5.
    const MibLeaf* value = row->get_nth(static_cast<int>(cases[i].column) - 2);
    ASSERT_NE(value->get_value_object(), nullptr);
    // The opaque case is the last one and is compared with its octet string form; the others must
    // come back in the type they were sent in.
    const SnmpSyntax& wanted = i + 1 == cases.size() ? static_cast<const SnmpSyntax&>(opaque_octets) : *cases[i].value;
    EXPECT_EQ(value->get_value_object()->get_syntax(), wanted.get_syntax());
    EXPECT_EQ(value->get_value_object()->get_printable(), wanted.get_printable());
    delete cases[i].value;
  }
}

TEST_F(NotificationLogTest, LogIndexesCountFromOneAndStartOverWithANewConfigurationRow) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("ops", "all"), SNMP_ERROR_SUCCESS);
  for (int i = 0; i < 3; ++i) sent(kColdStart, {int_vb(Oidx("1.3.6.1.2.1.1.1.0"), i)});
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("ops", 1), entry_index("ops", 2), entry_index("ops", 3)}));
  unsigned long last = 0;
  // The counter is held per log. The call returns whether the log has one, and the number comes
  // back through the second argument.
  EXPECT_TRUE(log().last_index(log_index("ops"), last));
  EXPECT_EQ(last, 3U);

  ASSERT_EQ(destroy_log("ops"), SNMP_ERROR_SUCCESS);
  // Destroying the configuration row takes the statistics row and the index counter with it.
  EXPECT_EQ(stats().find_index(log_index("ops")), nullptr);
  EXPECT_FALSE(log().last_index(log_index("ops"), last));
  // The entries stay until a limit removes them, but no more are added.
  sent(kColdStart);
  EXPECT_EQ(entries().size(), 3U);

  // The old entries have the same name as the new log and so fall under its limit of 1, although
  // its statistics start from 0.
  ASSERT_EQ(create_log("ops", "all", 1), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(stat("ops", nlm_stats_col::kLogged), 0U);
  sent(kLinkUp);
  // Index 1 again; the limit of 1 then removes the three older ones (by index).
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("ops", 3)}));
  const MibTableRow* kept = log().find_index(entry_index("ops", 3));
  ASSERT_NE(kept, nullptr);
  // The survivor is a cold start from the earlier log and not the link up just sent: the limit of
  // a log goes by number, and the new entry has the lowest one.
  EXPECT_EQ(oid_at(kept, nlm_log_col::kNotificationID), Oidx(kColdStart));
}

TEST_F(NotificationLogTest, TheGlobalLimitRemovesTheOldestEntryWhicheverLogItIsIn) {
  add_filter("down", kLinkDown);
  add_filter("up", kLinkUp);
  add_filter("cold", kColdStart);
  // Each log uses the filter of its own name, so each kind of notification goes to exactly one log
  // and the test controls which of them grows.
  for (const char* log_name : {"down", "up", "cold"}) ASSERT_EQ(create_log(log_name, log_name), SNMP_ERROR_SUCCESS);
  nlmConfigGlobalEntryLimit::instance->set_state(3);
  // Sent first, to be the oldest entry, and the only one with a binding.
  sent(kLinkUp, {int_vb(Oidx("1.3.6.1.2.1.2.2.1.1.2"), 2)});
  sent(kLinkDown);
  sent(kColdStart);
  // Three entries reach the limit of 3 without passing it, so nothing is removed yet.
  EXPECT_EQ(entries().size(), 3U);
  EXPECT_EQ(nlmStatsGlobalNotificationsBumped::instance->get_state(), 0U);
  sent(kLinkDown);
  // The "up" entry was the oldest, although "down" has more entries now.
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("cold", 1), entry_index("down", 1), entry_index("down", 2)}));
  EXPECT_EQ(nlmStatsGlobalNotificationsBumped::instance->get_state(), 1U);
  // The removal counts against the log that lost the entry, not against "down", which caused it.
  // The logged count is a running total and does not go back.
  EXPECT_EQ(stat("up", nlm_stats_col::kBumped), 1U);
  EXPECT_EQ(stat("up", nlm_stats_col::kLogged), 1U);
  // Its binding went with it.
  EXPECT_EQ(variables().size(), 0);
}

TEST_F(NotificationLogTest, APerLogLimitRemovesThatLogsLowestIndexFirst) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("small", "all", 2), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(create_log("big", "all"), SNMP_ERROR_SUCCESS);
  // Each notification goes into both logs, which makes six entries with one binding each. "small"
  // may keep two and drops its number 1, leaving five of both.
  for (int i = 1; i <= 3; ++i) sent(kLinkUp, {int_vb(Oidx("1.3.6.1.2.1.2.2.1.1.1"), i)});
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("big", 1), entry_index("big", 2), entry_index("big", 3),
                                          entry_index("small", 2), entry_index("small", 3)}));
  EXPECT_EQ(stat("small", nlm_stats_col::kBumped), 1U);
  EXPECT_EQ(stat("big", nlm_stats_col::kBumped), 0U);
  // Removals by a log's own limit also show up in the global counter.
  EXPECT_EQ(nlmStatsGlobalNotificationsBumped::instance->get_state(), 1U);
  Oidx removed_variable = entry_index("small", 1);
  removed_variable += 0UL;
  EXPECT_EQ(variables().find_index(removed_variable), nullptr);
  EXPECT_EQ(variables().size(), 5);
}

TEST_F(NotificationLogTest, EntriesAgeOutAfterTheGlobalAgeWithoutCountingAsBumped) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("ops", "all"), SNMP_ERROR_SUCCESS);
  // Only this entry has a binding, so the variable table shows whether it has gone.
  sent(kColdStart, {int_vb(Oidx("1.3.6.1.2.1.1.1.0"), 1)});
  sent(kLinkUp);
  sent(kLinkDown);
  // Back-date the first two: 61 and 59 seconds old.
  const uint32_t now = UptimeClock::now();
  // The times are in hundredths of a second, so 6100 is 61 seconds. If the uptime is shorter than
  // that, the unsigned subtraction wraps around modulo 2^32, which still gives the right age when
  // the difference is taken in the same way.
  admin_rows::set_at(log().find_index(entry_index("ops", 1)), nlm_log_col::kTime, TimeTicks(now - 6100));
  admin_rows::set_at(log().find_index(entry_index("ops", 2)), nlm_log_col::kTime, TimeTicks(now - 5900));

  nlmConfigGlobalAgeOut::instance->set_state(0);  // never
  log().remove_aged_entries();
  EXPECT_EQ(entries().size(), 3U);

  // The age is in minutes: 1 is 60 seconds, which falls between the two back-dated entries. The
  // entry of 59 seconds leaves about one second for the steps up to the check below.
  nlmConfigGlobalAgeOut::instance->set_state(1);
  sent(kLinkUp);  // logging applies the age limit
  // Number 1 has gone and the new entry has become number 4: ageing frees no numbers.
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("ops", 2), entry_index("ops", 3), entry_index("ops", 4)}));
  EXPECT_EQ(variables().size(), 0);
  EXPECT_EQ(stat("ops", nlm_stats_col::kBumped), 0U);
  EXPECT_EQ(nlmStatsGlobalNotificationsBumped::instance->get_state(), 0U);

  // Now 70 seconds old, measured from the same `now`.
  admin_rows::set_at(log().find_index(entry_index("ops", 2)), nlm_log_col::kTime, TimeTicks(now - 7000));
  log().remove_aged_entries();  // also without anything logged
  EXPECT_EQ(entries(), (std::vector<Oidx>{entry_index("ops", 3), entry_index("ops", 4)}));
}

// Managers creating and destroying logs over SNMP (the dispatcher locks the
// configuration table with its listeners) while notifications are logged
// and the log is read: every request is answered and indexes never repeat.
TEST_F(NotificationLogTest, LogsChangedOverSnmpWhileNotificationsAreLogged) {
  // From here on the agent answers requests on its own thread, so the SETs below really run
  // alongside the sender.
  agent.start_receive_loop();
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("steady", "all"), SNMP_ERROR_SUCCESS);
  int status = SNMP_CLASS_ERROR;
  Snmp manager(status, UdpAddress("127.0.0.1/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  CTarget target(agent.session->get_listen_address(), "private", "private");
  target.set_version(version2c);
  // In hundredths of a second, so 5 seconds. Without retries a single unanswered request fails the
  // test, and no create or destroy is sent twice.
  target.set_timeout(500);
  target.set_retry(0);

  std::atomic<bool> done{false};
  std::atomic<int> sent_count{0};
  // Stops and joins the sender however the test ends.
  struct Joined {
    std::atomic<bool>& done;
    std::thread& thread;
    // A failed ASSERT returns from the test, and destroying a thread that is still joinable would
    // terminate the program.
    ~Joined() {
      done.store(true);
      if (thread.joinable()) thread.join();
    }
  };
  std::thread sender([&] {
    // Two bounds besides `done`: 400 notifications and 20 seconds, so a slow log cannot keep the
    // test running.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 && !done.load() && std::chrono::steady_clock::now() < until; ++i) {
      sent(kLinkUp, {int_vb(Oidx("1.3.6.1.2.1.2.2.1.1.1"), i)});
      sent_count.fetch_add(1);
    }
  });
  // Declared after `sender`, so it is destroyed first and joins the thread while the thread object
  // still exists.
  Joined joined{done, sender};
  const Oidx churn = log_index("churn");
  // Each round adds a second log that matches the same notifications and removes it again, so the
  // set of logs changes while the sender is going through it.
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    Pdu create;
    create += Vb(cell(oidNlmConfigLogEntry, 2, churn), OctetStr("all"));
    create += Vb(cell(oidNlmConfigLogEntry, 7, churn), SnmpInt32(rowCreateAndGo));
    ASSERT_EQ(manager.set(create, target), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(create.get_error_status(), SNMP_ERROR_SUCCESS);
    // Reads the tables that the sender is writing to. The content depends on timing, so the test
    // asks for an answer and does not check the values.
    Pdu read;
    read += Vb(Oidx(oidNlmLogEntry));
    read += Vb(Oidx(oidNlmLogVariableEntry));
    read += Vb(cell(oidNlmStatsLogEntry, 1, churn));
    ASSERT_EQ(manager.get_next(read, target), SNMP_CLASS_SUCCESS);
    Pdu destroy;
    destroy += Vb(cell(oidNlmConfigLogEntry, 7, churn), SnmpInt32(rowDestroy));
    ASSERT_EQ(manager.set(destroy, target), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(destroy.get_error_status(), SNMP_ERROR_SUCCESS);
  }
  done.store(true);
  // Joined explicitly before the counts are compared, as the sender may still be inside its last
  // call. The later destructor finds nothing left to join.
  sender.join();

  unsigned long last = 0;
  ASSERT_TRUE(log().last_index(log_index("steady"), last));
  // The highest number equals the notifications sent, so none was lost and no number was given out
  // twice while the other log came and went.
  EXPECT_EQ(last, static_cast<unsigned long>(sent_count.load()));
  EXPECT_EQ(stat("steady", nlm_stats_col::kLogged), last);
  EXPECT_EQ(configs().find_index(churn), nullptr);
}

TEST_F(NotificationLogTest, ConfigurationIsSavedAndRestoredButEntriesAreNot) {
  add_filter("all", "1.3");
  // Created as "limited" so that the stored view, "partial", differs from what "manager" would
  // give and its restoring can be tested.
  ASSERT_EQ(create_log("ops", "all", 5, "limited"), SNMP_ERROR_SUCCESS);
  sent(kColdStart, {int_vb(Oidx("1.3.6.1.2.1.1.1.0"), 1)});
  EXPECT_EQ(log().is_volatile(), 1);
  EXPECT_EQ(variables().is_volatile(), 1);
  EXPECT_EQ(stats().is_volatile(), 1);
  EXPECT_EQ(nlmStatsGlobalNotificationsLogged::instance->is_volatile(), 1);
  EXPECT_EQ(configs().is_volatile(), 0);
  EXPECT_EQ(nlmConfigGlobalEntryLimit::instance->is_volatile(), 0);

  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(configs().serialize(buf, len), 1);
  // The buffer comes from serialize and is released here with delete[]; the saved bytes live on in
  // the vector.
  const std::vector<char> saved(buf, buf + len);
  delete[] buf;
  configs().reset();  // as before a load: the row, its stats row and counter go
  EXPECT_EQ(stats().find_index(log_index("ops")), nullptr);
  unsigned long last = 0;
  EXPECT_FALSE(log().last_index(log_index("ops"), last));

  // deserialize takes a writable buffer and a length by reference, so it gets a copy of the bytes
  // and a variable of its own.
  std::vector<char> copy(saved);
  int left = static_cast<int>(copy.size());
  ASSERT_EQ(configs().deserialize(copy.data(), left), 1);
  const MibTableRow* row = configs().find_index(log_index("ops"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(octets_at(row, nlm_config_col::kFilterName), OctetStr("all"));
  unsigned long limit = 0;
  ASSERT_EQ(row->get_nth(nlm_config_col::kEntryLimit)->get_value(limit), 0);
  EXPECT_EQ(limit, 5U);
  EXPECT_EQ(octets_at(row, nlm_config_col::kViewName), OctetStr("partial"));
  // Loaded rows get their stats row and a counter from 0 again.
  EXPECT_EQ(stat("ops", nlm_stats_col::kLogged), 0U);
  // True with 0 means that the log has a counter and has recorded nothing; after the reset above
  // the same call returned false.
  ASSERT_TRUE(log().last_index(log_index("ops"), last));
  EXPECT_EQ(last, 0U);
  // The restored creator view still limits the log.
  sent(kLinkUp, {int_vb(Oidx(std::string(kPrivate) + ".1.0"), 5)});
  // The binding lies outside "partial", so nothing is counted. The link up without bindings that
  // follows is inside and is logged, which shows that the filter is not what stopped the first.
  EXPECT_EQ(stat("ops", nlm_stats_col::kLogged), 0U);
  sent(kLinkUp);
  EXPECT_EQ(stat("ops", nlm_stats_col::kLogged), 1U);
}

TEST_F(NotificationLogTest, ATargetWithoutACommunityOrUserIsRefused) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("ops", "all"), SNMP_ERROR_SUCCESS);
  testing::LogCapture capture;
  Pdux pdu;
  pdu.set_notify_id(Oid(kColdStart));
  // A plain SnmpTarget carries neither a community nor a security name, unlike the UTarget used by
  // sent(). The notification is dropped before any log is considered, even though "ops" would
  // match it.
  log().add_notification(SnmpTarget(UdpAddress("10.1.2.3/162")), pdu, OctetStr("engine"));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(capture.count("nlmLogEntry: invalid target given", ERROR_LOG | 1), 1);
}

TEST_F(NotificationLogTest, TheOriginatorLogsEveryNotificationItSends) {
  add_filter("all", "1.3");
  ASSERT_EQ(create_log("ops", "all"), SNMP_ERROR_SUCCESS);
  testing::NotificationReceiver receiver;
  // The rows form a chain: the notify row selects tag "t", target "r" carries that tag and names
  // the parameters "p", and those give SNMPv2c with "public". If a link is missing, nothing is
  // sent.
  ASSERT_NE(agent.notifies().add_entry("n", "t", kNotifyTrap), nullptr);
  ASSERT_NE(agent.params().add_entry("p", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", kNoAuthNoPriv), nullptr);
  ASSERT_NE(agent.add_target("r", receiver.address(), "t", "p"), nullptr);
  Vbx vb(Oidx("1.3.6.1.2.1.2.2.1.1.3"), SnmpInt32(3));
  EXPECT_EQ(agent.mib->notify("", Oidx(kLinkUp), &vb, 1, 0), SNMP_CLASS_SUCCESS);
  testing::NotificationReceiver::Received got;
  // Receiving the trap proves that it was really sent, so the entry checked below belongs to a
  // notification that went out.
  ASSERT_TRUE(receiver.next(got));

  const MibTableRow* row = log().find_index(entry_index("ops", 1));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(oid_at(row, nlm_log_col::kNotificationID), Oidx(kLinkUp));
  EXPECT_EQ(octets_at(row, nlm_log_col::kEngineTAddress), receiver.address().get_transport_octets());
  // The engine recorded is the agent's own, as it is the source of the notification.
  EXPECT_EQ(octets_at(row, nlm_log_col::kEngineID), testing::kNotifyEngineId);
  Oidx first_binding = entry_index("ops", 1);
  first_binding += 0UL;
  const MibTableRow* variable = variables().find_index(first_binding);
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(integer_at(variable, nlm_variable_col::kInteger32Val), 3);
}

TEST_F(NotificationLogTest, WithoutALogTheOriginatorRecordsNothing) {
  EXPECT_NE(NotificationOriginator::get_notification_recorder(), nullptr);
  // Destroys the log together with the agent's other tables, so the fixture's accessors must not
  // be used after this. The recorder has to be withdrawn as well, or the originator would call
  // into a log that no longer exists.
  agent.mib.reset();
  EXPECT_EQ(nlmLogEntry::instance, nullptr);
  EXPECT_EQ(NotificationOriginator::get_notification_recorder(), nullptr);
}

}  // namespace
}  // namespace tessal
