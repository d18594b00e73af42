// OidList lookups at registry and table sizes: find (exact keys) and
// find_upper (probes between keys), 10^3, 10^5 and 10^6 keys 1.3.6.1.4.1.x.y.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "tessal/core/oid_list.h"

namespace {

struct Entry {
  explicit Entry(const tessal::Oidx& o) : oid(o) {}
  tessal::Oidx* key() { return &oid; }
  tessal::Oidx oid;
};

tessal::Oidx key_for(long i) {
  tessal::Oidx k("1.3.6.1.4.1");
  k += static_cast<unsigned long>(i / 1000);
  k += static_cast<unsigned long>(i % 1000);
  return k;
}

// One list per size, built on first use and kept for every benchmark of that size.
struct Fixture {
  explicit Fixture(long size) {
    for (long i = 0; i < size; ++i) list.add(new Entry(key_for(i)));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> pick(0, size - 1);
    for (int i = 0; i < kProbes; ++i) {
      const long k = pick(rng);
      exact.push_back(key_for(k));
      tessal::Oidx between = key_for(k);
      between += 7ul;  // after key k, before key k + 1
      inexact.push_back(between);
    }
  }
  static constexpr int kProbes = 4096;
  tessal::OidList<Entry> list;
  std::vector<tessal::Oidx> exact;
  std::vector<tessal::Oidx> inexact;
};

Fixture& fixture(long size) {
  static std::map<long, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[size];
  if (!slot) slot = std::make_unique<Fixture>(size);
  return *slot;
}

void BM_OidListFind(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    Entry* e = f.list.find(&f.exact[i]);
    benchmark::DoNotOptimize(e);
    i = (i + 1) % f.exact.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OidListFindUpper(benchmark::State& state) {
  Fixture& f = fixture(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    Entry* e = f.list.find_upper(&f.inexact[i]);
    benchmark::DoNotOptimize(e);
    i = (i + 1) % f.inexact.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OidListFind)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_OidListFindUpper)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
