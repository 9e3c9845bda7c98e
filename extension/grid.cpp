#include "extension/grid.hpp"

#include <sched.h>

namespace extension {

unsigned available_workers() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return 4;
}

}  // namespace extension
