// Counts the heap allocations of the benchmark executable: the global
// allocation functions are replaced (in alloc_count.cpp) by ones that count.
#pragma once

#include <cstdint>

namespace bench_alloc {

// Allocations made through operator new since the program started.
uint64_t count();

}  // namespace bench_alloc
