// The library's new handler in a process where another one was set before
// it: the common pattern (give back a reserve, then take itself out with
// set_new_handler(nullptr) so that the next shortage fails at once) has its
// say when no stack is kept, but never takes the library's handler out with
// it, so stacks kept later still go back on a shortage. In a process of its
// own: the handler set before the library's is the whole process's, set
// before any other static of the program is made.
#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <new>
#include <vector>

#include "common/thread.hpp"
#include "common/together.hpp"
#include "tests/support/limit_child.hpp"
#include "tests/support/sanitized.hpp"

namespace {

// What the handler set before the library's does once it has given back
// its reserve.
enum class Then {
  TakesItselfOut,            // set_new_handler(nullptr), and returns
  TakesItselfOutAndThrows,   // set_new_handler(nullptr), then std::bad_alloc
  NamesAnother,              // sets `another_handler` in its place
};

std::atomic<Then> g_then{Then::TakesItselfOut};
std::atomic<int> g_reserve_calls{0};
std::atomic<int> g_another_calls{0};
void* g_reserve = nullptr;

void another_handler() {
  g_another_calls.fetch_add(1);
  std::set_new_handler(nullptr);
}

void reserve_handler() {
  g_reserve_calls.fetch_add(1);
  std::free(g_reserve);
  g_reserve = nullptr;
  switch (g_then.load()) {
    case Then::TakesItselfOut:
      std::set_new_handler(nullptr);
      return;
    case Then::TakesItselfOutAndThrows:
      std::set_new_handler(nullptr);
      throw std::bad_alloc();
    case Then::NamesAnother:
      std::set_new_handler(&another_handler);
      return;
  }
}

// Made before every static without a priority, the library's handler among
// them, as a library loaded before the program's own code would set it.
struct SetBeforeTheLibrary {
  SetBeforeTheLibrary() {
    g_reserve = std::malloc(std::size_t{64} << 10);
    std::set_new_handler(&reserve_handler);
  }
};
__attribute__((init_priority(101))) SetBeforeTheLibrary g_set_before;

[[noreturn]] void exit_telling(bool ok, const char* what) {
  std::fprintf(stderr, "[%s]\n", what);
  std::_Exit(ok ? 0 : 1);
}

// Limits the address space to what the process holds and `room` more, as a
// soft limit that can be lifted again (0: lifts it).
void limit_room_to(std::size_t room) {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
  r.rlim_cur = room == 0 ? r.rlim_max : test_support::address_space_held() + room;
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
}

// A picture of 1 MiB, mapped afresh; false when memory ran out.
bool picture_made() {
  try {
    std::vector<unsigned char> picture(std::size_t{1} << 20);
    unsigned char* volatile seen = picture.data();  // seen from outside: not left out
    return seen != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void shortage_then_kept_stacks(Then then) {
  g_then = then;
  // One heap for every thread, whose large blocks are mapped afresh rather
  // than carved from what the heap holds free.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 << 10);
  // A first shortage with no stack kept: the handler set before has its
  // say, and gives its reserve back.
  common::release_spare_stacks();
  limit_room_to(std::size_t{256} << 10);
  const bool first = picture_made();
  limit_room_to(0);
  if (first) exit_telling(false, "no first shortage");
  if (g_reserve_calls.load() != 1) exit_telling(false, "not handed on");
  if (then == Then::NamesAnother && g_another_calls.load() != 1) exit_telling(false, "the one named not handed on");
  // A pool of five leaves four stacks kept; the next shortage gives them
  // back, and the picture gets their room.
  std::latch all(5);
  auto meet = [&all] { all.arrive_and_wait(); };
  common::together("zelk-grid", 5, meet);
  if (common::spare_stacks_kept() != 4) exit_telling(false, "not kept");
  limit_room_to(std::size_t{256} << 10);
  const bool made = picture_made();
  exit_telling(made && common::spare_stacks_kept() == 0, made ? "made" : "out of memory");
}

TEST(NewHandlerDeathTest, OneSetBeforeThatTakesItselfOutLeavesTheLibrarysInForce) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  // The library's handler was set after the one before it, and is the one
  // in force.
  ASSERT_NE(std::get_new_handler(), nullptr);
  ASSERT_NE(std::get_new_handler(), &reserve_handler);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    Then then;
  } cases[] = {
      {"takes itself out", Then::TakesItselfOut},
      {"takes itself out and throws", Then::TakesItselfOutAndThrows},
      {"names another in its place", Then::NamesAnother},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(shortage_then_kept_stacks(c.then), testing::ExitedWithCode(0), "\\[made\\]");
  }
}

}  // namespace
