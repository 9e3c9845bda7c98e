// A thread of the library keeps the stack measured for its work even when
// the program that loaded the library holds a large block of static
// thread-local storage: on a stack the library maps itself, the C library
// puts that block at the top, out of the stack's size, and the library
// adds what the C library says it puts there.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stop_token>

#include <gtest/gtest.h>

#include "common/thread.hpp"
#include "common/together.hpp"
#include "tests/support/sanitized.hpp"

namespace {

// 192 KiB, three quarters of a job's stack: without its room added, a job
// would be left a quarter of what it was measured to need with room.
constexpr std::size_t kHostStorage = std::size_t{192} << 10;
thread_local volatile unsigned char g_host_storage[kHostStorage];

// What is left below the calling frame of this thread's stack.
std::size_t stack_left() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  volatile unsigned char here = 0;
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(low));
}

// What the C library places at a stack's top holds the host's block, and
// what a probe thread measures (the figure where the C library gives none)
// holds as much as the C library's own figure, and not much more.
TEST(StackStorage, TheStacksReserveHoldsTheHostsThreadStorage) {
  const std::size_t reserve = common::stack_reserve();
  EXPECT_GE(reserve, kHostStorage + PTHREAD_STACK_MIN);
  const std::size_t measured = common::measure_stack_reserve();
  EXPECT_GE(measured, reserve);
  EXPECT_LE(measured, reserve + (std::size_t{16} << 10));
}

TEST(StackStorage, AThreadKeepsItsSizeBesideTheHostsThreadStorage) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' threads keep the system's default stacks";
  for (const char* name : {"zelk-scatter", "zelk-lookup", "zelk-net"}) {
    SCOPED_TRACE(name);
    std::size_t left = 0;
    auto t = common::Thread::start(name, [&left](std::stop_token) {
      g_host_storage[kHostStorage - 1] = 1;  // the block is this thread's
      left = stack_left();
    });
    ASSERT_TRUE(t) << t.error();
    t->join();
    // The body runs a few frames below the top: 16 KiB covers them.
    EXPECT_GE(left + (std::size_t{16} << 10), common::stack_size(name));
  }
  // A pool's helpers too (the calling thread keeps its own stack).
  const pthread_t caller = pthread_self();
  std::atomic<std::size_t> least{SIZE_MAX};
  common::together_each("zelk-rivers", 64, 4, [&](std::size_t) {
    if (pthread_equal(pthread_self(), caller)) return;
    const std::size_t left = stack_left();
    for (std::size_t seen = least.load(); left < seen && !least.compare_exchange_weak(seen, left);) {
    }
  });
  if (least.load() != SIZE_MAX) {
    EXPECT_GE(least.load() + (std::size_t{16} << 10), common::stack_size("zelk-rivers"));
  }
}

}  // namespace
