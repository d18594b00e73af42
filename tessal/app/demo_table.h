// tessalDemoTable (entry 1.3.6.1.4.1.32473.9.1.1): ROWS generated rows for examples,
// scale tests and benchmarks. Volatile; building is O(ROWS log ROWS), lookups O(log ROWS).
#pragma once

#include "tessal/mib/mib_table.h"

namespace tessal::app {

inline constexpr const char* oidTessalDemoEntry = "1.3.6.1.4.1.32473.9.1.1";

// Index tessalDemoIndex (Integer32 1..2147483647); columns 2 tessalDemoName
// (DisplayString 0..64, read-create), 3 tessalDemoCounter (Counter64,
// read-only), 4 tessalDemoGauge (Gauge32, read-create), 5 tessalDemoStatus
// (RowStatus). Row i starts as "row-i", i * 1000, i mod 100, active; a row a
// manager creates starts with the same values for its index.
class tessalDemoEntry : public MibTable {
 public:
  // Rows 1 .. rows, all active.
  explicit tessalDemoEntry(long rows);
  tessalDemoEntry(const tessalDemoEntry& other) = default;

  MibEntry* clone() override;
  // Never saved: the rows are rebuilt at every start.
  int is_volatile() const override { return 1; }
  int is_index_valid(const Oidx& index) const override;
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

 protected:
  int is_persistent(MibTableRow*) override { return 0; }
};

}  // namespace tessal::app
