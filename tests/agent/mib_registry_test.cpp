// The agent's registry: contexts, registration and removal, the lookup of the
// managing object and of the successor's entry, agent capabilities, the
// pool created by init(), the owned sender and forwarders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "mib/mib_table_test_support.h"
#include "support/log_capture.h"
#include "tessal/agent/mib.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_static_entry.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/system_group.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::CountedLeaf;
using testing::LogCapture;
using testing::RecordingTable;

// Hands back a raw pointer that has no owner yet. A successful add passes it to the Mib, while a
// test whose add is refused has to delete it itself.
MibLeaf* leaf(const char* oid, mib_access access = READONLY) {
  return new MibLeaf(Oidx(oid), access, new SnmpInt32(1), VMODE_DEFAULT);
}

// A table with one read-only column (sub-identifier 2) and one-sub-identifier
// indexes, counting its refreshes.
class CountingTable : public MibTable {
 public:
  // Each number in `rows` becomes a one-sub-identifier index, so a cell's OID is key, column 2,
  // row: key 1.3.6.1.2.1.1.9.1 with row 1 gives 1.3.6.1.2.1.1.9.1.2.1. An empty list leaves a
  // table that has its column but no instances.
  CountingTable(const char* oid, std::initializer_list<unsigned> rows) : MibTable(Oidx(oid), 1) {
    add_col(new MibLeaf(Oidx("2"), READONLY, new SnmpInt32(5), VMODE_DEFAULT));
    for (unsigned r : rows) {
      Oidx idx;
      idx += r;
      add_row(idx);
    }
  }
  // Changes no rows, so the lookups under test see constant contents however often they refresh
  // the table. The counter is a plain int and is meant for single-threaded tests.
  void update(Request*) override { ++updates; }
  int updates = 0;
};

// An application entry of kind 6: serves the instances .5.1 and .6.1 of
// 1.3.6.1.4.1.32473, from its key 1.3.6.1.4.1.32473.5 up to (not including)
// 1.3.6.1.4.1.32473.7, which is not its key's subtree.
class RangeEntry : public MibEntry {
 public:
  RangeEntry() : MibEntry(Oidx("1.3.6.1.4.1.32473.5"), READONLY), upper_("1.3.6.1.4.1.32473.7") {}
  mib_type type() const override { return static_cast<mib_type>(6); }
  // The bound is exclusive: 1.3.6.1.4.1.32473.6.1 still belongs to the entry, 1.3.6.1.4.1.32473.7
  // does not. The pointer refers to a member, so it is valid as long as the entry lives and
  // callers must not delete it.
  Oidx* max_key() override { return &upper_; }
  // The candidates stand in ascending order, so the first one greater than `o` is the successor:
  // .5 gives .5.1, .5.1 gives .6.1. From .6.1 on the result is an empty Oidx, which tells the
  // caller to go on to the next entry.
  Oidx find_succ(const Oidx& o, Request*) override {
    for (const char* i : {"1.3.6.1.4.1.32473.5.1", "1.3.6.1.4.1.32473.6.1"})
      if (Oidx(i) > o) return Oidx(i);
    return Oidx();
  }

 private:
  Oidx upper_;
};

// Registered in the default context, in key order:
//   A  1.3.6.1.2.1.1.1.0      leaf
//   E  1.3.6.1.2.1.1.5.1      table without rows
//   T  1.3.6.1.2.1.1.9.1      table, one cell 1.3.6.1.2.1.1.9.1.2.1
//   S  1.3.6.1.4.1.32473.1    static table, 1.1 and 2.1 below it
//   R  1.3.6.1.4.1.32473.5    kind-6 entry up to 1.3.6.1.4.1.32473.7
//   Z  1.3.6.1.6.3.1.0        leaf, the last entry
class RegistryLookup : public ::testing::Test {
 protected:
  // The Mib owns what is added here, so the fixture keeps plain pointers and deletes none of them.
  // A refused add would leave nullptr in its member, which the casts preserve and the first test
  // below checks.
  RegistryLookup() {
    A = mib.add(leaf("1.3.6.1.2.1.1.1.0"));
    E = static_cast<CountingTable*>(mib.add(new CountingTable("1.3.6.1.2.1.1.5.1", {})));
    T = static_cast<CountingTable*>(mib.add(new CountingTable("1.3.6.1.2.1.1.9.1", {1})));
    // The entries are given relative to the table's key, so 1.1 is served as
    // 1.3.6.1.4.1.32473.1.1.1.
    auto* s = new MibStaticTable(Oidx("1.3.6.1.4.1.32473.1"));
    s->add(MibStaticEntry(Oidx("1.1"), SnmpInt32(11)));
    s->add(MibStaticEntry(Oidx("2.1"), SnmpInt32(21)));
    S = mib.add(s);
    R = mib.add(new RangeEntry());
    Z = mib.add(leaf("1.3.6.1.6.3.1.0"));
    ctx = mib.get_default_context();
  }

  // Does the lookup under the registry lock and passes `e` straight through, so that a test can
  // tell whether a failed lookup wrote to it.
  int managing(const char* oid, MibEntry*& e) {
    mib.lock_mib();
    const int r = mib.find_managing_object(ctx, Oidx(oid), e, nullptr);
    mib.unlock_mib();
    return r;
  }
  int next(const char* oid, MibEntry*& e) {
    mib.lock_mib();
    const int r = mib.find_next(ctx, Oidx(oid), e, nullptr, 0);
    mib.unlock_mib();
    return r;
  }

  // Declared before the pointers below, which refer to objects it owns. Every test gets a fresh
  // fixture, so rows or entries added in one test do not reach another.
  Mib mib;
  MibContext* ctx = nullptr;
  MibEntry *A, *S, *R, *Z;
  CountingTable *E, *T;
};

TEST_F(RegistryLookup, FixtureRegisteredEverything) {
  ASSERT_TRUE(A && E && T && S && R && Z);
  // A table counts as one entry whatever its number of cells: E has none and T has one, yet the
  // six adds give six.
  EXPECT_EQ(ctx->get_num_entries(), 6);
}

// Covers the three possible answers. An OID at or inside an entry's range is found even if no such
// cell exists, a wrong instance of a leaf's object is NO_SUCH_INSTANCE, and anything else is
// NO_SUCH_OBJECT. For the leaf ...1.1.0 that makes ...1.1.1 a missing instance but ...1.2.0 a
// missing object.
TEST_F(RegistryLookup, FindManagingObject) {
  MibEntry* entries[] = {A, E, T, S, R, Z};
  const struct {
    const char* oid;
    int result;
    int who;  // index into `entries`, -1 for none
  } cases[] = {
      {"1.3.6.1.2.1.1.1.0", MIB_FOUND, 0},             // exact leaf
      {"1.3.6.1.2.1.1.1.1", MIB_NO_SUCH_INSTANCE, -1},  // the object, another instance
      {"1.3.6.1.2.1.1.1.0.7", MIB_NO_SUCH_INSTANCE, -1},
      {"1.3.6.1.2.1.1.2.0", MIB_NO_SUCH_OBJECT, -1},  // between entries
      {"1.3", MIB_NO_SUCH_OBJECT, -1},                // before the first
      {"0.1", MIB_NO_SUCH_OBJECT, -1},
      {"1.3.6.1.2.1.1.5.1.2.1", MIB_FOUND, 1},  // inside a table without rows
      {"1.3.6.1.2.1.1.9.1", MIB_FOUND, 2},      // the table's own key
      {"1.3.6.1.2.1.1.9.1.2.1", MIB_FOUND, 2},  // a cell
      {"1.3.6.1.2.1.1.9.1.3.99", MIB_FOUND, 2},  // a missing cell is still the table's
      {"1.3.6.1.2.1.1.9.2", MIB_NO_SUCH_OBJECT, -1},  // right after the table
      {"1.3.6.1.4.1.32473.1.1.1", MIB_FOUND, 3},
      {"1.3.6.1.4.1.32473.1.7", MIB_FOUND, 3},
      {"1.3.6.1.4.1.32473.2", MIB_NO_SUCH_OBJECT, -1},
      {"1.3.6.1.4.1.32473.6.1", MIB_FOUND, 4},  // in the range, outside the key's subtree
      {"1.3.6.1.4.1.32473.7", MIB_NO_SUCH_OBJECT, -1},  // range end is exclusive
      {"1.3.6.1.6.3.1.0", MIB_FOUND, 5},
      {"1.3.6.1.6.3.1.1", MIB_NO_SUCH_INSTANCE, -1},
      {"1.3.6.1.6.3.2.0", MIB_NO_SUCH_OBJECT, -1},  // after the last
      {"2", MIB_NO_SUCH_OBJECT, -1},
  };
  for (const auto& c : cases) {
    // The address is a non-null value that matches no entry. It is compared and never
    // dereferenced, and it exposes a failing lookup that sets `e`, even to nullptr.
    MibEntry* marker = reinterpret_cast<MibEntry*>(&mib);  // must stay unless found
    MibEntry* e = marker;
    EXPECT_EQ(managing(c.oid, e), c.result) << c.oid;
    EXPECT_EQ(e, c.who < 0 ? marker : entries[c.who]) << c.oid;
  }
}

// A null context has to be answered like an unknown object by both lookups, because a caller may
// pass on the result of get_context for a name that does not exist.
TEST_F(RegistryLookup, FindManagingObjectWithoutContext) {
  MibEntry* e = nullptr;
  EXPECT_EQ(mib.find_managing_object(nullptr, Oidx("1.3.6.1.2.1.1.1.0"), e, nullptr), MIB_NO_SUCH_OBJECT);
  EXPECT_EQ(mib.find_next(nullptr, Oidx("1"), e, nullptr, 0), MIB_NO_SUCH_OBJECT);
  EXPECT_EQ(e, nullptr);
}

TEST_F(RegistryLookup, FindNextWithEveryEntryKind) {
  MibEntry* entries[] = {A, E, T, S, R, Z};
  const struct {
    const char* oid;
    int who;  // -1: no successor
  } cases[] = {
      {"1", 0},                       // before everything: the first entry
      {"1.3.6.1.2.1.1.1.0", 2},       // after a leaf; the empty table is skipped
      {"1.3.6.1.2.1.1.1.0.5", 2},     // below a leaf
      {"1.3.6.1.2.1.1.2", 2},         // between entries
      {"1.3.6.1.2.1.1.5.1", 2},       // the empty table itself
      {"1.3.6.1.2.1.1.5.1.2.1", 2},   // inside the empty table
      {"1.3.6.1.2.1.1.9.1", 2},       // table key: its first cell follows
      {"1.3.6.1.2.1.1.9.1.2", 2},
      {"1.3.6.1.2.1.1.9.1.2.1", 3},   // last cell of a table: the next entry
      {"1.3.6.1.4.1.32473.1", 3},     // static table
      {"1.3.6.1.4.1.32473.1.1.1", 3},
      {"1.3.6.1.4.1.32473.1.2.1", 4},  // last static entry
      {"1.3.6.1.4.1.32473.5", 4},      // range entry
      {"1.3.6.1.4.1.32473.5.1", 4},
      {"1.3.6.1.4.1.32473.6.1", 5},    // its last instance
      {"1.3.6.1.6.3.1", 5},
      {"1.3.6.1.6.3.1.0", -1},  // the last instance of the MIB
      {"1.3.6.1.6.3.1.0.1", -1},
      {"3", -1},
  };
  for (const auto& c : cases) {
    // Reset for each case, so an entry left over from the previous lookup cannot pass for a
    // result.
    MibEntry* e = nullptr;
    const int r = next(c.oid, e);
    if (c.who < 0) {
      EXPECT_EQ(r, MIB_NO_SUCH_OBJECT) << c.oid;
    } else {
      EXPECT_EQ(r, MIB_FOUND) << c.oid;
      EXPECT_EQ(e, entries[c.who]) << c.oid;
    }
  }
}

// Walks the MIB the way GETNEXT does: the entry from find_next, then its
// successor inside it (leaves: the key).
std::vector<std::string> walk(Mib& mib, MibContext* ctx, const char* from) {
  std::vector<std::string> seen;
  Oidx oid(from);
  // Held for the whole loop, so that an entry returned by find_next is asked for its successor
  // under the same lock.
  mib.lock_mib();
  // The limit ends the walk if a lookup stops advancing. The result is then a list that is too
  // long or too short and fails the comparison, where an endless loop would hang the test run.
  for (int guard = 0; guard < 100; ++guard) {
    MibEntry* e = nullptr;
    if (mib.find_next(ctx, oid, e, nullptr, 0) != MIB_FOUND) break;
    if (mib.is_complex_node(e)) {
      Oidx succ = e->find_succ(oid, nullptr);
      // The entry has no instance after `oid`. Jumping to its upper bound makes the next find_next
      // look behind it; with `oid` unchanged the same entry would come back until the guard ran
      // out. Nothing is recorded for this round.
      if (succ.empty()) {
        oid = *e->max_key();
        continue;
      }
      oid = succ;
    } else {
      // A leaf is its own single instance, so its key is both the value to record and the point to
      // continue from.
      oid = *e->key();
    }
    seen.push_back(oid.get_printable());
  }
  mib.unlock_mib();
  return seen;
}

// Starting at 0, which sorts before every registered key, the walk has to deliver seven instances
// from five entries; E contributes none.
TEST_F(RegistryLookup, WalkVisitsEveryInstanceOnceInOrder) {
  const std::vector<std::string> expected = {
      "1.3.6.1.2.1.1.1.0",       "1.3.6.1.2.1.1.9.1.2.1",   "1.3.6.1.4.1.32473.1.1.1",
      "1.3.6.1.4.1.32473.1.2.1", "1.3.6.1.4.1.32473.5.1", "1.3.6.1.4.1.32473.6.1",
      "1.3.6.1.6.3.1.0"};
  EXPECT_EQ(walk(mib, ctx, "0"), expected);
  // An empty table after the last leaf changes nothing.
  ASSERT_NE(mib.add(new CountingTable("1.3.6.1.6.3.9.1", {})), nullptr);
  EXPECT_EQ(walk(mib, ctx, "0"), expected);
  // A row added to the empty table shows up at its place.
  Oidx idx("4");
  // The fixture's table has column 2, so index 4 appears as 1.3.6.1.2.1.1.5.1.2.4.
  E->add_row(idx);
  std::vector<std::string> with_row = expected;
  // E sorts between A and T, so its cell belongs directly after the first element.
  with_row.insert(with_row.begin() + 1, "1.3.6.1.2.1.1.5.1.2.4");
  EXPECT_EQ(walk(mib, ctx, "0"), with_row);
}

TEST_F(RegistryLookup, LookupsRefreshTheTablesTheyMeet) {
  MibEntry* e = nullptr;
  ASSERT_EQ(managing("1.3.6.1.2.1.1.9.1.2.1", e), MIB_FOUND);
  // A lookup of the managing object refreshes just the table that covers the OID, and does so
  // once.
  EXPECT_EQ(T->updates, 1);
  EXPECT_EQ(E->updates, 0);
  // From A the search passes the empty table E and stops at T.
  ASSERT_EQ(next("1.3.6.1.2.1.1.1.0", e), MIB_FOUND);
  // A table has to be refreshed before it can be judged empty, since its rows may come from
  // update(). The checks are lower bounds because the number of refreshes per search is not fixed;
  // T already stood at 1 from the lookup above, so 2 means at least one more.
  EXPECT_GE(E->updates, 1);
  EXPECT_GE(T->updates, 2);
}

TEST(MibRegistry, GroupMembersAreFoundOneByOne) {
  Mib mib;
  // The members are put into the group before the group is registered, and mib.add then makes them
  // available one by one. The pointers returned by group->add are the same ones the lookups must
  // deliver later.
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.9"), OctetStr("testGroup"));
  MibEntry* first = group->add(leaf("1.3.6.1.4.1.32473.9.1.0"));
  MibEntry* second = group->add(leaf("1.3.6.1.4.1.32473.9.2.0"));
  ASSERT_EQ(mib.add(group), group);

  EXPECT_EQ(mib.get(Oidx("1.3.6.1.4.1.32473.9.1.0")), first);
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.4.1.32473.9.2.0")), second);
  // The group's own OID manages nothing.
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.4.1.32473.9")), nullptr);
  // An empty context name stands for the default context. The search takes a member's OID and
  // yields the group that brought it; an unknown context yields nullptr.
  EXPECT_EQ(mib.find_group_of(OctetStr(""), Oidx("1.3.6.1.4.1.32473.9.2.0")), group);
  EXPECT_EQ(mib.find_group_of(OctetStr("nowhere"), Oidx("1.3.6.1.4.1.32473.9.2.0")), nullptr);

  MibContext* ctx = mib.get_default_context();
  MibEntry* e = nullptr;
  mib.lock_mib();
  EXPECT_EQ(mib.find_managing_object(ctx, Oidx("1.3.6.1.4.1.32473.9.1.0"), e, nullptr), MIB_FOUND);
  EXPECT_EQ(e, first);
  // 32473.9.3.0 lies below the group's OID but belongs to no member. A group claims no range of
  // its own, unlike a table.
  EXPECT_EQ(mib.find_managing_object(ctx, Oidx("1.3.6.1.4.1.32473.9.3.0"), e, nullptr),
            MIB_NO_SUCH_OBJECT);
  EXPECT_EQ(mib.find_next(ctx, Oidx("1.3.6.1.4.1.32473.9"), e, nullptr, 0), MIB_FOUND);
  EXPECT_EQ(e, first);
  EXPECT_EQ(mib.find_next(ctx, Oidx("1.3.6.1.4.1.32473.9.1.0"), e, nullptr, 0), MIB_FOUND);
  EXPECT_EQ(e, second);
  mib.unlock_mib();

  // Removing the group removes its members.
  EXPECT_EQ(mib.remove(Oidx("1.3.6.1.4.1.32473.9")), 1);
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.4.1.32473.9.1.0")), nullptr);
  // Both counts have to return to zero: members are counted as entries and the group separately,
  // so either could be left behind on its own.
  EXPECT_EQ(ctx->get_num_entries(), 0);
  EXPECT_EQ(ctx->get_num_groups(), 0);
}

// ---- Registration ----------------------------------------------------------------

TEST(MibRegistry, SameOidTwiceIsRefused) {
  // Declared before the Mib and therefore destroyed after it.
  LogCapture cap;
  Mib mib;
  MibLeaf* first = leaf("1.3.6.1.2.1.1.1.0");
  ASSERT_EQ(mib.add(first), first);
  MibLeaf* again = leaf("1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(mib.add(again), nullptr);
  // Text and level must both match, and exactly once: one refused add writes one warning.
  EXPECT_EQ(cap.count("MibContext: duplicate registration (context)(oid)", WARNING_LOG | 1), 1);
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.2.1.1.1.0")), first);
  delete again;  // refused: still ours

  // The same OID in another context is a different registration.
  MibLeaf* other = leaf("1.3.6.1.2.1.1.1.0");
  // The context does not exist yet; this add creates it. Duplicates are judged per context, so the
  // same OID is refused there only on the second try.
  EXPECT_EQ(mib.add(OctetStr("other"), other), other);
  MibLeaf* other_again = leaf("1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(mib.add(OctetStr("other"), other_again), nullptr);
  delete other_again;
}

// The Vacm keeps pointers at the tables it registered. A group that brings
// its own entry for one of their OIDs takes over the OID, and the Vacm's
// table stays alive: its decisions and configuration calls go on working.
TEST(MibRegistry, AGroupTakingOverAVacmTableLeavesTheVacmsTableAlive) {
  Mib mib;
  mib.set_persistent_objects_path(nullptr);
  // Declared after the Mib, so it is destroyed first, while the registry it works with still
  // exists.
  Vacm vacm(mib);
  ASSERT_EQ(vacm.addNewView(OctetStr("v"), Oidx("1.3.6.1.2"), OctetStr(""), 1, storageType_nonVolatile), 1);
  // The group's own OID has nothing to do with the Vacm. The clash comes from its member alone,
  // which is registered under the OID of the view tree table.
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"));
  auto* stand_in = new MibTable(Oidx(oidVacmViewTreeFamilyEntry));
  group->add(stand_in);
  ASSERT_EQ(mib.add(group), group);
  // From here on the registry answers with the new, empty table. The decisions below can therefore
  // succeed only if the Vacm still uses its own table with the view added above.
  EXPECT_EQ(mib.get(Oidx(oidVacmViewTreeFamilyEntry)), stand_in);

  EXPECT_EQ(vacm.isAccessAllowed(OctetStr("v"), Oidx("1.3.6.1.2.1.1.1.0")), VACM_accessAllowed);
  // Type 1 includes a subtree and type 2 excludes it, and the longer matching subtree decides.
  // 1.3.6.1.2.1.2.1.0 matches both 1.3.6.1.2 and 1.3.6.1.2.1.2, so it drops out of the view now
  // and comes back once the exclusion is deleted.
  ASSERT_EQ(vacm.addNewView(OctetStr("v"), Oidx("1.3.6.1.2.1.2"), OctetStr(""), 2, storageType_nonVolatile), 1);
  EXPECT_EQ(vacm.isAccessAllowed(OctetStr("v"), Oidx("1.3.6.1.2.1.2.1.0")), VACM_notInView);
  vacm.deleteView(OctetStr("v"), Oidx("1.3.6.1.2.1.2"));
  EXPECT_EQ(vacm.isAccessAllowed(OctetStr("v"), Oidx("1.3.6.1.2.1.2.1.0")), VACM_accessAllowed);
}

// An add that returns nullptr has not taken the entry, whatever the cause: a null pointer, an
// inaccessible leaf or an unusable context name. Each refused leaf is deleted here, which would be
// a double delete if the Mib had kept it.
TEST(MibRegistry, RefusedEntriesStayTheCallers) {
  Mib mib;
  EXPECT_EQ(mib.add(nullptr), nullptr);
  EXPECT_EQ(mib.add(OctetStr("c"), nullptr), nullptr);
  MibLeaf* hidden = leaf("1.3.6.1.2.1.1.1.0", NOACCESS);
  EXPECT_EQ(mib.add(hidden), nullptr);
  delete hidden;
  // Context names need a length prefix below 128 sub-identifiers.
  MibLeaf* far = leaf("1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(mib.add(OctetStr(std::string(128, 'x')), far), nullptr);
  delete far;
  EXPECT_EQ(mib.add_context(OctetStr(std::string(128, 'x'))), nullptr);
  EXPECT_NE(mib.add_context(OctetStr(std::string(127, 'x'))), nullptr);
  // The default context and the one with the 127-character name. Neither the refused names nor the
  // null entry for context c may leave a context behind.
  EXPECT_EQ(mib.get_num_contexts(), 2);
}

TEST(MibRegistry, ContextsAreCreatedOnDemand) {
  Mib mib;
  EXPECT_EQ(mib.get_num_contexts(), 1);
  ASSERT_NE(mib.get_default_context(), nullptr);
  EXPECT_EQ(mib.get_context(OctetStr("")), mib.get_default_context());
  // The key is the name with its length in front. The empty name has length 0 and no characters,
  // which leaves the single sub-identifier 0.
  EXPECT_EQ(*mib.get_default_context()->key(), Oidx("0"));
  // Asking for a context does not create it; add and add_context do.
  EXPECT_EQ(mib.get_context(OctetStr("ctx1")), nullptr);

  MibLeaf* e = leaf("1.3.6.1.2.1.1.5.0");
  ASSERT_EQ(mib.add(OctetStr("ctx1"), e), e);
  MibContext* ctx1 = mib.get_context(OctetStr("ctx1"));
  ASSERT_NE(ctx1, nullptr);
  EXPECT_EQ(ctx1->get_name(), OctetStr("ctx1"));
  // For ctx1 this is 4.99.116.120.49: the length, then one sub-identifier per character.
  EXPECT_EQ(*ctx1->key(), Oidx::from_string(OctetStr("ctx1"), 1));
  EXPECT_EQ(mib.get(OctetStr("ctx1"), Oidx("1.3.6.1.2.1.1.5.0")), e);
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.2.1.1.5.0")), nullptr);  // not in the default context
  EXPECT_EQ(mib.get(OctetStr("missing"), Oidx("1.3.6.1.2.1.1.5.0")), nullptr);

  EXPECT_EQ(mib.add_context(OctetStr("ctx1")), ctx1);
  MibContext* ctx2 = mib.add_context(OctetStr("ctx2"));
  ASSERT_NE(ctx2, nullptr);
  EXPECT_NE(ctx2, ctx1);
  // Default, ctx1 and ctx2. The second add_context for ctx1 returned the existing one, and the
  // lookup in the missing context added nothing.
  EXPECT_EQ(mib.get_num_contexts(), 3);
}

TEST(MibRegistry, RemoveEntriesAndContexts) {
  Mib mib;
  // Goes up when one of the leaves is destroyed, which tells an entry that was really deleted from
  // one that was merely unhooked.
  int deleted = 0;
  ASSERT_NE(mib.add(new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted)), nullptr);
  ASSERT_NE(mib.add(OctetStr("c"), new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted)), nullptr);
  ASSERT_NE(mib.add(OctetStr("c"), new CountedLeaf("1.3.6.1.2.1.1.2.0", 1, &deleted)), nullptr);

  EXPECT_EQ(mib.remove(Oidx("1.3.6.1.2.1.1.9.0")), 1);  // nothing there: still 1
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(mib.remove(Oidx("1.3.6.1.2.1.1.1.0")), 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(mib.get(Oidx("1.3.6.1.2.1.1.1.0")), nullptr);
  EXPECT_NE(mib.get(OctetStr("c"), Oidx("1.3.6.1.2.1.1.1.0")), nullptr);

  // A missing context gives 0, whereas a missing entry in an existing context gave 1 above.
  // Callers cannot take 1 as proof that something was removed.
  EXPECT_EQ(mib.remove(OctetStr("missing"), Oidx("1.3.6.1.2.1.1.1.0")), 0);
  EXPECT_EQ(mib.remove(OctetStr("c"), Oidx("1.3.6.1.2.1.1.1.0")), 1);
  EXPECT_EQ(deleted, 2);

  EXPECT_EQ(mib.remove_context(OctetStr("missing")), 0);
  EXPECT_EQ(mib.remove_context(OctetStr("")), 0);  // the default context stays
  EXPECT_EQ(mib.get_context(OctetStr("")), mib.get_default_context());
  EXPECT_EQ(mib.remove_context(OctetStr("c")), 1);
  // The leaf ...1.2.0 was still registered in c, and it is deleted together with its context.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(mib.get_context(OctetStr("c")), nullptr);
  EXPECT_EQ(mib.get_num_contexts(), 1);
}

// The worker holds the entry's monitor for 150 ms while the main thread calls remove. remove must
// block until the monitor is free and may unhook and delete the entry only then.
TEST(MibRegistry, RemovalWaitsForTheEntryMonitor) {
  Mib mib;
  int deleted = 0;
  MibEntry* e = mib.add(new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted));
  ASSERT_NE(e, nullptr);
  MibContext* ctx = mib.get_default_context();
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::atomic<bool> registered_while_held{false};
  std::thread worker([&] {
    e->start_synch();  // as a request working on the entry
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The entry is unhooked only once nobody works on it.
    registered_while_held = ctx->get(Oidx("1.3.6.1.2.1.1.1.0")) == e;
    // Set before the monitor is given up. Were it set afterwards, a correct remove could return
    // first and the check would fail. The entry may be deleted as soon as end_synch lets remove go
    // on, so the worker does not touch it again.
    released = true;
    e->end_synch();
  });
  // The main thread may call remove only once the monitor is held, or nothing would be tested. The
  // deadline keeps a worker that never starts from hanging the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!holding && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(holding);
  EXPECT_EQ(mib.remove(Oidx("1.3.6.1.2.1.1.1.0")), 1);
  EXPECT_TRUE(released);  // not deleted under the worker's feet
  EXPECT_TRUE(registered_while_held);
  EXPECT_EQ(deleted, 1);
  worker.join();
}

TEST(MibRegistry, OperationsWorkWhileTheCallerHoldsTheRegistryLock) {
  LogCapture cap;
  Mib mib;
  // The operations below take the registry lock again in the same thread, so it has to be
  // reentrant; otherwise the first add would block forever.
  mib.lock_mib();  // as code running inside a lookup or a load would
  MibLeaf* e = leaf("1.3.6.1.2.1.1.4.0");
  EXPECT_EQ(mib.add(OctetStr("c"), e), e);
  EXPECT_EQ(mib.get(OctetStr("c"), Oidx("1.3.6.1.2.1.1.4.0")), e);
  mib.save_all();
  EXPECT_EQ(mib.remove(OctetStr("c"), Oidx("1.3.6.1.2.1.1.4.0")), 1);
  EXPECT_EQ(mib.get(OctetStr("c"), Oidx("1.3.6.1.2.1.1.4.0")), nullptr);
  mib.unlock_mib();
  EXPECT_EQ(cap.count("Synchronized:"), 0);
  // Released exactly once: another thread gets it now.
  std::thread other([&] {
    mib.lock_mib();
    mib.unlock_mib();
  });
  // Returns only if the nested operations gave back every level they took. A level left over would
  // keep the other thread waiting in lock_mib.
  other.join();
  EXPECT_EQ(cap.count("Synchronized:"), 0);
}

TEST(MibRegistry, ConcurrentRegistrationAndLookups) {
  Mib mib;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  std::atomic<int> lookups_failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Four threads share two contexts: 0 and 2 work in ctx0, 1 and 3 in ctx1. Both creating a
      // context and adding to it thus happen concurrently.
      const OctetStr context(("ctx" + std::to_string(t % 2)).c_str());
      for (int i = 1; i <= kPerThread; ++i) {
        // Thread and round are part of the OID, for example 1.3.6.1.4.1.32473.20.2.7.0 for thread
        // 2 in round 7, so no add can fail as a duplicate.
        Oidx oid("1.3.6.1.4.1.32473.20");
        oid += static_cast<unsigned long>(t);
        oid += static_cast<unsigned long>(i);
        oid += 0ul;
        MibLeaf* e = new MibLeaf(oid, READONLY, new SnmpInt32(i), VMODE_DEFAULT);
        if (mib.add(context, e) != e) {
          delete e;
          ++lookups_failed;
          continue;
        }
        // One lock covers finding the context, searching it and comparing the result. The context
        // pointer is not used after the unlock.
        mib.lock_mib();
        MibEntry* found = nullptr;
        if (mib.find_managing_object(mib.get_context(context), oid, found, nullptr) != MIB_FOUND ||
            found != e)
          ++lookups_failed;
        mib.unlock_mib();
        // Every third leaf is removed at once, so removals run beside the other threads' adds and
        // lookups. The counter takes failed adds and removals as well as failed lookups.
        if (i % 3 == 0 && mib.remove(context, oid) != 1) ++lookups_failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(lookups_failed, 0);
  // 150 - 150 / 3 = 100 leaves stay per thread, and two threads per context make 200 entries in
  // each.
  const int kept = kPerThread - kPerThread / 3;
  EXPECT_EQ(mib.get_context(OctetStr("ctx0"))->get_num_entries(), 2 * kept);
  EXPECT_EQ(mib.get_context(OctetStr("ctx1"))->get_num_entries(), 2 * kept);
}

TEST(MibRegistry, EntryKinds) {
  Mib mib;
  // These objects live on the stack and are never added to the Mib, which would otherwise delete
  // them.
  MibLeaf plain_leaf(Oidx("1.1.0"), READONLY, new SnmpInt32(1));
  CountingTable table("1.2.1", {});
  MibStaticTable statics(Oidx("1.3"));
  RangeEntry range;
  MibGroup group(Oidx("1.4"));
  MibEntry plain(Oidx("1.5"), READONLY);
  struct {
    MibEntry* e;
    // Complex entries are the ones that must be asked for a successor: tables, static tables and
    // application kinds such as the 6 of RangeEntry. A group is not complex, because its members
    // are registered themselves.
    bool leaf, table, complex;
  } cases[] = {
      {&plain_leaf, true, false, false}, {&table, false, true, true},
      {&statics, false, false, true},    {&range, false, false, true},
      {&group, false, false, false},     {&plain, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mib::is_leaf_node(c.e), c.leaf) << c.e->type();
    EXPECT_EQ(Mib::is_table_node(c.e), c.table) << c.e->type();
    EXPECT_EQ(mib.is_complex_node(c.e), c.complex) << c.e->type();
  }
  EXPECT_FALSE(mib.is_complex_node(nullptr));
}

// ---- Rows that never became active ---------------------------------------------------

TEST(MibRegistry, CleanupRemovesRowsLeftNotReadyInEveryContext) {
  Mib mib;
  auto* in_default = new RecordingTable();
  auto* in_ctx = new RecordingTable();
  ASSERT_EQ(mib.add(in_default), in_default);
  ASSERT_EQ(mib.add(OctetStr("ctx1"), in_ctx), in_ctx);
  for (RecordingTable* t : {in_default, in_ctx}) {
    // A short life lets the test see the timer run out within its 4 second limit. Row 2 is the
    // control: an active row has to survive both scans.
    t->timer.set_life(1);
    t->make_row(1, rowNotReady);
    t->make_row(2, rowActive);
  }
  mib.cleanup();  // first scan: the notReady rows are noted
  EXPECT_EQ(in_default->size(), 2);
  EXPECT_EQ(in_ctx->size(), 2);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // Both tables have their own timer, so the wait goes on until the later one has run out. A
  // second scan before that would come too early to remove the rows noted by the first.
  while ((in_default->timer.in_time() || in_ctx->timer.in_time()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mib.cleanup();
  for (RecordingTable* t : {in_default, in_ctx}) {
    // status_of gives -1 for a row that does not exist, so row 1 is gone and not merely in another
    // state.
    EXPECT_EQ(t->status_of(1), -1);
    EXPECT_EQ(t->status_of(2), rowActive);
  }
}

// ---- Agent capabilities -------------------------------------------------------------

class AgentCaps : public ::testing::Test {
 protected:
  // The system group brings the capabilities table with it. The cast leaves `table` null if the
  // entry is missing or of another type, so tests that use it check it first.
  AgentCaps() {
    EXPECT_NE(mib.add(new sysGroup("test agent", Oidx("1.3.6.1.4.1.32473.1"), 72)), nullptr);
    table = dynamic_cast<sysOREntry*>(mib.get(Oidx(oidSysOREntry)));
  }

  // Element 1 of a row holds the description. A null row, a missing element and an empty
  // description all come out as an empty string.
  static std::string descr_of(MibTableRow* row) {
    OctetStr s;
    if (row && row->get_nth(1)) (void)row->get_nth(1)->get_value(s);
    return s.to_string();
  }

  Mib mib;
  sysOREntry* table = nullptr;
};

TEST_F(AgentCaps, RowsAreAddedRefreshedAndRemoved) {
  ASSERT_NE(table, nullptr);
  const Oidx vacm("1.3.6.1.6.3.16.2.2.1");
  const Oidx usm("1.3.6.1.6.3.15.2.1.1");
  EXPECT_EQ(mib.add_agent_caps(OctetStr(""), vacm, OctetStr("View-based access control")), 1);
  EXPECT_EQ(mib.add_agent_caps(OctetStr(""), usm, OctetStr("User-based security")), 1);
  ASSERT_EQ(table->size(), 2);
  MibTableRow* vacm_row = table->find(vacm);
  MibTableRow* usm_row = table->find(usm);
  ASSERT_NE(vacm_row, nullptr);
  ASSERT_NE(usm_row, nullptr);
  EXPECT_NE(vacm_row->get_index(), usm_row->get_index());
  EXPECT_EQ(descr_of(vacm_row), "View-based access control");
  // The rows are visible to a walk of the table.
  EXPECT_EQ(table->find_succ(Oidx(oidSysOREntry)),
            Oidx(std::string(oidSysOREntry) + ".2." + vacm_row->get_index().get_printable()));

  // The same capability again refreshes its row.
  EXPECT_EQ(mib.add_agent_caps(OctetStr(""), vacm, OctetStr("VACM, second text")), 1);
  EXPECT_EQ(table->size(), 2);
  // The refresh happens in place: the row object stays the same, so a pointer to it remains valid
  // and the size does not grow. After remove_agent_caps below, vacm_row must not be used any more.
  EXPECT_EQ(table->find(vacm), vacm_row);
  EXPECT_EQ(descr_of(vacm_row), "VACM, second text");

  mib.remove_agent_caps(OctetStr(""), vacm);
  EXPECT_EQ(table->size(), 1);
  EXPECT_EQ(table->find(vacm), nullptr);
  EXPECT_EQ(table->find(usm), usm_row);
  mib.remove_agent_caps(OctetStr(""), vacm);  // gone already: nothing happens
  EXPECT_EQ(table->size(), 1);
}

TEST_F(AgentCaps, RefreshSetsTheLastChangeStamp) {
  ASSERT_NE(table, nullptr);
  auto* last_change = dynamic_cast<MibLeaf*>(mib.get(Oidx(oidSysORLastChange)));
  ASSERT_NE(last_change, nullptr);
  // The uptime counts in hundredths of a second, so 30 ms is about three ticks. Without the pause
  // the stamp could be a correct 0 and the check for a value above 0 would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(mib.add_agent_caps(OctetStr(""), Oidx("1.3.6.1.6.3.1"), OctetStr("x")), 1);
  unsigned long stamp = 0;
  ASSERT_EQ(last_change->get_value(stamp), SNMP_CLASS_SUCCESS);
  EXPECT_GT(stamp, 0ul);
  // The stamp was taken from the uptime before this call, so it cannot be greater than the uptime
  // read now.
  EXPECT_LE(stamp, static_cast<unsigned long>(sysUpTime::get()));
}

TEST_F(AgentCaps, MissingContextOrTable) {
  EXPECT_EQ(mib.add_agent_caps(OctetStr("missing"), Oidx("1.3.6.1.6.3.1"), OctetStr("x")), 0);
  ASSERT_NE(mib.add_context(OctetStr("bare")), nullptr);
  EXPECT_EQ(mib.add_agent_caps(OctetStr("bare"), Oidx("1.3.6.1.6.3.1"), OctetStr("x")), 0);
  // There is no result to check; the call has to return quietly when the context lacks the table.
  mib.remove_agent_caps(OctetStr("bare"), Oidx("1.3.6.1.6.3.1"));
  // Something else registered at the table's OID is not a sysORTable.
  ASSERT_NE(mib.add(OctetStr("odd"), leaf(oidSysOREntry)), nullptr);
  EXPECT_EQ(mib.add_agent_caps(OctetStr("odd"), Oidx("1.3.6.1.6.3.1"), OctetStr("x")), 0);
}

// ---- Pool, sender, forwarders, instance -----------------------------------------------

TEST(MibOwnership, InitCreatesAFourWorkerPoolUnlessOneWasSet) {
  Mib mib;
  mib.set_persistent_objects_path(nullptr);
  EXPECT_EQ(mib.get_thread_pool(), nullptr);
  EXPECT_EQ(mib.init(), 1);
  ASSERT_NE(mib.get_thread_pool(), nullptr);
  EXPECT_EQ(mib.get_thread_pool()->size(), 4);

  auto* two = new ThreadPool(2);
  mib.set_thread_pool(two);
  // The second init finds a pool and keeps it, so an application picks its own pool size by
  // setting the pool before init.
  EXPECT_EQ(mib.init(), 1);
  EXPECT_EQ(mib.get_thread_pool(), two);
  mib.delete_thread_pool();
  EXPECT_EQ(mib.get_thread_pool(), nullptr);
}

// The counters are references to the test's variables, because the test still reads them after the
// Mib has destroyed the sender. They have to outlive it.
class CountingSender : public NotificationSender {
 public:
  CountingSender(int& deleted, int& sent) : deleted_(deleted), sent_(sent) {}
  ~CountingSender() override { ++deleted_; }
  // Notes context, id and count as one string, such as "c 1.3.6.1.6.3.1.1.5.1 0". The variable
  // bindings and the last argument are ignored.
  int notify(const OctetStr& context, const Oidx& id, Vbx*, int count, unsigned int) override {
    last = context.to_string() + " " + id.get_printable() + " " + std::to_string(count);
    ++sent_;
    return SNMP_CLASS_SUCCESS;
  }
  std::string last;

 private:
  int& deleted_;
  int& sent_;
};

TEST(MibOwnership, NotificationSenderIsOwnedAndReplaced) {
  int deleted = 0, sent = 0;
  {
    LogCapture cap;
    Mib mib;
    // Without a sender of its own the Mib makes an originator; with no
    // target tables it sends nothing and reports success.
    EXPECT_EQ(mib.notify(OctetStr(""), Oidx("1.3.6.1.6.3.1.1.5.1"), nullptr, 0, 0), SNMP_CLASS_SUCCESS);
    EXPECT_NE(mib.get_notification_sender(), nullptr);
    auto* first = new CountingSender(deleted, sent);
    mib.set_notification_sender(first);
    // Replacing a sender deletes the old one, so passing the current sender again must be
    // recognised, or the Mib would keep a dangling pointer.
    mib.set_notification_sender(first);  // the same again: kept
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(mib.notify(OctetStr("c"), Oidx("1.3.6.1.6.3.1.1.5.1"), nullptr, 0, 7), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(first->last, "c 1.3.6.1.6.3.1.1.5.1 0");
    mib.set_notification_sender(new CountingSender(deleted, sent));
    // The replaced sender is deleted at once, not with the Mib. `first` is dangling from here on.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(mib.get_notification_sender() != nullptr, true);
  }
  // One sender went when it was replaced, the other with the Mib at the end of the block.
  EXPECT_EQ(deleted, 2);
  // The first notify ran before a sender was set and went to the originator, so just the one for
  // context c is counted.
  EXPECT_EQ(sent, 1);
}

class CountingForwarder : public ProxyForwarder {
 public:
  CountingForwarder(const char* engine, pdu_type type, int& deleted)
      : ProxyForwarder(OctetStr(engine), type), deleted_(deleted) {}
  ~CountingForwarder() override { ++deleted_; }
  int process_request(Request*) override { return 0; }

 private:
  int& deleted_;
};

TEST(MibOwnership, ProxyForwardersAreKeyedAndOwned) {
  // Lives outside the block, because the forwarders still registered count themselves when the Mib
  // is destroyed.
  int deleted = 0;
  {
    Mib mib;
    auto* read = new CountingForwarder("\x80\x01", ProxyForwarder::READ, deleted);
    EXPECT_EQ(mib.register_proxy(read), 1);
    auto* again = new CountingForwarder("\x80\x01", ProxyForwarder::READ, deleted);
    EXPECT_EQ(mib.register_proxy(again), 0);
    delete again;  // refused: still ours
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(mib.register_proxy(new CountingForwarder("\x80\x01", ProxyForwarder::WRITE, deleted)), 1);
    auto* fallback = new CountingForwarder("", ProxyForwarder::ALL, deleted);
    EXPECT_EQ(*fallback->key(), Oidx("0.0"));
    EXPECT_EQ(mib.register_proxy(fallback), 1);
    // The key is the length of the engine id, its bytes and the type: 2, then 128 and 1, then 2
    // for READ. The empty id with ALL gave 0.0 in the same way. WRITE for the same engine is thus
    // a separate registration.
    EXPECT_EQ(mib.get_proxy(Oidx("2.128.1.2")), read);

    mib.unregister_proxy(OctetStr("\x80\x01"), ProxyForwarder::READ);
    // `again`, deleted by the test, and `read`, deleted by unregistering it.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(mib.get_proxy(Oidx("2.128.1.2")), nullptr);
    mib.unregister_proxy(OctetStr("\x80\x01"), ProxyForwarder::READ);  // gone: nothing
    EXPECT_EQ(deleted, 2);
  }
  // The WRITE forwarder and the fallback were still registered and went with the Mib.
  EXPECT_EQ(deleted, 4);
}

TEST(MibOwnership, InstanceFollowsTheLatestMib) {
  // Holds only while no Mib from another test is alive.
  EXPECT_EQ(Mib::instance, nullptr);
  {
    Mib first;
    EXPECT_EQ(Mib::instance, &first);
    {
      Mib second;
      EXPECT_EQ(Mib::instance, &second);
    }
    // The end of the later Mib clears the pointer. It does not go back to `first`, which still
    // exists at this point.
    EXPECT_EQ(Mib::instance, nullptr);
  }
  EXPECT_EQ(Mib::instance, nullptr);
}

TEST(MibOwnership, PoolIsJoinedBeforeTheEntriesGo) {
  // Declared outside the block like the flag below: the task and the leaf's destructor write to
  // them while the Mib is being destroyed.
  int deleted = 0;
  std::atomic<bool> task_saw_entry{false};
  {
    Mib mib;
    ASSERT_NE(mib.add(new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted)), nullptr);
    mib.set_persistent_objects_path(nullptr);
    ASSERT_EQ(mib.init(), 1);
    struct Reader : Runnable {
      Reader(Mib& m, int& d, std::atomic<bool>& saw) : mib(m), deleted(d), saw_entry(saw) {}
      void run() override {
        // Long enough for the block to end while the task is still asleep or waiting, so the Mib's
        // destructor meets unfinished work.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        saw_entry = deleted == 0;
      }
      Mib& mib;
      int& deleted;
      std::atomic<bool>& saw_entry;
    };
    mib.get_thread_pool()->execute(new Reader(mib, deleted, task_saw_entry));
  }
  // The flag starts as false, so this fails both if the leaf was deleted before the task looked
  // and if the task was dropped without running.
  EXPECT_TRUE(task_saw_entry);
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace tessal
