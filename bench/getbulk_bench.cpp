// A manager's GETBULK walk (max-repetitions 50, one column after the other)
// of the demo table through the dispatcher, in process: decoding and the
// network are left out, the registry search, the access check, the table's
// successor search, the response's rows and its encoding are in. Run at
// 10^3, 10^5 and 10^6 rows; items are bindings.
#include <benchmark/benchmark.h>

#include <memory>

#include "support/bench_tables.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"

namespace tessal {
namespace {

constexpr int kMaxRepetitions = 50;

struct Quiet {
  Quiet() { DefaultLog::log()->set_all_filters(0); }
};
const Quiet quiet;

// Encodes each answer as the agent would send it and keeps its last binding,
// where the walk goes on.
class EncodingList : public RequestList {
 public:
  void answer(Request* req) override {
    const Pdux& pdu = *req->get_pdu();
    SnmpMessage message;
    if (message.load(pdu, community, version2c) != SNMP_CLASS_SUCCESS) failed = true;
    benchmark::DoNotOptimize(message.len());
    const int n = pdu.get_vb_count();
    bindings = n;
    if (n > 0) last = pdu.vb(n - 1).get_oid();
    ended = n == 0 || pdu.vb(n - 1).get_exception_status() != 0;
  }

  OctetStr community{"public"};
  Oidx last;
  int bindings = 0;
  bool ended = false;
  bool failed = false;
};

// Walks the demo table from `column` (0: the whole table) and starts over
// whenever the walk leaves the table or that column.
void walk(benchmark::State& state, int rows, unsigned long column) {
  EncodingList list;
  Mib mib(OctetStr(""));
  mib.set_persistent_objects_path(nullptr);
  mib.set_request_list(&list);
  std::unique_ptr<MibTable> owned = bench::make_demo_layout_table();
  bench::fill_demo_layout_table(*owned, rows);
  Oidx start(*owned->key());
  if (column != 0) start += column;
  mib.add(owned.release());
  Vacm vacm(mib);
  (void)vacm.addNewView("all", "1.3.6.1", "", 1, storageType_nonVolatile);
  UTarget target(UdpAddress("127.0.0.1/16100"), list.community, SNMP_SECURITY_MODEL_V2);
  target.set_version(version2c);

  Oidx from = start;
  long long bindings = 0;
  for (auto _ : state) {
    Pdux pdu;
    pdu += Vbx(from);
    pdu.set_type(sNMP_PDU_GETBULK);
    pdu.set_request_id(1);
    pdu.set_non_repeaters(0);
    pdu.set_max_repetitions(kMaxRepetitions);
    auto* req = new Request(pdu, target);
    req->init_vacm(&vacm, OctetStr("all"));
    mib.do_process_request(req);
    bindings += list.bindings;
    // Past the table or the column (the walk's end, as a manager sees it): start over.
    from = list.ended || !start.is_root_of(list.last) ? start : list.last;
  }
  if (list.failed) state.SkipWithError("an answer could not be encoded");
  state.SetItemsProcessed(bindings);
}

void BM_GetBulkWalk(benchmark::State& state) { walk(state, static_cast<int>(state.range(0)), 0); }
BENCHMARK(BM_GetBulkWalk)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// One column at a time (sub-identifiers 2..5: DisplayString, Counter64,
// Gauge32, RowStatus), to compare what a binding of each column costs.
void BM_GetBulkColumnWalk(benchmark::State& state) {
  walk(state, static_cast<int>(state.range(0)), static_cast<unsigned long>(state.range(1)));
}
BENCHMARK(BM_GetBulkColumnWalk)->ArgsProduct({{1000, 1000000}, {2, 3, 4, 5}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessal

BENCHMARK_MAIN();
