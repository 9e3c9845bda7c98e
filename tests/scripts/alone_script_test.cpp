// scripts/alone.sh answers --help with its usage and refuses a wrong
// command line before it asks CTest for anything; a BUILD_DIR it is given
// is taken from the folder it runs in, and a pattern that matches no test
// runs nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/scripts/script_tree.hpp"

namespace alone_script_test_unit {

namespace {

using script_test::ScriptTree;

class AloneScript : public script_test::ScriptTest {};

constexpr const char* kUsage =
    "usage: scripts/alone.sh [BUILD_DIR] [CTEST_REGEX]\n"
    "  BUILD_DIR    a configured and built build folder, a relative one taken from\n"
    "               the current folder (default: the checkout's build/release)\n"
    "  CTEST_REGEX  only the CTest tests (executables) whose names match\n"
    "  -h, --help   show this usage; any other option is a usage error (status 2)\n"
    "Environment:\n"
    "  ALONE_JOBS     tests at a time (default: the number of processors)\n"
    "  ALONE_TIMEOUT  seconds per test (default: the executable's CTest timeout)\n";

TEST_F(AloneScript, HelpAndMistakesAreAnsweredBeforeAnythingRuns) {
  const ScriptTree tree("alone.sh");
  for (const char* args : {"--help", "-h", "build --help", "a b c -h"}) {
    SCOPED_TRACE(args);
    const auto [out, status] = tree.run(args, "2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, kUsage);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"-x", "unknown option '-x'"},
      {"--frobnicate=1", "unknown option '--frobnicate=1'"},
      {"build -q", "unknown option '-q'"},
      {"a b c", "at most two arguments, BUILD_DIR and CTEST_REGEX, not 3"},
      {"nosuch", "no build folder 'nosuch'"},
      // After "--" a word with a dash is an argument, -h too.
      {"-- -h", "no build folder '-h'"},
      {"-- a b c", "at most two arguments, BUILD_DIR and CTEST_REGEX, not 3"},
      // What it refuses is shown by run.sh's rule: no byte of it acts on
      // the terminal (ESC, CR, a newline, U+009B).
      {test_support::shell_quote("-x\x1b[2J\r\n\xc2\x9b"), "unknown option '-x'$'\\033''[2J'$'\\r\\n\\302\\233'"},
      {test_support::shell_quote("no\x1b[2J\rpe\n\xc2\x9b"),
       "no build folder 'no'$'\\033''[2J'$'\\r''pe'$'\\n\\302\\233'"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(args);
    // Standard error alone: the message and the usage belong there.
    const auto [err, status] = tree.run(args, "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "alone: " + why + "\n" + kUsage);
    EXPECT_EQ(tree.run(args, "2>/dev/null").first, "") << "standard output";
  }
  EXPECT_EQ(tree.calls(), "") << "CTest was asked";
}

// Stand-ins for CTest and Node that list no test: the script runs its
// course at once. A relative BUILD_DIR is the one beside the caller, not
// one in the checkout; an empty one is the checkout's build/release; with
// no test nothing is run (once, xargs ran its command with nothing).
TEST_F(AloneScript, TheBuildFolderAndNoTests) {
  const ScriptTree tree("alone.sh");
  const std::filesystem::path calls = tree.root().parent_path() / "calls";
  {
    const std::filesystem::path node = tree.root() / "bin/node";
    std::ofstream(node) << "#!/bin/sh\necho node >>" << test_support::shell_quote(calls.string()) << "\n";
    ::chmod(node.c_str(), 0755);
  }
  std::filesystem::create_directories(tree.elsewhere() / "mine");
  std::filesystem::create_directories(tree.root() / "mine");
  struct Case {
    std::string args;
    std::filesystem::path build;
  };
  const Case cases[] = {
      {"mine unit", tree.elsewhere() / "mine"},
      {"'' unit", tree.root() / "build/release"},
      {"-- mine unit", tree.elsewhere() / "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(calls);
    const auto [out, status] = tree.run(c.args, "2>&1");
    EXPECT_EQ(status, 0) << out;
    // Two lines, the count and the sum: nothing from a run of nothing.
    EXPECT_TRUE(out.starts_with("alone: 0 tests of 0 executables, ")) << out;
    EXPECT_TRUE(out.ends_with(": 0 passed, 0 skipped, 0 failed\n")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(tree.calls(), "ctest --test-dir " + c.build.string() + " --show-only=json-v1 -R unit\nnode\n");
    EXPECT_TRUE(std::filesystem::is_directory(c.build / "alone/exe"));
  }
}

}  // namespace

}  // namespace alone_script_test_unit
