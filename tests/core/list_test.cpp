/*
 * Checks List, OrderedList and ListCursor against literal element sequences and a count of
 * destroyed elements. ListFixture builds a list of tagged elements and keeps their pointers, so a
 * test can name a reference element, compare returned pointers by identity and still reach an
 * element it has taken out. Element destructors bump the counter, which separates operations that
 * hand an element back from those that delete it. A list deletes what it still holds when it dies,
 * so a stack element must leave it first, and a removed heap element is deleted by the test.
 */
#include "tessal/core/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "counted_item.h"

namespace tessal {
namespace {

using testing::CountedItem;

// Tags of the list's elements, head to tail, read through a cursor.
template <class L>
std::vector<int> tags(const L& list) {
  std::vector<int> out;
  // get() returns null past the tail and on an empty list, so this one condition covers both and
  // no size is needed.
  for (ListCursor<CountedItem> cur(&list); cur.get(); cur.next()) out.push_back(cur.get()->tag);
  return out;
}

// Builds a list holding elements tagged 1..n (key = tag) and keeps pointers.
struct ListFixture {
  explicit ListFixture(int n) {
    // items[i - 1] holds the element tagged i, a mapping the insert tables rely on. The list owns
    // the elements; these pointers are borrowed.
    for (int i = 1; i <= n; ++i) items.push_back(list.add(new CountedItem(i, &destroyed, i)));
  }
  int destroyed = 0;  // declared first: outlives the list
  List<CountedItem> list;
  std::vector<CountedItem*> items;
};

TEST(List, EndsAndEmptyList) {
  ListFixture f(0);
  EXPECT_TRUE(f.list.empty());
  EXPECT_EQ(f.list.first(), nullptr);
  EXPECT_EQ(f.list.last(), nullptr);
  EXPECT_EQ(f.list.removeFirst(), nullptr);
  EXPECT_EQ(f.list.removeLast(), nullptr);
  EXPECT_EQ(f.list.getNth(0), nullptr);
  EXPECT_EQ(f.list.size(), 0);

  // The 2 goes in first and the 1 then goes in front of it, so the expected order 1, 2, 3 differs
  // from the order of the first two calls.
  auto* b = f.list.addFirst(new CountedItem(2, &f.destroyed, 2));
  auto* a = f.list.addFirst(new CountedItem(1, &f.destroyed, 1));
  auto* c = f.list.addLast(new CountedItem(3, &f.destroyed, 3));
  EXPECT_EQ(tags(f.list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.list.first(), a);
  EXPECT_EQ(f.list.last(), c);
  EXPECT_EQ(f.list.size(), 3);
  EXPECT_EQ(f.list.removeFirst(), a);
  EXPECT_EQ(f.list.removeLast(), c);
  EXPECT_EQ(tags(f.list), (std::vector<int>{2}));
  // With one element left, both ends must name it, even though the two removals each worked on one
  // end.
  EXPECT_EQ(f.list.first(), b);
  EXPECT_EQ(f.list.last(), b);
  EXPECT_EQ(f.destroyed, 0);
  // The removals passed ownership to the test. b is still in the list, whose destructor deletes
  // it.
  delete a;
  delete c;
}

struct InsertCase {
  int size;
  int y;  // tag of the reference element, 0 = absent
  std::vector<int> expected;
};

TEST(List, InsertBefore) {
  const InsertCase cases[] = {
      {0, 0, {9}},
      {3, 1, {9, 1, 2, 3}},
      {3, 2, {1, 9, 2, 3}},
      {3, 3, {1, 2, 9, 3}},
      {3, 0, {1, 2, 3, 9}},  // absent y: appended
  };
  for (const auto& c : cases) {
    ListFixture f(c.size);
    // Stays out of the list and serves only as a reference that no node holds. The null counter
    // keeps its own destruction out of the count.
    CountedItem absent(0, nullptr);
    // Tags start at 1 and indexes at 0: y = 2 picks items[1], and the new 9 must land between 1
    // and 2.
    CountedItem* y = c.y ? f.items[c.y - 1] : &absent;
    auto* x = new CountedItem(9, &f.destroyed, 9);
    EXPECT_EQ(f.list.insertBefore(x, y), x);
    EXPECT_EQ(tags(f.list), c.expected) << "size " << c.size << " y " << c.y;
  }
}

// Mirrors InsertBefore with the fallback reversed: an absent reference sends x to the front here
// and to the end there.
TEST(List, InsertAfter) {
  const InsertCase cases[] = {
      {0, 0, {9}},
      {3, 3, {1, 2, 3, 9}},
      {3, 2, {1, 2, 9, 3}},
      {3, 1, {1, 9, 2, 3}},
      {3, 0, {9, 1, 2, 3}},  // absent y: at the front
  };
  for (const auto& c : cases) {
    ListFixture f(c.size);
    CountedItem absent(0, nullptr);
    CountedItem* y = c.y ? f.items[c.y - 1] : &absent;
    auto* x = new CountedItem(9, &f.destroyed, 9);
    EXPECT_EQ(f.list.insertAfter(x, y), x);
    EXPECT_EQ(tags(f.list), c.expected) << "size " << c.size << " y " << c.y;
  }
}

TEST(List, InsertAfterUsesTheLastOccurrenceAndInsertBeforeTheFirst) {
  int destroyed = 0;
  List<CountedItem> list;
  auto* a = list.add(new CountedItem(1, &destroyed, 1));
  auto* b = list.add(new CountedItem(2, &destroyed, 2));
  list.add(a);  // the same element twice: 1 2 1
  // The 8 goes behind the second a, giving 1 2 1 8, and the 7 then goes before the first a, giving
  // 7 1 2 1 8.
  list.insertAfter(new CountedItem(8, &destroyed, 8), a);
  list.insertBefore(new CountedItem(7, &destroyed, 7), a);
  EXPECT_EQ(tags(list), (std::vector<int>{7, 1, 2, 1, 8}));
  // Besides testing which node goes, this leaves a in a single node, so the list's destructor
  // deletes it once.
  list.remove(a);  // first node holding a
  EXPECT_EQ(tags(list), (std::vector<int>{7, 2, 1, 8}));
  EXPECT_EQ(list.index(b), 1);
  EXPECT_EQ(list.index(a), 2);
}

TEST(List, RemoveReturnsWithoutDeleting) {
  ListFixture f(3);
  CountedItem absent(0, nullptr);
  EXPECT_EQ(f.list.remove(&absent), nullptr);
  EXPECT_EQ(f.list.remove(f.items[1]), f.items[1]);
  EXPECT_EQ(tags(f.list), (std::vector<int>{1, 3}));
  // Removes by node instead of by element: position() finds the node holding tag 3, and remove()
  // still returns the element.
  EXPECT_EQ(f.list.remove(f.list.position(f.items[2])), f.items[2]);
  // The cast picks the overload that takes a node, since a bare nullptr would fit either pointer
  // type.
  EXPECT_EQ(f.list.remove(static_cast<ListItem<CountedItem>*>(nullptr)), nullptr);
  EXPECT_EQ(f.list.position(f.items[2]), nullptr);
  EXPECT_EQ(tags(f.list), (std::vector<int>{1}));
  EXPECT_EQ(f.destroyed, 0);
  delete f.items[1];
  delete f.items[2];
}

TEST(List, ClearKeepsElementsClearAllAndDestructorDelete) {
  int destroyed = 0;
  // Lives on the stack, so clear() has to forget it before clearAll() or the list's destructor
  // runs. It is declared after the counter because its own destructor still writes there.
  CountedItem kept(1, &destroyed);
  {
    List<CountedItem> list;
    list.add(&kept);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(destroyed, 0);
    list.add(new CountedItem(2, &destroyed));
    list.add(new CountedItem(3, &destroyed));
    list.clearAll();
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(list.empty());
    list.add(new CountedItem(4, &destroyed));
  }
  // Two deletions by clearAll() and one by the list's destructor. kept is still alive here and not
  // yet counted.
  EXPECT_EQ(destroyed, 3);
}

TEST(List, GetNthAndIndexBoundaries) {
  ListFixture f(3);
  EXPECT_EQ(f.list.getNth(-1), nullptr);
  EXPECT_EQ(f.list.getNth(0), f.items[0]);
  EXPECT_EQ(f.list.getNth(2), f.items[2]);
  EXPECT_EQ(f.list.getNth(3), nullptr);
  EXPECT_EQ(f.list.index(f.items[2]), 2);
  CountedItem absent(0, nullptr);
  EXPECT_EQ(f.list.index(&absent), -1);
}

TEST(List, OverwriteNth) {
  struct Case {
    int n;
    int returned_tag;  // tag of the element returned
    bool replaced;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {-1, 1, false, {1, 2, 3}},  // negative: head, unchanged
      {0, 9, true, {9, 2, 3}},
      {2, 9, true, {1, 2, 9}},
      {3, 3, false, {1, 2, 3}},   // one past the end: tail, unchanged
      {10, 3, false, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    ListFixture f(3);
    auto* x = new CountedItem(9, &f.destroyed, 9);
    CountedItem* got = f.list.overwriteNth(c.n, x);
    // Stops the test on null, because the next check reads through got.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->tag, c.returned_tag) << "n " << c.n;
    EXPECT_EQ(tags(f.list), c.expected) << "n " << c.n;
    EXPECT_EQ(f.destroyed, c.replaced ? 1 : 0) << "n " << c.n;
    // When nothing was replaced the list did not take x, so the test still owns it. The count was
    // checked before this delete, which raises it.
    if (!c.replaced) delete x;
  }
  ListFixture empty(0);
  // A stack element works here only because an empty list refuses it; a list that kept it would
  // delete it on destruction.
  CountedItem x(9, nullptr);
  EXPECT_EQ(empty.list.overwriteNth(0, &x), nullptr);
}

TEST(List, OverwriteNthWithTheSameElementKeepsIt) {
  ListFixture f(2);
  // Deleting the old element before storing the new one would leave the list holding a dead
  // pointer, as both are the same object.
  EXPECT_EQ(f.list.overwriteNth(1, f.items[1]), f.items[1]);
  EXPECT_EQ(f.destroyed, 0);
  EXPECT_EQ(f.list.getNth(1)->tag, 2);
}

TEST(List, TrimDeletesFromTheEnd) {
  ListFixture f(3);
  // trim() returns how many elements it really deleted: 2 of 3 here, then 1 although 5 are asked
  // for, then 0 for an empty list or a negative count.
  EXPECT_EQ(f.list.trim(2), 2);
  EXPECT_EQ(f.destroyed, 2);
  EXPECT_EQ(tags(f.list), (std::vector<int>{1}));
  EXPECT_EQ(f.list.trim(5), 1);
  EXPECT_EQ(f.list.trim(1), 0);
  EXPECT_EQ(f.list.trim(-1), 0);
  EXPECT_TRUE(f.list.empty());
  EXPECT_EQ(f.destroyed, 3);
}

TEST(ListCursor, WalksBothWaysAndStopsAtTheEnds) {
  ListFixture f(3);
  ListCursor<CountedItem> cur(&f.list);
  EXPECT_EQ(cur.get(), f.items[0]);
  EXPECT_EQ(cur.next(), 1);
  EXPECT_EQ(cur.next(), 1);
  EXPECT_EQ(cur.get(), f.items[2]);
  EXPECT_EQ(cur.next(), 0);
  EXPECT_EQ(cur.get(), nullptr);
  // Once past the end the cursor stays there, and further steps keep returning 0.
  EXPECT_EQ(cur.next(), 0);

  cur.initLast(&f.list);
  // A copy starts at the same node and then moves on its own: stepping cur back to tag 2 leaves
  // copy at tag 3.
  ListCursor<CountedItem> copy(cur);
  EXPECT_EQ(copy.get(), f.items[2]);
  EXPECT_EQ(cur.prev(), 1);
  EXPECT_EQ(cur.get(), f.items[1]);
  EXPECT_EQ(copy.get(), f.items[2]);
  EXPECT_EQ(cur.prev(), 1);
  EXPECT_EQ(cur.prev(), 0);
  EXPECT_EQ(cur.get(), nullptr);

  List<CountedItem> empty;
  cur.init(&empty);
  EXPECT_EQ(cur.get(), nullptr);
  EXPECT_EQ(cur.next(), 0);
}

// Keys and tags of an ordered list, to see where equal elements went.
std::vector<std::pair<int, int>> keyed(const OrderedList<CountedItem>& list) {
  std::vector<std::pair<int, int>> out;
  for (ListCursor<CountedItem> cur(&list); cur.get(); cur.next())
    out.emplace_back(cur.get()->key, cur.get()->tag);
  return out;
}

TEST(OrderedList, EqualElementPlacement) {
  int destroyed = 0;
  OrderedList<CountedItem> list;
  for (int key : {5, 1, 3}) list.add(new CountedItem(key, &destroyed, 0));
  list.add(new CountedItem(3, &destroyed, 1));      // after the equal one
  list.addLast(new CountedItem(3, &destroyed, 2));  // before the equal ones
  list.addLast(new CountedItem(6, &destroyed, 0));
  list.addLast(new CountedItem(0, &destroyed, 0));
  using P = std::pair<int, int>;
  // The three elements with key 3 read 2, 0, 1 by tag: add() put tag 1 behind tag 0, and addLast()
  // put tag 2 in front of both.
  EXPECT_EQ(keyed(list), (std::vector<P>{{0, 0}, {1, 0}, {3, 2}, {3, 0}, {3, 1}, {5, 0}, {6, 0}}));

  auto* dup = new CountedItem(5, &destroyed, 7);
  // A rejected duplicate is deleted by the list, as the count shows, so dup must not be used after
  // this call.
  EXPECT_EQ(list.addUnique(dup), nullptr);
  EXPECT_EQ(destroyed, 1);
  auto* fresh = new CountedItem(4, &destroyed, 7);
  EXPECT_EQ(list.addUnique(fresh), fresh);
  // The keys are now 0 1 3 3 3 4 5 6, which puts 4 at index 5.
  EXPECT_EQ(list.index(fresh), 5);
  EXPECT_EQ(list.size(), 8);
  EXPECT_EQ(list.first()->key, 0);
  EXPECT_EQ(list.last()->key, 6);
  EXPECT_EQ(list.remove(fresh), fresh);
  delete fresh;
}

TEST(OrderedList, ManyInsertsStayAscending) {
  int destroyed = 0;
  {
    OrderedList<CountedItem> list;
    unsigned seed = 12345;
    for (int i = 0; i < 200; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The fixed seed repeats the same sequence on each run. Keys fall in 0..49, so 200 elements
      // must include duplicates, and the order check below has to allow equal neighbours.
      auto* item = new CountedItem(static_cast<int>((seed >> 16) % 50), &destroyed, i);
      if (i % 2) list.add(item); else list.addLast(item);
    }
    auto items = keyed(list);
    ASSERT_EQ(items.size(), 200u);
    for (size_t i = 1; i < items.size(); ++i) EXPECT_LE(items[i - 1].first, items[i].first);
    ListCursor<CountedItem> back;
    back.initLast(&list);
    EXPECT_EQ(back.get(), list.last());
  }
  EXPECT_EQ(destroyed, 200);
}

}  // namespace
}  // namespace tessal
