// A clock that stands still until the test moves it, for the delays that
// background work waits after failures in a row (common::Retry). Copies
// share one time, so a clock handed to the object under test moves with
// the test's.
#pragma once

#include <chrono>
#include <memory>

#include "common/retry.hpp"

namespace test_support {

struct ManualClock {
  std::shared_ptr<common::Retry::Instant> now =
      std::make_shared<common::Retry::Instant>(std::chrono::steady_clock::now());
  common::Retry::Clock fn() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::nanoseconds d) const { *now += d; }
};

}  // namespace test_support
