// Encoding and decoding of a GET response with 10 bindings of mixed types,
// the common shape of an agent's answer. Heap allocations per operation are
// reported as a counter, so a regression to per-byte or per-binding
// temporary buffers shows up next to the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tessal/snmp/pdu_codec.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// The replacements stay out of line: inlined, the compiler pairs malloc and
// free with the library's declarations of new and delete and warns about a
// mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tessal;

Pdu make_response() {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu.set_request_id(0x1A2B3C4D);
  pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("Tessal agent 0.1 on Linux x86_64, kernel 6.1"));
  pdu += Vb(Oid("1.3.6.1.2.1.1.2.0"), Oid("1.3.6.1.4.1.32473.1.1"));
  pdu += Vb(Oid("1.3.6.1.2.1.1.3.0"), TimeTicks(123456789));
  pdu += Vb(Oid("1.3.6.1.2.1.1.5.0"), OctetStr("host-17"));
  pdu += Vb(Oid("1.3.6.1.2.1.1.7.0"), SnmpInt32(72));
  pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.10.3"), Counter32(3000000000u));
  pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.5.3"), Gauge32(1000000000u));
  pdu += Vb(Oid("1.3.6.1.2.1.31.1.1.1.6.3"), Counter64(0x0123456789ABCDEFull));
  pdu += Vb(Oid("1.3.6.1.2.1.4.20.1.1.192.0.2.17"), IpAddress("192.0.2.17"));
  Vb missing(Oid("1.3.6.1.2.1.1.9.1.2.99"));
  missing.set_exception_status(sNMP_SYNTAX_NOSUCHINSTANCE);
  pdu += missing;
  return pdu;
}

void BM_EncodeGetResponse10(benchmark::State& state) {
  const Pdu pdu = make_response();
  std::vector<unsigned char> buf(MAX_SNMP_PACKET);
  int len = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    if (encode_pdu(pdu, buf.data(), static_cast<int>(buf.size()), &len) != SNMP_CLASS_SUCCESS)
      state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = len;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_EncodeGetResponse10);

void BM_SizeGetResponse10(benchmark::State& state) {
  const Pdu pdu = make_response();
  for (auto _ : state) benchmark::DoNotOptimize(pdu.get_asn1_length());
}
BENCHMARK(BM_SizeGetResponse10);

void BM_DecodeGetResponse10(benchmark::State& state) {
  std::vector<unsigned char> buf(MAX_SNMP_PACKET);
  int len = 0;
  if (encode_pdu(make_response(), buf.data(), static_cast<int>(buf.size()), &len) != SNMP_CLASS_SUCCESS) {
    state.SkipWithError("encode failed");
    return;
  }
  Pdu pdu;
  int consumed = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    if (decode_pdu(buf.data(), len, pdu, &consumed) != SNMP_CLASS_SUCCESS) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pdu);
  }
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = len;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_DecodeGetResponse10);

}  // namespace

BENCHMARK_MAIN();
