// Letting go of a connection against the local test room server: the
// engine thread never waits; a thread still on its way to the room ends at
// once, one in the room leaves it first; none is left running. Health
// queries and the watch with the real clock.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/conn/restart.hpp"
#include "tests/netclient/conn/peer_support.hpp"

namespace {

using namespace std::chrono_literals;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + d->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

bool has_network_thread() {
  for (const std::string& n : thread_names()) {
    if (n == "zelk-net" || n == "zelk-boot" || n == "zelk-restart") return true;
  }
  return false;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = 15s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

conn::Config signing_in(const test_support::TestServer& server) {
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  return config;
}

// Polls until no let-go thread runs any more, at most `limit`; the time it
// took.
std::chrono::steady_clock::duration until_threads_end(std::chrono::milliseconds limit) {
  const auto t0 = std::chrono::steady_clock::now();
  eventually([] { return conn::background_threads() == 0; }, limit);
  return std::chrono::steady_clock::now() - t0;
}

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A connection still signing in has no room to leave: letting go stops its
// thread where it waits, within milliseconds rather than the request's 15 s,
// and nothing more reaches the server.
TEST(DropPeer, InTheMiddleOfASlowSignInTheThreadEndsAtOnce) {
  conn::end_background_threads();
  // The sign-in is never answered: the thread would wait 15 s for it.
  START_SERVER(server, {.scenario = R"({"replies": {"POST /api/auth": {"hold": true}}})"});
  auto connection = std::make_optional(conn::Connection::open(signing_in(server)));
  server.wait_record([](const auto& l) { return !connpeer::recorded(l, "http").empty(); });
  ASSERT_EQ(connpeer::requests(server).size(), 1u);
  EXPECT_TRUE(has_network_thread());

  const auto t0 = std::chrono::steady_clock::now();
  connection.reset();
  const auto dropped = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(dropped, 200ms) << "letting go waited for the network";
  const auto ended = until_threads_end(5s);
  std::printf("letting go mid sign-in: the network thread ended %.1f ms later\n", ms(dropped + ended));
  // Tens of milliseconds (a request notices in 20 ms slices), not the
  // request's 15 s.
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
  EXPECT_FALSE(has_network_thread());
  EXPECT_EQ(connpeer::requests(server).size(), 1u) << "no seat taken";
}

// Let go of right after opening, the thread ends on its own within
// milliseconds: no seat is taken and no room socket opened only to leave
// them again (it would go on if it had to send the leave frame). The
// sign-in is answered a little late, so that the drop comes first however
// the threads are scheduled: a thread that signed in before the drop
// reached it would rightly ask for its seat.
TEST(DropPeer, RightAfterOpeningTheThreadEndsWithoutTakingASeat) {
  conn::end_background_threads();
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}, "replies": {"POST /api/auth":
      {"delay_ms": 300, "status": 200, "json": {"token": "tok-ana", "name": "Ana"}}}})"});
  const auto t0 = std::chrono::steady_clock::now();
  { auto connection = conn::Connection::open(signing_in(server)); }
  const auto ended = until_threads_end(5s);
  std::printf("letting go right after opening: the network thread ended %.1f ms after the open\n",
              ms(std::chrono::steady_clock::now() - t0));
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
  EXPECT_FALSE(has_network_thread());
  // Past the sign-in's answer: whatever the thread sent has arrived.
  std::this_thread::sleep_for(400ms);
  for (const std::string& r : connpeer::requests(server)) {
    EXPECT_FALSE(r.starts_with("POST /matchmake")) << r;
    EXPECT_FALSE(r.starts_with("GET /")) << r;  // the socket's upgrade
  }
  EXPECT_TRUE(connpeer::recorded(server.record(), "ws_open").empty());
}

// In the room, letting go leaves it: the thread writes the leave frame
// queued at the drop, closes the socket without a code, and ends by itself.
TEST(DropPeer, InTheRoomTheThreadLeavesIt) {
  conn::end_background_threads();
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})"});
  auto connection = std::make_optional(conn::Connection::open(signing_in(server)));
  connpeer::until(*connection, [](const conn::NetEvent& e) { return connpeer::describe(e) == "status: connected"; });
  connection.reset();
  const auto lines = server.wait_record([](const auto& l) { return !connpeer::recorded(l, "ws_close").empty(); });
  const auto frames = connpeer::recorded(lines, "frame");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(peer::text(frames.back(), "hex"), "0c");
  const auto closes = connpeer::recorded(lines, "ws_close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].find("code")->as_uint(), 1005u);
  EXPECT_EQ(connpeer::requests(server).size(), 3u);  // sign-in, matchmaking, socket
  EXPECT_LT(until_threads_end(15s), 15s);
  EXPECT_FALSE(has_network_thread());
}

TEST(HealthPeer, AnswersAndFailures) {
  START_SERVER(server, {.scenario = R"({"boot": 9, "health": [{"ok": true, "boot": 5}, {"ok": false},
      {"ok": true, "boot": null}, {"ok": true, "status": 500}, {"ok": true}]})"});
  struct Want {
    bool ok;
    std::optional<double> boot;
  };
  for (const Want& w : {Want{true, 5.0}, Want{false, 9.0}, Want{true, std::nullopt}, Want{false, 9.0}}) {
    const auto h = restart::health(server.url());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->ok, w.ok);
    EXPECT_EQ(h->boot, w.boot);
  }
  EXPECT_FALSE(restart::health("ftp://x"));
  EXPECT_FALSE(restart::health("http://127.0.0.1:1"));

  // The boot note and the watch on the real clock: the server answers ok.
  auto boot = restart::Boot::note(server.url());
  ASSERT_TRUE(eventually([&] { return boot.done(); }));
  EXPECT_EQ(boot.value().kind, restart::BootValue::Kind::Value);
  EXPECT_EQ(boot.value().value, 9.0);
  auto watch = restart::Watch::start(server.url(), 1006, boot.value());
  std::optional<restart::Outcome> outcome;
  ASSERT_TRUE(eventually([&] { return (outcome = watch.poll()).has_value(); }, 5s));
  EXPECT_EQ(*outcome, restart::Outcome::Ready);
  EXPECT_GE(watch.elapsed(), 500ms);
  conn::end_background_threads();
}

}  // namespace
