// Heap accounting for the benchmark programs that link it: the global
// allocation functions are replaced to count live bytes (the usable size of
// every block) and allocations.
#pragma once

namespace tessal::bench {

long long live_heap_bytes();
long long heap_allocations();

}  // namespace tessal::bench
