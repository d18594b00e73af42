/*
 * Exercises Array and OrderedArray, which hold pointers to heap elements and delete those they
 * still own when they go. Each CountedItem carries a key and a tag and counts its destruction in a
 * shared integer, so a test can tell an element that was deleted from one that was handed back or
 * forgotten. Most checks compare the sequence of tags after an operation and then that count. The
 * counter has to outlive the arrays and items that report to it.
 */
#include "tessal/core/array.h"

#include <gtest/gtest.h>

#include <vector>

#include "counted_item.h"

namespace tessal {
namespace {

using testing::CountedItem;

// A null slot reads as -1, a tag no test here gives to an item, so holes show up in the comparison
// instead of being dereferenced.
template <class A>
std::vector<int> tags(const A& array) {
  std::vector<int> out;
  for (int i = 0; i < array.size(); ++i) out.push_back(array[i] ? array[i]->tag : -1);
  return out;
}

// Items get key and tag 1 to n, so items[k - 1] is the one tagged k. Members are destroyed in
// reverse order: destroyed is declared before array because the elements still count into it while
// the array deletes them.
struct ArrayFixture {
  explicit ArrayFixture(int n) {
    for (int i = 1; i <= n; ++i) items.push_back(array.add(new CountedItem(i, &destroyed, i)));
  }
  int destroyed = 0;
  Array<CountedItem> array;
  std::vector<CountedItem*> items;
};

TEST(Array, EndsAndRemoval) {
  ArrayFixture f(0);
  EXPECT_TRUE(f.array.empty());
  EXPECT_EQ(f.array.first(), nullptr);
  EXPECT_EQ(f.array.last(), nullptr);
  EXPECT_EQ(f.array.removeFirst(), nullptr);
  EXPECT_EQ(f.array.removeLast(), nullptr);
  // The unsigned suffix selects removal by position; a plain 0 could also be taken as a null
  // element pointer.
  EXPECT_EQ(f.array.remove(0u), nullptr);

  auto* b = f.array.addFirst(new CountedItem(2, &f.destroyed, 2));
  auto* a = f.array.addFirst(new CountedItem(1, &f.destroyed, 1));
  auto* c = f.array.addLast(new CountedItem(3, &f.destroyed, 3));
  auto* d = f.array.add(new CountedItem(4, &f.destroyed, 4));
  EXPECT_EQ(tags(f.array), (std::vector<int>{1, 2, 3, 4}));
  // With four elements the positions are 0 to 3, so 4 is one past the end and removes nothing.
  EXPECT_EQ(f.array.remove(4u), nullptr);
  EXPECT_EQ(f.array.remove(1u), b);
  EXPECT_EQ(f.array.remove(d), d);
  CountedItem absent(0, nullptr);
  EXPECT_EQ(f.array.remove(&absent), nullptr);
  EXPECT_EQ(tags(f.array), (std::vector<int>{1, 3}));
  EXPECT_EQ(f.array.removeLast(), c);
  EXPECT_EQ(f.array.removeFirst(), a);
  EXPECT_TRUE(f.array.empty());
  // The array still works after removeLast kept its block.
  f.array.add(a);
  EXPECT_EQ(f.array.first(), a);
  // Removal hands the element to the caller without deleting it. The test therefore deletes b, c
  // and d itself, while a is back in the array, which deletes it.
  EXPECT_EQ(f.destroyed, 0);
  delete b;
  delete c;
  delete d;
}

struct InsertCase {
  int y;  // tag of the reference element, 0 = absent
  std::vector<int> before;
  std::vector<int> after;
};

TEST(Array, InsertBeforeAndAfter) {
  const InsertCase cases[] = {
      {1, {9, 1, 2, 3}, {1, 9, 2, 3}},
      {2, {1, 9, 2, 3}, {1, 2, 9, 3}},
      {3, {1, 2, 9, 3}, {1, 2, 3, 9}},
      {0, {1, 2, 3, 9}, {1, 2, 3, 9}},  // absent y: both append
  };
  for (const auto& c : cases) {
    CountedItem absent(0, nullptr);
    {
      // Each insertion gets a new fixture, so insertAfter does not see the element insertBefore
      // has just added.
      ArrayFixture f(3);
      auto* x = new CountedItem(9, &f.destroyed, 9);
      EXPECT_EQ(f.array.insertBefore(x, c.y ? f.items[c.y - 1] : &absent), x);
      EXPECT_EQ(tags(f.array), c.before) << "y " << c.y;
    }
    {
      ArrayFixture f(3);
      auto* x = new CountedItem(9, &f.destroyed, 9);
      EXPECT_EQ(f.array.insertAfter(x, c.y ? f.items[c.y - 1] : &absent), x);
      EXPECT_EQ(tags(f.array), c.after) << "y " << c.y;
    }
  }
  ArrayFixture empty(0);
  auto* x = new CountedItem(9, &empty.destroyed, 9);
  // With no elements and a null reference, insertion still takes x and makes it the only element.
  empty.array.insertBefore(x, nullptr);
  EXPECT_EQ(tags(empty.array), (std::vector<int>{9}));
}

TEST(Array, IndexingBoundaries) {
  ArrayFixture f(3);
  EXPECT_EQ(f.array.getNth(-1), nullptr);
  EXPECT_EQ(f.array.getNth(0), f.items[0]);
  EXPECT_EQ(f.array.getNth(2), f.items[2]);
  EXPECT_EQ(f.array.getNth(3), nullptr);
  EXPECT_EQ(f.array.index(f.items[1]), 1);
  EXPECT_EQ(f.array.index(nullptr), -1);
  EXPECT_EQ(f.array.size(), 3);
  // The same pointer now sits in two slots. The original is put back below, or the array would
  // delete one item twice and leak the other.
  f.array[1] = f.items[0];  // reference access writes the slot
  EXPECT_EQ(f.array.getNth(1), f.items[0]);
  f.array[1] = f.items[1];
}

TEST(Array, OverwriteNth) {
  for (int i : {-1, 0, 2, 3}) {
    ArrayFixture f(3);
    auto* x = new CountedItem(9, &f.destroyed, 9);
    const bool in_range = i >= 0 && i < 3;
    EXPECT_EQ(f.array.overwriteNth(i, x), in_range ? x : nullptr) << i;
    // In range, the replaced element is deleted and x belongs to the array. Out of range nothing
    // changes and x stays with the caller, who must delete it.
    EXPECT_EQ(f.destroyed, in_range ? 1 : 0) << i;
    if (in_range)
      EXPECT_EQ(f.array.getNth(i), x);
    else
      delete x;
  }
  ArrayFixture f(1);
  // Overwriting a slot with the pointer it already holds must not delete it, or the slot would
  // dangle.
  EXPECT_EQ(f.array.overwriteNth(0, f.items[0]), f.items[0]);
  EXPECT_EQ(f.destroyed, 0);
}

TEST(Array, TrimClearAndOwnership) {
  int destroyed = 0;
  // This item lives on the stack, so every path that deletes elements must be kept away from it.
  CountedItem kept(0, &destroyed);
  {
    Array<CountedItem> array;
    for (int i = 1; i <= 4; ++i) array.add(new CountedItem(i, &destroyed, i));
    // trim deletes up to the given number and returns how many went: of four elements, 3, then 1,
    // then 0.
    EXPECT_EQ(array.trim(3), 3);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(array.trim(3), 1);
    EXPECT_EQ(array.trim(3), 0);
    EXPECT_EQ(destroyed, 4);

    array.add(&kept);
    // clear() without an index empties the array but deletes nothing, so the count stays at 4.
    array.clear();
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(destroyed, 4);

    array.add(new CountedItem(5, &destroyed, 5));
    array.add(&kept);
    array.add(new CountedItem(6, &destroyed, 6));
    array.clear(1);  // forget `kept` without deleting it
    array.clear(7);  // out of range: ignored
    EXPECT_EQ(array.size(), 3);
    EXPECT_EQ(array.getNth(1), nullptr);
    // clearAll deletes what is left, items 5 and 6, and skips the null slot: 4 + 2 = 6.
    array.clearAll();
    EXPECT_EQ(destroyed, 6);
    EXPECT_TRUE(array.empty());
    array.add(new CountedItem(7, &destroyed, 7));
  }
  // Item 7 went with the array at the end of the scope; kept is still alive here and not yet
  // counted.
  EXPECT_EQ(destroyed, 7);
}

TEST(Array, CloneAndAssignmentCopyDeeply) {
  int destroyed = 0;
  Array<CountedItem> source;
  for (int i = 1; i <= 3; ++i) source.add(new CountedItem(i, &destroyed, i));
  // The pointer is taken before the slot is cleared, since the array will no longer delete this
  // item.
  std::unique_ptr<CountedItem> forgotten(source.getNth(1));
  source.clear(1);  // a null slot stays null in the copies

  std::unique_ptr<Array<CountedItem>> copy(source.clone());
  EXPECT_EQ(tags(*copy), (std::vector<int>{1, -1, 3}));
  EXPECT_NE(copy->getNth(0), source.getNth(0));

  Array<CountedItem> assigned;
  assigned.add(new CountedItem(8, &destroyed, 8));
  assigned = source;
  EXPECT_EQ(destroyed, 1);  // the old element went
  EXPECT_EQ(tags(assigned), (std::vector<int>{1, -1, 3}));
  EXPECT_NE(assigned.getNth(2), source.getNth(2));

  const auto& alias = assigned;
  // An assignment that deleted its own elements before copying would lose them here.
  assigned = alias;  // self-assignment keeps everything
  EXPECT_EQ(tags(assigned), (std::vector<int>{1, -1, 3}));
  EXPECT_EQ(destroyed, 1);
}

// Elements are dereferenced unchecked, so the array must have no null slots. The tag tells apart
// elements with equal keys.
std::vector<std::pair<int, int>> keyed(const OrderedArray<CountedItem>& array) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < array.size(); ++i) out.emplace_back(array[i]->key, array[i]->tag);
  return out;
}

TEST(OrderedArray, EqualElementPlacement) {
  int destroyed = 0;
  OrderedArray<CountedItem> array;
  for (int key : {5, 1, 3}) array.add(new CountedItem(key, &destroyed, 0));
  array.addBegin(new CountedItem(3, &destroyed, 1));  // after the equal one
  array.add(new CountedItem(3, &destroyed, 2));       // addEnd: before the equal ones
  array.addEnd(new CountedItem(6, &destroyed, 0));
  array.addEnd(new CountedItem(0, &destroyed, 0));
  array.addBegin(new CountedItem(7, &destroyed, 0));
  using P = std::pair<int, int>;
  // The three elements with key 3 show the placement: tag 0 came first, addBegin put tag 1 behind
  // it, and add put tag 2 in front.
  EXPECT_EQ(keyed(array), (std::vector<P>{{0, 0}, {1, 0}, {3, 2}, {3, 0}, {3, 1}, {5, 0}, {6, 0}, {7, 0}}));

  // Key 6 is already present, so addUnique returns null and deletes the rejected element, which
  // raises the count to 1.
  EXPECT_EQ(array.addUnique(new CountedItem(6, &destroyed, 9)), nullptr);
  EXPECT_EQ(destroyed, 1);
  auto* fresh = array.addUnique(new CountedItem(4, &destroyed, 9));
  ASSERT_NE(fresh, nullptr);
  // Key 4 lands behind 0, 1 and the three 3s, hence position 5.
  EXPECT_EQ(array.index(fresh), 5);

  OrderedArray<CountedItem> copy;
  copy = array;
  EXPECT_EQ(keyed(copy), keyed(array));
  EXPECT_NE(copy.getNth(0), array.getNth(0));
  std::unique_ptr<OrderedArray<CountedItem>> cloned(array.clone());
  EXPECT_EQ(keyed(*cloned), keyed(array));
}

}  // namespace
}  // namespace tessal
