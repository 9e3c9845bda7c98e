// Random words from the system for the keys of hash tables that hold text
// from the network (so that a peer cannot pick colliding keys). Not the C++
// runtime's random_device: linked into the library statically, it would
// make the library need a newer C library than anything else in it does.
#pragma once

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace common {

// Any thread. The system's entropy pool; where it cannot answer (never on a
// current kernel) the clock, the process, an address and a count, which
// still differ per process and per call.
inline uint64_t random_word() noexcept {
  uint64_t word = 0;
  if (::getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
  static std::atomic<uint64_t> count{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (now ^ static_cast<uint64_t>(::getpid()) << 32 ^ ++count) * 0x9e3779b97f4a7c15ULL ^
         reinterpret_cast<uintptr_t>(&word);
}

}  // namespace common
