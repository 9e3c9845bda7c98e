// Helpers that throw end their own share only: the first exception of any of
// them reaches the thread that waits for them all, after every one has ended,
// instead of ending the process.
#include "common/together.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Runs `work` on three helpers and the calling thread, as the world's scoped
// pools do, and answers how many shares ran to their end.
template <typename Work>
int run_four(common::FirstFailure& failure, Work& work, std::atomic<int>& ended) {
  auto guarded = failure.guard(work);
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < 3; ++t) pool.emplace_back(guarded);
    guarded();
  }
  return ended.load();
}

TEST(FirstFailure, TheFirstExceptionIsRethrownAfterEveryHelperEnded) {
  struct Case {
    const char* name;
    int throwers;  // how many of the four shares throw
  };
  for (const Case c : {Case{"none", 0}, Case{"one", 1}, Case{"all", 4}}) {
    SCOPED_TRACE(c.name);
    common::FirstFailure failure;
    std::atomic<int> share{0}, ended{0};
    auto work = [&] {
      const int mine = share.fetch_add(1);
      if (mine < c.throwers) throw std::bad_alloc();
      ended.fetch_add(1);
    };
    EXPECT_EQ(run_four(failure, work, ended), 4 - c.throwers) << "every share that did not throw ran to its end";
    EXPECT_EQ(failure.failed(), c.throwers > 0);
    if (c.throwers > 0)
      EXPECT_THROW(failure.rethrow(), std::bad_alloc);
    else
      EXPECT_NO_THROW(failure.rethrow());
  }
}

TEST(FirstFailure, ArgumentsReachTheWorkAndTheTextSurvives) {
  common::FirstFailure failure;
  std::vector<int> seen(4, 0);
  auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) seen[i] = 1;
    if (from == 2) throw std::runtime_error("broken share");
  };
  auto guarded = failure.guard(fill);
  {
    std::jthread helper(guarded, std::size_t{2}, std::size_t{4});
    guarded(std::size_t{0}, std::size_t{2});
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1}));
  try {
    failure.rethrow();
    ADD_FAILURE() << "nothing rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken share");
  }
}

}  // namespace
