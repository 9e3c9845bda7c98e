// The map base image under a lasting address-space limit: a picture that one
// worker draws under the limit comes the same on eight, every time. Each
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

// 33 MB: one worker's 512 px picture fits with about a megabyte to spare;
// eight workers' rows of trees, grown side by side, once left the heap too
// broken up for the joined list of every tree.
TEST(BaseImageUnderALimit, ThePictureOneWorkerDrawsComesTheSameOnEight) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  const std::string base = child(std::string("base ") + kShowcase + " 512 ");
  auto one = test_support::child_lines(base + "1 33000000");
  const std::string reference = one["digest"];
  ASSERT_EQ(reference.size(), 16u);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const test_support::Report r = test_support::run_report(base + "8 33000000");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.lines.count("digest") ? r.lines.at("digest") : "", reference) << r.out;
  }
}

}  // namespace
