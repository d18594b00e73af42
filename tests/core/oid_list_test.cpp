/*
 * Checks OidList, which keeps elements sorted by the Oidx that each one returns from key(),
 * together with its cursor. ThreeKeys supplies a list with keys ending in 2, 4 and 6, leaving gaps
 * on both sides of each key for lookups that miss. A destruction counter shows who owns an element
 * after each call: removal by key, clearAll() and the destructor delete, while removal by element,
 * replacement and clear() leave the element to the caller.
 */
#include "tessal/core/oid_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessal {
namespace {

// An element that carries its own key and counts its destructions.
struct KeyedItem {
  KeyedItem(const char* dotted, int* destroyed_counter) : oid(dotted), destroyed(destroyed_counter) {}
  ~KeyedItem() {
    if (destroyed) ++*destroyed;
  }
  // Points into the element itself, so the key is usable only as long as the element lives.
  Oidx* key() { return &oid; }

  Oidx oid;
  int* destroyed;
};

// Turns a missing element into the text "null", so hits and misses can share one expected column.
std::string key_of(KeyedItem* item) { return item ? item->oid.get_printable() : "null"; }

struct ThreeKeys : ::testing::Test {
  ThreeKeys() {
    // Added as 6, 2, 4, so a list that merely kept insertion order would fail the order checks.
    for (const char* k : {"1.3.6.1.6", "1.3.6.1.2", "1.3.6.1.4"}) list.add(new KeyedItem(k, &destroyed));
  }
  // Has to precede the list: members are destroyed in reverse order, and the list's destructor
  // deletes elements that still write here.
  int destroyed = 0;
  OidList<KeyedItem> list;
};

TEST_F(ThreeKeys, Lookups) {
  enum Op { kFind, kLower, kUpper, kNext, kPrev, kSeek };
  struct Case {
    Op op;
    const char* probe;
    const char* expected;
  };
  // find_lower gives the greatest key not above the probe and find_upper the smallest not below
  // it, so both return an exact match. find_next and find_prev need the probe itself to be
  // present: 1.3.6.1.5 yields null although 1.3.6.1.6 follows. An OID sorts before its extensions,
  // which places 1.3.6.1.4.0 between 4 and 6.
  const Case cases[] = {
      {kFind, "1.3.6.1.4", "1.3.6.1.4"},   {kFind, "1.3.6.1.5", "null"},
      {kLower, "1.3.6.1.5", "1.3.6.1.4"},  {kUpper, "1.3.6.1.5", "1.3.6.1.6"},
      {kLower, "1.3.6.1.4", "1.3.6.1.4"},  {kUpper, "1.3.6.1.4", "1.3.6.1.4"},
      {kLower, "1.3.6.1.1", "null"},       {kUpper, "1.3.6.1.7", "null"},
      {kLower, "1.3.6.1.7", "1.3.6.1.6"},  {kUpper, "1.3.6.1.1", "1.3.6.1.2"},
      {kLower, "1.3.6.1.4.0", "1.3.6.1.4"}, {kUpper, "1.3.6.1.4.0", "1.3.6.1.6"},
      {kUpper, "1.3.6.1", "1.3.6.1.2"},    {kLower, "1.3.6.2", "1.3.6.1.6"},
      {kNext, "1.3.6.1.5", "null"},        {kNext, "1.3.6.1.4", "1.3.6.1.6"},
      {kNext, "1.3.6.1.6", "null"},        {kPrev, "1.3.6.1.4", "1.3.6.1.2"},
      {kPrev, "1.3.6.1.2", "null"},        {kPrev, "1.3.6.1.3", "null"},
      {kSeek, "1.3.6.1.4", "1.3.6.1.4"},
  };
  for (const auto& c : cases) {
    Oidx probe(c.probe);
    KeyedItem* got = nullptr;
    switch (c.op) {
      case kFind: got = list.find(&probe); break;
      case kLower: got = list.find_lower(&probe); break;
      case kUpper: got = list.find_upper(&probe); break;
      case kNext: got = list.find_next(&probe); break;
      case kPrev: got = list.find_prev(&probe); break;
      case kSeek: got = list.seek(&probe); break;
    }
    EXPECT_EQ(key_of(got), c.expected) << "op " << c.op << " probe " << c.probe;
  }
  // seek without an exact key stops at a neighbour.
  Oidx between("1.3.6.1.5");
  const std::string s = key_of(list.seek(&between));
  EXPECT_TRUE(s == "1.3.6.1.4" || s == "1.3.6.1.6") << s;
}

TEST_F(ThreeKeys, OrderAndPositions) {
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(key_of(list.first()), "1.3.6.1.2");
  EXPECT_EQ(key_of(list.last()), "1.3.6.1.6");
  EXPECT_EQ(key_of(list.getNth(1)), "1.3.6.1.4");
  EXPECT_EQ(list.getNth(3), nullptr);
  EXPECT_EQ(list.getNth(-1), nullptr);
  // A separate object with an equal key is found at position 2, so index() goes by key and not by
  // address.
  KeyedItem probe("1.3.6.1.6", nullptr);
  EXPECT_EQ(list.index(&probe), 2);
  KeyedItem absent("1.3.6.1.3", nullptr);
  EXPECT_EQ(list.index(&absent), -1);

  std::vector<std::string> forward;
  for (OidListCursor<KeyedItem> cur(&list); cur.get(); cur.next()) forward.push_back(key_of(cur.get()));
  EXPECT_EQ(forward, (std::vector<std::string>{"1.3.6.1.2", "1.3.6.1.4", "1.3.6.1.6"}));
  OidListCursor<KeyedItem> back;
  back.initLast(&list);
  EXPECT_EQ(key_of(back.get()), "1.3.6.1.6");
  EXPECT_EQ(back.prev(), 1);
  EXPECT_EQ(back.prev(), 1);
  // From key 6 two steps reach 4 and 2; the third leaves the list and returns 0.
  EXPECT_EQ(back.prev(), 0);
  EXPECT_EQ(back.get(), nullptr);
}

TEST_F(ThreeKeys, RemoveByKeyDeletesRemoveByElementDoesNot) {
  Oidx k("1.3.6.1.4");
  // Passing an Oidx pointer picks the overload that deletes the element, so a pointer to it held
  // elsewhere would dangle.
  list.remove(&k);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.find(&k), nullptr);
  EXPECT_EQ(list.size(), 2);

  KeyedItem* first = list.first();
  // Passing the element picks the overload that hands it back undeleted, and the test then has to
  // delete it.
  EXPECT_EQ(list.remove(first), first);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list.size(), 1);
  EXPECT_EQ(key_of(list.first()), "1.3.6.1.6");
  delete first;
  EXPECT_EQ(destroyed, 2);

  Oidx absent("1.9");
  list.remove(&absent);  // nothing there: nothing deleted
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ThreeKeys, AddWithAnEqualKeyReplacesWithoutDeleting) {
  Oidx k("1.3.6.1.4");
  // Fetched before the add, because afterwards the list no longer leads to the old element and
  // nobody else could delete it.
  KeyedItem* old = list.find(&k);
  auto* fresh = new KeyedItem("1.3.6.1.4", &destroyed);
  EXPECT_EQ(list.add(fresh), fresh);
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(list.find(&k), fresh);
  EXPECT_EQ(destroyed, 0);
  // The list must no longer use the replaced element's key.
  delete old;
  // The old key's memory is gone by now, so this lookup works only if the entry refers to the key
  // inside fresh.
  EXPECT_EQ(list.find(&k), fresh);
  EXPECT_EQ(key_of(list.find_next(&k)), "1.3.6.1.6");
}

TEST_F(ThreeKeys, ClearForgetsClearAllDeletes) {
  std::vector<KeyedItem*> held;
  // The pointers are saved first, since clear() drops them without deleting and they would be
  // lost.
  for (OidListCursor<KeyedItem> cur(&list); cur.get(); cur.next()) held.push_back(cur.get());
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(destroyed, 0);
  // Adding again after clear() shows that the emptied list is still usable.
  for (auto* item : held) list.add(item);
  list.clearAll();
  EXPECT_EQ(destroyed, 3);
  EXPECT_TRUE(list.empty());
  list.add(new KeyedItem("1.1", &destroyed));  // the destructor deletes it
}

TEST(OidList, DestructorDeletesAndEmptyListLookups) {
  int destroyed = 0;
  {
    OidList<KeyedItem> list;
    Oidx probe("1.3");
    EXPECT_EQ(list.find(&probe), nullptr);
    EXPECT_EQ(list.find_lower(&probe), nullptr);
    EXPECT_EQ(list.find_upper(&probe), nullptr);
    EXPECT_EQ(list.seek(&probe), nullptr);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
    OidListCursor<KeyedItem> cur(&list);
    EXPECT_EQ(cur.get(), nullptr);
    EXPECT_EQ(cur.next(), 0);
    // The temporary string lives until the whole expression ends, long enough for the constructor
    // to parse it. Keys run from 1.3.0 to 1.3.99 in ascending order.
    for (int i = 0; i < 100; ++i) list.add(new KeyedItem(("1.3." + std::to_string(i)).c_str(), &destroyed));
    EXPECT_EQ(list.size(), 100);
  }
  EXPECT_EQ(destroyed, 100);
}

}  // namespace
}  // namespace tessal
