// Memory per table cell: builds a table of ROWS rows x 4 columns (default
// 100000) in a fresh child process per layout and prints the bytes each
// cell costs, by the growth of the resident set and by live heap bytes
// (bench/support/heap_counter), and the allocations per row.
//
//   table_memory [ROWS]
//
// Layouts: "plain" (Integer32, OCTET STRING, Counter32, RowStatus), "demo"
// (the example agent's DisplayString, Counter64, Gauge32, RowStatus), and
// "demo, objects" (the demo table after every cell's object was asked for,
// the cost of a cell that is not kept as a bare value).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "support/bench_tables.h"
#include "support/heap_counter.h"
#include "tessal/mib/mib_table_row.h"

namespace tessal::bench {
namespace {

long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct Layout {
  const char* name;
  std::function<std::unique_ptr<MibTable>()> make;
  std::function<void(MibTable&, int)> fill;
  bool ask_for_objects;
};

void measure(const Layout& layout, int rows) {
  auto table = layout.make();
  malloc_trim(0);
  const long long rss_before = resident_bytes();
  const long long heap_before = live_heap_bytes();
  const long long allocations_before = heap_allocations();
  layout.fill(*table, rows);
  if (layout.ask_for_objects) {
    for (OidListCursor<MibTableRow> cur(table->rows()); cur.get(); cur.next())
      for (int n = 0; n < cur.get()->size(); ++n) (void)cur.get()->get_nth(n);
  }
  const double cells = static_cast<double>(rows) * kBenchColumns;
  std::printf("%-16s %8d rows  %7.1f B/cell (RSS)  %7.1f B/cell (heap)  %5.2f allocations/row\n", layout.name, rows,
              static_cast<double>(resident_bytes() - rss_before) / cells,
              static_cast<double>(live_heap_bytes() - heap_before) / cells,
              static_cast<double>(heap_allocations() - allocations_before) / rows);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tessal::bench

int main(int argc, char** argv) {
  using namespace tessal::bench;
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  if (rows < 1 || rows > 10000000) {
    std::fprintf(stderr, "usage: table_memory [ROWS 1..10000000]\n");
    return 2;
  }
  const Layout layouts[] = {
      {"plain", [] { return make_plain_table(); }, fill_plain_table, false},
      {"demo", make_demo_layout_table, fill_demo_layout_table, false},
      {"demo, objects", make_demo_layout_table, fill_demo_layout_table, true},
  };
  // One child per layout, so that no layout reuses heap another one freed.
  for (const Layout& layout : layouts) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      measure(layout, rows);
      std::_Exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
