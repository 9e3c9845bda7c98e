// For tests of background jobs: waits until every thread the library let go
// of has ended on its own, without asking any to stop (common::end_threads,
// the library's end, asks them to stop, and a job stopped there hands back
// nothing). Gives up after `limit`, so that a job that never ends fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

#include "common/thread.hpp"

namespace test_support {

// True when no thread let go of runs any more.
inline bool settle_threads(std::chrono::milliseconds limit = std::chrono::minutes(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (common::let_go_threads() > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
