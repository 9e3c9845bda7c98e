// The game data's build when memory runs out: not a misfit of the data, so
// not the end of the process. The caller gets std::bad_alloc, so do the
// callers that were waiting for that build (each tries in turn), and the
// next call, with memory back, builds it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "tables/tables.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

std::atomic<bool> g_fatal{false};

TEST(StoreHeap, ABuildThatRunsOutOfMemoryIsTriedAgain) {
  // Raised without a text: a text would need the memory that is missing.
  common::FatalHook previous = common::set_fatal_hook([](const std::string&) {
    g_fatal = true;
    throw 0;
  });
  tables::detail::Store store(tables::FILES);

  enum Outcome { kBuilt, kOutOfMemory, kOther };
  constexpr int kThreads = 8;
  std::vector<Outcome> outcomes(kThreads, kOther);
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        try {
          store.get();
          outcomes[i] = kBuilt;
        } catch (const std::bad_alloc&) {
          outcomes[i] = kOutOfMemory;
        } catch (...) {
          outcomes[i] = kOther;
        }
      });
    }
    heap_meter::set_limit(heap_meter::live() + 64 * 1024);  // far less than the data takes
    go = true;
  }
  heap_meter::set_limit(0);

  EXPECT_FALSE(g_fatal.load());
  for (const Outcome o : outcomes) EXPECT_EQ(o, kOutOfMemory);
  EXPECT_EQ(store.builds_started(), 0);
  EXPECT_EQ(store.get().world.DAY_LENGTH_SEC, 1440.0);
  EXPECT_EQ(store.builds_started(), 1);
  common::set_fatal_hook(std::move(previous));
}

}  // namespace
