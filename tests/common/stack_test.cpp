// The stacks of the library's threads: each kind starts on the size chosen
// for its work, not the system's default (8 MiB), and a joined thread's
// stack gives its address space back at once, so that a pool's helpers
// leave none of it behind for the work that follows them.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <vector>

#include "common/thread.hpp"
#include "common/together.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using test_support::kSanitized;

std::size_t own_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// This process's address space, in bytes.
std::size_t address_space() {
  unsigned long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  return read ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(Stacks, EachKindStartsOnItsOwnSize) {
  constexpr std::size_t kDefault = std::size_t{8} << 20;
  for (const char* name : {"zelk-world", "zelk-scatter", "zelk-net", "zelk-tokens", "zelk-lookup", "a-test's"}) {
    SCOPED_TRACE(name);
    const std::size_t wanted = common::stack_size(name);
    if (kSanitized) {
      EXPECT_EQ(wanted, 0u) << "the system's default under the sanitizers";
      continue;
    }
    EXPECT_GE(wanted, std::size_t{256} << 10);
    EXPECT_LT(wanted, kDefault);
    std::size_t seen = 0;
    auto t = common::Thread::start(name, [&seen](std::stop_token) { seen = own_stack(); });
    ASSERT_TRUE(t) << t.error();
    t->join();
    EXPECT_GE(seen, wanted);
    EXPECT_LT(seen, wanted + (std::size_t{64} << 10));
  }
  // A pool's helpers too (the calling thread keeps its own).
  if (kSanitized) return;
  std::vector<std::size_t> seen(4, 0);
  common::together_each("zelk-rivers", 4, 4, [&](std::size_t i) { seen[i] = own_stack(); });
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_GE(seen[i], common::stack_size("zelk-rivers")) << i;
    EXPECT_LT(seen[i], common::stack_size("zelk-rivers") + (std::size_t{64} << 10)) << i;
  }
}

// The system would keep the stacks of ended threads mapped for later ones;
// the library's own go with the join: under a limit that holds the
// threads' stacks and little more, the memory they had serves the work
// after them. In a process of its own, the limit being the whole
// process's.
TEST(StacksDeathTest, AJoinedThreadsStackServesTheWorkAfterIt) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    constexpr std::size_t kStack = std::size_t{4} << 20;
    constexpr int kThreads = 4;
    // Room for the four stacks and 1 MiB more, no more.
    const rlim_t limit = address_space() + kThreads * kStack + (std::size_t{1} << 20);
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
    {
      std::latch up(kThreads + 1);
      std::vector<common::StackThread> threads;
      for (int k = 0; k < kThreads; ++k) threads.emplace_back(kStack, [&up]() noexcept { up.arrive_and_wait(); });
      up.arrive_and_wait();
    }  // joined
    void* volatile after = std::malloc(kThreads * kStack);  // volatile: not left out
    std::fprintf(stderr, "[%s]\n", after != nullptr ? "room" : "none");
    std::_Exit(after != nullptr ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "\\[room\\]");
}

}  // namespace
