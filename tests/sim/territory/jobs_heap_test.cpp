// The map's job threads when the main thread runs out of memory as a job
// starts (its allocations refused there): a start either records its job
// or starts none, so that every job a newer one should stop, and every job
// `wait` should see end, is known.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "common/thread.hpp"
#include "sim/territory/jobs.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

// Holds the bodies it is asked to start (room for them made beforehand, so
// that holding one asks for no memory) and answers each with a thread of
// its own that ends at once; a thread the library cannot start holds
// nothing.
struct Held {
  std::vector<common::Thread::Body> bodies;
  Held() { bodies.reserve(8); }
  territory::JobThreads::Spawn spawn() {
    return [this](common::Thread::Body body) -> std::expected<common::Thread, std::string> {
      auto thread = common::Thread::start("zelk-test", [](std::stop_token) {});
      if (thread) bodies.push_back(std::move(body));
      return thread;
    };
  }
};

// Whatever request of a start is refused (the k-th, for every k up to a
// start that meets none; refused once, or from there on), every body the
// spawn started is a running job (none of them has run), with the list's
// room used up by earlier jobs or not.
TEST(JobThreadsShortOfMemory, AStartRecordsItsJobOrStartsNone) {
  for (const int before : {0, 4}) {
    for (const uint64_t times : {uint64_t{1}, UINT64_MAX}) {
      for (uint64_t skip = 0;; ++skip) {
        SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(times) + " refused after " +
                     std::to_string(skip));
        Held held;
        territory::JobThreads jobs(held.spawn());
        for (int k = 0; k < before; ++k) ASSERT_TRUE(jobs.start([](std::stop_token) {}));
        uint64_t met = 0;
        {
          const heap_meter::OnThisThread refuse(skip, times);
          try {
            (void)jobs.start([](std::stop_token) {});
          } catch (const std::bad_alloc&) {
          }
          met = refuse.refused();
        }
        EXPECT_EQ(jobs.running(), held.bodies.size()) << "every body started is a job of the list";
        if (met == 0) {
          EXPECT_EQ(held.bodies.size(), static_cast<std::size_t>(before + 1));
          break;
        }
        ASSERT_LT(skip, 1000u);
      }
    }
  }
}

}  // namespace
