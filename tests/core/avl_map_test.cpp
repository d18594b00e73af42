#include "tessal/core/avl_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace tessal {
namespace {

// Stable key objects for a test (the map only stores pointers).
class KeyPool {
 public:
  Oidx* make(const std::string& dotted) {
    keys_.push_back(std::make_unique<Oidx>(dotted.c_str()));
    return keys_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Oidx>> keys_;
};

void* tag(intptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<std::string> walk_forward(OidxPtrEntryPtrAVLMap& map) {
  std::vector<std::string> out;
  for (Pix p = map.first(); p; map.next(p)) out.push_back(map.key(p)->get_printable());
  return out;
}

std::vector<std::string> walk_backward(OidxPtrEntryPtrAVLMap& map) {
  std::vector<std::string> out;
  for (Pix p = map.last(); p; map.prev(p)) out.insert(out.begin(), map.key(p)->get_printable());
  return out;
}

// One random change of both the map and its model: two inserts or updates in
// three, else a delete.
void change_at_random(OidxPtrEntryPtrAVLMap& map, std::map<Oidx, void*>& model, Oidx* k, std::mt19937& rng,
                      int step) {
  if (rng() % 3 != 0) {
    map[k] = tag(step + 1);
    model[*k] = tag(step + 1);
  } else {
    map.del(k);
    model.erase(*k);
  }
}

TEST(AVLMap, RandomInsertDeleteKeepsInvariantAndOrder) {
  // Keys of mixed lengths so that prefixes and multi-digit arcs are ordered too.
  KeyPool pool;
  std::vector<Oidx*> keys;
  for (int i = 0; i < 300; ++i) {
    std::string text = "1.3.6.1." + std::to_string(i % 7) + "." + std::to_string(i);
    if (i % 5 == 0) text = "1.3.6.1." + std::to_string(i % 7);
    if (i % 11 == 0) text += ".0.1";
    keys.push_back(pool.make(text));
  }
  std::mt19937 rng(20240607);
  OidxPtrEntryPtrAVLMap map;
  std::map<Oidx, void*> model;
  for (int step = 0; step < 4000; ++step) {
    Oidx* k = keys[rng() % keys.size()];
    change_at_random(map, model, k, rng, step);
    if (step % 50 != 0) continue;
    ASSERT_EQ(map.OK(), 1) << "step " << step;
    ASSERT_EQ(map.length(), static_cast<int>(model.size()));
    std::vector<std::string> expected;
    for (const auto& [key, value] : model) expected.push_back(key.get_printable());
    ASSERT_EQ(walk_forward(map), expected) << "step " << step;
    ASSERT_EQ(walk_backward(map), expected) << "step " << step;
    for (const auto& [key, value] : model) {
      Oidx probe(key);  // lookups compare by value, not by pointer
      Pix p = map.seek(&probe);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(map.contents(p), value);
    }
  }
  // Drain everything; the map must end empty and consistent.
  for (Oidx* k : keys) map.del(k);
  EXPECT_EQ(map.length(), 0);
  EXPECT_EQ(map.first(), nullptr);
  EXPECT_EQ(map.OK(), 1);
}

// The map remembers the node of its last exact search and its first and last
// nodes: after every insert or delete, searches (in walk order and at random)
// and the ends must still match a model.
TEST(AVLMap, SearchesAndEndsFollowEveryChange) {
  KeyPool pool;
  std::vector<Oidx*> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(pool.make("1.3.6.1." + std::to_string(i)));
  std::mt19937 rng(20261225);
  OidxPtrEntryPtrAVLMap map;
  std::map<Oidx, void*> model;
  const auto expect_found = [&](const Oidx& key, const char* what) {
    Oidx probe(key);
    const auto it = model.find(key);
    Pix p = map.seek(&probe);
    ASSERT_EQ(p != nullptr, it != model.end()) << what << " " << key.get_printable();
    if (p) {
      ASSERT_EQ(map.contents(p), it->second) << what << " " << key.get_printable();
    }
    Pix q = map.seek_inexact(&probe);
    if (it != model.end()) {
      ASSERT_EQ(q, p) << what << " " << key.get_printable();
    }
  };
  Oidx walked = *keys[0];
  for (int step = 0; step < 3000; ++step) {
    Oidx* k = keys[rng() % keys.size()];
    change_at_random(map, model, k, rng, step);
    expect_found(*k, "changed");
    expect_found(*keys[rng() % keys.size()], "random");
    // A walk: the key after the last one walked, searched twice.
    auto next = model.upper_bound(walked);
    if (next == model.end()) next = model.begin();
    if (next != model.end()) {
      walked = next->first;
      expect_found(walked, "walk");
      expect_found(walked, "walk again");
    }
    if (model.empty()) {
      ASSERT_EQ(map.first(), nullptr);
      ASSERT_EQ(map.last(), nullptr);
    } else {
      ASSERT_NE(map.first(), nullptr);
      ASSERT_EQ(*map.key(map.first()), model.begin()->first) << "step " << step;
      ASSERT_EQ(*map.key(map.last()), model.rbegin()->first) << "step " << step;
    }
  }
}

TEST(AVLMap, AscendingAndDescendingInsertionStayBalanced) {
  KeyPool pool;
  OidxPtrEntryPtrAVLMap up;
  OidxPtrEntryPtrAVLMap down;
  for (int i = 0; i < 1000; ++i) {
    up[pool.make("1.3." + std::to_string(i))] = tag(i);
    down[pool.make("1.3." + std::to_string(999 - i))] = tag(i);
  }
  EXPECT_EQ(up.OK(), 1);
  EXPECT_EQ(down.OK(), 1);
  EXPECT_EQ(walk_forward(up), walk_forward(down));
  // Deleting every other key exercises the two-child and one-child cases.
  for (int i = 0; i < 1000; i += 2) {
    Oidx k(("1.3." + std::to_string(i)).c_str());
    up.del(&k);
  }
  EXPECT_EQ(up.OK(), 1);
  EXPECT_EQ(up.length(), 500);
}

TEST(AVLMap, DeletingTheOnlyEntryLeavesAnEmptyMap) {
  OidxPtrEntryPtrAVLMap map;
  Oidx k("1.3.6");
  map[&k] = tag(1);
  EXPECT_EQ(map.length(), 1);
  map.del(&k);
  EXPECT_EQ(map.length(), 0);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.first(), nullptr);
  EXPECT_EQ(map.last(), nullptr);
  EXPECT_EQ(map.seek_inexact(&k), nullptr);
  EXPECT_EQ(map.OK(), 1);
  map[&k] = tag(2);  // usable again
  EXPECT_EQ(map.contents(map.first()), tag(2));
}

TEST(AVLMap, IndexingInsertsOnceWithTheDefaultContents) {
  OidxPtrEntryPtrAVLMap map(tag(7));
  Oidx a("1.3.6.1");
  Oidx a_again("1.3.6.1");
  EXPECT_EQ(map[&a], tag(7));
  EXPECT_EQ(map.length(), 1);
  map[&a_again] = tag(9);  // equal key: the existing entry, its key pointer kept
  EXPECT_EQ(map.length(), 1);
  EXPECT_EQ(map.key(map.first()), &a);
  EXPECT_EQ(map.contents(map.first()), tag(9));
  EXPECT_EQ(map.dflt(), tag(7));

  Oidx absent("1.3.6.2");
  map.del(&absent);  // nothing to delete
  EXPECT_EQ(map.length(), 1);
  EXPECT_TRUE(map.contains(&a_again));
  EXPECT_FALSE(map.contains(&absent));
  EXPECT_FALSE(map.contains(nullptr));
}

TEST(AVLMap, SeekInexactStopsAtANeighbour) {
  KeyPool pool;
  OidxPtrEntryPtrAVLMap map;
  for (int i = 0; i < 64; ++i) map[pool.make("1." + std::to_string(i * 2))] = tag(i);
  for (int probe_value = 0; probe_value < 128; ++probe_value) {
    Oidx probe(("1." + std::to_string(probe_value)).c_str());
    Pix p = map.seek_inexact(&probe);
    ASSERT_NE(p, nullptr);
    const int found = static_cast<int>((*map.key(p))[1]);
    if (probe_value % 2 == 0) {
      EXPECT_EQ(found, probe_value);
      EXPECT_EQ(map.seek(&probe), p);
    } else {
      // Either neighbour of the probe value in key order.
      EXPECT_TRUE(found == probe_value - 1 || found == probe_value + 1) << probe_value << " -> " << found;
      EXPECT_EQ(map.seek(&probe), nullptr);
    }
  }
  Oidx beyond("1.200");
  EXPECT_EQ(*map.key(map.seek_inexact(&beyond)), Oidx("1.126"));
  Oidx before("0.5");
  EXPECT_EQ(*map.key(map.seek_inexact(&before)), Oidx("1.0"));
}

// The finger answers inexact searches near it: probes between keys, in
// ascending, descending and random order, with the tree changing now and
// then, must still stop at a neighbour (the greatest key <= the probe or the
// smallest key >= it), and exact probes at the key itself.
TEST(AVLMap, InexactSearchesNearTheFingerStopAtANeighbour) {
  enum class Order { ascending, descending, random };
  for (Order order : {Order::ascending, Order::descending, Order::random}) {
    SCOPED_TRACE(static_cast<int>(order));
    KeyPool pool;
    std::vector<Oidx*> keys;
    for (int i = 0; i < 48; ++i) keys.push_back(pool.make("1.3." + std::to_string(i * 3)));
    OidxPtrEntryPtrAVLMap map;
    std::map<Oidx, void*> model;
    for (Oidx* k : keys) {
      map[k] = tag(1);
      model[*k] = tag(1);
    }
    std::vector<int> probes;
    for (int v = -2; v < 48 * 3 + 2; ++v) probes.push_back(v);
    if (order == Order::descending) std::reverse(probes.begin(), probes.end());
    std::mt19937 rng(7);
    if (order == Order::random) std::shuffle(probes.begin(), probes.end(), rng);
    int step = 0;
    for (int v : probes) {
      if (++step % 17 == 0) {
        Oidx* k = keys[rng() % keys.size()];
        if (model.count(*k)) {
          map.del(k);
          model.erase(*k);
        } else {
          map[k] = tag(1);
          model[*k] = tag(1);
        }
      }
      // Negative values become a probe before every key.
      Oidx probe(v < 0 ? "1.2" : ("1.3." + std::to_string(v)).c_str());
      Pix p = map.seek_inexact(&probe);
      ASSERT_NE(p, nullptr);
      const Oidx& found = *map.key(p);
      auto above = model.lower_bound(probe);
      if (above != model.end() && above->first == probe) {
        ASSERT_EQ(found, probe);
        continue;
      }
      const bool is_next = above != model.end() && found == above->first;
      const bool is_prev = above != model.begin() && found == std::prev(above)->first;
      ASSERT_TRUE(is_next || is_prev) << probe.get_printable() << " -> " << found.get_printable();
    }
  }
}

TEST(AVLMap, StepsPastTheEndsGiveNull) {
  OidxPtrEntryPtrAVLMap map;
  Oidx a("1");
  Oidx b("2");
  map[&b] = tag(2);
  map[&a] = tag(1);
  Pix p = map.first();
  map.prev(p);
  EXPECT_EQ(p, nullptr);
  map.next(p);  // a null position stays null
  EXPECT_EQ(p, nullptr);
  p = map.last();
  EXPECT_EQ(map.key(p), &b);
  map.next(p);
  EXPECT_EQ(p, nullptr);
}

TEST(AVLMap, NullPositionIsLoggedAndHarmless) {
  testing::LogCapture cap;
  OidxPtrEntryPtrAVLMap map;
  Oidx k("1.3");
  map[&k] = tag(1);
  EXPECT_EQ(map.key(nullptr), nullptr);
  EXPECT_EQ(map.contents(nullptr), nullptr);
  map.contents(nullptr) = tag(5);  // writes go to a scratch slot
  EXPECT_EQ(map.contents(map.first()), tag(1));
  EXPECT_EQ(cap.count("AVLMap null Pix", ERROR_LOG | 1), 3);
  const auto messages = cap.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].text, "AVLMap null Pix");
  EXPECT_EQ(map.OK(), 1);
}

TEST(AVLMap, OKReportsKeysChangedBehindItsBack) {
  testing::LogCapture cap;
  KeyPool pool;
  OidxPtrEntryPtrAVLMap map;
  std::vector<Oidx*> keys;
  for (int i = 1; i <= 10; ++i) keys.push_back(pool.make("1.3." + std::to_string(i)));
  for (Oidx* k : keys) map[k] = tag(1);
  EXPECT_EQ(map.OK(), 1);
  EXPECT_EQ(cap.count("AVLMap"), 0);
  *keys[2] = "1.3.9.5";  // breaks the order: a key must not change in the map
  EXPECT_EQ(map.OK(), 0);
  EXPECT_EQ(cap.count("AVLMap invariant failure", ERROR_LOG | 1), 1);
  *keys[2] = "1.3.3";
  EXPECT_EQ(map.OK(), 1);
}

TEST(AVLMap, CopyConstructionSharesKeysAndContents) {
  KeyPool pool;
  OidxPtrEntryPtrAVLMap map(tag(3));
  for (int i = 0; i < 20; ++i) map[pool.make("1.3." + std::to_string(i))] = tag(i + 100);
  OidxPtrEntryPtrAVLMap copy(map);
  EXPECT_EQ(copy.OK(), 1);
  EXPECT_EQ(copy.length(), 20);
  EXPECT_EQ(copy.dflt(), tag(3));
  for (Pix p = map.first(), q = copy.first(); p || q; map.next(p), copy.next(q)) {
    ASSERT_TRUE(p && q);
    EXPECT_EQ(map.key(p), copy.key(q));
    EXPECT_EQ(map.contents(p), copy.contents(q));
    EXPECT_NE(p, q);
  }
  copy.del(map.key(map.first()));
  EXPECT_EQ(copy.length(), 19);
  EXPECT_EQ(map.length(), 20);
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.first(), nullptr);
  EXPECT_EQ(copy.OK(), 1);
}

// Uses the interface's own linear versions of seek, owns and clear.
class LinearMap : public OidxPtrEntryPtrAVLMap {
 public:
  Pix linear_seek(Oidx* k) { return OidxPtrEntryPtrMap::seek(k); }
  void linear_clear() { OidxPtrEntryPtrMap::clear(); }
};

TEST(AVLMap, InterfaceLinearVersions) {
  KeyPool pool;
  LinearMap map;
  OidxPtrEntryPtrAVLMap other;
  for (int i = 0; i < 10; ++i) map[pool.make("2." + std::to_string(i))] = tag(i);
  other[pool.make("2.1")] = tag(1);
  Oidx probe("2.4");
  EXPECT_EQ(map.linear_seek(&probe), map.seek(&probe));
  Oidx missing("2.44");
  EXPECT_EQ(map.linear_seek(&missing), nullptr);
  EXPECT_TRUE(map.owns(map.seek(&probe)));
  EXPECT_FALSE(map.owns(other.first()));
  EXPECT_FALSE(map.owns(nullptr));
  map.linear_clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.OK(), 1);
}

TEST(AVLMap, MibEntryContentsShareTheImplementation) {
  int a_object = 0;
  int b_object = 0;
  auto* a = reinterpret_cast<MibEntry*>(&a_object);  // stored, never dereferenced
  auto* b = reinterpret_cast<MibEntry*>(&b_object);
  OidxPtrMibEntryPtrAVLMap map;
  Oidx ka("1.3.6.1.2.1.1");
  Oidx kb("1.3.6.1.2.1");
  map[&ka] = a;
  map[&kb] = b;
  EXPECT_EQ(map.OK(), 1);
  EXPECT_EQ(map.contents(map.first()), b);
  EXPECT_EQ(map.contents(map.last()), a);
  EXPECT_EQ(map.dflt(), nullptr);
  Oidx probe("1.3.6.1.2.1.1");
  EXPECT_EQ(map.contents(map.seek(&probe)), a);
}

}  // namespace
}  // namespace tessal
