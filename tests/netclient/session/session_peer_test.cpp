// The whole session against the local test room server: sign-in, join,
// walking with the exact bytes of the move frames, pings, and the losses
// the server plays (a restart, a TCP drop, a normal close, a server that
// never comes back, an expired token). Engine time runs on a clock the test
// moves, so ten seconds of walking and the 120-second limit take a moment.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/protocol.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

namespace {

using namespace std::chrono_literals;
using sessiontest::FakeClock;

// One frame at 60 a second, rounded to whole nanoseconds: six come to 100.000002 ms, just past the
// 100 ms between moves, so that a move can go out every sixth frame.
constexpr auto kFrame = std::chrono::nanoseconds(16666667);

// A session over the real network seam with only the clock replaced: engine time moves as the test
// says, while replies from the server still take real time. It keeps a reference to the server,
// which has to outlive it.
struct Peer {
  test_support::TestServer& server;
  // Declared before the session because members are initialized in this order and the session's
  // seam is made from the clock.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  session::Session s;

  Peer(test_support::TestServer& srv, conn::Config config)
      : server(srv), s(session::Session::connect(std::move(config), seam(clock))) {}

  static session::Seam seam(std::shared_ptr<FakeClock> clock) {
    session::Seam sm = session::Seam::real();
    sm.clock = std::move(clock);
    return sm;
  }

  static conn::Config config(const test_support::TestServer& srv) {
    conn::Config c = conn::Config::defaults();
    c.url = srv.url();
    c.username = "ana";
    c.password = "secret";
    return c;
  }

  // Frames of engine time (the clock moves by one frame each), with a
  // moment of real time for the network, until `done` holds; at most
  // `limit` of real time.
  template <class F>
  bool run_until(F done, std::optional<pilot::InputFrame> input = std::nullopt,
                 std::chrono::milliseconds limit = 20s) {
    // The limit is real time, since engine time runs much faster: a frame moves it by about 16.7
    // ms for little more than 1 ms of sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the first frame and again after each one, ahead of the limit,
    // so one that holds already costs no frame and one met by the last frame still counts. Tests
    // also use it to note or send something between frames.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock->advance(kFrame);
      s.update(input, 1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool act(const std::string& json) {
    std::string why;
    const bool ok = server.act(json, &why);
    EXPECT_TRUE(ok) << json << ": " << why;
    return ok;
  }
  std::vector<json::Value> recorded(std::string_view kind) const {
    std::vector<json::Value> out;
    // The server's record is read afresh on each call, so a test can poll this from inside
    // run_until.
    for (json::Value& e : peer::events(server.record())) {
      if (peer::text(e, "kind") == kind) out.push_back(std::move(e));
    }
    return out;
  }
  // "METHOD PATH BODY" of every HTTP request but the health checks.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const json::Value& e : recorded("http")) {
      // How many health checks there are depends on timing, so they would make the list differ
      // from run to run.
      if (peer::text(e, "target") == "/api/health") continue;
      out.push_back(peer::text(e, "method") + " " + peer::text(e, "target") + " " + peer::text(e, "body"));
    }
    return out;
  }
  // The session has no boot value at first, and then one that may not be answered yet; only the
  // kind Value has a number to compare.
  bool boot_known() { return s.boot && s.boot->value().kind == restart::BootValue::Kind::Value; }
};

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(SessionPeer, SignsInJoinsAndWalksWithExactMoveFrames) {
  START_SERVER(server, {});
  Peer p(server, Peer::config(server));
  std::vector<std::string> phases;
  // Notes each phase once per change. As the condition runs before the first frame, the list
  // starts with the phase the session was created in.
  ASSERT_TRUE(p.run_until([&] {
    const std::string ph = p.s.phase_text();
    if (phases.empty() || phases.back() != ph) phases.push_back(ph);
    return p.s.joined();
  })) << p.s.phase_text();
  EXPECT_EQ(phases.front(), "connecting: starting");
  EXPECT_EQ(phases.back(), "joined");
  EXPECT_EQ(p.s.world_key, (session::WorldKey{20240611, 2}));
  ASSERT_TRUE(p.s.pilot);
  EXPECT_NEAR(p.s.pilot->walker.pos.x, 4096, 0.5) << "where the server put the player";
  EXPECT_SECRET_EQ(p.s.config.token, "tok-ana");

  // Ten seconds of engine time, running forward and turning.
  const uint32_t before = p.s.pilot->stats().moves;
  std::vector<double> sent_at;  // engine seconds of each move
  // Written out instead of using run_until, because it needs exactly 600 frames and an input that
  // changes on the way.
  for (int i = 0; i < 600; ++i) {
    p.clock->advance(kFrame);
    // The division is between integers, so the yaw jumps every two seconds: frame 359 gives 2 and
    // 0.6, frame 360 gives 3 and 0.9.
    const float yaw = 0.3f * static_cast<float>(i / 120);
    const uint32_t moves = p.s.pilot->stats().moves;
    p.s.update(pilot::InputFrame{1, 0, yaw, pilot::kRun}, 1.0f / 60);
    if (p.s.pilot->stats().moves != moves) sent_at.push_back(i / 60.0);
    // A pause on every fourth frame is enough for the network threads and keeps ten engine seconds
    // short.
    if (i % 4 == 0) std::this_thread::sleep_for(1ms);
  }
  const std::size_t moves = p.s.pilot->stats().moves - before;
  EXPECT_EQ(moves, sent_at.size());
  // At most one move per six frames makes 100 in 600 frames; the lower bound leaves room for some
  // that go out a frame late.
  EXPECT_GE(moves, 90u);
  EXPECT_LE(moves, 100u);
  // The times are multiples of 1/60 in floating point, so a gap of six frames may come out a hair
  // under 0.1.
  for (std::size_t i = 1; i < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], 0.1 - 1e-9);
  // Counts from the join on, unlike the number above, because the server's record also holds the
  // moves sent before the walk. Nothing else was sent to the room, so its own counter has to
  // agree.
  const auto total = p.s.pilot->stats().moves;
  EXPECT_EQ(p.s.room.sent, total);

  // The server saw every one, byte for byte as written from its payload.
  std::vector<json::Value> frames;
  server.wait_record([&](const std::vector<std::string>&) {
    // Each call gets the whole record again, so without clearing, the earlier frames would be
    // counted twice.
    frames.clear();
    for (json::Value& e : p.recorded("frame")) {
      if (peer::text(e, "type") == "move") frames.push_back(std::move(e));
    }
    return frames.size() >= total;
  });
  ASSERT_EQ(frames.size(), total);
  for (const json::Value& f : frames) {
    const json::Value* payload = f.find("payload");
    ASSERT_NE(payload, nullptr);
    ASSERT_TRUE(payload->is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : payload->as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "z", "yaw", "crouch"}));
    // The payload the server decoded is encoded again and compared with the bytes it received, so
    // a different key order or number format would show.
    EXPECT_EQ(peer::text(f, "hex"), test_support::to_hex(protocol::room_data("move", *payload)));
  }

  // Pings every 2 s, their echoes measured.
  EXPECT_TRUE(p.run_until([&] { return p.s.room.rtts.size() >= 3; }));
  const auto stats = p.s.ping_stats();
  ASSERT_TRUE(stats);
  EXPECT_GE(stats->first, 0.0);
  EXPECT_LE(stats->first, stats->second);
  // The other bodies of the room.
  std::vector<zelk::Body> bodies;
  p.s.bodies(bodies);
  EXPECT_EQ(bodies.size(), 4u) << "two bots and two animals";
}

// The session joined world 7 by its code, and the server noted its boot.
struct Rejoining {
  test_support::TestServer& server;
  Peer p;
  explicit Rejoining(test_support::TestServer& srv) : server(srv), p(srv, [&] {
    conn::Config c = Peer::config(srv);
    c.world_code = "OAKS";
    return c;
  }()) {
    p.clock->skip = true;  // the watch's half-second sleeps pass at once
    // Both are needed before a test plays a loss: one that comes before the player is in the world
    // is final, and a test reads the boot value right after this.
    EXPECT_TRUE(p.run_until([&] { return p.s.joined() && p.boot_known(); })) << p.s.phase_text();
  }
  // Runs until the session is back in after a loss.
  bool back(std::vector<std::string>* away = nullptr) {
    return p.run_until([&] {
      // Added on every frame spent away, so texts repeat; only the first and the last are worth
      // checking.
      if (away != nullptr && !p.s.away().empty()) away->push_back(p.s.away());
      // Just after the server is told to drop the connection, the session still reads as joined.
      // Without the count of rejoins this would hold at once, before the loss was noticed.
      return p.s.rejoins > 0 && p.s.joined() && !p.s.rejoining;
    });
  }
};

TEST(SessionPeer, ARestartIsWaitedOutAndTheSameWorldJoinedWithTheSameToken) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  // Set before the close, so that the first health query after the loss already finds the new boot
  // value.
  p.act(R"({"do": "health", "ok": true, "boot": 2})");
  p.act(R"({"do": "close", "code": 4001, "reason": "server restart"})");
  std::vector<std::string> away;
  ASSERT_TRUE(r.back(&away)) << p.s.phase_text();
  ASSERT_FALSE(away.empty());
  EXPECT_EQ(away.front(), "back in a moment (closed 4001, 0 s)");
  EXPECT_EQ(away.back(), "joining again");
  EXPECT_EQ(p.s.rejoins, 1u);
  EXPECT_EQ(p.s.phase_text(), "joined");

  const auto requests = p.requests();
  EXPECT_EQ(count_prefix(requests, "POST /api/auth"), 1u) << "the token is reused";
  EXPECT_EQ(count_prefix(requests, "POST /api/worlds/join"), 1u) << "not joined by its code again";
  // The space ends the path; without it the prefix would also match the join request to
  // /api/worlds/join.
  EXPECT_EQ(count_prefix(requests, "POST /api/worlds "), 0u) << "no world made";
  std::vector<std::string> seats;
  for (const auto& r : requests) {
    if (r.starts_with("POST /matchmake/")) seats.push_back(r);
  }
  ASSERT_EQ(seats.size(), 2u);
  EXPECT_SECRET_EQ(seats[1], R"(POST /matchmake/joinOrCreate/world {"world":7,"token":"tok-ana"})");
  EXPECT_EQ(p.s.room.world_id, 7);
  EXPECT_EQ(p.s.room.world_code, "OAKS");
}

TEST(SessionPeer, ARestartThatGoesDownIsWaitedOutAndTheNewProcessJoined) {
  for (const char* how : {R"({"do": "restart", "code": 1012, "down_ms": 1500})",
                          R"({"do": "restart", "code": 4001, "down_ms": 1500, "refuse": true})"}) {
    SCOPED_TRACE(how);
    // Started inside the loop, so each case has a fresh server whose first process is p1 again.
    START_SERVER(server, {});
    Rejoining r(server);
    Peer& p = r.p;
    const double boot_before = p.s.boot->value().value;
    // The server is down for real time: the watch waits on engine time,
    // which the frames move about sixteen times as fast.
    p.clock->skip = false;
    p.act(how);
    ASSERT_TRUE(r.back()) << p.s.phase_text();
    // The seat of the old process led nowhere: the new one came from the
    // new process's matchmaking.
    const auto opens = p.recorded("ws_open");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(peer::text(opens[0], "path").starts_with("/p1/")) << peer::text(opens[0], "path");
    EXPECT_TRUE(peer::text(opens[1], "path").starts_with("/p2/")) << peer::text(opens[1], "path");
    // The boot value noted after the rejoin is the new, larger one.
    EXPECT_TRUE(p.run_until([&] { return p.boot_known() && p.s.boot->value().value > boot_before; }));
    EXPECT_EQ(p.s.room.world_id, 7);
  }
}

TEST(SessionPeer, AResetConnectionRejoinsLikeAClosedOne) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  p.act(R"({"do": "drop", "reset": true})");
  ASSERT_TRUE(p.run_until([&] { return !p.s.room.joined(); }));
  // Looked at right after the frame that saw the loss, because the rejoin replaces the room and
  // its phase with it.
  const auto* closed = std::get_if<room::phase::Closed>(&p.s.room.phase);
  ASSERT_NE(closed, nullptr) << p.s.phase_text();
  // A reset brings no close frame, and 1006 is the WebSocket code for a connection that ended
  // without one.
  EXPECT_EQ(closed->code, 1006);
  ASSERT_TRUE(r.back()) << p.s.phase_text();
  EXPECT_EQ(p.s.rejoins, 1u);
}

TEST(SessionPeer, EveryKindOfGameMessageAndTheServersPings) {
  START_SERVER(server, {.scenario = "messages"});
  Peer p(server, Peer::config(server));
  const auto has = [&](std::string_view type) {
    return std::ranges::any_of(p.s.messages.entries(), [&](const session::Message& m) { return m.type == type; });
  };
  // "self" is the last message expected below, so once it is here the earlier ones are too.
  ASSERT_TRUE(p.run_until([&] { return has("self") && !p.recorded("ws_pong").empty(); })) << p.s.phase_text();
  std::vector<std::string> got;
  for (const session::Message& m : p.s.messages.entries()) got.push_back(m.type + " " + m.payload.json_text());
  EXPECT_EQ(got, (std::vector<std::string>{R"(7 {"n":1})", "blob [0,255,16]", R"(chat {"text":"hi"})",
                                           R"(depleted {"keys":["r1"]})",
                                           R"(teleport {"x":4100,"y":30,"z":4090,"yaw":1})",
                                           R"(self {"cls":"scout","stamina":50})"}));
  EXPECT_EQ(p.s.server_errors, std::deque<std::string>{"4 not allowed"});
  // The server's pings were answered with their payload.
  EXPECT_EQ(peer::text(p.recorded("ws_pong").front(), "hex"), "6b656570");
  EXPECT_TRUE(p.s.room.joined()) << p.s.phase_text();
}

TEST(SessionPeer, ATcpDropRejoinsAndOfWhatIsSentMeanwhileOnlyWhatWasSentWhileJoiningAgainReachesTheNewRoom) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  const std::string first = p.s.room.session_id;
  p.s.send("chat", json::Value("before"));
  const auto chats_seen = [&] {
    std::size_t n = 0;
    for (const json::Value& f : p.recorded("frame")) n += peer::text(f, "type") == "chat";
    return n;
  };
  // Waits until the server has the message, since the drop could otherwise lose it on the way.
  ASSERT_TRUE(p.run_until([&] { return chats_seen() == 1; }));
  p.act(R"({"do": "drop"})");
  ASSERT_TRUE(p.run_until([&] { return !p.s.room.joined(); }));
  p.s.send("chat", json::Value("while away"));
  std::size_t joining = 0;
  // The condition itself sends one chat per frame while joining again. Their number depends on
  // real time, so it is counted and used for the expected list.
  ASSERT_TRUE(p.run_until([&] {
    if (p.s.away() == "joining again") {
      p.s.send("chat", json::Value("joining again"));
      ++joining;
    }
    return p.s.rejoins > 0 && p.s.joined() && !p.s.rejoining;
  })) << p.s.phase_text();
  p.s.send("chat", json::Value("after"));
  const std::string second = p.s.room.session_id;
  EXPECT_NE(second, first);
  // With none sent, the test would say nothing about messages held for the join.
  ASSERT_GT(joining, 0u);
  // The two more are "before" and "after": with 5 sent while joining, 7 are awaited.
  ASSERT_TRUE(p.run_until([&] { return chats_seen() >= joining + 2; }));
  // Runs on for a moment, so that a "while away" message arriving late would still be recorded and
  // fail the comparison.
  p.run_until([] { return false; }, std::nullopt, 300ms);

  std::vector<std::string> chats;
  for (const json::Value& f : p.recorded("frame")) {
    if (peer::text(f, "type") != "chat") continue;
    chats.push_back((peer::text(f, "session") == first ? "first " : "second ") +
                    json::write(*f.find("payload")));
  }
  std::vector<std::string> expected{R"(first "before")"};
  expected.insert(expected.end(), joining, R"(second "joining again")");
  expected.emplace_back(R"(second "after")");
  EXPECT_EQ(chats, expected);
}

TEST(SessionPeer, ANormalCloseStaysClosed) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  p.act(R"({"do": "close", "code": 1000, "reason": "bye"})");
  ASSERT_TRUE(p.run_until([&] { return !p.s.room.joined(); }));
  // The condition never holds, so this runs its full half second, time in which a wrong rejoin
  // would show.
  p.run_until([] { return false; }, std::nullopt, 500ms);
  EXPECT_EQ(p.s.phase_text(), "closed 1000 bye");
  EXPECT_EQ(p.s.away(), "");
  EXPECT_FALSE(p.s.watch);
  EXPECT_EQ(p.recorded("ws_open").size(), 1u);
}

TEST(SessionPeer, AServerThatNeverComesBackIsGivenUpAfter120Seconds) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  p.act(R"({"do": "health", "ok": false})");
  p.act(R"({"do": "drop"})");
  // At the pace of the frames alone, 120 s are 7,200 frames of at least 1 ms real time each, so
  // the limit is wider than the usual 20 s.
  ASSERT_TRUE(p.run_until([&] { return p.s.gave_up.has_value(); }, std::nullopt, 60s)) << p.s.phase_text();
  EXPECT_EQ(p.s.phase_text(), "connection lost: no server for 120 s");
  EXPECT_EQ(p.recorded("ws_open").size(), 1u);
}

TEST(SessionPeer, AnExpiredTokenFallsBackToThePassword) {
  START_SERVER(server, {});
  Rejoining r(server);
  Peer& p = r.p;
  // Done before the drop, so that the rejoin offers a token the server no longer accepts.
  p.act(R"({"do": "rotate_tokens"})");
  p.act(R"({"do": "drop"})");
  ASSERT_TRUE(r.back()) << p.s.phase_text();
  EXPECT_EQ(p.s.failed_rejoins, 0u) << "counted afresh once back";
  EXPECT_SECRET_EQ(p.s.config.token, "tok-ana-1");
  const auto requests = p.requests();
  EXPECT_EQ(count_prefix(requests, "POST /api/auth"), 2u);
  std::vector<std::string> seats;
  for (const auto& q : requests) {
    if (q.starts_with("POST /matchmake/")) seats.push_back(q);
  }
  ASSERT_EQ(seats.size(), 3u) << "refused with the old token, then seated with the new one";
  // The closing quote matters: without it the new token, tok-ana-1, would match as well.
  EXPECT_NE(seats[1].find(R"("token":"tok-ana")"), std::string::npos);
  EXPECT_NE(seats[2].find(R"("token":"tok-ana-1")"), std::string::npos);
  EXPECT_NE(seats[2].find(R"("world":7)"), std::string::npos);
}

}  // namespace
