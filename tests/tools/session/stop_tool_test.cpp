// zelk-session against a room server that stops reading and floods it with
// WebSocket pings, so that the client's pongs fill its send path: the
// session still ends on time and the program exits right after, its
// network thread stopped and joined on the way out. The room could not be
// told that the session left (its leave frame found no room to go): the
// tool says so, and its status is not that of a clean end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"

namespace stop_tool_test_unit {

namespace {

using Clock = std::chrono::steady_clock;

TEST(SessionToolStop, ExitsOnTimeWhileTheServerReadsNothing) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  test_support::TestServer server(
      {.scenario = R"({"room": {"patch_ms": 0, "script": [{"after_ms": 0, "do": "flood_pings"}]}})"});
  ASSERT_TRUE(server.ok()) << server.error();
  const auto t0 = Clock::now();
  const auto [out, status] = test_support::run("ZELK_PASSWORD=secret " + test_support::shell_quote(ZELK_SESSION) + " " +
                                               server.url() + " ana --seconds 5 --walk still");
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("a session of 5 s exited after %.2f s\n", took);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("end: joined"), std::string::npos) << out;
  EXPECT_NE(out.find("the room was not told that the session left: its leave frame could not be written"),
            std::string::npos)
      << out;
  // The send path was full: the server saw the client stop reading. (The
  // session is long enough for that on a busy machine, where joining alone
  // can take a second or more before the flood begins.)
  const auto lines = server.record();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("\"flood_stalled\"") != std::string::npos; }));
  // About 5 s; a write held to its 15 s timeout would keep it past 20 s.
  EXPECT_LT(took, 5 + 6);
}

}  // namespace

}  // namespace stop_tool_test_unit
