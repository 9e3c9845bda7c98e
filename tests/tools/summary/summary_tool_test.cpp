// zelk-summary end to end: the summary, its help, and a command line it does
// not take, refused with status 2 and a message on standard error that
// shows the argument harmless.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"

namespace {

using test_support::run;

std::string tool() { return test_support::shell_quote(ZELK_SUMMARY); }

TEST(SummaryTool, PrintsTheSummaryAndItsHelp) {
  auto [out, status] = run(tool());
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("Zelk game data: ")) << out;
  EXPECT_NE(out.find("\nBiomes: 0="), std::string::npos) << out;
  for (const char* help : {" --help", " -h"}) {
    std::tie(out, status) = run(tool() + help + " 2>/dev/null");
    EXPECT_EQ(status, 0) << help;
    EXPECT_TRUE(out.starts_with("usage: zelk-summary\n")) << out;
  }
}

TEST(SummaryTool, ACommandLineItDoesNotTakeIsRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"--bogus", "unknown option --bogus"},
      {"-x", "unknown option -x"},
      {"extra", "unexpected argument extra"},
      {"--help more", "--help takes nothing more"},
      // Bytes that would act on the terminal are shown quoted.
      {"\"$(printf '%s\\033[2K\\r' --x)\"", "unknown option '--x'$'\\033''[2K'$'\\r'"},
      {"\"$(printf 'a\\tb\\302\\233')\"", "unexpected argument 'a'$'\\t''b'$'\\302\\233'"},
  };
  for (const auto& [args, why] : cases) {
    // Standard error alone: the message belongs there.
    auto [err, status] = run(tool() + " " + args + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << args;
    EXPECT_EQ(err, std::string("zelk-summary: ") + why + "\nusage: zelk-summary [--help]\n") << args;
  }
}

}  // namespace
