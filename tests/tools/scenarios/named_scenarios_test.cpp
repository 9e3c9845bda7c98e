// zelk-session against the test room server's named scenarios, each doing
// what tests/peer/server/README.md says it does (the README's own example,
// `--scenario restart`, restarts once and the session rejoins), and against
// scenario scripts that use the server's own actions: a restart, the health
// answers, token rejection and scripted replies.
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"
#include "tests/support/test_server.hpp"

namespace named_scenarios_test_unit {
namespace {

struct Session {
  std::string error;  // the server did not start
  std::string out;    // the session's output
  std::vector<std::string> record;
};

// A session of `seconds` as user ana, standing still, against a server
// playing `scenario`.
Session session(const std::string& scenario, double seconds) {
  test_support::TestServer server({.scenario = scenario});
  if (!server.ok()) return {.error = server.error(), .out = {}, .record = {}};
  Session r;
  r.out = test_support::run_program({ZELK_SESSION, server.url(), "ana", "--walk", "still", "--seconds",
                                     std::to_string(seconds)},
                                    {.env = {"ZELK_PASSWORD=secret"}})
              .first;
  r.record = server.record();
  return r;
}

// The sessions run side by side: the longest sets the time the test takes,
// and the others are given room for a loaded machine within it.
std::vector<Session> sessions(const std::vector<std::pair<std::string, double>>& runs) {
  std::vector<std::future<Session>> started;
  for (const auto& [scenario, seconds] : runs) started.push_back(std::async(std::launch::async, session, scenario, seconds));
  std::vector<Session> out;
  for (auto& f : started) out.push_back(f.get());
  return out;
}

size_t count_of(const std::vector<std::string>& record, const std::string& text) {
  return static_cast<size_t>(std::count_if(record.begin(), record.end(),
                                            [&](const std::string& e) { return e.find(text) != std::string::npos; }));
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(NamedScenarios, EachDoesWhatTheReadmeSays) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  struct Case {
    std::string name;
    double seconds;
    std::vector<std::string> shows;  // parts of the session's output, in this order
    std::vector<std::string> never;
  };
  const std::vector<Case> cases = {
      {"default", 1.5, {"joined\n", "world 20240611 2\n", "end: joined\n", "rejoins 0\n"}, {}},
      // More bots and animals about. Its world, of level 7, may take the
      // session longer to build than this on a loaded machine under the
      // sanitizers: the session need not be joined by the end. ("joining"
      // is a status of the connection or already the room's own phase.)
      {"showcase", 3, {"joining\n", "bodies 10: 6 animals, 4 bots\n"}, {"failed"}},
      // Down for 1.5 s a second after joining, then back as a new process,
      // once: the session rejoins and stays.
      {"restart",
       6,
       {"joined\n", "back in a moment (closed 4001", "joining again\n", "joined\n", "end: joined\n", "rejoins 1\n"},
       {}},
      // The connection ends a second after each join (half a second for a
      // bad frame); the session comes back each time.
      {"reset", 2.5, {"joined\n", "back in a moment (closed 1006", "joining again\n", "joined\n"}, {}},
      {"drop", 2.5, {"joined\n", "back in a moment (closed 1006", "joining again\n", "joined\n"}, {}},
      {"bad-frame", 2, {"joined\n", "back in a moment (closed", "joining again\n", "joined\n"}, {}},
      // An error frame, and five game messages (the pings are not counted).
      {"messages", 1.5, {"end: joined\n", "messages 5 received", "server errors 1,"}, {}},
      {"ping-flood", 2, {"end: joined\n"}, {}},
      {"rejected-token", 1, {"failed: matchmaking: HTTP 401 bad token\n"}, {"joined\n"}},
      // The sign-in answered after 3 s.
      {"slow-auth", 5.5, {"connecting: signing in\n", "end: joined\n"}, {}},
      {"chunked-auth", 1.5, {"end: joined\n"}, {}},
      {"huge-auth", 3, {"failed: answer larger than 16777216 bytes\n"}, {"joined\n"}},
  };
  std::vector<std::pair<std::string, double>> runs;
  for (const Case& c : cases) runs.emplace_back(c.name, c.seconds);
  const std::vector<Session> done = sessions(runs);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Session& r = done[i];
    SCOPED_TRACE("--scenario " + c.name);
    ASSERT_EQ(r.error, "");
    size_t at = 0;
    for (const std::string& text : c.shows) {
      const size_t found = r.out.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << " after what came before, in\n" << r.out;
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.never) EXPECT_FALSE(has(r.out, text)) << text << " in\n" << r.out;
    if (c.name == "restart") {
      // The server really restarted, once.
      EXPECT_EQ(count_of(r.record, R"("kind":"restart")"), 1u);
      EXPECT_EQ(count_of(r.record, R"("generation":2)"), 1u);
    }
  }
}

TEST(NamedScenarios, AScriptUsesTheServersOwnActions) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  // Each script changes the server 300 ms after joining, then drops the
  // room's connection once: the session's way back meets the change.
  const auto script = [](const std::string& change) {
    return R"({"room": {"script": [)" + change + R"({"after_ms": 400, "do": "drop", "once": true}]}})";
  };
  const struct {
    std::string what;
    std::string change;
    std::string end;
  } cases[] = {
      {"nothing", "", "end: joined\n"},
      {"health", R"({"after_ms": 300, "do": "health", "ok": false},)", "end: back in a moment"},
      {"token rejection", R"({"after_ms": 300, "do": "reject_tokens"},)", "end: back in a moment"},
      {"replies",
       R"({"after_ms": 300, "do": "replies", "replies": {"POST /matchmake/joinOrCreate/world": {"status": 503, "json": {"error": "full"}}}},)",
       "end: back in a moment"},
  };
  std::vector<std::pair<std::string, double>> runs;
  for (const auto& c : cases) runs.emplace_back(script(c.change), 3.5);
  const std::vector<Session> done = sessions(runs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(done[i].error, "");
    EXPECT_TRUE(has(done[i].out, "back in a moment (closed 1006")) << done[i].out;
    EXPECT_TRUE(has(done[i].out, cases[i].end)) << done[i].out;
  }
  // The health answers were asked for on the way back, and refused it.
  EXPECT_GE(count_of(done[1].record, R"("target":"/api/health")"), 1u);
}

}  // namespace
}  // namespace named_scenarios_test_unit
