// The community MIB as the request list, the originator and managers use it:
// lookups in both directions, the extension table that follows the target
// table, mask checks, both source-address checks and the default community.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/vacm_test_support.h"
#include "support/log_capture.h"
#include "tessal/agent/default_community.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {
namespace {

using admin_rows::name_index;
using testing::int_vb;
using testing::run_set_all;

// The same ID goes to the v3MP in the fixture and into the community rows, so those rows name the
// local engine. The tests make a foreign engine ID by passing another text to the same function.
const OctetStr kEngine = v3MP::make_engine_id("tessal-community-test");

OctetStr hex(const char* h) { return OctetStr::from_hex_string(h); }

// The column is the sub-identifier within the entry, as a manager would send it, and the row index
// is built from the plain name.
Oidx community_cell(unsigned long column, const char* name) {
  return testing::cell(oidSnmpCommunityEntry, column, name_index(name));
}
Oidx ext_cell(unsigned long column, const char* name) {
  return testing::cell(oidSnmpTargetAddrExtEntry, column, name_index(name));
}
Oidx target_cell(unsigned long column, const char* name) {
  return testing::cell(oidSnmpTargetAddrEntry, column, name_index(name));
}

// Holds one engine and the two groups of tables built on it. The order in the constructor matters:
// the community table finds no columns without a v3MP, and the extension table warns when there is
// no target table yet. The two tests at the end of the file show both cases.
class CommunityMibTest : public ::testing::Test {
 protected:
  CommunityMibTest() {
    int status = 0;
    engine = std::make_unique<v3MP>(kEngine, 1, status);
    targets = std::make_unique<snmp_target_mib>();
    communities = std::make_unique<snmp_community_mib>();
  }
  ~CommunityMibTest() override {
    // Torn down in reverse order, so the community tables go while the target table and the engine
    // they were built on still exist.
    communities.reset();
    targets.reset();
    engine.reset();
  }

  // These accessors dereference the static instance pointers, so they may be used only while
  // `communities` and `targets` are alive.
  snmpCommunityEntry& table() { return *snmpCommunityEntry::instance; }
  snmpTargetAddrExtEntry& ext() { return *snmpTargetAddrExtEntry::instance; }
  snmpTargetAddrEntry& addrs() { return *snmpTargetAddrEntry::instance; }

  // Writes the row straight into the table without the prepare phase of a SET, so a test can set
  // up a row in whatever status it needs. The engine ID is kEngine for each row made here.
  MibTableRow* add_community(const char* index, const char* community, const char* security_name,
                             const char* context = "", const char* tag = "", int status = rowActive) {
    MibTableRow* row = table().add_row(name_index(index));
    table().set_row(row, community, security_name, kEngine, context, tag, storageType_volatile, status);
    return row;
  }
  // A target row `name` at the transport address `taddress` with `tags`,
  // and its mask.
  void add_target(const char* name, const OctetStr& taddress, const char* tags, const OctetStr& mask) {
    // Adding the target row also creates the extension row of the same name, which is why the
    // lookup below can succeed without adding one. A failed ASSERT leaves just this helper; the
    // calling test goes on.
    ASSERT_NE(addrs().add_entry(name, Oidx(oidSnmpUDPDomain), taddress, tags, "p"), nullptr);
    MibTableRow* row = ext().find_index(name_index(name));
    ASSERT_NE(row, nullptr);
    ext().set_row(row, mask, 484);
  }

  std::unique_ptr<v3MP> engine;
  std::unique_ptr<snmp_target_mib> targets;
  std::unique_ptr<snmp_community_mib> communities;
};

// Row "b" is added before "a" so that insertion order and index order differ; the answer must come
// from "a".
TEST_F(CommunityMibTest, CommunityMapsToTheFirstActiveRowInIndexOrder) {
  add_community("b", "public", "second");
  add_community("a", "public", "first", "ctx", "lan");
  add_community("c", "hidden", "paused", "", "", rowNotInService);

  // The first argument works both ways: it goes in as the community and comes back as the security
  // name.
  OctetStr name("public");
  OctetStr engine_id;
  OctetStr context;
  OctetStr tag;
  ASSERT_EQ(table().get_v3_info(name, engine_id, context, tag), 1);
  EXPECT_EQ(name.to_string(), "first");
  EXPECT_EQ(engine_id, kEngine);
  EXPECT_EQ(context.to_string(), "ctx");
  EXPECT_EQ(tag.to_string(), "lan");

  // Not found (no row, a row not in service, a prefix, a longer string):
  // nothing changes.
  for (const char* unknown : {"hidden", "publi", "public!", ""}) {
    OctetStr probe(unknown);
    // Markers that a failed lookup must leave alone. Joined they read "ect", so a single
    // comparison covers all three.
    OctetStr e("e");
    OctetStr c("c");
    OctetStr t("t");
    EXPECT_EQ(table().get_v3_info(probe, e, c, t), 0) << unknown;
    EXPECT_EQ(probe.to_string(), unknown);
    EXPECT_EQ(e.to_string() + c.to_string() + t.to_string(), "ect");
  }
}

// The reverse lookup needs security name, engine ID and context to match together. The three rows
// share the name "ops" and differ in context, so the context decides which community is returned.
TEST_F(CommunityMibTest, SecurityNameAndContextMapBackToTheCommunity) {
  add_community("a", "secret-a", "ops", "ctx");
  add_community("b", "secret-b", "ops", "");
  add_community("c", "secret-c", "ops", "paused", "", rowNotInService);
  // `result` is what the name argument holds afterwards: the community when found, otherwise the
  // security name that was passed in.
  struct Case {
    const char* security_name;
    OctetStr engine_id;
    const char* context;
    int found;
    const char* result;
  };
  const Case cases[] = {
      {"ops", kEngine, "ctx", 1, "secret-a"},
      {"ops", kEngine, "", 1, "secret-b"},
      {"ops", kEngine, "other", 0, "ops"},
      {"ops", kEngine, "paused", 0, "ops"},  // only a row not in service has that context
      {"ops", v3MP::make_engine_id("elsewhere"), "ctx", 0, "ops"},
      {"nobody", kEngine, "", 0, "nobody"},
  };
  for (const Case& c : cases) {
    OctetStr name(c.security_name);
    EXPECT_EQ(table().get_community(name, c.engine_id, c.context), c.found) << c.security_name << "/" << c.context;
    EXPECT_EQ(name.to_string(), c.result);
  }
  // The originator's lookup goes through the table while it exists.
  NotificationOriginator::CommunityResolver resolve = NotificationOriginator::get_community_resolver();
  // A null resolver would make the call below undefined, hence ASSERT and not EXPECT.
  ASSERT_NE(resolve, nullptr);
  OctetStr name("ops");
  EXPECT_EQ(resolve(name, kEngine, ""), 1);
  EXPECT_EQ(name.to_string(), "secret-b");
  // Destroying the tables must also withdraw the resolver, or the originator would keep a function
  // that needs a table no longer there. The reset in the fixture's destructor then finds an empty
  // pointer and does nothing.
  communities.reset();
  EXPECT_EQ(NotificationOriginator::get_community_resolver(), nullptr);
}

TEST_F(CommunityMibTest, ExtensionRowsFollowTheTargetTable) {
  ASSERT_NE(addrs().add_entry("t1", Oidx(oidSnmpUDPDomain), hex("7F00000100A2"), "x", "p"), nullptr);
  MibTableRow* row = ext().find_index(name_index("t1"));
  ASSERT_NE(row, nullptr);
  // The values a new extension row starts with: no mask, and a maximum message size of 484.
  EXPECT_EQ(admin_rows::octets_at(row, target_ext_col::kTMask).len(), 0u);
  EXPECT_EQ(admin_rows::integer_at(row, target_ext_col::kMMS), 484);
  addrs().remove_row(name_index("t1"));
  EXPECT_EQ(ext().find_index(name_index("t1")), nullptr);
  EXPECT_EQ(ext().size(), 0);
}

TEST_F(CommunityMibTest, SourceCheckByTargetMasksAddressAndPort) {
  // 192.168.1.10:161 under 255.255.255.0 port 0; 10.0.0.1:162 under an empty mask.
  add_target("lan", hex("C0A8010A00A1"), "lan", hex("FFFFFF000000"));
  // The tag list holds two tags separated by a space, and either one selects this target.
  add_target("host", hex("0A00000100A2"), "host other", OctetStr());
  // A row for the tag without a domain of UDP is skipped.
  ASSERT_NE(addrs().add_entry("ipx", Oidx("1.3.6.1.6.1.5"), OctetStr("123456789012"), "host", "p"), nullptr);
  struct Case {
    const char* tag;
    const char* from;
    int passes;
  };
  const Case cases[] = {
      {"lan", "192.168.1.77/40000", 1}, {"lan", "192.168.1.10/161", 1},   {"lan", "192.168.2.77/161", 0},
      {"host", "10.0.0.1/5555", 1},     {"host", "10.0.0.2/162", 0},      {"other", "10.0.0.1/162", 1},
      {"", "203.0.113.9/1", 1},         {"nothing", "192.168.1.77/1", 0}, {"lan", "[::1]/161", 0},
  };
  for (const Case& c : cases) {
    const UTarget source(UdpAddress(c.from), "x");
    EXPECT_EQ(ext().passes_filter(OctetStr(c.tag), source), c.passes) << c.tag << " " << c.from;
  }
  // A target whose extension row is gone no longer admits anyone.
  ext().remove_row(name_index("host"));
  EXPECT_EQ(ext().passes_filter(OctetStr("host"), UTarget(UdpAddress("10.0.0.1/162"), "x")), 0);
}

// This overload takes the raw transport octets first and the tag second. Unlike the overload
// taking a target, it also compares the port when the mask is empty, so 0A0000011234 fails against
// 0A00000100A2.
TEST_F(CommunityMibTest, SourceCheckByOctetsComparesWhatTheMaskLeavesExactly) {
  add_target("lan", hex("C0A8010A00A1"), "lan", hex("FFFFFF000000"));
  add_target("host", hex("0A00000100A2"), "host", OctetStr());
  struct Case {
    const char* tag;
    const char* source;
    int passes;
  };
  const Case cases[] = {
      {"lan", "C0A8014D1234", 1},  // masked to 192.168.1.0 port 0
      {"lan", "C0A8024D00A1", 0},
      {"host", "0A00000100A2", 1},  // an empty mask compares address and port
      {"host", "0A0000011234", 0},
      {"host", "0A00000100", 0},  // shorter
      {"", "01", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ext().passes_filter(hex(c.source), OctetStr(c.tag)), c.passes) << c.source;
}

TEST_F(CommunityMibTest, MaskMustFitAnInactiveTargetRow) {
  // The target row added next refers to this row by its name "p".
  ASSERT_NE(snmpTargetParamsEntry::instance->add_entry("p", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "x", 1), nullptr);
  ASSERT_NE(addrs().add_entry("t", Oidx(oidSnmpUDPDomain), hex("7F00000100A2"), "x", "p"), nullptr);
  const Oidx mask = ext_cell(1, "t");
  // Active target row: no mask change at all.
  EXPECT_EQ(run_set_all(ext(), {Vbx(mask, hex("FFFFFFFF0000"))}), SNMP_ERROR_INCONSIST_VAL);
  // Column 9 is the row status of the target. Once it is out of service the mask may change, and
  // the row stays that way for all the cases below.
  ASSERT_EQ(run_set_all(addrs(), {int_vb(target_cell(9, "t"), rowNotInService)}), SNMP_ERROR_SUCCESS);
  struct Case {
    OctetStr value;
    int expected;
  };
  // The address has six octets, so masks of four and seven are refused as inconsistent with the
  // row. 256 octets exceed what the column can hold at all, which gives the different error. The
  // empty mask comes last because the check after the loop expects it to be the stored one.
  const Case cases[] = {
      {hex("FFFFFFFF"), SNMP_ERROR_INCONSIST_VAL},        // shorter than the address
      {hex("FFFFFFFFFFFFFF"), SNMP_ERROR_INCONSIST_VAL},  // longer than the address
      {OctetStr(std::string(256, '\xff')), SNMP_ERROR_WRONG_LENGTH},
      {hex("FFFFFFFF0000"), SNMP_ERROR_SUCCESS},
      {OctetStr(), SNMP_ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_set_all(ext(), {Vbx(mask, c.value)}), c.expected) << c.value.len();
  }
  EXPECT_EQ(admin_rows::octets_at(ext().find_index(name_index("t")), target_ext_col::kTMask).len(), 0u);
}

TEST_F(CommunityMibTest, MaskCheckGivesUpWhenAnotherThreadKeepsTheTargetTable) {
  ASSERT_NE(addrs().add_entry("t", Oidx(oidSnmpUDPDomain), hex("7F00000100A2"), "x", "p"), nullptr);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // Another SET request's lock, which may itself wait for this table.
  std::thread holder([&] {
    addrs().start_synch();
    held = true;
    // Waits at most about 500 times 10 ms, or 5 seconds, so the test ends even if the main thread
    // never sets `release`.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    addrs().end_synch();
  });
  // The lock has to be taken before the SET is prepared, otherwise the request would not meet a
  // locked table.
  for (int i = 0; i < 500 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto started = std::chrono::steady_clock::now();
  // EXPECT rather than ASSERT from here on: leaving the test early would destroy a thread that is
  // still joinable, which terminates the program.
  EXPECT_EQ(testing::prepare_set(ext(), Vbx(ext_cell(1, "t"), OctetStr())), SNMP_ERROR_RESOURCE_UNAVAIL);
  // A wait without a limit would last until the holder lets go after about 5 seconds, and this
  // bound of 4 would then fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  release = true;
  holder.join();
}

TEST_F(CommunityMibTest, NewExtensionRowNeedsItsTargetRowCreatedInTheSameRequest) {
  const Oidx mask = ext_cell(1, "n");
  // With no target row "n" and none being created in the request, the name cannot exist.
  EXPECT_EQ(testing::prepare_set(ext(), Vbx(mask, hex("FFFFFFFF0000"))), SNMP_ERROR_INCONSIS_NAME);
  struct Case {
    int target_status;
    OctetStr taddress;
    OctetStr mask;
    int expected;
  };
  // Both ways of creating a row count, but setting the status to active does not. The two-octet
  // mask is measured against the six-octet address in the same request, since there is no stored
  // row to compare with.
  const Case cases[] = {
      {rowCreateAndGo, hex("7F00000100A2"), hex("FFFFFFFF0000"), SNMP_ERROR_SUCCESS},
      {rowCreateAndWait, hex("7F00000100A2"), OctetStr(), SNMP_ERROR_SUCCESS},
      {rowCreateAndGo, hex("7F00000100A2"), hex("FFFF"), SNMP_ERROR_INCONSIST_VAL},
      {rowActive, hex("7F00000100A2"), hex("FFFFFFFF0000"), SNMP_ERROR_INCONSIS_NAME},
  };
  for (const Case& c : cases) {
    // The mask is the first binding, ahead of the target's columns, so the check has to look
    // further along the request to find them.
    auto req = testing::set_request({Vbx(mask, c.mask), Vbx(target_cell(3, "n"), c.taddress),
                                     int_vb(target_cell(9, "n"), c.target_status)});
    int at = 0;
    EXPECT_EQ(ext().prepare_set_request(req.get(), at), c.expected) << c.target_status << " " << c.mask.len();
    // Only the prepare phase is run; cleanup closes it so that one case does not carry over into
    // the next.
    ext().cleanup_set_request(req.get(), at);
  }
}

TEST_F(CommunityMibTest, BadCommunityRowsAreRefused) {
  add_community("row", "c", "s");
  // With the row out of service, the results below come from the checks on the values and not from
  // the row being in use.
  ASSERT_EQ(run_set_all(table(), {int_vb(community_cell(8, "row"), rowNotInService)}), SNMP_ERROR_SUCCESS);
  struct Case {
    unsigned long column;
    OctetStr value;
    int expected;
  };
  // The lengths sit on either side of the limits: 255 octets of community pass and 256 do not. The
  // last value is short enough but contains a space, which separates tags, and the column takes a
  // single tag.
  const Case cases[] = {
      {2, OctetStr(), SNMP_ERROR_WRONG_LENGTH},                       // empty community
      {2, OctetStr(std::string(256, 'c')), SNMP_ERROR_WRONG_LENGTH},  // over 255 octets
      {2, OctetStr(std::string(255, 'c')), SNMP_ERROR_SUCCESS},
      {3, OctetStr(), SNMP_ERROR_WRONG_LENGTH},  // empty security name
      {3, OctetStr(std::string(33, 's')), SNMP_ERROR_WRONG_LENGTH},
      {4, OctetStr("abcd"), SNMP_ERROR_WRONG_LENGTH},  // engine id below 5 octets
      {5, OctetStr(), SNMP_ERROR_SUCCESS},             // the default context
      {5, OctetStr(std::string(33, 'x')), SNMP_ERROR_WRONG_LENGTH},
      {6, OctetStr("two tags"), SNMP_ERROR_WRONG_VALUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_set_all(table(), {Vbx(community_cell(c.column, "row"), c.value)}), c.expected)
        << c.column << " " << c.value.len();
  }
  // Creating a row without a community fails as a whole.
  EXPECT_NE(run_set_all(table(), {Vbx(community_cell(3, "new"), OctetStr("s")),
                                  int_vb(community_cell(8, "new"), rowCreateAndGo)}),
            SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table().find_index(name_index("new")), nullptr);
}

TEST_F(CommunityMibTest, QuestionableRowsAreAdmittedWithOneWarning) {
  testing::LogCapture log;
  struct Case {
    const char* index;
    OctetStr engine_id;
    const char* tag;
    const char* warning;
  };
  // The fixture has no target rows in this test, so whatever tag is given selects none.
  const Case cases[] = {
      {"proxy", v3MP::make_engine_id("another-engine"), "",
       "snmpCommunityEntry: community row names another engine"},
      {"lonely", kEngine, "no-such-tag", "snmpCommunityEntry: transport tag selects no target"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the count of one belongs to this request.
    log.clear();
    std::vector<Vbx> request{Vbx(community_cell(2, c.index), OctetStr("c")),
                             Vbx(community_cell(3, c.index), OctetStr("s")),
                             Vbx(community_cell(4, c.index), c.engine_id)};
    // The tag column is left out of the request when the case has no tag.
    if (*c.tag) request.push_back(Vbx(community_cell(6, c.index), OctetStr(c.tag)));
    request.push_back(int_vb(community_cell(8, c.index), rowCreateAndGo));
    EXPECT_EQ(run_set_all(table(), request), SNMP_ERROR_SUCCESS) << c.index;
    EXPECT_EQ(log.count(c.warning), 1) << c.index;
  }
}

TEST_F(CommunityMibTest, DefaultCommunityIsAcceptedFromLoopbackOnly) {
  // The default community outlives this fixture, so the old value is put back for later tests.
  // That can happen straight after the call, because the rows have been written by then.
  const OctetStr before = get_default_community();
  set_default_community(OctetStr("lab-only"));
  snmp_community_mib::add_default_communities();
  set_default_community(before);

  OctetStr name("lab-only");
  OctetStr engine_id;
  OctetStr context;
  OctetStr tag;
  ASSERT_EQ(table().get_v3_info(name, engine_id, context, tag), 1);
  EXPECT_EQ(name.to_string(), "lab-only");
  EXPECT_EQ(engine_id, kEngine);
  EXPECT_EQ(context.len(), 0u);
  EXPECT_EQ(tag.to_string(), "access");
  EXPECT_EQ(ext().passes_filter(tag, UTarget(UdpAddress("127.0.0.1/40000"), "x")), 1);
  EXPECT_EQ(ext().passes_filter(tag, UTarget(UdpAddress("127.0.0.2/161"), "x")), 0);
  // The extension row of "localAccess" came from the listener, the masked
  // one of the length-prefixed name is a row of its own.
  const MibTableRow* local = ext().find_index(name_index("localAccess"));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(admin_rows::octets_at(local, target_ext_col::kTMask).len(), 0u);
  // The 1 puts the length in front of the characters, so this index starts with the sub-identifier
  // 11, the length of "localAccess".
  const MibTableRow* prefixed = ext().find_index(Oidx::from_string(OctetStr("localAccess"), 1));
  ASSERT_NE(prefixed, nullptr);
  EXPECT_EQ(admin_rows::octets_at(prefixed, target_ext_col::kTMask), hex("FFFFFFFFFFFF"));
  EXPECT_EQ(admin_rows::integer_at(prefixed, target_ext_col::kMMS), 1500);
}

TEST(CommunityMibWithoutEngineTest, TableHasNoColumnsAndDefaultsAreNotAdded) {
  // Relies on the fixtures before it having destroyed their engine.
  ASSERT_EQ(v3MP::I, nullptr);
  testing::LogCapture log;
  snmp_target_mib targets;
  snmp_community_mib communities;
  EXPECT_EQ(snmpCommunityEntry::instance->get_columns()->size(), 0);
  snmp_community_mib::add_default_communities();
  // Two messages in all, from setting up the tables and from asking for the default rows.
  EXPECT_EQ(log.count("v3MP must be initialized before snmpCommunityTable", ERROR_LOG | 0), 2);
  // The defaults are given up as a whole: no target row is left either.
  EXPECT_EQ(snmpTargetAddrEntry::instance->size(), 0);
}

TEST(CommunityMibOrderTest, ExtensionTableWithoutTargetTableWarns) {
  testing::LogCapture log;
  snmpTargetAddrExtEntry ext;
  EXPECT_EQ(log.count("Please instantiate snmpTargetAddrEntry before snmpTargetAddrExtEntry", WARNING_LOG | 1), 1);
  // With no target table to look the tag up in, the check answers 1, whereas an unknown tag gives
  // 0 when the table exists.
  EXPECT_EQ(ext.passes_filter(OctetStr("any"), UTarget(UdpAddress("10.0.0.1/1"), "x")), 1);
}

}  // namespace
}  // namespace tessal
