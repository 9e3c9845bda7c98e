// For death tests (a child process of the test): leaves the process too
// little address space for another thread's stack, so that starting a
// thread fails the way it does on a system out of resources, with the
// system's own error text. Not under the sanitizers, whose run-time needs
// far more address space than it leaves.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCanStarveThreads = false;
#else
inline constexpr bool kCanStarveThreads = true;
#endif

// The address space now mapped plus 2 MiB, well below one thread stack
// (8 MiB by default). False when the limit could not be set.
inline bool starve_threads() {
  unsigned long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit r{limit, limit};
  return setrlimit(RLIMIT_AS, &r) == 0;
}

}  // namespace test_support
