// Named bake jobs when the main thread runs out of memory as one starts
// (its allocations refused there): a start either records its job or
// starts none, so that no bake runs that nobody collects.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <new>
#include <string>

#include "scene/land/jobs.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/manual_spawn.hpp"

namespace {

using scene::land::Jobs;

// Work that yields an empty bake.
Jobs::Work empty_bake() {
  return [](std::stop_token) { return std::expected<scene::land::Grids, std::string>(); };
}

// Whatever request of a start is refused (the k-th, for every k up to a
// start that meets none; refused once, or from there on), every task the
// spawn accepted is a job of the list, whether two jobs are held already
// (their list full) or none.
TEST(JobsShortOfMemory, AStartRecordsItsJobOrStartsNone) {
  for (const int held : {0, 2}) {
    for (const uint64_t times : {uint64_t{1}, UINT64_MAX}) {
      for (uint64_t skip = 0;; ++skip) {
        SCOPED_TRACE(std::to_string(held) + " held, " + std::to_string(times) + " refused after " +
                     std::to_string(skip));
        test_support::ManualSpawn threads;
        Jobs jobs(threads.spawn());
        for (int k = 0; k < held; ++k) ASSERT_TRUE(jobs.start("held", empty_bake()));
        ASSERT_EQ(jobs.size(), static_cast<std::size_t>(held));
        ASSERT_EQ(threads.pending(), jobs.size());
        uint64_t met = 0;
        {
          const heap_meter::OnThisThread refuse(skip, times);
          try {
            (void)jobs.start("bake", empty_bake());
          } catch (const std::bad_alloc&) {
          }
          met = refuse.refused();
        }
        EXPECT_EQ(threads.pending(), jobs.size()) << "every task started is held by the list";
        if (met == 0) {
          EXPECT_TRUE(jobs.busy("bake"));
          break;
        }
        ASSERT_LT(skip, 1000u);
      }
    }
  }
}

}  // namespace
