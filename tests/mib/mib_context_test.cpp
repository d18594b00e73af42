// MibContext: registration and lookup of entries and groups, ownership, file
// names and the per-group persistence it drives.
#include "tessal/mib/mib_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_static_entry.h"
#include "tessal/mib/mib_table.h"

namespace tessal {
namespace {

using testing::CountedLeaf;
using testing::int_leaf;
using testing::int_of;
using testing::LogCapture;
using testing::RecordingEntry;
using testing::ScratchDir;

// Status that find, find_lower and find_upper return when no entry fits; 0 means that one was
// found.
constexpr int kNotFound = 128;

// Records whether its monitor was held when it was reset.
class LockCheckingEntry : public RecordingEntry {
 public:
  using RecordingEntry::RecordingEntry;
  // The base class counts the call first, then the lock state is taken on the thread doing the
  // reset. Only the latest reset is remembered.
  void reset() override {
    RecordingEntry::reset();
    held_at_reset = monitor().held_by_caller();
  }
  // Whether the monitor is free (tried without blocking).
  bool is_free() {
    if (!monitor().trylock()) return false;
    // Gives back what the successful try acquired; otherwise the check itself would leave the
    // entry locked.
    monitor().unlock();
    return true;
  }
  // Starts as false, so an entry that was never reset cannot pass for one reset under its lock.
  bool held_at_reset = false;
};

TEST(MibContext, KeysAndNames) {
  MibContext default_context;
  MibContext named(OctetStr("ctx1"));
  EXPECT_EQ(*default_context.key(), Oidx("0"));
  EXPECT_EQ(default_context.get_name(), OctetStr(""));
  // The key is the length of the name followed by one sub-identifier per character: 4, then 'c'
  // 99, 't' 116, 'x' 120 and '1' 49. The empty name of the default context leaves just the length,
  // 0.
  EXPECT_EQ(*named.key(), Oidx("4.99.116.120.49"));
  EXPECT_EQ(named.get_name(), OctetStr("ctx1"));
}

TEST(MibContext, PersistencyFileIsPathNameDotContext) {
  MibGroup group(Oidx("1.3.6.1.6.3.15"), "snmp");
  MibContext named(OctetStr("ctx1"));
  MibContext default_context;
  EXPECT_EQ(named.persistency_file("config/", group), "config/snmp.ctx1");
  // The dot is written even when the context name is empty, so the default context's files end in
  // a dot.
  EXPECT_EQ(default_context.persistency_file("config/", group), "config/snmp.");
  EXPECT_EQ(named.persistency_file("", group), "snmp.ctx1");  // the prefix is used unchanged
}

TEST(MibContext, LookupsOverRegisteredEntries) {
  MibContext context(OctetStr("ctx1"));
  MibLeaf* a = int_leaf("1.3.6.1.2.1.1.1.0", 1);
  MibLeaf* b = int_leaf("1.3.6.1.2.1.1.3.0", 3);
  auto* table = new MibStaticTable(Oidx("1.3.6.1.2.1.1.9"));  // not accessible, not a leaf: accepted
  // Entries are registered as b, a, table, which is not their OID order. The cursor check at the
  // end of the test therefore shows that the context sorts them and does not keep the order of
  // registration.
  ASSERT_EQ(context.add(b), b);
  ASSERT_EQ(context.add(a), a);
  ASSERT_EQ(context.add(table), table);
  EXPECT_EQ(context.get_num_entries(), 3);

  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.3.0")), b);
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.2.0")), nullptr);

  struct Case {
    const char* oid;
    // The three searches share one signature, status as the result and entry through the
    // reference, so a member pointer lets one loop drive them all.
    int (MibContext::*search)(const Oidx&, MibEntry*&);
    MibEntry* expected;  // null: not found
  };
  // find_lower takes an exact match or else the nearest entry before the OID. That is how an OID
  // inside a table, such as ...1.9.1.2.1, leads to the table registered at ...1.9. An OID before
  // the first entry has nothing lower, and one after the last has nothing upper.
  const Case cases[] = {
      {"1.3.6.1.2.1.1.1.0", &MibContext::find, a},
      {"1.3.6.1.2.1.1.2.0", &MibContext::find, nullptr},
      {"1.3.6.1.2.1.1.2.0", &MibContext::find_lower, a},
      {"1.3.6.1.2.1.1.3.0", &MibContext::find_lower, b},
      {"1.3.6.1.2.1.1.9.1.2.1", &MibContext::find_lower, table},
      {"1.3.6.1.2.1.1", &MibContext::find_lower, nullptr},
      {"1.3.6.1.2.1.1.2.0", &MibContext::find_upper, b},
      {"1.3.6.1.2.1.1", &MibContext::find_upper, a},
      {"1.3.6.1.2.1.1.9.1", &MibContext::find_upper, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.oid);
    // The address only serves as a recognisable value that no lookup can return; it is compared
    // and never dereferenced.
    MibEntry* sentinel = reinterpret_cast<MibEntry*>(&context);  // must stay when nothing is found
    MibEntry* entry = sentinel;
    const int rc = (context.*test.search)(Oidx(test.oid), entry);
    EXPECT_EQ(rc, test.expected ? 0 : kNotFound);
    EXPECT_EQ(entry, test.expected ? test.expected : sentinel);
  }

  EXPECT_EQ(context.find_next(Oidx("1.3.6.1.2.1.1.1.0")), b);
  EXPECT_EQ(context.find_next(Oidx("1.3.6.1.2.1.1.9")), nullptr);
  EXPECT_EQ(context.find_next(Oidx("1.3.6.1.2.1.1.2.0")), nullptr);  // not a registered key
  // The OID lies between a and b, and either neighbour is accepted. Code that uses seek must
  // therefore not rely on which side of a gap it lands.
  MibEntry* start = context.seek(Oidx("1.3.6.1.2.1.1.2.0"));
  EXPECT_TRUE(start == a || start == b);

  std::vector<MibEntry*> order;
  // The cursor signals its end by returning null from get, so the loop needs no count.
  for (OidListCursor<MibEntry> c = context.get_content(); c.get(); c.next()) order.push_back(c.get());
  EXPECT_EQ(order, (std::vector<MibEntry*>{a, b, table}));
}

TEST(MibContext, RefusesDuplicatesAndNotAccessibleLeaves) {
  LogCapture log;
  // Declared before the context, because the leaves the context owns still count into it when the
  // context is destroyed at the end of the scope.
  int deleted = 0;
  MibContext context(OctetStr("ctx1"));
  auto* first = new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted);
  ASSERT_EQ(context.add(first), first);
  EXPECT_EQ(log.count("MibContext: adding MIB object (context)(oid) ctx1 1.3.6.1.2.1.1.1.0", DEBUG_LOG | 3), 1);

  // On the stack on purpose: a refused entry stays with the caller, and a context that kept or
  // deleted it would destroy it a second time.
  CountedLeaf second("1.3.6.1.2.1.1.1.0", 2, &deleted);
  EXPECT_EQ(context.add(&second), nullptr);
  EXPECT_EQ(log.count("MibContext: duplicate registration (context)(oid) ctx1 1.3.6.1.2.1.1.1.0", WARNING_LOG | 1), 1);
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.1.0")), first);
  EXPECT_EQ(deleted, 0);  // neither added nor deleted

  MibLeaf hidden(Oidx("1.3.6.1.2.1.1.2.0"), NOACCESS, new SnmpInt32(1));
  EXPECT_EQ(context.add(&hidden), nullptr);
  EXPECT_EQ(log.count("MibContext: cannot add not-accessible MIB object (oid) to (context) 1.3.6.1.2.1.1.2.0 ctx1",
                      ERROR_LOG | 1),
            1);
  // Neither refusal left a trace; the first leaf is still the only entry.
  EXPECT_EQ(context.get_num_entries(), 1);

  // Tables are not accessible themselves but are not leaves: accepted.
  auto* table = new MibTable(Oidx("1.3.6.1.2.1.1.9.1"), 1);
  // The access is the same as that of the refused leaf above, so it is the combination of leaf and
  // NOACCESS that is turned down, not the access alone.
  EXPECT_EQ(table->get_access(), NOACCESS);
  EXPECT_EQ(context.add(table), table);
  auto* group = new MibGroup(Oidx("1.3.6.1.2.1.1"));
  MibLeaf hidden_member(Oidx("1.3.6.1.2.1.1.3.0"), NOACCESS, new SnmpInt32(1));
  // The group itself refuses the leaf, before any context is involved, and the stack object
  // remains the test's to destroy.
  EXPECT_EQ(group->add(&hidden_member), nullptr);
  auto* member_table = new MibTable(Oidx("1.3.6.1.2.1.1.10.1"), 1);
  EXPECT_EQ(group->add(member_table), member_table);
  EXPECT_EQ(context.add(group), group);
  // Registering the group made its member table reachable through the context, under the table's
  // own OID.
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.10.1")), member_table);
}

TEST(MibContext, RemoveHandsTheEntryBackAndDropsItFromItsGroup) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibContext context;
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"), "grp");
  group->add(int_leaf("1.3.6.1.4.1.32473.7.1.0", 1));
  group->add(int_leaf("1.3.6.1.4.1.32473.7.2.0", 2));
  ASSERT_EQ(context.add(group), group);

  // Ownership passes to the caller with the returned pointer, hence the delete further down. Once
  // the entry is out, the same OID gives null.
  MibEntry* removed = context.remove(Oidx("1.3.6.1.4.1.32473.7.1.0"));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(context.remove(Oidx("1.3.6.1.4.1.32473.7.1.0")), nullptr);
  EXPECT_EQ(group->size(), 1);
  delete removed;
  // The group must not reach the deleted entry any more.
  context.save_to(OctetStr(dir.prefix().c_str()));
  // The file must equal the block of the second leaf alone. If the group still listed the removed
  // leaf, saving would read freed memory.
  EXPECT_EQ(testing::read_bytes(dir.file("grp.")), testing::block_of(context.get(Oidx("1.3.6.1.4.1.32473.7.2.0"))));
}

TEST(MibContext, GroupsRegisterTheirEntriesAndAreFoundByThem) {
  int deleted = 0;
  MibContext context;
  auto* system = new MibGroup(Oidx("1.3.6.1.2.1.1"));
  auto* descr = new CountedLeaf("1.3.6.1.2.1.1.1.0", 1, &deleted);
  auto* contact = new CountedLeaf("1.3.6.1.2.1.1.4.0", 4, &deleted);
  system->add(descr);
  system->add(contact);
  auto* other = new MibGroup(Oidx("1.3.6.1.2.1.11"));
  other->add(new CountedLeaf("1.3.6.1.2.1.11.1.0", 5, &deleted));
  ASSERT_EQ(context.add(system), system);
  ASSERT_EQ(context.add(other), other);

  // Members of the groups count as entries of the context while the groups themselves do not: two
  // leaves and one leaf make 3, with the 2 groups counted apart.
  EXPECT_EQ(context.get_num_entries(), 3);
  EXPECT_EQ(context.get_num_groups(), 2);
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.4.0")), contact);
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1")), nullptr);  // a group is not an entry of the context
  // find_group wants the OID of the group itself and find_group_of, further down, the OID of a
  // member. Each gives null when handed the other kind.
  EXPECT_EQ(context.find_group(Oidx("1.3.6.1.2.1.1")), system);
  EXPECT_EQ(context.find_group(Oidx("1.3.6.1.2.1.1.1.0")), nullptr);
  EXPECT_EQ(context.get_group(0), system);
  EXPECT_EQ(context.get_group(1), other);
  // Valid positions run from 0 to the number of groups less one; both sides outside that range
  // give null instead of failing.
  EXPECT_EQ(context.get_group(2), nullptr);
  EXPECT_EQ(context.get_group(-1), nullptr);

  EXPECT_EQ(context.find_group_of(Oidx("1.3.6.1.2.1.1.4.0")), system);
  EXPECT_EQ(context.find_group_of(Oidx("1.3.6.1.2.1.11.1.0")), other);
  EXPECT_EQ(context.find_group_of(Oidx("1.3.6.1.2.1.1.2.0")), nullptr);  // below, not a member
  EXPECT_EQ(context.find_group_of(Oidx("1.3.6.1.2.1.1")), nullptr);      // the group's own OID

  EXPECT_EQ(context.remove_group(Oidx("1.3.6.1.2.1.5")), 0);
  // Returns 1 for a group that was found and 0 for an unknown OID. Unlike remove, it deletes: both
  // members of the group go with it, which leaves 1 of the 3 entries.
  EXPECT_EQ(context.remove_group(Oidx("1.3.6.1.2.1.1")), 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(context.get(Oidx("1.3.6.1.2.1.1.1.0")), nullptr);
  EXPECT_EQ(context.get_num_entries(), 1);
  EXPECT_EQ(context.get_num_groups(), 1);
}

TEST(MibContext, GroupEntryReplacesARegisteredEntryWhichStaysAliveUntilTheContextEnds) {
  LogCapture log;
  int deleted = 0;
  {
    // The inner scope ends the context before the final count, which must include what its
    // destructor deletes.
    MibContext context;
    auto* first = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"));
    auto* old_entry = new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 1, &deleted);
    first->add(old_entry);
    ASSERT_EQ(context.add(first), first);

    auto* second = new MibGroup(Oidx("1.3.6.1.4.1.32473.8"));
    auto* new_entry = new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 2, &deleted);
    second->add(new_entry);
    // A group's entry wins over one already registered under the same OID, whereas a single entry
    // added on its own is refused as a duplicate.
    ASSERT_EQ(context.add(second), second);
    EXPECT_EQ(context.get(Oidx("1.3.6.1.4.1.32473.7.1.0")), new_entry);
    EXPECT_EQ(context.get_num_entries(), 1);
    EXPECT_EQ(first->size(), 0);  // no longer served nor saved by its group
    EXPECT_EQ(log.count("MibContext: registered entry replaced by an entry of a group (context)(oid)", WARNING_LOG | 1),
              1);
    // Whoever still points at the replaced entry may go on using it.
    EXPECT_EQ(deleted, 0);
    // Reads through the old pointer, which would be a use of freed memory if the replacement had
    // deleted the entry at once.
    long v = 0;
    ASSERT_EQ(old_entry->get_value(v), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(v, 1);

    // An entry registered on its own and then again as part of a group is
    // the same object: kept, nothing replaced.
    auto* shared = new CountedLeaf("1.3.6.1.4.1.32473.9.1.0", 3, &deleted);
    ASSERT_EQ(context.add(shared), shared);
    auto* third = new MibGroup(Oidx("1.3.6.1.4.1.32473.9"));
    // Same pointer under the same OID. Treating it as a replacement would retire the very object
    // that stays registered.
    third->add(shared);
    ASSERT_EQ(context.add(third), third);
    EXPECT_EQ(context.get(Oidx("1.3.6.1.4.1.32473.9.1.0")), shared);

    // A replaced entry registered again is owned once, not twice.
    ASSERT_EQ(context.remove(Oidx("1.3.6.1.4.1.32473.7.1.0")), new_entry);
    delete new_entry;
    EXPECT_EQ(deleted, 1);
    // The context still held this entry as a replaced one. Registering it must end that earlier
    // hold, or the destructor would reach the same object by two ways.
    ASSERT_EQ(context.add(old_entry), old_entry);
    EXPECT_EQ(context.get(Oidx("1.3.6.1.4.1.32473.7.1.0")), old_entry);
  }
  // One leaf was deleted by hand; the other two, old_entry and shared, went with the context: 1 +
  // 2 = 3.
  EXPECT_EQ(deleted, 3);  // every entry deleted exactly once, with the context
}

TEST(MibContext, AGroupIsRegisteredOnce) {
  LogCapture log;
  MibContext context;
  MibContext elsewhere(OctetStr("other"));
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"));
  group->add(int_leaf("1.3.6.1.4.1.32473.7.1.0", 1));
  ASSERT_EQ(context.add(group), group);
  EXPECT_EQ(context.add(group), nullptr);
  EXPECT_EQ(elsewhere.add(group), nullptr);  // its entries already have an owner
  // Another object with a registered OID is refused too, and being on the stack it must not be
  // taken over.
  MibGroup same_oid(Oidx("1.3.6.1.4.1.32473.7"));
  EXPECT_EQ(context.add(&same_oid), nullptr);
  // One warning for each refusal: the same group again, the group in a second context, and a
  // second group with the same OID. The text stops before the context name, so the messages of
  // both contexts are counted.
  EXPECT_EQ(log.count("MibContext: duplicate registration (context)(oid)", WARNING_LOG | 1), 3);
  EXPECT_EQ(elsewhere.get_num_entries(), 0);
}

// The name "grp" makes the group persistent. OIDs and name are the same on each call, so a file
// saved from one such group can be loaded into another. The caller hands the result to a context,
// which then owns it.
MibGroup* persistent_group(int32_t a, int32_t b) {
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"), "grp");
  group->add(int_leaf("1.3.6.1.4.1.32473.7.1.0", a));
  group->add(int_leaf("1.3.6.1.4.1.32473.7.2.0", b));
  return group;
}

// Valid only for an OID registered as an integer leaf, since the cast is not checked.
long value_in(MibContext& context, const char* oid) {
  return int_of(static_cast<MibLeaf*>(context.get(Oidx(oid))));
}

TEST(MibContext, InitFromLoadsAndTheDestructorSavesToTheSamePath) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  {
    // The scope matters: the context writes its files when it is destroyed at the closing brace,
    // so the file can be examined right after it.
    MibContext context(OctetStr("ctx1"));
    context.add(persistent_group(1, 2));
    context.add(new MibGroup(Oidx("1.3.6.1.4.1.32473.8")));  // not persistent
    // Gives 1 even though there is no file, while load_from gives 0 in that case. It also sets the
    // path the destructor will save to.
    EXPECT_EQ(context.init_from(path), 1);                   // no file yet: nothing changes
    EXPECT_EQ(value_in(context, "1.3.6.1.4.1.32473.7.1.0"), 1);
    static_cast<MibLeaf*>(context.get(Oidx("1.3.6.1.4.1.32473.7.1.0")))->set_value(SnmpInt32(10));
    static_cast<MibLeaf*>(context.get(Oidx("1.3.6.1.4.1.32473.7.2.0")))->set_value(SnmpInt32(20));
  }
  EXPECT_TRUE(testing::file_exists(dir.file("grp.ctx1")));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.prefix())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // only the persistent group was saved

  // This context saves as well when it is destroyed. The folder object is declared earlier and is
  // therefore destroyed later, so the path still exists then.
  MibContext again(OctetStr("ctx1"));
  // Registered before init_from, so that there is a group to load into, and with zeros, so that 10
  // and 20 can only come from the file.
  again.add(persistent_group(0, 0));
  EXPECT_EQ(again.init_from(path), 1);
  EXPECT_EQ(value_in(again, "1.3.6.1.4.1.32473.7.1.0"), 10);
  EXPECT_EQ(value_in(again, "1.3.6.1.4.1.32473.7.2.0"), 20);
}

TEST(MibContext, LoadFromResetsLockedEntriesOnlyWhenTheFileCanBeRead) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  MibContext context;
  MibGroup* group = persistent_group(1, 2);
  auto* probe = new LockCheckingEntry("1.3.6.1.4.1.32473.7.3", nullptr, 1);  // volatile: reset, never loaded
  group->add(probe);
  context.add(group);

  {
    LogCapture log;
    EXPECT_EQ(context.load_from(path), 0);  // no file: nothing loaded, the group keeps its contents
    // The reset must come after the file has proved readable. Resetting first would wipe the group
    // although nothing can replace its contents.
    EXPECT_EQ(probe->resets, 0);
    EXPECT_EQ(value_in(context, "1.3.6.1.4.1.32473.7.1.0"), 1);
    EXPECT_EQ(log.count("MibContext: no persistent data, group left unchanged (file)(group)", WARNING_LOG | 2), 1);
  }

  EXPECT_EQ(context.save_to(path), 1);
  // Moves the leaf away from the saved 1, so that reading 1 after the load proves that the file
  // was applied.
  static_cast<MibLeaf*>(context.get(Oidx("1.3.6.1.4.1.32473.7.1.0")))->set_value(SnmpInt32(100));
  EXPECT_EQ(context.load_from(path), 1);
  // Being volatile, the probe gets no block from the file, yet the reset before loading includes
  // it.
  EXPECT_EQ(probe->resets, 1);
  EXPECT_TRUE(probe->held_at_reset);
  EXPECT_EQ(value_in(context, "1.3.6.1.4.1.32473.7.1.0"), 1);
  EXPECT_EQ(value_in(context, "1.3.6.1.4.1.32473.7.2.0"), 2);
  // The entries are unlocked again afterwards.
  bool free_elsewhere = false;
  // The try comes from another thread, so that a lock still held by this one counts as taken. The
  // join makes the result ready to read without further locking.
  std::thread other([&] { free_elsewhere = probe->is_free(); });
  other.join();
  EXPECT_TRUE(free_elsewhere);
}

}  // namespace
}  // namespace tessal
