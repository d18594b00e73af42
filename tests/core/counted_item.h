// Element type for the container tests: ordered by `key`, told apart by
// `tag`, and counting its destructions in a counter owned by the test.
#pragma once

namespace tessal::testing {

struct CountedItem {
  CountedItem(int k, int* destroyed_counter, int t = 0) : key(k), tag(t), destroyed(destroyed_counter) {}
  ~CountedItem() {
    if (destroyed) ++*destroyed;
  }
  CountedItem* clone() const { return new CountedItem(key, destroyed, tag); }

  bool operator<(const CountedItem& o) const { return key < o.key; }
  bool operator>(const CountedItem& o) const { return key > o.key; }
  bool operator==(const CountedItem& o) const { return key == o.key; }

  int key;
  int tag;
  int* destroyed;
};

}  // namespace tessal::testing
