// The process's resident memory, for tests and benchmarks that bound what a
// flood or a leak may add.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace test_support {

// Bytes of the process in memory now (0 when it cannot be read).
inline std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace test_support
