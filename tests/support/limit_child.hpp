// For the child processes in which tests run work under a lasting
// address-space limit (RLIMIT_AS, the whole process's), started afresh so
// that nothing made before them (thread stacks, the allocator's arenas, a
// world or a picture of another case) makes the work look cheaper than it
// is: their arguments, the limit, what they hold, and the end of the
// library's threads before the statics they use go.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/thread.hpp"

namespace test_support {

// A number argument, decimal or 0x-hex.
inline unsigned long long number_argument(const char* text) { return std::strtoull(text, nullptr, 0); }

// The address space the process holds now, in bytes.
inline unsigned long long address_space_held() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

// The most address space the process has held at once, in bytes.
inline unsigned long long address_space_peak() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

// Limits the process's address space to `bytes` (0: no limit); false, said
// on standard output, when the system refuses.
inline bool limit_address_space(unsigned long long bytes) {
  if (bytes == 0) return true;
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) == 0) return true;
  std::printf("cannot set the limit\n");
  return false;
}

// Made first in a child's main: the library's threads (a world build still
// on a worker) end before the statics they use go, and every line is
// written out as it ends, so the line said before a failure is seen.
struct LimitChild {
  LimitChild() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }
  ~LimitChild() { common::end_threads(); }
  LimitChild(const LimitChild&) = delete;
  LimitChild& operator=(const LimitChild&) = delete;
};

}  // namespace test_support
