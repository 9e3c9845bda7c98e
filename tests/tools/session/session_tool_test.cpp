// zelk-session end to end against the local test room server: what it
// prints for a short session, that no secret is among it, and its exit
// status when the sign-in fails or the command line is wrong.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"
#include "tests/support/secret.hpp"
#include "tests/support/test_server.hpp"

namespace {

using test_support::run;

std::string tool() { return std::string("'") + ZELK_SESSION + "'"; }

bool has(const std::string& out, std::string_view text) { return out.find(text) != std::string::npos; }

// The tool's output for a failure message, with the test's password and
// token hidden (a failing check must not show them either).
std::string shown(const std::string& out) { return test_support::hidden(out, {"secret", "hunter2", "tok-ana"}); }

#define START_SERVER(name, ...)                                                   \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                     \
  ASSERT_TRUE(name.ok()) << name.error()

TEST(SessionTool, ASessionOfTwoSecondsWalksAndReports) {
  START_SERVER(server, {});
  const auto [out, status] =
      run("ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 2 --walk run");
  EXPECT_EQ(status, 0) << shown(out);
  for (const char* line : {"connecting: starting", "joined\n", "world 20240611 2\n",
                           "bodies 4: 2 animals, 2 bots", "counts: frames", "player: moves", "round trips: "}) {
    EXPECT_TRUE(has(out, line)) << line << " in\n" << shown(out);
  }
  EXPECT_FALSE(has(out, "secret")) << shown(out);
  EXPECT_FALSE(has(out, "tok-ana")) << shown(out);
}

TEST(SessionTool, TheAutopilotAndThePasswordOnStandardInput) {
  START_SERVER(server, {});
  const auto [out, status] = run("echo secret | " + tool() + " " + server.url() + " ana --seconds 3 --password-stdin");
  EXPECT_EQ(status, 0) << shown(out);
  EXPECT_TRUE(has(out, "route of ")) << shown(out);
  EXPECT_TRUE(has(out, "settlement at (")) << shown(out);
  EXPECT_FALSE(has(out, "secret")) << shown(out);
}

TEST(SessionTool, AWrongPasswordFailsWithoutShowingIt) {
  START_SERVER(server, {});
  const auto [out, status] = run("ZELK_PASSWORD=hunter2 " + tool() + " " + server.url() + " ana --seconds 1");
  EXPECT_EQ(status, 1) << shown(out);
  EXPECT_TRUE(has(out, "failed: sign-in: HTTP 401 wrong user name or password")) << shown(out);
  EXPECT_FALSE(has(out, "hunter2")) << shown(out);
}

TEST(SessionTool, UsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h", "a server address and a user name are needed"},
      {"http://h ana --password x", "use ZELK_PASSWORD or --password-stdin"},
      {"http://h ana --seconds -1", "--seconds takes a number"},
      {"http://h ana --walk fly", "--walk takes auto, run or still"},
      {"http://h ana --join '[1]'", "--join takes a JSON object"},
      {"http://h ana --frobnicate", "unknown option --frobnicate"},
  };
  for (const auto& [args, why] : cases) {
    const auto [out, status] = run(tool() + " " + args);
    EXPECT_EQ(status, 2) << args;
    EXPECT_TRUE(has(out, why)) << args << ": " << shown(out);
    EXPECT_TRUE(has(out, "usage: ")) << shown(out);
  }
}

}  // namespace
