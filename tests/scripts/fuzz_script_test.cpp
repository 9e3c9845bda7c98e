// scripts/fuzz.sh refuses a wrong command line before it builds anything: a
// time that libFuzzer would take as "no limit" (0, a word, a negative or
// fractional number) and a target that does not exist (which would
// otherwise be reported as a failure found).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"

namespace {

TEST(FuzzScript, AWrongCommandLineIsRefusedBeforeAnythingIsBuilt) {
  const test_support::TempDir dir("fuzz_script");
  const std::string build = (dir / "build").string();
  // A script that took the command line after all would build and fuzz for
  // minutes: it is stopped long before.
  const std::string script =
      std::string("FUZZ_BUILD_DIR='") + build + "' timeout 60 '" + ZELK_SOURCE_DIR + "/scripts/fuzz.sh'";
  const std::pair<std::string, std::string> cases[] = {
      {"abc json_fuzz", "fuzz: SECONDS is a whole number from 1 to 999999999, not 'abc'"},
      {"0", "fuzz: SECONDS is a whole number from 1 to 999999999, not '0'"},
      {"000", "fuzz: SECONDS is a whole number from 1 to 999999999, not '000'"},
      {"-5", "fuzz: SECONDS is a whole number from 1 to 999999999, not '-5'"},
      {"1.5", "fuzz: SECONDS is a whole number from 1 to 999999999, not '1.5'"},
      {"1000000000", "fuzz: SECONDS is a whole number from 1 to 999999999, not '1000000000'"},
      {"''", "fuzz: SECONDS is a whole number from 1 to 999999999, not ''"},
      {"10 nosuch_fuzz", "fuzz: no fuzz target named 'nosuch_fuzz'"},
      {"10 json_fuzz decoder", "fuzz: no fuzz target named 'decoder'"},
      // What it refuses is shown by run.sh's rule: no byte of it acts on
      // the terminal (ESC, CR, a newline, U+009B).
      {test_support::shell_quote("1\x1b[2J\r\n\xc2\x9b"),
       "fuzz: SECONDS is a whole number from 1 to 999999999, not '1'$'\\033''[2J'$'\\r\\n\\302\\233'"},
      {"10 " + test_support::shell_quote("json\x1b[2J\rx\n\xc2\x9b"),
       "fuzz: no fuzz target named 'json'$'\\033''[2J'$'\\r''x'$'\\n\\302\\233'"},
  };
  for (const auto& [args, why] : cases) {
    // Standard error alone: the message and the usage belong there.
    const auto [err, status] = test_support::run(script + " " + args + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << args;
    EXPECT_TRUE(err.starts_with(why + "\nusage: scripts/fuzz.sh [SECONDS] [TARGET...]\n")) << args
                                                                                                         << "\n" << err;
    // The targets it names are those there are.
    EXPECT_NE(err.find(" json_fuzz "), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(build)) << args << ": built";
  }
  const auto [help, status] = test_support::run(script + " --help 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(help.starts_with("usage: scripts/fuzz.sh")) << help;
}

}  // namespace
