// The map base image under a lasting address-space limit: a picture that one
// worker draws under a limit comes the same on twelve, every time. Each
// run is a child process of its own (territory_limit_child), with the limit
// set once its world is built.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using test_support::kSanitized;

std::string child(const std::string& args) { return test_support::shell_quote(ZELK_LIMIT_CHILD) + " " + args; }

// The showcase world of the test room server: level 7, whose trees make
// the largest list the picture holds.
constexpr const char* kShowcase = "0x80012345 7";

// One worker's run without a limit holds at most the least address space
// under which it draws the picture. Twelve workers, whose helpers' stacks,
// rows of trees and heap run short side by side and narrow down to the
// job's thread, draw the same picture under that limit and a quarter of a
// megabyte more (twice the step by which the C library's heap grows: one
// grown by several threads and trimmed may need a step more than one
// thread's did).
TEST(BaseImageUnderALimit, ThePictureOneWorkerDrawsComesTheSameOnTwelve) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  const std::string base = child(std::string("base ") + kShowcase + " 512 ");
  auto one = test_support::child_lines(base + "1 0");
  const std::string reference = one["digest"];
  ASSERT_EQ(reference.size(), 16u);
  ASSERT_FALSE(one["peak"].empty() || one["built"].empty()) << "no peak said";
  const unsigned long long peak = std::stoull(one["peak"]);
  ASSERT_GT(peak, std::stoull(one["built"])) << "the most held was the world's build, not the picture's";
  const std::string limit = std::to_string(peak + (256u << 10));
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const test_support::Report r = test_support::run_report(base + "12 " + limit);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.lines.count("digest") ? r.lines.at("digest") : "", reference) << r.out;
  }
}

}  // namespace
