// Losing the server and joining again, over fake connections on a clock the
// test moves: which losses are waited out, the away texts, the rejoin into
// the same world with the same token, backing off after failed rejoins, the
// 120-second limit, and messages sent while away and while joining again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/protocol.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/secret.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace restart_test_unit {

namespace {

using namespace std::chrono_literals;
using sessiontest::Bytes;
using sessiontest::Fixture;

struct Joined : Fixture {
  explicit Joined(conn::Config c = with_user()) : Fixture(std::move(c)) {
    state.root("seed", 1234).root("genVersion", 3);
    me_at(4096, 20, 4096);
    join();
  }
  void close(uint16_t code, std::string reason = "") {
    push(conn::event::Closed{code, std::move(reason)});
    update();
  }
  void set_health(std::optional<restart::Health> h) {
    std::lock_guard lock(health->mutex);
    health->answer = h;
  }
  // Moves the clock once the watch sleeps: its next query is due.
  void wake_watch(std::chrono::nanoseconds by = 500ms) {
    EXPECT_TRUE(clock->await_sleepers());
    clock->advance(by);
  }
  // Waits (real time) until the watch has made a new connection.
  bool until_links(std::size_t n) {
    return until([&] { return net->count() >= n; });
  }
  // The network thread of the new connection: a seat, the join and the
  // full state (the token was given, so no sign-in is reported).
  void rejoin(std::string session_id = "me2") {
    push(conn::event::Seat{7, "room-world", session_id});
    frame(sessiontest::join_frame());
    frame(state.full());
    state.sent_full();
    update();
  }
};

TEST(Restart, WhichLossesAreWaitedOut) {
  struct Case {
    uint16_t code;
    bool watched;
  };
  const Case cases[] = {{1001, true},  {1006, true},  {1011, true},  {1012, true}, {4001, true},
                        {1000, false}, {1005, false}, {4000, false}, {1009, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Joined f;
    f.set_health(std::nullopt);
    f.close(c.code, "bye");
    EXPECT_EQ(f.s.watch.has_value(), c.watched);
    if (!c.watched) {
      f.run(200s);
      EXPECT_EQ(f.s.phase_text(), fmt::format("closed {} bye", c.code));
      EXPECT_EQ(f.s.away(), "");
      EXPECT_EQ(f.net->count(), 1u);
    }
  }
  // Failed, not rejoining: final too.
  Joined f;
  f.push(conn::event::Failed{"send: timed out"});
  f.update();
  EXPECT_FALSE(f.s.watch);
  EXPECT_EQ(f.s.phase_text(), "failed: send: timed out");
}

TEST(Restart, ALossBeforeThePlayerWasInTheWorldIsFinal) {
  Fixture f;
  f.state.root("seed", 1234);
  f.join();  // no entry for the local player
  EXPECT_FALSE(f.s.pilot);
  f.push(conn::event::Closed{1006, "closed"});
  f.update();
  EXPECT_FALSE(f.s.watch);
  EXPECT_EQ(f.s.phase_text(), "closed 1006 closed");
}

TEST(Restart, ARestartIsWaitedOutAndTheSameWorldJoinedWithTheSameToken) {
  conn::Config c = Fixture::with_user();
  c.world_code = "OAKS";
  c.new_world = json::Value(json::Object{});
  json::Object join;
  join["mode"] = "calm";
  join["world"] = 3;
  c.join = json::Value(std::move(join));
  Joined f(c);
  // The boot value of the server the player is on.
  ASSERT_TRUE(f.until([&] { return f.s.boot && f.s.boot->value().kind == restart::BootValue::Kind::Value; }));

  f.set_health(std::nullopt);  // down
  f.close(4001, "server restart");
  ASSERT_TRUE(f.s.watch);
  EXPECT_EQ(f.s.away(), "back in a moment (closed 4001, 0 s)");
  EXPECT_EQ(f.s.phase_text(), f.s.away());
  f.wake_watch(1900ms);
  f.update();
  EXPECT_EQ(f.s.away(), "back in a moment (closed 4001, 1 s)") << "whole seconds, truncated";
  f.wake_watch(1100ms);
  f.update();
  EXPECT_EQ(f.s.away(), "back in a moment (closed 4001, 3 s)");
  EXPECT_EQ(f.net->count(), 1u);

  // Back with a new boot value, from the next query on.
  ASSERT_TRUE(f.clock->await_sleepers());
  f.set_health(restart::Health{true, 2.0});
  f.clock->advance(500ms);
  ASSERT_TRUE(f.until_links(2));
  EXPECT_EQ(f.s.away(), "joining again");
  EXPECT_EQ(f.s.rejoins, 1u);
  EXPECT_TRUE(f.s.rejoining);
  const conn::Config& again = f.link().config;
  EXPECT_SECRET_EQ(again.token, "tok-1");
  EXPECT_FALSE(again.world_code) << "not joined by its code again";
  EXPECT_FALSE(again.new_world) << "no new world";
  EXPECT_EQ(json::write(again.join), R"({"mode":"calm","world":7})") << "the world in place, the rest kept";
  EXPECT_EQ(f.s.room.world_id, 7);
  EXPECT_EQ(f.s.phase_text(), "joining again");

  // The new room: the player is where the server says.
  f.state.put("players", "me2", {{"userId", std::string("u1")}, {"x", 4000.0}, {"y", 30.0}, {"z", 4010.0}});
  f.rejoin();
  EXPECT_FALSE(f.s.rejoining);
  EXPECT_EQ(f.s.away(), "");
  EXPECT_EQ(f.s.phase_text(), "joined");
  EXPECT_EQ(f.s.pilot->walker.pos.x, 4000);
  EXPECT_EQ(f.s.pilot->walker.pos.z, 4010);
  EXPECT_FALSE(f.s.loss);
  // The first move after rejoining goes out at once.
  bool moved = false;
  for (const Bytes& b : f.sent()) moved |= sessiontest::room_data(b).has_value();
  EXPECT_TRUE(moved);
}

TEST(Restart, AServerThatNeverComesBackIsGivenUpAfter120Seconds) {
  Joined f;
  f.set_health(restart::Health{false, 1.0});
  f.clock->skip = true;  // the watch's half-second sleeps pass at once
  f.close(1006, "closed");
  ASSERT_TRUE(f.until([&] { return f.s.gave_up.has_value(); }));
  EXPECT_EQ(f.s.away(), "connection lost: no server for 120 s");
  EXPECT_EQ(f.s.phase_text(), "connection lost: no server for 120 s");
  EXPECT_FALSE(f.s.watch);
  f.set_health(restart::Health{true, 1.0});
  f.run(10s);
  EXPECT_EQ(f.net->count(), 1u) << "given up for good";
}

TEST(Restart, FailedRejoinsBackOffSignInAfreshAndGiveUpAfter120Seconds) {
  Joined f;
  f.close(1006, "closed");
  f.wake_watch();
  ASSERT_TRUE(f.until_links(2));
  EXPECT_SECRET_EQ(f.link().config.token, "tok-1");

  // The token is refused: wait half a second, then a watch, then a sign-in
  // with the password.
  f.push(conn::event::Failed{"matchmaking: HTTP 401 bad token"});
  f.update();
  EXPECT_FALSE(f.s.watch);
  EXPECT_EQ(f.s.failed_rejoins, 1u);
  EXPECT_EQ(f.s.away(), "back in a moment (closed 1006, 0 s)");
  f.clock->advance(499ms);
  f.update();
  EXPECT_FALSE(f.s.watch);
  f.clock->advance(1ms);
  f.update();
  ASSERT_TRUE(f.s.watch);
  EXPECT_EQ(f.s.watch->code(), 1006);
  f.wake_watch();
  ASSERT_TRUE(f.until_links(3));
  EXPECT_SECRET_EQ(f.link().config.token, std::nullopt) << "falls back to the password";
  EXPECT_SECRET_EQ(f.link().config.password, "secret");

  // Fails again: a second's wait this time, then two, four, eight, eight...
  const std::chrono::milliseconds waits[] = {1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
  std::size_t links = 3;
  for (auto wait : waits) {
    SCOPED_TRACE(wait.count());
    f.push(conn::event::Closed{1000, "normal"});  // any ending of a rejoin
    f.update();
    f.clock->advance(wait - 1ms);
    f.update();
    EXPECT_FALSE(f.s.watch);
    f.clock->advance(1ms);
    f.update();
    ASSERT_TRUE(f.s.watch);
    f.wake_watch();
    ASSERT_TRUE(f.until_links(++links));
    EXPECT_EQ(f.s.away(), "joining again");
  }
  // 27 s in; the away text counts from the loss. From here the server stays
  // down, so no watch can find it before the session gives up (a watch that
  // found it up just before the 120 s mark would rightly join again).
  f.set_health(std::nullopt);
  f.push(conn::event::Failed{"sign-in: HTTP 503 busy"});
  f.update();
  EXPECT_EQ(f.s.away(), "back in a moment (closed 1006, 27 s)");
  f.clock->advance(92s);
  f.update();
  EXPECT_EQ(f.s.away(), "back in a moment (closed 1006, 119 s)");
  f.clock->advance(1s);
  f.update();
  EXPECT_EQ(f.s.away(), "connection lost: no server for 120 s");
  f.run(20s);
  EXPECT_EQ(f.net->count(), links);
}

TEST(Restart, AJoinThatIsNoObjectGetsOneWithTheWorld) {
  conn::Config c = Fixture::with_user();
  c.join = json::Value(json::Array{json::Value(1)});
  Joined f(c);
  f.close(1012);
  f.wake_watch();
  ASSERT_TRUE(f.until_links(2));
  EXPECT_EQ(json::write(f.link().config.join), R"({"world":7})");
}

TEST(Restart, SendsWithoutAConnectionAreDroppedAndSendsWhileJoiningAgainWaitForTheJoin) {
  Joined f;
  f.sent();
  f.s.send("chat", json::Value("before"));
  f.s.send("chat", json::Value("before, again"));
  const auto first = f.link().out;
  f.close(1006);
  const uint64_t sent_before = f.s.room.sent;
  f.s.send("chat", json::Value("away 1"));
  f.s.send("emote", json::Value());
  // Counted by the room that closed, and dropped there.
  EXPECT_EQ(f.s.room.sent, sent_before + 2);
  EXPECT_EQ(f.s.room.dropped, 2u);
  f.run(400ms, pilot::InputFrame{1, 0, 0, 0});  // walking while away moves nothing
  f.wake_watch();
  ASSERT_TRUE(f.until_links(2));
  ASSERT_EQ(f.s.away(), "joining again");
  f.s.send("chat", json::Value("joining"));
  EXPECT_TRUE(f.link().out->empty()) << "held until the new room is joined";
  EXPECT_EQ(f.s.room.sent, 1u);
  f.state.put("players", "me2", {{"userId", std::string("u1")}, {"x", 4096.0}, {"y", 20.0}, {"z", 4096.0}});
  f.rejoin();
  ASSERT_EQ(f.s.away(), "");
  f.s.send("chat", json::Value("after"));

  const auto texts = [](std::deque<Bytes> frames) {
    std::vector<std::string> out;
    for (const Bytes& b : frames) {
      if (const auto m = sessiontest::room_data(b); m && m->first != "move") {
        out.push_back(m->first + " " + json::write(m->second));
      }
    }
    return out;
  };
  // Sent while joined: once, in order, on the connection of the time.
  EXPECT_EQ(texts(first->take_all()), (std::vector<std::string>{R"(chat "before")", R"(chat "before, again")"}));
  // Nothing sent while there was no connection reaches the room joined
  // again; what was sent while joining again goes first.
  EXPECT_EQ(texts(f.link().out->take_all()), (std::vector<std::string>{R"(chat "joining")", R"(chat "after")"}));
  EXPECT_EQ(f.s.room.dropped, 0u);
}

}  // namespace

}  // namespace restart_test_unit
