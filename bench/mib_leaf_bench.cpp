// The GET path of a managed object: a leaf answering one binding of a Request
// (scalar Integer32, long OCTET STRING, table cell), heap allocations per
// answer, building a Request from a PDU, and a SET lock through the lock queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tessal/core/pdux.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

// Counts every heap allocation of this program, to report allocations per answer.
namespace {
std::atomic<long> g_allocations{0};
}

// Out of line, so the compiler does not pair an inlined malloc with a
// delete expression elsewhere.
__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tessal;

Request get_request_for(const Oidx& oid, uint8_t type = sNMP_PDU_GET, int bindings = 1) {
  Pdux pdu;
  pdu.set_type(type);
  for (int i = 0; i < bindings; ++i) pdu += Vb(oid);
  UTarget target(UdpAddress("127.0.0.1/16100"), "public");
  target.set_version(version2c);
  return Request(pdu, target);
}

// Runs leaf->get_request on one request again and again, the binding put
// back to NULL each time as a fresh request has it; reports allocations per answer.
void answer_repeatedly(benchmark::State& state, MibLeaf& leaf, const Oidx& oid) {
  Request req = get_request_for(oid);
  const long before = g_allocations.load();
  for (auto _ : state) {
    req.get_pdu()->vb(0).set_null();
    leaf.get_request(&req, 0);
    benchmark::DoNotOptimize(req.get_pdu()->vb(0));
  }
  state.counters["allocs/get"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_LeafGetInteger(benchmark::State& state) {
  const Oidx oid("1.3.6.1.2.1.1.7.0");
  MibLeaf leaf(oid, READONLY, new SnmpInt32(72));
  answer_repeatedly(state, leaf, oid);
}
BENCHMARK(BM_LeafGetInteger);

void BM_LeafGetLongString(benchmark::State& state) {
  const Oidx oid("1.3.6.1.2.1.1.1.0");
  MibLeaf leaf(oid, READONLY, new OctetStr(std::string(200, 'd').c_str()));
  answer_repeatedly(state, leaf, oid);
}
BENCHMARK(BM_LeafGetLongString);

void BM_LeafGetTableCell(benchmark::State& state) {
  const Oidx entry("1.3.6.1.4.1.32473.9.5.1");
  MibTable table(entry);
  table.add_col(new MibLeaf(Oidx("2"), READONLY, new SnmpInt32(0), VMODE_DEFAULT));
  MibTableRow* row = table.add_row(Oidx("10.1.2.3"));
  MibLeaf* cell = row->get_nth(0);
  answer_repeatedly(state, *cell, cell->get_oid());
}
BENCHMARK(BM_LeafGetTableCell);

void BM_RequestFromPdu(benchmark::State& state) {
  const Oidx oid("1.3.6.1.2.1.1.7.0");
  const auto bindings = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Request req = get_request_for(oid, sNMP_PDU_GET, bindings);
    benchmark::DoNotOptimize(req.subrequests());
  }
}
BENCHMARK(BM_RequestFromPdu)->Arg(1)->Arg(10);

// One SET lock and its release through the lock-queue thread.
void BM_LockThroughQueue(benchmark::State& state) {
  const Oidx oid("1.3.6.1.2.1.1.4.0");
  MibLeaf leaf(oid, READWRITE, new OctetStr("x"));
  Request req = get_request_for(oid, sNMP_PDU_SET);
  for (auto _ : state) {
    req.set_locked(0, &leaf);
    req.set_unlocked(0);
  }
}
BENCHMARK(BM_LockThroughQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
