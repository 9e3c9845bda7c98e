// The stacks of the library's threads: each kind starts on the size chosen
// for its work with the C library's part added, not the system's default
// (8 MiB); a joined thread's stack is kept for the next thread among a few
// (bounded in count and bytes) or gives its address space back at once, and
// the kept ones go back whenever a new stack finds no room; an overflow
// faults on the guard page below the stack, however large the frame that
// overflows.
#include <pthread.h>
#include <signal.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "common/thread.hpp"
#include "common/together.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using test_support::kSanitized;

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// The calling thread's stack as the C library tells it: its lowest address
// and its size (the guard not included).
struct OwnStack {
  std::uintptr_t low = 0;
  std::size_t size = 0;
  std::size_t guard = 0;
};

OwnStack own_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* low = nullptr;
  OwnStack s;
  pthread_attr_getstack(&attr, &low, &s.size);
  pthread_attr_getguardsize(&attr, &s.guard);
  pthread_attr_destroy(&attr);
  s.low = reinterpret_cast<std::uintptr_t>(low);
  return s;
}

// This process's address space, in bytes.
std::size_t address_space() {
  unsigned long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  const bool read = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  return read ? pages * kPage : 0;
}

TEST(Stacks, EachKindStartsOnItsOwnSize) {
  constexpr std::size_t kDefault = std::size_t{8} << 20;
  const std::size_t reserve = common::stack_reserve();
  // glibc's figure holds at least PTHREAD_STACK_MIN and the thread's record.
  EXPECT_GE(reserve, std::size_t{PTHREAD_STACK_MIN} + kPage);
  // The stack a kind asks for: at least its work and the C library's part,
  // and no kept stack of another kind (a quarter more at most).
  const auto expect_fits = [&](std::size_t seen, std::size_t wanted) {
    EXPECT_GE(seen, wanted + reserve);
    EXPECT_LE(seen, (wanted + reserve) + (wanted + reserve) / 4 + kPage);
  };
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
    auto t = common::Thread::start(name, [&seen](std::stop_token) { seen = own_stack().size; });
    ASSERT_TRUE(t) << t.error();
    t->join();
    expect_fits(seen, wanted);
  }
  // A pool's helpers too (the calling thread keeps its own).
  if (kSanitized) return;
  std::vector<std::size_t> seen(4, 0);
  common::together_each("zelk-rivers", 4, 4, [&](std::size_t i) { seen[i] = own_stack().size; });
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_fits(seen[i], common::stack_size("zelk-rivers"));
  }
}

constexpr std::size_t kWork = std::size_t{256} << 10;

// The lowest address of the stack a thread of `bytes` starts on.
std::uintptr_t stack_of_a_thread(std::size_t bytes) {
  std::uintptr_t low = 0;
  common::StackThread t(bytes, [&low]() noexcept { low = own_stack().low; });
  t.join();
  return low;
}

// Runs `n` threads of `bytes` at once (each on a stack of its own) and
// joins them all.
void threads_at_once(int n, std::size_t bytes) {
  std::latch up(n);
  std::vector<common::StackThread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) threads.emplace_back(bytes, [&up]() noexcept { up.arrive_and_wait(); });
  for (common::StackThread& t : threads) t.join();
}

// The mapping of a thread of `bytes`: its stack with the C library's part,
// and the guard page.
std::size_t mapping_of(std::size_t bytes) {
  return (bytes + common::stack_reserve() + kPage - 1) / kPage * kPage + kPage;
}

TEST(Stacks, AJoinedThreadsStackServesTheNextThreadThatFits) {
  common::release_spare_stacks();
  EXPECT_EQ(common::spare_stacks_kept(), 0u);
  const std::uintptr_t first = stack_of_a_thread(kWork);
  EXPECT_EQ(common::spare_stacks_kept(), 1u);
  EXPECT_EQ(stack_of_a_thread(kWork), first) << "the next thread of its size takes it";
  // A thread that needs more does not take it, nor one that needs much
  // less (where the C library's part, the same on both, leaves their sizes
  // well apart: under ThreadSanitizer it is larger than a job's work).
  EXPECT_NE(stack_of_a_thread(2 * kWork), first);
  if (mapping_of(kWork / 4) * 5 / 4 < mapping_of(kWork)) {
    EXPECT_NE(stack_of_a_thread(kWork / 4), first);
  }
  EXPECT_EQ(stack_of_a_thread(kWork), first);

  common::release_spare_stacks();
  EXPECT_EQ(common::spare_stacks_kept(), 0u);
  stack_of_a_thread(kWork);
  EXPECT_EQ(common::spare_stacks_kept(), 1u);
  // What the library runs when the engine deinitialises it.
  common::end_threads();
  EXPECT_EQ(common::spare_stacks_kept(), 0u);
}

TEST(Stacks, FewStacksAreKeptAndTheirBytesAreBounded) {
  // At most four, of 1.5 MiB of mappings between them.
  const std::size_t bound = std::size_t{3} << 19;
  common::release_spare_stacks();
  threads_at_once(12, kWork);
  EXPECT_EQ(common::spare_stacks_kept(), std::min<std::size_t>(4, bound / mapping_of(kWork)))
      << "a pool of 12 leaves four, or as many as 1.5 MiB holds";
  common::release_spare_stacks();
}

// The system would keep the stacks of ended threads mapped for later ones;
// the library keeps a few and unmaps them as soon as a new stack finds no
// room. Under a limit that holds the threads' stacks and little more, the
// memory they had serves the work after them. In processes of their own,
// the limit being the whole process's.
[[noreturn]] void exit_telling(bool ok, const char* what) {
  std::fprintf(stderr, "[%s]\n", what);
  std::_Exit(ok ? 0 : 1);
}

void limit_address_space_to(std::size_t bytes) {
  const rlim_t limit = address_space() + bytes;
  const rlimit r{limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
}

// Large stacks: no more than 1.5 MiB of them stays mapped once their
// threads are joined, and none once the kept ones go back. Measured by the
// address space in a process of its own with one heap for every thread: a
// thread's first free asks the C library for an arena, and whether it makes
// one (64 MiB of address space) or takes one another thread let go of
// depends on how the threads' ends fall, which no test can hold.
TEST(StacksDeathTest, AtMostOneAndAHalfMegabytesOfStacksStayMapped) {
  if (kSanitized) GTEST_SKIP() << "their run-time maps memory of its own as threads come and go";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto large_stacks = [] {
    mallopt(M_ARENA_MAX, 1);
    const std::size_t bound = std::size_t{3} << 19;
    threads_at_once(8, kWork);  // the system's own part of a thread made once
    common::release_spare_stacks();
    const std::size_t before = address_space();
    threads_at_once(8, std::size_t{700} << 10);
    const std::size_t kept = address_space() - before;
    if (kept > bound) exit_telling(false, "more kept");
    if (common::spare_stacks_kept() < 1) exit_telling(false, "none kept");
    common::release_spare_stacks();
    exit_telling(address_space() <= before, address_space() <= before ? "bounded" : "not given back");
  };
  EXPECT_EXIT(large_stacks(), testing::ExitedWithCode(0), "\\[bounded\\]");
}

TEST(StacksDeathTest, AJoinedThreadsStackServesTheWorkAfterIt) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto large_stacks = [] {
    // Stacks too large to be kept: each goes back with its join.
    constexpr std::size_t kStack = std::size_t{4} << 20;
    constexpr int kThreads = 4;
    // Room for the four stacks and 1 MiB more, no more.
    limit_address_space_to(kThreads * kStack + (std::size_t{1} << 20));
    threads_at_once(kThreads, kStack);
    void* volatile after = std::malloc(kThreads * kStack);  // volatile: not left out
    exit_telling(after != nullptr, after != nullptr ? "room" : "none");
  };
  EXPECT_EXIT(large_stacks(), testing::ExitedWithCode(0), "\\[room\\]");
  const auto kept_stacks = [] {
    // Four stacks kept (more than 1 MiB), then room for a 1 MiB thread's
    // stack only once they are gone.
    threads_at_once(4, kWork);
    if (common::spare_stacks_kept() != 4) exit_telling(false, "not kept");
    limit_address_space_to(std::size_t{1} << 20);
    bool ran = false;
    std::size_t kept_at_start = 0;
    try {
      common::StackThread t(std::size_t{1} << 20, [&]() noexcept {
        ran = true;
        kept_at_start = common::spare_stacks_kept();
      });
      t.join();
    } catch (const std::system_error&) {
    }
    exit_telling(ran && kept_at_start == 0, ran ? "ran" : "refused");
  };
  EXPECT_EXIT(kept_stacks(), testing::ExitedWithCode(0), "\\[ran\\]");
  const auto allocation = [] {
    // The same with no thread to start: an allocation that needs the room
    // the kept stacks hold (a picture made after a pool's helpers were
    // joined) gets it, and the stacks are gone. One heap for every thread:
    // another one's reserve, counted in the address space already, could
    // take the allocation without asking for room.
    mallopt(M_ARENA_MAX, 1);
    threads_at_once(4, kWork);
    if (common::spare_stacks_kept() != 4) exit_telling(false, "not kept");
    // Mapped afresh rather than carved from what the heap holds free.
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
    limit_address_space_to(std::size_t{256} << 10);
    bool made = false;
    try {
      std::vector<unsigned char> picture(std::size_t{1} << 20);
      // Seen from outside, so that the allocation is not left out.
      unsigned char* volatile seen = picture.data();
      made = seen != nullptr;
    } catch (const std::bad_alloc&) {
    }
    exit_telling(made && common::spare_stacks_kept() == 0, made ? "made" : "out of memory");
  };
  EXPECT_EXIT(allocation(), testing::ExitedWithCode(0), "\\[made\\]");
}

// ---- an overflow faults on the guard ----

// The guard below the stack of the thread that dives, and a mapping of its
// own placed right below that guard (where another thread's stack may lie)
// which a frame that jumped the guard would write into.
std::uintptr_t g_guard_low = 0;
std::uintptr_t g_guard_high = 0;
volatile unsigned char* g_below = nullptr;
std::size_t g_below_bytes = 0;
alignas(64) unsigned char g_signal_stack[std::size_t{64} << 10];

constexpr int kFaultedOnTheGuard = 42;
constexpr int kFaultedElsewhere = 43;
constexpr int kWroteBelowTheGuard = 44;
constexpr int kNoFault = 45;

void on_fault(int, siginfo_t* info, void*) {
  for (std::size_t i = 0; i < g_below_bytes; ++i) {
    if (g_below[i] != 0) _exit(kWroteBelowTheGuard);
  }
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  _exit(at >= g_guard_low && at < g_guard_high ? kFaultedOnTheGuard : kFaultedElsewhere);
}

// Frames of kFrame bytes each, written lowest byte first: without probing,
// a frame larger than the guard would begin below it.
template <std::size_t kFrame>
[[gnu::noinline]] std::size_t dive(std::size_t depth) {
  volatile unsigned char frame[kFrame];
  frame[0] = static_cast<unsigned char>(depth | 1);
  frame[kFrame - 1] = 1;
  if (depth > (std::size_t{1} << 30) / kFrame) return 0;  // 1 GiB: never reached
  return dive<kFrame>(depth + 1) + frame[0] + frame[kFrame - 1];
}

// On a job's thread of the library: an alternate signal stack and a SIGSEGV
// handler, then the dive; exits with the handler's verdict.
template <std::size_t kFrame>
[[noreturn]] void overflow_a_thread() {
  auto t = common::Thread::start("zelk-world", [](std::stop_token) {
    const OwnStack s = own_stack();
    const std::size_t guard = s.guard != 0 ? s.guard : kPage;
    g_guard_low = s.low - guard;
    g_guard_high = s.low;
    // Below the guard: a mapping where nothing may write, when that place
    // is free.
    g_below_bytes = std::size_t{2} << 20;
    void* const below = mmap(reinterpret_cast<void*>(g_guard_low - g_below_bytes), g_below_bytes,
                             PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (below == MAP_FAILED) {
      g_below_bytes = 0;
    } else {
      g_below = static_cast<volatile unsigned char*>(below);
    }
    stack_t alternate{};
    alternate.ss_sp = g_signal_stack;
    alternate.ss_size = sizeof g_signal_stack;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&alternate, nullptr) != 0 || sigaction(SIGSEGV, &action, nullptr) != 0) _exit(3);
    std::printf("%zu\n", dive<kFrame>(0));
    _exit(kNoFault);
  });
  if (!t) _exit(3);
  t->join();
  _exit(kNoFault);
}

TEST(StacksDeathTest, AnOverflowFaultsOnTheGuardAndNeverBelowIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Small frames (a deep recursion), frames of the size of the world
  // build's largest (19 KiB) and of weather (26 KiB), and frames larger
  // than a job's whole stack.
  EXPECT_EXIT(overflow_a_thread<512>(), testing::ExitedWithCode(kFaultedOnTheGuard), "") << "512 B";
  EXPECT_EXIT(overflow_a_thread<std::size_t{19} << 10>(), testing::ExitedWithCode(kFaultedOnTheGuard), "")
      << "19 KiB";
  EXPECT_EXIT(overflow_a_thread<std::size_t{26} << 10>(), testing::ExitedWithCode(kFaultedOnTheGuard), "")
      << "26 KiB";
  EXPECT_EXIT(overflow_a_thread<std::size_t{1} << 20>(), testing::ExitedWithCode(kFaultedOnTheGuard), "")
      << "1 MiB";
}

}  // namespace
