// What a group accepts, and who owns its entries before and after it is
// registered in a context.
#include <gtest/gtest.h>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_group.h"

namespace tessal {
namespace {

using testing::CountedLeaf;
using testing::int_leaf;
using testing::LogCapture;
using testing::RecordingEntry;

TEST(MibGroupMembership, RefusesNotAccessibleLeavesAndGroupsWithoutDeletingThem) {
  LogCapture log;
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"));
  // This leaf and the inner group live on the stack: had the group taken either of them in, its
  // destructor would delete memory that was never allocated with new.
  MibLeaf hidden(Oidx("1.3.6.1.4.1.32473.7.1.0"), NOACCESS, new SnmpInt32(1));
  MibGroup inner(Oidx("1.3.6.1.4.1.32473.7.9"));
  EXPECT_EQ(group.add(&hidden), nullptr);
  EXPECT_EQ(group.add(&inner), nullptr);
  // Null is refused like the others but adds no message to those counted below.
  EXPECT_EQ(group.add(nullptr), nullptr);
  EXPECT_EQ(group.size(), 0);
  EXPECT_EQ(log.count("MibGroup: cannot add not-accessible MIB object (oid) to (group) "
                      "1.3.6.1.4.1.32473.7.1.0 1.3.6.1.4.1.32473.7",
                      ERROR_LOG | 1),
            1);
  EXPECT_EQ(log.count("MibGroup: cannot add a MibGroup to a MibGroup", ERROR_LOG | 1), 1);

  // Entries that are not leaves may be not accessible (tables are).
  auto* entry = new RecordingEntry("1.3.6.1.4.1.32473.7.2");
  EXPECT_EQ(group.add(entry), entry);
  EXPECT_EQ(group.type(), MIB_GROUP);
  EXPECT_EQ(group.get_access(), NOACCESS);
}

TEST(MibGroupMembership, KeepsOrderAndRemovesByOid) {
  int deleted = 0;
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "order");
  // Added as 3, 1, 2 and expected back in that order: a group keeps the order of adding, where a
  // context sorts by OID. The order matters because the blocks of a saved file follow it.
  group.add(new CountedLeaf("1.3.6.1.4.1.32473.7.3.0", 3, &deleted));
  group.add(new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 1, &deleted));
  group.add(new CountedLeaf("1.3.6.1.4.1.32473.7.2.0", 2, &deleted));
  std::vector<std::string> order;
  for (ListCursor<MibEntry> c = group.get_content(); c.get(); c.next()) order.push_back(c.get()->key()->get_printable());
  EXPECT_EQ(order, (std::vector<std::string>{"1.3.6.1.4.1.32473.7.3.0", "1.3.6.1.4.1.32473.7.1.0",
                                             "1.3.6.1.4.1.32473.7.2.0"}));
  // Deletes the entry, unlike MibContext::remove, which hands it back to the caller.
  group.remove(Oidx("1.3.6.1.4.1.32473.7.1.0"));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(group.size(), 2);
  group.remove(Oidx("1.3.6.1.4.1.32473.7.9.0"));  // not there: nothing happens
  EXPECT_EQ(deleted, 1);
  group.clearAll();
  // One deleted by remove and two by clearAll; the OID that was not found added nothing.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(group.size(), 0);
}

TEST(MibGroupMembership, PersistencyName) {
  MibGroup plain(Oidx("1.3.6.1.4.1.32473.7"));
  MibGroup saved(Oidx("1.3.6.1.4.1.32473.7"), "snmp");
  // A group is persistent when it was given a name; without one the name reads back as empty.
  EXPECT_FALSE(plain.is_persistent());
  EXPECT_EQ(plain.get_persistency_name(), OctetStr(""));
  EXPECT_TRUE(saved.is_persistent());
  EXPECT_EQ(saved.get_persistency_name(), OctetStr("snmp"));
  saved.set_timeout(30);
  EXPECT_EQ(saved.get_timeout(), 30u);
}

TEST(MibGroupMembership, UnregisteredGroupDeletesItsEntries) {
  int deleted = 0;
  {
    // Nothing but the closing brace ends the group, so the count of 2 shows what its destructor
    // does while no context owns the entries.
    MibGroup group(Oidx("1.3.6.1.4.1.32473.7"));
    group.add(new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 1, &deleted));
    group.add(new CountedLeaf("1.3.6.1.4.1.32473.7.2.0", 2, &deleted));
  }
  EXPECT_EQ(deleted, 2);
}

TEST(MibGroupMembership, RegisteredGroupLeavesItsEntriesToTheContext) {
  int deleted = 0;
  // Held by a pointer so that the test can end the context at a chosen point and still read the
  // counter.
  auto context = std::make_unique<MibContext>();
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"));
  group->add(new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 1, &deleted));
  ASSERT_EQ(context->add(group), group);

  // Added after registration: registered in the context as well.
  auto* late = new CountedLeaf("1.3.6.1.4.1.32473.7.2.0", 2, &deleted);
  EXPECT_EQ(group->add(late), late);
  EXPECT_EQ(context->get(Oidx("1.3.6.1.4.1.32473.7.2.0")), late);
  // A late entry the context refuses (duplicate OID) is refused by the group.
  CountedLeaf twin("1.3.6.1.4.1.32473.7.2.0", 9, &deleted);
  EXPECT_EQ(group->add(&twin), nullptr);
  EXPECT_EQ(group->size(), 2);

  // Removing through the group unregisters before deleting.
  group->remove(Oidx("1.3.6.1.4.1.32473.7.1.0"));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(context->get(Oidx("1.3.6.1.4.1.32473.7.1.0")), nullptr);
  EXPECT_EQ(context->get_num_entries(), 1);

  // The group and the context both knew the remaining leaf, but only the context deletes it: 1
  // before and 1 now make 2.
  context.reset();  // deletes the group and the remaining entry once
  EXPECT_EQ(deleted, 2);
}

TEST(MibGroupMembership, ClearAllOfRegisteredGroupUnregistersEntries) {
  int deleted = 0;
  MibContext context;
  auto* group = new MibGroup(Oidx("1.3.6.1.4.1.32473.7"));
  group->add(new CountedLeaf("1.3.6.1.4.1.32473.7.1.0", 1, &deleted));
  group->add(new CountedLeaf("1.3.6.1.4.1.32473.7.2.0", 2, &deleted));
  ASSERT_EQ(context.add(group), group);
  // The entries have to leave the context before they are deleted, or its lookups would hold
  // pointers to freed leaves. The emptied group itself stays registered.
  group->clearAll();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(context.get_num_entries(), 0);
  EXPECT_EQ(context.get_num_groups(), 1);
}

}  // namespace
}  // namespace tessal
