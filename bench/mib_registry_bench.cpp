// The agent's lookups over one context: find_managing_object (exact leaves,
// other instances of a leaf) and find_next, at 10^2, 10^3 and 10^4 leaves,
// plus the same with the registry lock taken around each lookup.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/integer.h"

namespace {

using tessal::Mib;
using tessal::MibEntry;
using tessal::Oidx;

// Scalar i is 1.3.6.1.4.1.32473.9.(i / 100).(i % 100 + 1).0.
Oidx leaf_oid(long i) {
  Oidx o("1.3.6.1.4.1.32473.9");
  // Leaf 250 becomes 1.3.6.1.4.1.32473.9.2.51.0: 250 / 100 is 2, and 250 % 100 + 1 is 51. The
  // added 1 keeps that arc within 1 to 100.
  o += static_cast<unsigned long>(i / 100);
  o += static_cast<unsigned long>(i % 100 + 1);
  o += 0ul;
  return o;
}

struct Fixture {
  explicit Fixture(long size) : mib(tessal::OctetStr("unused/")) {
    mib.set_persistent_objects_path(nullptr);
    for (long i = 0; i < size; ++i)
      (void)mib.add(new tessal::MibLeaf(leaf_oid(i), tessal::READONLY, new tessal::SnmpInt32(1),
                                        tessal::VMODE_DEFAULT));
    // The fixed seed draws the same probes each time a size is built, so the exact and locked
    // variants look up the same OIDs.
    std::mt19937 rng(4711);
    std::uniform_int_distribution<long> pick(0, size - 1);
    for (int i = 0; i < kProbes; ++i) {
      const long k = pick(rng);
      exact.push_back(leaf_oid(k));
      Oidx other_instance = leaf_oid(k);
      // Swaps the trailing instance 0 for 5: ...9.2.51.0 becomes ...9.2.51.5, which sorts after
      // its own leaf and before ...9.2.52.0.
      other_instance.trim(1);
      other_instance += 5ul;  // the leaf's object, instance 5: noSuchInstance
      missing.push_back(other_instance);
    }
  }
  static constexpr int kProbes = 4096;
  Mib mib;
  std::vector<Oidx> exact;
  std::vector<Oidx> missing;
};

// One Mib at a time: Mib::instance names the latest.
Fixture& fixture(long size) {
  // Kept across calls, so repeated runs of one size skip the build. A change of size destroys the
  // fixture, and references returned earlier then dangle.
  static std::unique_ptr<Fixture> current;
  static long current_size = -1;
  if (current_size != size) {
    // Without this reset, make_unique would build the new Mib while the old one still lived, and
    // the old destructor would run last.
    current.reset();
    current = std::make_unique<Fixture>(size);
    current_size = size;
  }
  return *current;
}

// The pointer to member picks which probe list to walk, and the fixture is built before the timed
// loop starts. With lock_each the time includes a lock and unlock per lookup.
template <class Lookup>
void run(benchmark::State& state, const std::vector<Oidx> Fixture::*probes, bool lock_each,
         Lookup lookup) {
  Fixture& f = fixture(state.range(0));
  tessal::MibContext* ctx = f.mib.get_default_context();
  const std::vector<Oidx>& oids = f.*probes;
  size_t i = 0;
  int failures = 0;
  // Otherwise the lock is taken once outside the loop, so lookups still run under it but its cost
  // stays out of the time.
  if (!lock_each) f.mib.lock_mib();
  for (auto _ : state) {
    if (lock_each) f.mib.lock_mib();
    MibEntry* e = nullptr;
    const int r = lookup(f.mib, ctx, oids[i], e);
    if (lock_each) f.mib.unlock_mib();
    benchmark::DoNotOptimize(e);
    failures += r;
    i = (i + 1) % oids.size();
  }
  if (!lock_each) f.mib.unlock_mib();
  benchmark::DoNotOptimize(failures);
  state.SetLabel(std::to_string(state.range(0)) + " leaves");
}

// This wrapper and the next give both lookups one signature, so run can take either.
int managing(Mib& mib, tessal::MibContext* ctx, const Oidx& oid, MibEntry*& e) {
  return mib.find_managing_object(ctx, oid, e, nullptr);
}
int successor(Mib& mib, tessal::MibContext* ctx, const Oidx& oid, MibEntry*& e) {
  return mib.find_next(ctx, oid, e, nullptr, 0);
}

void BM_FindManagingObjectExact(benchmark::State& state) {
  run(state, &Fixture::exact, false, managing);
}
void BM_FindManagingObjectNoSuchInstance(benchmark::State& state) {
  run(state, &Fixture::missing, false, managing);
}
void BM_FindNext(benchmark::State& state) { run(state, &Fixture::exact, false, successor); }
void BM_FindNextFromMissing(benchmark::State& state) {
  run(state, &Fixture::missing, false, successor);
}
void BM_FindManagingObjectLocked(benchmark::State& state) {
  run(state, &Fixture::exact, true, managing);
}
void BM_FindNextLocked(benchmark::State& state) { run(state, &Fixture::exact, true, successor); }

#define SIZES ->Arg(100)->Arg(1000)->Arg(10000)
BENCHMARK(BM_FindManagingObjectExact) SIZES;
BENCHMARK(BM_FindManagingObjectNoSuchInstance) SIZES;
BENCHMARK(BM_FindNext) SIZES;
BENCHMARK(BM_FindNextFromMissing) SIZES;
BENCHMARK(BM_FindManagingObjectLocked) SIZES;
BENCHMARK(BM_FindNextLocked) SIZES;

}  // namespace

BENCHMARK_MAIN();
