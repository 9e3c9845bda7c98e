// scripts/test.sh takes no arguments: --help prints its usage and anything
// else is refused, both before the hour of set-up, builds and tests begins;
// it configures the optimised tree as scripts/run.sh does, so that after
// one the other rebuilds nothing.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/scripts/script_tree.hpp"

namespace {

using script_test::ScriptTree;

class TestScript : public script_test::ScriptTest {};

constexpr const char* kUsageLine = "usage: scripts/test.sh\n";

TEST_F(TestScript, HelpAndArgumentsAreAnsweredBeforeAnythingRuns) {
  const ScriptTree tree("test.sh");
  for (const char* args : {"--help", "-h", "extra --help"}) {
    SCOPED_TRACE(args);
    const auto [out, status] = tree.run(args, "2>/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with(kUsageLine)) << out;
    EXPECT_NE(out.find("GTEST_RANDOM_SEED=N scripts/test.sh"), std::string::npos) << out;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "'abc'"},
      {"''", "''"},
      {"GTEST_RANDOM_SEED=5", "'GTEST_RANDOM_SEED=5'"},
      {"--frobnicate x", "'--frobnicate'"},
      // Shown by run.sh's rule: no byte of it acts on the terminal (ESC, CR,
      // a newline, U+009B); other letters pass as they are.
      {test_support::shell_quote("a\x1b[2J\rb\n\xc2\x9b\xc3\xa9"), "'a'$'\\033''[2J'$'\\r''b'$'\\n\\302\\233''\xc3\xa9'"},
  };
  for (const auto& [args, shown] : cases) {
    SCOPED_TRACE(args);
    // Standard error alone: the message and the usage belong there.
    const auto [err, status] = tree.run(args, "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err.starts_with("test: scripts/test.sh takes no arguments, not " + shown + "\n" + kUsageLine))
        << err;
  }
  // Nothing was set up, built or tested.
  EXPECT_EQ(tree.calls(), "");
}

// The cache settings each script gives build/release: what follows its
// name on the configure line the cmake stand-in noted.
std::string release_settings(const ScriptTree& tree, const std::string& args) {
  const auto [out, status] = tree.run(args, "2>&1");
  EXPECT_EQ(status, 0) << out;
  const std::string calls = tree.calls();
  const std::string release = "build/release ";
  for (std::size_t at = 0, end = 0; at < calls.size(); at = end + 1) {
    end = calls.find('\n', at);
    const std::string line = calls.substr(at, end - at);
    if (line.starts_with("cmake -S ") && line.find(" -B ") != std::string::npos &&
        line.find(release) != std::string::npos) {
      return line.substr(line.find(release) + release.size());
    }
  }
  ADD_FAILURE() << "no configure of build/release: " << calls;
  return {};
}

TEST_F(TestScript, ItConfiguresTheOptimisedTreeAsRunShDoes) {
  const std::string tests = release_settings(ScriptTree("test.sh"), "");
  EXPECT_TRUE(tests.find("-DZELK_WERROR=ON") != std::string::npos) << tests;
  EXPECT_EQ(release_settings(ScriptTree("run.sh"), ""), tests);
}

}  // namespace
