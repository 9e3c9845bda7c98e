// Game messages across a slow restart of the local test room server: the
// server goes down for a second, then seats players slowly. What the
// player sends while nothing can carry it is dropped; what it sends while
// joining again reaches the new room, in order, after the join and before
// anything sent later. The server's record is the judge.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/netclient/http/peer_support.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/node_oracle.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace rejoin_peer_test_unit {

namespace {

using namespace std::chrono_literals;

constexpr auto kFrame = std::chrono::nanoseconds(16666667);

TEST(RejoinPeer, ASlowRestartDeliversWhatWasSentWhileJoiningAgainInOrderAndNothingOfTheOutage) {
  START_SERVER(server, {});
  auto clock = std::make_shared<sessiontest::FakeClock>();
  session::Seam seam = session::Seam::real();
  seam.clock = clock;
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  session::Session s = session::Session::connect(std::move(config), seam);
  // Frames of engine time, a moment of real time apart; `each` runs
  // after every frame. At most `limit` of real time.
  const auto run = [&](auto done, auto each, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock->advance(kFrame);
      s.update(pilot::InputFrame{1, 0, 0, 0}, 1.0f / 60);
      each();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  const auto nothing = [] {};
  const auto boot_known = [&] { return s.boot && s.boot->value().kind == restart::BootValue::Kind::Value; };
  ASSERT_TRUE(run([&] { return s.joined() && boot_known(); }, nothing)) << s.phase_text();
  const std::string first = s.room.session_id;
  s.send("chat", json::Value("before"));
  const auto chats_of = [&](const std::string& session) {
    std::vector<std::string> out;
    for (const json::Value& e : peer::events(server.record())) {
      if (peer::text(e, "session") == session && peer::text(e, "type") == "chat") {
        out.push_back(json::write(*e.find("payload")));
      }
    }
    return out;
  };
  ASSERT_TRUE(run([&] { return !chats_of(first).empty(); }, nothing));

  // Seats are slow from now on; the restart goes down for a second.
  ASSERT_TRUE(server.act(
      R"({"do": "replies", "replies": {"POST /matchmake/joinOrCreate/world": {"builtin": true, "delay_ms": 1500}}})"));
  ASSERT_TRUE(server.act(R"({"do": "restart", "code": 1012, "down_ms": 1000})"));
  // Every fifth frame a chat, named by what the session is doing.
  int frame = 0;
  std::size_t away = 0;
  std::vector<std::string> joining;
  ASSERT_TRUE(run([&] { return s.rejoins > 0 && s.joined() && !s.rejoining; },
                  [&] {
                    if (++frame % 5 != 0) return;
                    const std::string a = s.away();
                    if (a.starts_with("back in a moment")) {
                      s.send("chat", json::Value("away " + std::to_string(away++)));
                    } else if (a == "joining again") {
                      joining.push_back("joining " + std::to_string(joining.size()));
                      s.send("chat", json::Value(joining.back()));
                    }
                  }))
      << s.phase_text();
  ASSERT_GT(away, 0u);
  ASSERT_GT(joining.size(), 1u) << "a second and a half of joining again";
  s.send("chat", json::Value("after"));
  const std::string second = s.room.session_id;
  ASSERT_NE(second, first);

  // What the server got, in its order: chats by session; for the new one
  // also where its join answer and its first move came.
  struct Seen {
    std::vector<std::string> chats;
    std::ptrdiff_t join_at = -1;
    std::ptrdiff_t first_move_at = -1;
    std::ptrdiff_t last_held_at = -1;
  };
  const auto seen = [&](const std::string& session) {
    Seen out;
    std::ptrdiff_t i = 0;
    for (const json::Value& e : peer::events(server.record())) {
      if (peer::text(e, "kind") != "frame" || peer::text(e, "session") != session) continue;
      const std::string type = peer::text(e, "type");
      if (type == "chat") {
        out.chats.push_back(json::write(*e.find("payload")));
        if (out.chats.back().starts_with("\"joining")) out.last_held_at = i;
      } else if (type == "move" && out.first_move_at < 0) {
        out.first_move_at = i;
      } else if (peer::text(e, "hex") == "0a" && out.join_at < 0) {
        out.join_at = i;
      }
      ++i;
    }
    return out;
  };
  Seen now;
  ASSERT_TRUE(run([&] { return !(now = seen(second)).chats.empty() && now.chats.back() == R"("after")"; }, nothing,
                  10s));
  EXPECT_EQ(chats_of(first), std::vector<std::string>{R"("before")"});
  std::vector<std::string> expected;
  for (const std::string& j : joining) expected.push_back(json::write(json::Value(j)));
  expected.emplace_back(R"("after")");
  EXPECT_EQ(now.chats, expected);
  EXPECT_GE(now.join_at, 0);
  EXPECT_LT(now.join_at, now.last_held_at) << "after the join";
  EXPECT_LT(now.last_held_at, now.first_move_at) << "before anything sent later";
  EXPECT_EQ(s.room.dropped, 0u);
}

}  // namespace

}  // namespace rejoin_peer_test_unit
