// The base of the host's tests: every test ends with the live counters
// (objects, heap values, memory blocks) back where they started.
#pragma once

#include <gtest/gtest.h>

#include "tests/host/host.hpp"
#include "tests/host/test_api.hpp"

namespace hosttest {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api();  // the look-ups happen once, before any count is taken
    start_ = host::counters();
    errors_ = host::error_count();
  }
  void TearDown() override {
    const host::Counters now = host::counters();
    EXPECT_EQ(now.live_objects, start_.live_objects) << "objects leaked";
    EXPECT_EQ(now.live_values, start_.live_values) << "heap values leaked";
    EXPECT_EQ(now.live_blocks, start_.live_blocks) << "memory blocks leaked";
  }
  // Errors reported since the test started.
  int64_t new_errors() const { return host::error_count() - errors_; }

  host::Counters start_;
  int64_t errors_ = 0;
};

}  // namespace hosttest
