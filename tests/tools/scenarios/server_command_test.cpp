// The test room server's command line: a mistake (an unknown scenario or
// option, a script step no one runs, a missing certificate folder) is told
// in a line with a non-zero status, never as a stack trace, and the server
// does not start; a scenario to start over with that does not check out is
// refused the same way.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"

namespace server_command_test_unit {
namespace {

using test_support::shell_quote;

TEST(TestServerCommandLine, MistakesAreToldInALineAndNothingStarts) {
  const std::string node = test_support::find_node();
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  const test_support::TempDir dir("server_args");
  const std::string broken = dir.write("broken.json", "{\"room\": ").string();
  const std::string missing = (dir / "missing").string();
  const std::string usage = "usage: node tests/peer/server/server.js [--port P]";
  const std::string server_js = shell_quote(std::string(ZELK_SOURCE_DIR) + "/tests/peer/server/server.js");
  const struct {
    std::string args;
    int status;
    std::string message;  // the first line on standard error
    bool usage;           // and the usage after it
  } cases[] = {
      {"--scenario nosuch", 2,
       "test server: no scenario named nosuch and no such file (named ones: default, showcase, rejected-token, "
       "restart, reset, messages, ping-flood, drop, bad-frame, slow-auth, chunked-auth, huge-auth)",
       false},
      {"--scenario " + shell_quote(broken), 2, "test server: the scenario file " + broken + " is not JSON: ", false},
      {R"(--scenario '{"room": {"script": [{"after_ms": 5, "do": "explode"}]}}')", 2,
       R"(test server: step 0 of the room's script: unknown action "explode")", false},
      {"--scenario '[1]'", 2, "test server: a scenario is a JSON object", false},
      {"--tls --certs " + shell_quote(missing), 1, "test server: the certificate folder " + missing + " does not exist",
       false},
      {"--bogus", 2, "test server: unknown option --bogus", true},
      {"--port 70000", 2, "test server: --port takes a number from 0 to 65535, not 70000", true},
      {"--cert expired", 2, "test server: --cert takes good, wrongname, untrusted, not expired", true},
      {"--scenario", 2, "test server: --scenario needs a value", true},
  };
  // Side by side: node takes a while to start. Standard error alone; a
  // server that started after all is stopped.
  std::vector<std::future<std::pair<std::string, int>>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::async(std::launch::async, test_support::run,
                              "timeout 20 " + shell_quote(node) + " " + server_js + " --port 0 " + c.args +
                                  " 2>&1 >/dev/null </dev/null"));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.args);
    const auto [err, status] = runs[i].get();
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(err.starts_with(c.message)) << err;
    EXPECT_EQ(err.find("\n    at "), std::string::npos) << "a stack trace:\n" << err;
    EXPECT_EQ(err.find(usage) != std::string::npos, c.usage) << err;
  }
  const auto [help, status] = test_support::run(shell_quote(node) + " " + server_js + " --help 2>/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(help.starts_with(usage)) << help;
}

TEST(TestServerCommandLine, AResetToAScenarioWithAnUnknownStepIsRefused) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  test_support::TestServer server({.scenario = R"({"boot": 5})"});
  ASSERT_TRUE(server.ok()) << server.error();
  std::string why;
  EXPECT_FALSE(server.act(R"({"do": "reset", "scenario": {"room": {"script": [{"do": "explode"}]}}})", &why));
  EXPECT_NE(why.find(R"(unknown action "explode")"), std::string::npos) << why;
  // And the server goes on.
  EXPECT_TRUE(server.act(R"({"do": "health", "ok": true, "boot": 6})"));
}

}  // namespace
}  // namespace server_command_test_unit
