// The shortage the tests make: on one thread only, from the C library up
// through operator new, gone when the window closes; and in a child program
// through the preloaded module, by the thread's name and a signal.
#include "tests/support/short_memory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.hpp"

namespace {

// Kept from being optimised away: the allocation must really be asked for.
void* volatile g_sink = nullptr;

bool new_fails(std::size_t n) {
  try {
    auto p = std::make_unique<char[]>(n);
    g_sink = p.get();
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

TEST(ShortMemory, RefusesOnlyTheThreadItOpensOnAndOnlyWhileOpen) {
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' run-time owns malloc";
  ASSERT_FALSE(new_fails(64));
  short_memory::Window window(4096);
  EXPECT_TRUE(new_fails(4096));
  EXPECT_TRUE(new_fails(1 << 20));
  EXPECT_FALSE(new_fails(4095)) << "below the window's size";
  void* p = std::malloc(8192);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // Another thread goes on as before.
  bool other_failed = true;
  std::thread([&] { other_failed = new_fails(1 << 20); }).join();
  EXPECT_FALSE(other_failed);
  EXPECT_EQ(window.refused(), 3u);
  window.end();
  EXPECT_FALSE(new_fails(1 << 20));
}

TEST(ShortMemory, AChildsNamedThreadIsRefusedFromTheSignalOn) {
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' run-time owns malloc";
  const std::string preload = std::string("LD_PRELOAD=") + ZELK_SHORT_MEMORY_PRELOAD;
  // A shell as the child (its thread is named "bash"; dash would end without its exit handlers): the signal opens the
  // window, and the string that keeps doubling can no longer be had.
  const std::string grow = "kill -USR1 $$; x=a; i=0; while [ $i -lt 20 ]; do x=\"$x$x\"; i=$((i+1)); done; echo ${#x}";
  const auto [out, status] =
      test_support::run_program({"/bin/bash", "-c", grow}, {.env = {preload, "ZELK_SHORT_MEMORY=thread=bash,signal=USR1,report=1"}});
  EXPECT_NE(status, 0) << out;
  EXPECT_EQ(out.find("1048576"), std::string::npos) << out;
  EXPECT_NE(out.find("short memory: "), std::string::npos) << out;
  EXPECT_EQ(out.find("short memory: 0 refused"), std::string::npos) << out;
  // Without the signal nothing is refused.
  const auto [quiet, quiet_status] =
      test_support::run_program({"/bin/bash", "-c", "x=a; i=0; while [ $i -lt 20 ]; do x=\"$x$x\"; i=$((i+1)); done; echo ${#x}"},
                                {.env = {preload, "ZELK_SHORT_MEMORY=thread=bash,signal=USR1,report=1"}});
  EXPECT_EQ(quiet_status, 0) << quiet;
  EXPECT_EQ(quiet, "1048576\nshort memory: 0 refused\n");
}

}  // namespace
