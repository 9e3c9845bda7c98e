#include "common/processors.hpp"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

// A process narrowed to some processors (taskset, a container) splits its
// work over those, not over every processor of the machine.
TEST(UsableProcessors, FollowTheAffinityOfTheProcess) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  EXPECT_EQ(common::usable_processors(), static_cast<unsigned>(allowed));
  EXPECT_LE(common::usable_processors(), std::max(1u, std::thread::hardware_concurrency()));

  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // The calling thread's affinity is what the call reads; the test's other
  // threads are not touched, and it is put back before any check can end
  // the test early.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = common::usable_processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(narrowed, 1u);
}

// A count set by a test stands for the system's, on any machine, until it
// is taken back.
TEST(UsableProcessors, ATestsCountStandsForTheSystems) {
  const unsigned system = common::usable_processors();
  EXPECT_EQ(common::set_usable_processors(4), 0u);
  EXPECT_EQ(common::usable_processors(), 4u);
  EXPECT_EQ(common::set_usable_processors(0), 4u);
  EXPECT_EQ(common::usable_processors(), system);
}

}  // namespace
