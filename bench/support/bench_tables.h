// The 4-column tables the table benchmarks build.
#pragma once

#include <memory>

#include "tessal/mib/mib_table.h"

namespace tessal::bench {

inline constexpr const char* kBenchTableOid = "1.3.6.1.4.1.32473.7.10.1";
inline constexpr int kBenchColumns = 4;

// Integer32 level, OCTET STRING name, Counter32 hits, RowStatus; an
// Integer32 index of one sub-identifier. With `hidden_first` the first
// column is not accessible (as index columns usually are).
std::unique_ptr<MibTable> make_plain_table(bool hidden_first = false);
// Rows 1..rows, active, level = index, name "row-<index>".
void fill_plain_table(MibTable& table, int rows);

// The example agent's demo table: DisplayString name, Counter64 counter,
// Gauge32 gauge, RowStatus; filled as the agent fills it.
std::unique_ptr<MibTable> make_demo_layout_table();
void fill_demo_layout_table(MibTable& table, int rows);

}  // namespace tessal::bench
