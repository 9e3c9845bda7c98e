// The texts of failures told while memory is short: a failure is told as
// what it was, or as memory running out, and never turns into a throw of
// its own where the caller expects an answer.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "common/background.hpp"
#include "common/failure.hpp"
#include "common/thread.hpp"
#include "tests/support/short_memory.hpp"

namespace {

TEST(ShortMemory, AFailuresTextIsItsOwnOrOutOfMemory) {
  EXPECT_EQ(common::failure_text("failed to spawn thread: ", "Resource temporarily unavailable"),
            "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_EQ(common::failure_text("short"), "short");
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' allocation functions are in place";
  std::string told;
  {
    short_memory::Window short_of_memory;
    told = common::failure_text("failed to spawn thread: ", "Resource temporarily unavailable");
    EXPECT_GT(short_of_memory.refused(), 0u);
  }
  EXPECT_EQ(told, "out of memory");
}

// A thread that cannot be started for want of memory is an answer, "out of
// memory", whether or not the answer explains itself: the explanation needs
// memory too.
TEST(ShortMemory, AThreadNotStartedForMemoryIsAnAnswer) {
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' allocation functions are in place";
  common::background::Task task = [](std::stop_token) {};
  common::background::Task again = task;
  std::string bare, explained;
  {
    short_memory::Window short_of_memory;
    auto started = common::Thread::start("zelk-short", std::move(task));
    if (!started) bare = std::move(started.error());
    auto spawned = common::background::spawn_explained(std::move(again));
    if (!spawned) explained = std::move(spawned.error());
  }
  EXPECT_EQ(bare, "out of memory");
  EXPECT_EQ(explained, "out of memory");
  common::end_threads();
}

}  // namespace
