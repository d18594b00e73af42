// Table benchmarks: find and find_succ at 10^3, 10^4 and 10^5 rows, building
// a 10^5-row table of 4 columns, and the heap bytes each cell costs (counted
// by replacing the global allocation functions of this program).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/octet_str.h"

// ---- Heap accounting ----------------------------------------------------------

namespace {

std::atomic<long long> g_live_bytes{0};
std::atomic<long long> g_allocations{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace tessal {
namespace {

constexpr const char* kTableOid = "1.3.6.1.4.1.32473.7.10.1";
constexpr int kColumns = 4;

// 4 columns: Integer32 level, OCTET STRING name, Counter32 hits, RowStatus;
// an Integer32 index of one sub-identifier. With `hidden_first` the first
// column is not accessible (as index columns usually are).
std::unique_ptr<MibTable> make_table(bool hidden_first = false) {
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  auto table = std::make_unique<MibTable>(Oidx(kTableOid), kIndex, 1);
  table->add_col(new MibLeaf(Oidx("1"), hidden_first ? NOACCESS : READCREATE, new SnmpInt32(0), VMODE_DEFAULT));
  table->add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
  table->add_col(new MibLeaf(Oidx("3"), READONLY, new Counter32(0), VMODE_DEFAULT));
  table->add_col(new snmpRowStatus(Oidx("4")));
  return table;
}

void fill(MibTable& table, int rows) {
  for (int r = 1; r <= rows; ++r) {
    Oidx idx;
    idx += static_cast<unsigned long>(r);
    MibTableRow* row = table.add_row(idx);
    row->get_nth(0)->set_value(SnmpInt32(r));
    row->get_nth(1)->set_value(OctetStr(("row-" + std::to_string(r)).c_str()));
    row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
  }
}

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

// Building a 10^5-row table; the counters give the heap bytes and
// allocations each cell costs while the table lives.
void BM_TableBuild(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double bytes_per_cell = 0;
  double allocations_per_row = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = make_table();
    const long long bytes_before = g_live_bytes.load();
    const long long allocations_before = g_allocations.load();
    state.ResumeTiming();
    fill(*table, rows);
    state.PauseTiming();
    bytes_per_cell = static_cast<double>(g_live_bytes.load() - bytes_before) / (rows * kColumns);
    allocations_per_row = static_cast<double>(g_allocations.load() - allocations_before) / rows;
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
