// scripts/test.sh takes no arguments: --help prints its usage and anything
// else is refused, both before the hour of set-up, builds and tests begins.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/scripts/script_tree.hpp"

namespace {

using script_test::ScriptTree;

constexpr const char* kUsageLine = "usage: scripts/test.sh\n";

TEST(TestScript, HelpAndArgumentsAreAnsweredBeforeAnythingRuns) {
  const ScriptTree tree("test.sh");
  for (const char* args : {"--help", "-h", "extra --help"}) {
    SCOPED_TRACE(args);
    const auto [out, status] = tree.run(args, "2>/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with(kUsageLine)) << out;
    EXPECT_NE(out.find("GTEST_RANDOM_SEED=N scripts/test.sh"), std::string::npos) << out;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "abc"},
      {"''", ""},
      {"GTEST_RANDOM_SEED=5", "GTEST_RANDOM_SEED=5"},
      {"--frobnicate x", "--frobnicate"},
  };
  for (const auto& [args, first] : cases) {
    SCOPED_TRACE(args);
    // Standard error alone: the message and the usage belong there.
    const auto [err, status] = tree.run(args, "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err.starts_with(std::string("test: scripts/test.sh takes no arguments, not '") + first + "'\n" +
                                kUsageLine))
        << err;
  }
  // Nothing was set up, built or tested.
  EXPECT_EQ(tree.calls(), "");
}

}  // namespace
