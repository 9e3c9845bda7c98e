/*
 * Checks that a fatal error passes its message to an installed hook, which may throw to escape,
 * and otherwise kills the process.
 */
#include "common/fatal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct Caught : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(Fatal, HookSeesMessageAndCanUnwind) {
  auto previous = common::set_fatal_hook([](const std::string& m) { throw Caught(m); });
  try {
    common::fatal("boom 42");
    FAIL() << "fatal returned";
  } catch (const Caught& e) {
    EXPECT_STREQ(e.what(), "boom 42");
  }
  // A throwing hook left installed would keep the death test below from dying.
  common::set_fatal_hook(previous);
}

TEST(FatalDeathTest, AbortsWithoutHook) {
  EXPECT_DEATH(common::fatal("no way back"), "fatal: no way back");
}

}  // namespace
