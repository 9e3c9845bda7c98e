#include "common/processors.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>

#include <cerrno>
#include <cstddef>
#endif

namespace common {

namespace {

std::atomic<unsigned> g_set_processors{0};

}  // namespace

unsigned usable_processors() noexcept {
  if (const unsigned set = g_set_processors.load(std::memory_order_relaxed); set != 0) return set;
#if defined(__linux__)
  // The set is sized for the machine: a fixed cpu_set_t holds 1024
  // processors, and the call fails (EINVAL) for a smaller set than the
  // kernel's.
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(count);
    const int got = ::sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : -1;
    const int err = errno;
    CPU_FREE(set);
    if (got > 0) return static_cast<unsigned>(got);
    if (got < 0 && err != EINVAL) break;
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned set_usable_processors(unsigned n) noexcept { return g_set_processors.exchange(n); }

}  // namespace common
