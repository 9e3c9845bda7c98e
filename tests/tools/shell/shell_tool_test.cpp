// zelk-shell and the names it prints: a script's name, an option or a
// class it does not know reach the terminal harmless, a byte that would act
// on it shown quoted as the GNU tools show it in a refusal and escaped in
// the JSON of a step's line.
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

// A script's names come back in its step lines, in an error and in the
// engine's messages: DEL and the C1 controls there are \u escapes, as ESC
// and the other C0 controls are, so that no byte of the lines acts on a
// terminal (U+009B reads as ESC [ to some); other letters pass as they are.
TEST(ShellTool, NamesInItsStepLinesReachTheTerminalHarmless) {
  const test_support::TempFolder dir("shell_tool");
  // DEL, U+009B, ESC, U+0085 and U+00E9, as a script's JSON may hold them
  // raw or escaped.
  std::ofstream(dir / "names.json") << "[{\"new\": \"A\x7f" "B\xc2\x9b" "2JC\"},\n"
                                       R"( {"call": "x\u007f\u001b[2K", "class": "ZelkApp"},)" "\n"
                                       R"( {"new": "Q\u0085\u00e9"}])";
  const auto [out, status] = test_support::run(test_support::shell_quote(ZELK_SHELL) + " " +
                                               test_support::shell_quote((dir / "names.json").string()) +
                                               " 2>/dev/null");
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out,
            R"({"step":0,"ok":false,"error":"unknown class \"A\u007fB\u009b2JC\"",)"
            R"("messages":["construct: unknown class \"A\u007fB\u009b2JC\""]})" "\n"
            R"({"step":1,"ok":false,"error":"invalid method","messages":["ZelkApp.x\u007f\u001b[2K: no such method"]})"
            "\n"
            R"({"step":2,"ok":false,"error":"unknown class \"Q\u0085)" "\xc3\xa9" R"(\"",)"
            R"("messages":["construct: unknown class \"Q\u0085)" "\xc3\xa9" R"(\""]})" "\n");
  // No C0 control but the lines' ends, no DEL, no C1 control.
  std::size_t raw = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    raw += (b < 0x20 && b != '\n') || b == 0x7f ||
           (b == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xa0);
  }
  EXPECT_EQ(raw, 0u) << out;
}

}  // namespace
