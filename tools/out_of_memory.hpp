// How a command-line tool ends when memory runs out in what it does not
// report itself: one line "<tool>: out of memory" on standard error,
// written without the heap, and the tool's status for it, instead of the
// C++ runtime's "terminate called" and a core.
#pragma once

#include <cstdio>
#include <new>
#include <utility>

namespace tools {

// `run()`'s status, or `status` when a std::bad_alloc leaves it.
template <typename Run>
int run_or_out_of_memory(const char* tool, int status, Run&& run) noexcept {
  try {
    return std::forward<Run>(run)();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
    return status;
  }
}

}  // namespace tools
