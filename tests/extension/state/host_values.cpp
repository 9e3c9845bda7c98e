// These tests build and read engine values without loading any class: the
// values come from the test host before the first test runs.
#include <gtest/gtest.h>

#include "tests/harness/harness.hpp"

namespace {

class HostValues : public ::testing::Environment {
 public:
  void SetUp() override { harness::use_host(); }
};

[[maybe_unused]] ::testing::Environment* const kHostValues = ::testing::AddGlobalTestEnvironment(new HostValues);

}  // namespace
