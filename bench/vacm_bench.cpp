// The access decision, which runs for every variable binding: the view check
// isAccessAllowed(viewName, oid) with 10, 100 and 1000 families in the view
// (unrelated subtrees, and masked ones), the full decision, the view check on
// several threads at once, and for contrast a plain scan over all families.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/constants.h"

namespace {

using tessal::OctetStr;
using tessal::Oidx;

// A Vacm whose tables live in a group it owns.
class OwnTables : public tessal::Vacm {
 public:
  OwnTables() {
    tables.contextTable = new tessal::VacmContextTable();
    tables.securityToGroupTable = new tessal::VacmSecurityToGroupTable();
    tables.accessTable = new tessal::VacmAccessTable(tables.securityToGroupTable);
    tables.viewTreeFamilyTable = new tessal::VacmViewTreeFamilyTable();
    group = std::make_unique<tessal::VacmMIB>(tables);
  }

 private:
  std::unique_ptr<tessal::VacmMIB> group;
};

constexpr int kUsm = tessal::SNMP_SECURITY_MODEL_USM;
constexpr int kAuth = tessal::SNMP_SECURITY_LEVEL_AUTH_NOPRIV;

// Family k of the filler: 1.3.6.1.4.1.32473.(k / 50).(k % 50 + 1), included or
// excluded in turn; with `masked`, position 7 is a wildcard.
Oidx filler(long k) {
  Oidx o("1.3.6.1.4.1.32473");
  o += static_cast<unsigned long>(k / 50);
  o += static_cast<unsigned long>(k % 50 + 1);
  return o;
}

struct Fixture {
  Fixture(long families, bool masked) {
    (void)vacm.addNewContext("ctx");
    // Many principals, so the group and access lookups are not trivially small.
    for (int u = 0; u < 200; ++u) {
      const OctetStr user("user" + std::to_string(u));
      (void)vacm.addNewGroup(kUsm, user, OctetStr("g" + std::to_string(u % 20)), tessal::storageType_nonVolatile);
    }
    for (int g = 0; g < 20; ++g) {
      const OctetStr group("g" + std::to_string(g));
      (void)vacm.addNewAccessEntry(group, "", 0, 1, tessal::vacmContextMatch_prefix, "other", "", "",
                                   tessal::storageType_nonVolatile);
      (void)vacm.addNewAccessEntry(group, "ctx", kUsm, kAuth, tessal::vacmContextMatch_exact, "v", "", "",
                                   tessal::storageType_nonVolatile);
    }
    (void)vacm.addNewView("v", Oidx("1.3.6.1.2.1"), "", 1, tessal::storageType_nonVolatile);
    (void)vacm.addNewView("v", Oidx("1.3.6.1.2.1.2.2.1.1.3"), mask_of({0xFF, 0xBF}), 2,
                          tessal::storageType_nonVolatile);
    const OctetStr filler_mask = masked ? mask_of({0xFE}) : OctetStr();
    for (long k = 2; k < families; ++k)
      (void)vacm.addNewView("v", filler(k), filler_mask, k % 2 ? 1 : 2, tessal::storageType_nonVolatile);
    // Other views do not matter either.
    for (int w = 0; w < 50; ++w)
      (void)vacm.addNewView(OctetStr("w" + std::to_string(w)), Oidx("1.3.6.1"), "", 1,
                            tessal::storageType_nonVolatile);

    std::mt19937 rng(4711);
    std::uniform_int_distribution<unsigned long> column(1, 22);
    std::uniform_int_distribution<unsigned long> row(1, 8);
    std::uniform_int_distribution<long> family(2, families > 2 ? families - 1 : 2);
    for (int i = 0; i < kProbes; ++i) {
      // ifTable cells (the masked exclusion covers row 3) ...
      Oidx o("1.3.6.1.2.1.2.2.1");
      o += column(rng);
      o += row(rng);
      probes.push_back(o);
      // ... and objects under filler families.
      Oidx f = filler(family(rng));
      f += 1ul;
      f += 0ul;
      probes.push_back(f);
    }
  }

  static OctetStr mask_of(std::initializer_list<unsigned char> bytes) {
    std::vector<unsigned char> v(bytes);
    return OctetStr(v.data(), v.size());
  }

  static constexpr int kProbes = 2048;
  OwnTables vacm;
  std::vector<Oidx> probes;
};

void view_check(benchmark::State& state, bool masked) {
  Fixture f(state.range(0), masked);
  const OctetStr view("v");
  std::size_t i = 0;
  int allowed = 0;
  for (auto _ : state) {
    allowed += f.vacm.isAccessAllowed(view, f.probes[i]) == tessal::VACM_accessAllowed;
    i = (i + 1) % f.probes.size();
  }
  benchmark::DoNotOptimize(allowed);
  state.SetItemsProcessed(state.iterations());
}

void BM_ViewCheck(benchmark::State& state) { view_check(state, false); }
BENCHMARK(BM_ViewCheck)->Arg(10)->Arg(100)->Arg(1000);

void BM_ViewCheckMaskedFamilies(benchmark::State& state) { view_check(state, true); }
BENCHMARK(BM_ViewCheckMaskedFamilies)->Arg(10)->Arg(100)->Arg(1000);

void BM_FullDecision(benchmark::State& state) {
  Fixture f(state.range(0), false);
  const OctetStr user("user7");
  const OctetStr context("ctx");
  std::size_t i = 0;
  int allowed = 0;
  for (auto _ : state) {
    allowed += f.vacm.isAccessAllowed(kUsm, user, kAuth, tessal::mibView_read, context, f.probes[i]) ==
               tessal::VACM_accessAllowed;
    i = (i + 1) % f.probes.size();
  }
  benchmark::DoNotOptimize(allowed);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullDecision)->Arg(10)->Arg(100)->Arg(1000);

// Decisions on several threads share the tables' lock without waiting for
// each other: the time per check should stay flat as threads are added.
Fixture* shared_fixture = nullptr;

void BM_ViewCheckThreads(benchmark::State& state) {
  if (state.thread_index() == 0) shared_fixture = new Fixture(1000, false);
  const OctetStr view("v");
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  int allowed = 0;
  for (auto _ : state) {
    allowed += shared_fixture->vacm.isAccessAllowed(view, shared_fixture->probes[i % shared_fixture->probes.size()]) ==
               tessal::VACM_accessAllowed;
    ++i;
  }
  benchmark::DoNotOptimize(allowed);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared_fixture;
    shared_fixture = nullptr;
  }
}
BENCHMARK(BM_ViewCheckThreads)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// For contrast: the membership rule applied by scanning every family of the
// view, as a list per view would.
void BM_PlainScanForContrast(benchmark::State& state) {
  struct Family {
    Oidx subtree;
    bool included;
  };
  std::vector<Family> families{{Oidx("1.3.6.1.2.1"), true}};
  for (long k = 1; k < state.range(0); ++k) families.push_back({filler(k), k % 2 == 1});
  Fixture f(10, false);
  std::size_t i = 0;
  int allowed = 0;
  for (auto _ : state) {
    const Oidx& oid = f.probes[i];
    const Family* best = nullptr;
    for (const Family& fam : families)
      if (fam.subtree.is_prefix_of(oid) && (!best || fam.subtree.len() >= best->subtree.len())) best = &fam;
    allowed += best && best->included;
    i = (i + 1) % f.probes.size();
  }
  benchmark::DoNotOptimize(allowed);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainScanForContrast)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
