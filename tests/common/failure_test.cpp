// Why background work failed, in the words its owner reports, and the hook
// through which tests make a kind of job fail where it runs.
#include "common/failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A bad_alloc that describes itself: still "out of memory".
struct Described : std::bad_alloc {
  const char* what() const noexcept override { return "out of memory making a PackedByteArray of 9 elements"; }
};

TEST(Failure, TheTextOfWhatWasThrown) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string text;
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory"},
      {"a bad_alloc of its own", [] { throw Described(); }, "out of memory"},
      {"an array length", [] { throw std::bad_array_new_length(); }, "out of memory"},
      {"runtime_error", [] { throw std::runtime_error("bake failed"); }, "bake failed"},
      {"system_error",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "worker"); },
       "worker: Resource temporarily unavailable"},
      {"an empty text", [] { throw std::logic_error(""); }, "unknown failure"},
      {"no exception at all", [] { throw 42; }, "unknown failure"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      c.fault();
    } catch (...) {
      got = common::current_failure();
    }
    EXPECT_EQ(got, c.text) << c.what;
  }
}

TEST(Failure, AFaultHookFailsTheKindsItChooses) {
  std::vector<std::string> seen;
  const common::FaultHook before = common::set_fault_hook([&seen](std::string_view kind) {
    seen.emplace_back(kind);
    if (kind == "land") throw std::bad_alloc();
  });
  EXPECT_FALSE(before) << "no hook outside tests";
  EXPECT_THROW(common::fault_point("land"), std::bad_alloc);
  EXPECT_NO_THROW(common::fault_point("scatter"));
  EXPECT_EQ(seen, (std::vector<std::string>{"land", "scatter"}));

  // Taken out again: answered back, and nothing happens any more.
  EXPECT_TRUE(common::set_fault_hook({}));
  EXPECT_NO_THROW(common::fault_point("land"));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
