// A child program run by its argument list gets its path and arguments as
// they are, whatever bytes they hold (a checkout in "my games", a quote, a
// dollar sign), and its end is told as a shell would tell it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::run_program;

class RunProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::cannot_run_programs_in(dir_.path()); !why.empty()) FAIL() << why;
  }

  // A shell script at `name` under the folder that prints its arguments,
  // its input and ZELK_TEST_WORD, then ends as `end` says; 0755 whatever
  // the umask.
  fs::path script(const std::string& name, const std::string& end) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '[%s]' \"$0\" \"$@\"; printf '<%s>' \"$ZELK_TEST_WORD\"; cat\n"
                           "echo to-stderr >&2\n"
                        << end << "\n";
    fs::permissions(path, static_cast<fs::perms>(0755));
    return path;
  }

  test_support::TempFolder dir_{"run_program"};
};

TEST_F(RunProgram, PathsAndArgumentsArriveAsTheyAre) {
  for (const std::string folder : {"my games", "it's", "$HOME", "a\"b\\c", "*", "-x"}) {
    SCOPED_TRACE(folder);
    const fs::path program = script(folder + "/zelk child", "exit 0");
    const auto [out, status] = run_program({program.string(), "a b", "", "$HOME", "it's", "*"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "[" + program.string() + "][a b][][$HOME][it's][*]<>to-stderr\n");
  }
}

TEST_F(RunProgram, TakesItsInputEnvironmentAndStreamsAsAsked) {
  const fs::path program = script("p", "exit 0");
  std::ofstream(dir_ / "in") << "typed\n";
  const auto [out, status] =
      run_program({program.string()}, {.env = {"ZELK_TEST_WORD=x y"}, .input = dir_ / "in", .errors_too = false});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "[" + program.string() + "]<x y>typed\n");
  // A name without a folder is looked up on PATH.
  EXPECT_EQ(run_program({"sh", "-c", "echo \"$1\"", "sh", "a  b"}), (std::pair<std::string, int>{"a  b\n", 0}));
}

// The status a shell would give, and a line saying why where the program
// did not run.
TEST_F(RunProgram, ItsEndIsToldAsAShellTellsIt) {
  const fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "not a program\n";
  fs::permissions(plain, static_cast<fs::perms>(0644));
  const struct {
    std::string program;
    int status;
    std::string said;  // ends the output
  } cases[] = {
      {script("three", "exit 3").string(), 3, "to-stderr\n"},
      {script("killed", "kill -9 $$").string(), 128 + 9, "to-stderr\n"},
      {(dir_ / "missing").string(), 127, ": No such file or directory\n"},
      {plain.string(), 126, ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto [out, status] = run_program({c.program});
    EXPECT_EQ(status, c.status) << out;
    EXPECT_TRUE(out.ends_with(c.said)) << out;
  }
}

// A child's "key: value" lines, and a status other than 0 failing the test
// that asked for them.
TEST_F(RunProgram, AChildsLinesAreRead) {
  const fs::path program = script("lines", "echo 'took_ms: 12.5'; echo 'a line without a key'; exit $1");
  const test_support::Report r = test_support::program_report({program.string(), "4"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.lines.at("took_ms"), "12.5");
  EXPECT_EQ(test_support::number(r.lines.at("took_ms")), 12.5);
  EXPECT_EQ(r.lines.count("a line without a key"), 0u);
  EXPECT_EQ(test_support::program_lines({program.string(), "0"}).at("took_ms"), "12.5");
}

}  // namespace
