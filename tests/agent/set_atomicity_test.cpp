// A SET that fails changes nothing (RFC 3416 4.2.5): requests mixing row
// destroys, creations and column writes in a table, usmUserTable and the VACM
// tables with a binding that fails in prepare or in commit, run through the
// dispatcher. Afterwards every object, every USM user and every access
// decision is as it was before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_fixture.h"
#include "modules/vacm_test_support.h"
#include "tessal/modules/usm_mib.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/usm.h"

namespace tessal {
namespace {

using testing::access_index;
using testing::cell;
using testing::group_index;
using testing::int_vb;
using testing::RecordingList;

// The leaf is part of the walked tree, and decisions() asks about this same OID: it lies inside
// the "extra" view but outside the subtree that view excludes.
const Oidx kFailing("1.3.6.1.4.1.32473.100.6.0");

// Integer32, read-write: prepare refuses 13 (wrongValue), commit fails for 66.
class FailingLeaf : public MibLeaf {
 public:
  FailingLeaf() : MibLeaf(kFailing, READWRITE, new SnmpInt32(0)) {}
  // A value that cannot be read as a long is refused like 13. The value 66 passes here on purpose,
  // so that the request gets as far as the commit.
  int value_ok(const Vbx& vb) override {
    long v = 0;
    return vb.get_value(v) == SNMP_CLASS_SUCCESS && v != kRefused;
  }
  // The test for 66 comes before MibLeaf::set, so a failing commit leaves the leaf's own value
  // alone. A difference found afterwards must then come from the other bindings of the request.
  int set(const Vbx& vb) override {
    long v = 0;
    if (vb.get_value(v) == SNMP_CLASS_SUCCESS && v == kCommitFails) return SNMP_ERROR_COMITFAIL;
    return MibLeaf::set(vb);
  }
  static constexpr long kRefused = 13;
  static constexpr long kCommitFails = 66;
};

// Listens to the test table and records the rows it reports added and deleted.
class RowListener : public MibTable {
 public:
  // The listener is attached to the test table but never added to the Mib, so its OID plays no
  // part in the walk.
  RowListener() : MibTable(Oidx("1.3.6.1.4.1.32473.100.11.1")) {}
  // Calls without a source table are not recorded. Rows are noted by their printable index, so the
  // row with index 1 is kept as "1".
  void row_added(MibTableRow*, const Oidx& index, MibTable* source) override {
    if (source) added.push_back(index.get_printable());
  }
  void row_delete(MibTableRow*, const Oidx& index, MibTable* source) override {
    if (source) deleted.push_back(index.get_printable());
  }
  // Whether every deleted row was one added since the last forget().
  bool deleted_only_added_rows() const {
    // Passes when nothing was deleted. If row 9 was added and then taken back, "9" is in both
    // lists and passes; a report that starting row 1 is gone fails, because "1" was never added.
    for (const std::string& d : deleted)
      if (std::find(added.begin(), added.end(), d) == added.end()) return false;
    return true;
  }
  void forget() {
    added.clear();
    deleted.clear();
  }
  std::vector<std::string> added;
  std::vector<std::string> deleted;
};

// Binding that gets through value_ok() and is then refused by set(), which makes the Mib undo
// commits it has already done.
Vbx fail_in_commit() { return int_vb(kFailing, FailingLeaf::kCommitFails); }
// Binding that value_ok() turns down, so the request ends before its commits.
Vbx fail_in_prepare() { return int_vb(kFailing, FailingLeaf::kRefused); }

// The index of a view family is made from the view name and its subtree together, which is why
// "extra" can have two families, one for each subtree.
Oidx view_index(const char* view, const char* subtree) {
  return vacm_index::view_family(OctetStr(view), Oidx(subtree));
}
// The cases use column 3, the group name, and column 5, the row status.
Oidx group_cell(unsigned long column, int model, const char* name) {
  return cell(oidVacmSecurityToGroupEntry, column, group_index(model, name));
}
Oidx access_cell(unsigned long column, const char* group, int model, int level) {
  return cell(oidVacmAccessEntry, column, access_index(group, "", model, level));
}
// The cases use column 4, where 2 turns an included family into an excluded one, and column 6, the
// row status.
Oidx view_cell(unsigned long column, const char* view, const char* subtree) {
  return cell(oidVacmViewTreeFamilyEntry, column, view_index(view, subtree));
}
// Users are indexed by engine ID and name, so the engine ID must be the one the constructor gives
// to v3MP. The cases use columns 3 (security name, the target of a clone pointer), 4 (clone
// source), 6 (authentication key change), 11 (public value) and 13 (row status).
Oidx usm_cell(unsigned long column, const char* user) {
  return cell(oidUsmUserEntry, column, usm_row::index_of(testing::kEngineId, OctetStr(user)));
}

constexpr int kV2 = SNMP_SECURITY_MODEL_V2;
constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
constexpr int kNv = storageType_nonVolatile;

// A Mib with the test table (3 rows), a failing leaf, the VACM MIB and the
// usmMIB. USM: "bob" (SHA, AES) and "tmpl" (SHA, no privacy).
class AtomicityAgent {
 public:
  // A constructor cannot use the ASSERT macros, since they return a value-less return from a
  // function, so set-up errors are reported with EXPECT and construction goes on. The engine comes
  // first because the USM that receives the users is taken from it.
  AtomicityAgent() {
    int status = SNMPv3_MP_ERROR;
    engine = std::make_unique<v3MP>(testing::kEngineId, 1, status);
    EXPECT_EQ(status, SNMPv3_MP_OK);
    usm = engine->get_usm();
    EXPECT_EQ(usm->add_usm_user(OctetStr("bob"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                OctetStr("bob-auth-pass"), OctetStr("bob-priv-pass")),
              SNMPv3_USM_OK);
    // This user is the clone source for "carol" and "dave" in the cases, so it must exist with a
    // key before they run.
    EXPECT_EQ(usm->add_usm_user(OctetStr("tmpl"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE,
                                OctetStr("tmpl-auth-pass"), OctetStr("")),
              SNMPv3_USM_OK);

    mib = std::make_unique<Mib>(OctetStr(""));
    mib->set_persistent_objects_path(nullptr);
    // Answers end up in this list, where run() picks them up.
    mib->set_request_list(&list);
    mib->add(new FailingLeaf());
    table = new testing::TestTable(3);
    // Attached once the three starting rows exist, so they do not appear in the listener's added
    // rows. Reporting one of them as deleted during a failed SET is therefore noticed.
    table->add_listener(&listener);
    mib->add(table);
    mib->add(new usm_mib(new UsmUserTable()));
    vacm = std::make_unique<Vacm>(*mib);
    EXPECT_EQ(vacm->addNewGroup(kV2, "private", "writers", kNv), 1);
    EXPECT_EQ(vacm->addNewGroup(kUsm, "bob", "writers", kNv), 1);
    // Model 0 stands for any security model. "private" is served by this entry, while "bob" gets
    // the USM entry below, which has a narrower write view and no notify view. The two principals
    // thus give different decisions.
    EXPECT_EQ(vacm->addNewAccessEntry("writers", "", 0, kNoAuth, vacmContextMatch_exact, "full", "full", "full", kNv),
              1);
    EXPECT_EQ(vacm->addNewAccessEntry("writers", "", kUsm, kNoAuth, vacmContextMatch_exact, "full", "extra", "", kNv),
              1);
    // The number after the mask is the family type, 1 for included and 2 for excluded. "extra"
    // covers 1.3.6.1.4 without 1.3.6.1.4.1.32473.100.1, so losing or changing a single family
    // shows up in decisions().
    EXPECT_EQ(vacm->addNewView("full", "1.3.6.1", "", 1, kNv), 1);
    EXPECT_EQ(vacm->addNewView("extra", "1.3.6.1.4", "", 1, kNv), 1);
    EXPECT_EQ(vacm->addNewView("extra", "1.3.6.1.4.1.32473.100.1", "", 2, kNv), 1);
  }
  AtomicityAgent(const AtomicityAgent&) = delete;
  AtomicityAgent& operator=(const AtomicityAgent&) = delete;
  // Members are destroyed in reverse order of declaration, which would take vacm before mib.
  // Resetting mib first turns that round, and the list, listener and engine, declared earlier,
  // outlive both.
  ~AtomicityAgent() {
    mib.reset();
    vacm.reset();
  }

  // Sends one request through the dispatcher and returns its answer. The view is set to "full"
  // directly rather than looked up from the community, so the cases are not limited by the
  // narrower "extra" view.
  Pdux run(uint8_t type, const std::vector<Vbx>& vbs) {
    Pdux pdu;
    for (const Vbx& vb : vbs) pdu += vb;
    pdu.set_type(type);
    pdu.set_request_id(++request_id);
    UTarget target(UdpAddress("127.0.0.1/16100"), OctetStr("private"), kV2);
    target.set_version(version2c);
    auto* req = new Request(pdu, target);
    req->init_vacm(vacm.get(), OctetStr("full"));
    // Remembering the count proves that this request was answered exactly once. Without an answer
    // the expectation fails, and the return below falls back to an older answer or an empty PDU.
    const std::size_t before = list.answered.size();
    mib->do_process_request(req);
    EXPECT_EQ(list.answered.size(), before + 1);
    return list.answered.empty() ? Pdux() : list.answered.back();
  }

  // Everything a manager can read: a GETNEXT walk of the whole MIB.
  std::vector<std::string> walk() {
    std::vector<std::string> seen;
    Oidx at("1.3.6.1");
    // Each step asks for the successor of the last OID returned and stops at endOfMibView. The
    // bound of 2000 steps turns a walk that goes round in circles into a failure instead of a
    // hang.
    for (int step = 0; step < 2000; ++step) {
      const Pdux r = run(sNMP_PDU_GETNEXT, {Vbx(at)});
      const Vbx vb = r.vb(0);
      if (vb.get_syntax() == sNMP_SYNTAX_ENDOFMIBVIEW) return seen;
      at = vb.get_oid();
      seen.push_back(vb.get_printable_oid() + " = " + vb.get_printable_value());
    }
    ADD_FAILURE() << "the walk did not end";
    return seen;
  }

  // Every user of USM with its protocols and keys.
  std::map<std::string, std::string> usm_users() const {
    // Users are numbered from 1. Keying the map by name makes the comparison independent of the
    // order in which USM holds them, and the hex keys reveal a key change that leaves the
    // protocols alone.
    std::map<std::string, std::string> users;
    for (int i = 1; i <= usm->get_user_count(); ++i) {
      UsmUserRecord r;
      if (!usm->get_user(i, r)) continue;
      users[r.user_name.to_string()] = r.security_name.to_string() + " " + std::to_string(r.auth_protocol) + "/" +
                                       std::to_string(r.priv_protocol) + " " + r.auth_key.get_printable_hex() + " " +
                                       r.priv_key.get_printable_hex();
    }
    return users;
  }

  // The access decisions the VACM configuration above makes.
  std::vector<int> decisions() const {
    // Three OIDs, three access types and two principals give 18 results. Even positions belong to
    // "private" and odd ones to "bob", so position 1 is bob's result for type 1 on the first OID.
    std::vector<int> out;
    for (const char* oid : {"1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.32473.100.1.0", "1.3.6.1.4.1.32473.100.6.0"}) {
      for (int type : {1, 2, 3}) {
        out.push_back(vacm->isAccessAllowed(kV2, OctetStr("private"), kNoAuth, type, OctetStr(""), Oidx(oid)));
        out.push_back(vacm->isAccessAllowed(kUsm, OctetStr("bob"), kNoAuth, type, OctetStr(""), Oidx(oid)));
      }
    }
    return out;
  }

  std::unique_ptr<v3MP> engine;
  USM* usm = nullptr;
  RecordingList list;
  RowListener listener;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;
  testing::TestTable* table = nullptr;  // owned by the Mib
  int32_t request_id = 1;
};

TEST(SetAtomicity, AFailedSetLeavesEveryRowUserAndFamilyAsItWas) {
  // A key change for SHA is a random part and a delta of 20 octets each, hence 40. The length is
  // valid, so the binding can only fail for want of a key to change.
  const OctetStr key_change(std::string(40, 'k').c_str());
  struct Case {
    const char* name;
    std::vector<Vbx> vbs;
    int status;
    int index;  // error index (1-based)
  };
  // The expected index names the binding that fails, wherever it stands: 3 when it follows a write
  // and a destroy, 1 when it leads. Rows 1 to 3 exist from the start, so row 9 is a creation.
  const Case cases[] = {
      // The test table.
      {"destroy, then a commit fails", {int_vb(cell(4, 1), rowDestroy), fail_in_commit()}, SNMP_ERROR_COMITFAIL, 2},
      {"destroy, then a prepare fails", {int_vb(cell(4, 1), rowDestroy), fail_in_prepare()}, SNMP_ERROR_WRONG_VALUE,
       2},
      {"write, destroy another row, a commit fails",
       {int_vb(cell(3, 3), 99), int_vb(cell(4, 2), rowDestroy), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       3},
      {"destroy and write the same row, a commit fails",
       {int_vb(cell(4, 2), rowDestroy), int_vb(cell(3, 2), 5), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       3},
      {"create, then a commit fails",
       {Vbx(cell(2, 9), OctetStr("nine")), int_vb(cell(4, 9), rowCreateAndGo), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       3},
      {"a commit fails before a destroy",
       {fail_in_commit(), int_vb(cell(4, 1), rowDestroy)},
       SNMP_ERROR_COMITFAIL,
       1},
      // usmUserTable: the key change of a new row is committed before its
      // clone, so the row's own commit fails.
      {"destroy a user, a new user's key change fails",
       {int_vb(usm_cell(13, "bob"), rowDestroy), Vbx(usm_cell(6, "carol"), key_change),
        Vbx(usm_cell(4, "carol"), Oid(usm_cell(3, "tmpl"))), int_vb(usm_cell(13, "carol"), rowCreateAndGo)},
       SNMP_ERROR_COMITFAIL,
       2},
      {"destroy a user, then a commit fails", {int_vb(usm_cell(13, "bob"), rowDestroy), fail_in_commit()},
       SNMP_ERROR_COMITFAIL, 2},
      {"a user leaves service, then a commit fails",
       {int_vb(usm_cell(13, "tmpl"), rowNotInService), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       2},
      {"a user's public value and a clone, then a commit fails",
       {Vbx(usm_cell(11, "bob"), OctetStr("changed")), Vbx(usm_cell(4, "dave"), Oid(usm_cell(3, "tmpl"))),
        int_vb(usm_cell(13, "dave"), rowCreateAndGo), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       4},
      // The VACM tables.
      {"destroy a group membership, then a commit fails",
       {int_vb(group_cell(5, kUsm, "bob"), rowDestroy), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       2},
      {"move a member to another group, then a commit fails",
       {Vbx(group_cell(3, kV2, "private"), OctetStr("nobody")), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       2},
      {"destroy an access entry, then a commit fails",
       {int_vb(access_cell(9, "writers", 0, kNoAuth), rowDestroy), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       2},
      {"destroy a view family and exclude another, then a commit fails",
       {int_vb(view_cell(6, "extra", "1.3.6.1.4.1.32473.100.1"), rowDestroy),
        int_vb(view_cell(4, "full", "1.3.6.1"), 2), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       3},
      {"create a view family, then a commit fails",
       {int_vb(view_cell(6, "extra", "1.3.6.1.2"), rowCreateAndGo), fail_in_commit()},
       SNMP_ERROR_COMITFAIL,
       2},
      {"destroy in every table, then a prepare fails",
       {int_vb(cell(4, 3), rowDestroy), int_vb(usm_cell(13, "tmpl"), rowDestroy),
        int_vb(view_cell(6, "extra", "1.3.6.1.4"), rowDestroy), fail_in_prepare()},
       SNMP_ERROR_WRONG_VALUE,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent for each case keeps one case's changes from hiding or causing a failure in the
    // next.
    AtomicityAgent agent;
    const std::vector<std::string> objects = agent.walk();
    const std::map<std::string, std::string> users = agent.usm_users();
    const std::vector<int> allowed = agent.decisions();
    // Guards the starting point: two equally empty user maps would compare equal and prove
    // nothing.
    ASSERT_EQ(users.size(), 2u);
    ASSERT_EQ(allowed[1], VACM_accessAllowed);  // bob may read sysDescr

    const Pdux r = agent.run(sNMP_PDU_SET, c.vbs);
    EXPECT_EQ(r.get_error_status(), c.status);
    EXPECT_EQ(r.get_error_index(), c.index);
    // The walk catches values and rows, the user map catches keys that cannot be read through the
    // MIB, and the decisions catch VACM state that no longer agrees with its tables.
    EXPECT_EQ(agent.walk(), objects);
    EXPECT_EQ(agent.usm_users(), users);
    EXPECT_EQ(agent.decisions(), allowed);
    // Only a row the request itself created (and took back) was reported gone.
    EXPECT_TRUE(agent.listener.deleted_only_added_rows());
  }
}

// The destroys of those requests, without the failing binding, do happen,
// and the listener hears of the removal once.
TEST(SetAtomicity, DestroysOfASuccessfulSetHappenAtItsEnd) {
  AtomicityAgent agent;
  const Pdux done = agent.run(sNMP_PDU_SET, {int_vb(cell(4, 1), rowDestroy), int_vb(usm_cell(13, "bob"), rowDestroy),
                                             int_vb(group_cell(5, kUsm, "bob"), rowDestroy)});
  EXPECT_EQ(done.get_error_status(), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(agent.table->find_index(Oidx("1")), nullptr);
  EXPECT_EQ(agent.usm_users().count("bob"), 0u);
  // The USM user and the VACM membership are separate rows. This result depends on the third
  // binding, because VACM answers noGroupName when model and name map to no group.
  EXPECT_EQ(agent.vacm->isAccessAllowed(kUsm, OctetStr("bob"), kNoAuth, 1, OctetStr(""), Oidx("1.3.6.1.2.1.1.1.0")),
            VACM_noGroupName);
  // Comparing the whole vector checks both that row 1 was reported and that it was reported a
  // single time.
  EXPECT_EQ(agent.listener.deleted, std::vector<std::string>{"1"});
  EXPECT_TRUE(agent.listener.added.empty());
}

}  // namespace
}  // namespace tessal
