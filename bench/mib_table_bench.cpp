// Table benchmarks: find and find_succ at 10^3, 10^4 and 10^5 rows, building
// a 10^5-row table of 4 columns, and the heap bytes each cell costs (counted
// by bench/support/heap_counter).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "support/bench_tables.h"
#include "support/heap_counter.h"
#include "tessal/snmp/log.h"

namespace tessal {
namespace {

using bench::heap_allocations;
using bench::live_heap_bytes;
constexpr const char* kTableOid = bench::kBenchTableOid;
constexpr int kColumns = bench::kBenchColumns;

std::unique_ptr<MibTable> make_table(bool hidden_first = false) { return bench::make_plain_table(hidden_first); }
void fill(MibTable& table, int rows) { bench::fill_plain_table(table, rows); }

Oidx cell_oid(unsigned col, unsigned row) {
  Oidx o(kTableOid);
  o += col;
  o += row;
  return o;
}

// 4096 cell OIDs spread uniformly over the table.
std::vector<Oidx> random_cells(int rows) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> row(1, rows);
  std::uniform_int_distribution<int> col(1, kColumns);
  std::vector<Oidx> out;
  out.reserve(4096);
  for (int k = 0; k < 4096; ++k)
    out.push_back(cell_oid(static_cast<unsigned>(col(rng)), static_cast<unsigned>(row(rng))));
  return out;
}

struct Quiet {
  Quiet() { DefaultLog::log()->set_all_filters(0); }
};
const Quiet quiet;

// 4096 probes over 64 rows spread evenly across the table: their tree paths
// stay in cache, so the time shows the search's own cost (comparisons per
// level) rather than memory latency.
std::vector<Oidx> hot_cells(int rows) {
  std::vector<Oidx> out;
  out.reserve(4096);
  for (int k = 0; k < 4096; ++k) {
    const long long spot = k % 64;
    out.push_back(cell_oid(static_cast<unsigned>(1 + k % kColumns),
                           static_cast<unsigned>(1 + spot * (rows - 1) / 63)));
  }
  return out;
}

enum class Probes { random, hot };

template <class Lookup>
void run_lookups(benchmark::State& state, Probes kind, Lookup lookup) {
  const int rows = static_cast<int>(state.range(0));
  auto table = make_table();
  fill(*table, rows);
  const std::vector<Oidx> probes = kind == Probes::random ? random_cells(rows) : hot_cells(rows);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(*table, probes[k]));
    k = (k + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TableFind(benchmark::State& state) {
  run_lookups(state, Probes::random, [](MibTable& t, const Oidx& o) { return t.find(o); });
}
void BM_TableFindHot(benchmark::State& state) {
  run_lookups(state, Probes::hot, [](MibTable& t, const Oidx& o) { return t.find(o); });
}
void BM_TableFindSucc(benchmark::State& state) {
  run_lookups(state, Probes::random, [](MibTable& t, const Oidx& o) { return t.find_succ(o); });
}
void BM_TableFindSuccHot(benchmark::State& state) {
  run_lookups(state, Probes::hot, [](MibTable& t, const Oidx& o) { return t.find_succ(o); });
}
BENCHMARK(BM_TableFind)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TableFindHot)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TableFindSucc)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TableFindSuccHot)->Arg(1000)->Arg(10000)->Arg(100000);

// The first GETNEXT of a walk into a table whose first column is not
// accessible passes every row of that column.
void BM_TableFindSuccAcrossHiddenColumn(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  auto table = make_table(true);
  fill(*table, rows);
  const Oidx start(kTableOid);
  for (auto _ : state) benchmark::DoNotOptimize(table->find_succ(start));
}
BENCHMARK(BM_TableFindSuccAcrossHiddenColumn)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A GETNEXT walk through the table, one successor per iteration, starting
// over after the last cell: the table's share of a manager's walk.
void BM_TableWalk(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  auto table = make_table();
  fill(*table, rows);
  const Oidx start(kTableOid);
  Oidx o = start;
  for (auto _ : state) {
    o = table->find_succ(o);
    if (o.empty()) o = start;
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableWalk)->Arg(1000)->Arg(100000)->Arg(1000000);

// Building a 10^5-row table; the counters give the heap bytes and
// allocations each cell costs while the table lives.
void BM_TableBuild(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double bytes_per_cell = 0;
  double allocations_per_row = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = make_table();
    const long long bytes_before = live_heap_bytes();
    const long long allocations_before = heap_allocations();
    state.ResumeTiming();
    fill(*table, rows);
    state.PauseTiming();
    bytes_per_cell = static_cast<double>(live_heap_bytes() - bytes_before) / (rows * kColumns);
    allocations_per_row = static_cast<double>(heap_allocations() - allocations_before) / rows;
    table.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_cell"] = bytes_per_cell;
  state.counters["allocs_per_row"] = allocations_per_row;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_TableBuild)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessal

BENCHMARK_MAIN();
