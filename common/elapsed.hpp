// How long a piece of work took, for the timings that bakes and builds
// report alongside their results.
#pragma once

#include <chrono>

namespace common {

// Milliseconds since `started` on the steady clock: whole seconds plus the
// nanoseconds left over, so that long runs keep their nanosecond digits.
inline double elapsed_ms(std::chrono::steady_clock::time_point started) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  const auto whole = ns.count() / 1'000'000'000;
  const auto rest = ns.count() % 1'000'000'000;
  return (static_cast<double>(whole) + static_cast<double>(rest) / 1e9) * 1000;
}

}  // namespace common
