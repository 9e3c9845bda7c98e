// zelk-shell and the names it prints: a script's name, an option or a
// class it does not know reach the terminal harmless, a byte that would act
// on it shown quoted as the GNU tools show it.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/shown.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

TEST(ShellTool, NamesInItsRefusalsAreShownHarmless) {
  const test_support::TempFolder dir("shell_tool");
  const std::string bad = "x\x1b[2K\rzelk-shell: ok";
  std::ofstream(dir / (bad + ".json")) << "[1,]";
  const std::string shell = test_support::shell_quote(ZELK_SHELL);
  const std::string folder = test_support::shell_quote(dir.path().string());
  // ESC [2K CR as the shell makes them: printf's escapes, in any /bin/sh.
  const std::string spelled = "\"$(printf 'x\\033[2K\\rzelk-shell: ok')\"";
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {folder + "/" + spelled + ".missing",
       "cannot read " + common::shown_name((dir / (bad + ".missing")).string()) + ": No such file or directory\n"},
      {folder + "/" + spelled + ".json", common::shown_name((dir / (bad + ".json")).string()) + " is not JSON: "},
      {"--" + spelled, "unknown option '--x'$'\\033''[2K'$'\\r''zelk-shell: ok'\n"},
      {"--list " + spelled, "no class named 'x'$'\\033''[2K'$'\\r''zelk-shell: ok'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [err, status] = test_support::run("(" + shell + " " + c.args + ") 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << err;
    EXPECT_TRUE(err.starts_with("zelk-shell: " + c.message)) << err;
    EXPECT_EQ(err.find_first_of("\x1b\r"), std::string::npos) << err;
  }
}

}  // namespace
