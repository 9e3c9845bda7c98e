// zelk-session where memory is short for a moment on one of its threads
// (the C library's allocations refused by a preloaded module, then allowed
// again): the moment costs the session at most the moment. Short on the
// main thread, the process goes on; short on the network thread once
// joined, the connection is lost and the session joins again; short on the
// network thread as the session ends, the room still gets its leave frame.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/short_memory.hpp"
#include "tests/support/test_server.hpp"
#include "tests/tools/session/running.hpp"

namespace shortage_tool_test_unit {

namespace {

using session_tool::leaves;
using session_tool::Running;
using session_tool::tool;
using namespace std::chrono_literals;

#define START_SERVER(name, ...)                                                   \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                     \
  ASSERT_TRUE(name.ok()) << name.error()

#define REQUIRE_SHORTAGE() \
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' run-time owns malloc"

// The tool with the shortage `window` (ZELK_SHORT_MEMORY), for `seconds`.
std::string command(const test_support::TestServer& server, const std::string& window, int seconds) {
  return "env ZELK_PASSWORD=secret LD_PRELOAD=" + test_support::shell_quote(ZELK_SHORT_MEMORY_PRELOAD) +
         " ZELK_SHORT_MEMORY=" + window + ",report=1 " + tool() + " " + server.url() + " ana --seconds " +
         std::to_string(seconds) + " --walk still";
}

int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status); }

TEST(SessionToolShortage, TheMainThreadShortForAMomentCostsTheMomentNotTheProcess) {
  REQUIRE_SHORTAGE();
  START_SERVER(server, {});
  // Every allocation of the main thread refused for 50 ms once the session
  // is joined: before, the first one in a release ended the process
  // ("terminate called", status 134).
  Running t(command(server, "thread=main,signal=USR1,for=50", 8));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(" joined\n", 30s)) << t.out();
  t.signal(SIGUSR1);
  const int status = exit_status(t.finish());
  EXPECT_EQ(status, 0) << t.out();
  EXPECT_NE(t.out().find("end: joined"), std::string::npos) << t.out();
  EXPECT_EQ(t.out().find("short memory: 0 refused"), std::string::npos) << "the window refused nothing\n" << t.out();
}

TEST(SessionToolShortage, TheNetworkThreadShortForAMomentIsALossTheSessionComesBackFrom) {
  REQUIRE_SHORTAGE();
  // Patches every 20 ms: the network thread allocates for each.
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 20}})"});
  Running t(command(server, "thread=zelk-net,signal=USR1,for=200", 8));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(" joined\n", 30s)) << t.out();
  t.signal(SIGUSR1);
  ASSERT_TRUE(t.wait_for("warning: connection lost: out of memory\n", 30s)) << t.out();
  const int status = exit_status(t.finish());
  // Before: "end: failed: out of memory" and status 1.
  EXPECT_EQ(status, 0) << t.out();
  EXPECT_NE(t.out().find("joining again"), std::string::npos) << t.out();
  EXPECT_NE(t.out().find("end: joined"), std::string::npos) << t.out();
  EXPECT_NE(t.out().find("rejoins 1"), std::string::npos) << t.out();
  // The lost connection gave its seat back, and so did the last one.
  server.wait_record([&](const auto&) { return leaves(server) >= 2; });
  EXPECT_EQ(leaves(server), 2u);
}

TEST(SessionToolShortage, TheNetworkThreadShortAsTheSessionEndsStillLeavesTheRoom) {
  REQUIRE_SHORTAGE();
  // No patches: nothing but the leave need cross the network at the end.
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})"});
  // Every allocation of the network thread refused from 10 ms before the end
  // on: before, the leave frame could not be written and the room saw the
  // socket end (1006) while the tool said "end: joined" and ended 0.
  Running t(command(server, "thread=zelk-net,from=3990", 4));
  ASSERT_TRUE(t.started());
  const int status = exit_status(t.finish());
  EXPECT_EQ(status, 0) << t.out();
  EXPECT_NE(t.out().find("end: joined"), std::string::npos) << t.out();
  EXPECT_EQ(t.out().find("not told"), std::string::npos) << t.out();
  server.wait_record([&](const auto&) { return leaves(server) >= 1; });
  EXPECT_EQ(leaves(server), 1u);
}

}  // namespace

}  // namespace shortage_tool_test_unit
