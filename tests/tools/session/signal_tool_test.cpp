// zelk-session stopped by SIGINT or SIGTERM, joined or still signing in: it
// leaves the room, prints its report and ends by the signal (a shell sees
// 130 or 143), promptly; and a reader of its output that goes away (a `tee`
// stopped by the same ctrl-C) does not keep it from leaving.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"
#include "tests/tools/session/running.hpp"

namespace signal_tool_test_unit {

namespace {

using session_tool::Clock;
using session_tool::leaves;
using session_tool::Running;
using session_tool::tool;

#define START_SERVER(name, ...)                                                   \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                     \
  ASSERT_TRUE(name.ok()) << name.error()

struct Stop {
  int sig;
  const char* name;
};
constexpr Stop kStops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

TEST(SessionToolSignal, AJoinedSessionLeavesAndEndsByTheSignal) {
  START_SERVER(server, {});
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    const std::size_t before = leaves(server);
    Running t("env ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 600 --walk still");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(" joined\n", std::chrono::seconds(30))) << t.out();
    const auto t0 = Clock::now();
    t.signal(stop.sig);
    const int status = t.finish();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.sig) << "wait status " << status << "\n" << t.out();
    EXPECT_NE(t.out().find(std::string("stopped by ") + stop.name), std::string::npos) << t.out();
    EXPECT_NE(t.out().find("end: joined"), std::string::npos) << t.out();
    EXPECT_NE(t.out().find("round trips: "), std::string::npos) << t.out();
    EXPECT_LT(took, 10) << t.out();
    // The room heard the player leave.
    server.wait_record([&](const auto&) { return leaves(server) > before; });
    EXPECT_EQ(leaves(server), before + 1);
  }
}

TEST(SessionToolSignal, ASessionStillSigningInEndsByTheSignalAtOnce) {
  // The sign-in is answered after a minute only.
  START_SERVER(server, {.scenario = R"({"replies": {"POST /api/auth": {"delay_ms": 60000, "status": 200,
                                      "json": {"token": "tok-ana", "name": "Ana"}}}})"});
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    Running t("env ZELK_PASSWORD=secret " + tool() + " " + server.url() + " ana --seconds 600");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("connecting: signing in\n", std::chrono::seconds(30))) << t.out();
    const auto t0 = Clock::now();
    t.signal(stop.sig);
    const int status = t.finish();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.sig) << "wait status " << status << "\n" << t.out();
    EXPECT_NE(t.out().find("end: connecting: signing in"), std::string::npos) << t.out();
    EXPECT_LT(took, 10) << t.out();
  }
}

TEST(SessionToolSignal, AReaderThatGoesAwayDoesNotKeepItFromLeaving) {
  START_SERVER(server, {});
  // `head` reads one byte and goes: every later line meets a closed pipe.
  const auto [out, status] = test_support::run("bash -c \"ZELK_PASSWORD=secret " + tool() + " " + server.url() +
                                               " ana --seconds 2 --walk still | head -c 1; exit \\${PIPESTATUS[0]}\"");
  EXPECT_EQ(status, 0) << out;
  server.wait_record([&](const auto&) { return leaves(server) > 0; });
  EXPECT_EQ(leaves(server), 1u);
}

}  // namespace

}  // namespace signal_tool_test_unit
