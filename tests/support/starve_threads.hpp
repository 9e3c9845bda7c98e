// For death tests (a child process of the test): leaves the process too
// little address space for another thread's stack, so that starting a
// thread fails the way it does on a system out of resources, with the
// system's own error text. Not under the sanitizers, whose run-time needs
// far more address space than it leaves.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCanStarveThreads = false;
#else
inline constexpr bool kCanStarveThreads = true;
#endif

// Leaves the process too little address space for another thread's stack:
// what is mapped now plus 240 KiB, below the smallest stack the library
// gives a thread (256 KiB). The calling thread keeps room for its own work
// all the same: 8 MiB of heap are made first and kept, so that its later
// allocations (up to that much) need no new address space. False when the
// limit could not be set.
inline bool starve_threads() {
  // Served from the heap proper, and not given back when freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  void* volatile room = std::malloc(8u << 20);  // volatile: not left out as unused
  std::free(room);
  unsigned long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (240u << 10);
  const rlimit r{limit, limit};
  return setrlimit(RLIMIT_AS, &r) == 0;
}

}  // namespace test_support
