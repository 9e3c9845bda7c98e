// What becomes of the game messages a room is given: counted first, every
// one; dropped once the room has ended; held by a room that stands in for a
// lost one until it is joined, then sent in order before anything later;
// and bounded while they wait for the network thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/conn/room.hpp"
#include "netclient/protocol.hpp"
#include "tests/netclient/conn/room_rig.hpp"
#include "tests/netclient/wire_builder.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace room_send_test_unit {

namespace {

using testwire::Bytes;
namespace ev = conn::event;

Bytes join_frame(std::string_view serializer = "schema") {
  return testwire::join_frame("t", serializer, roomrig::seed_handshake());
}

Bytes full_state() { return roomrig::seed_frame(protocol::kState, 5); }

struct Fixture : roomrig::Rig {
  explicit Fixture(bool stand_in = false) { room.hold_until_joined = stand_in; }

  void push(conn::NetEvent e) {
    in->push(std::move(e));
    room.poll();
  }
  void frame(Bytes bytes) { push(ev::Received{std::move(bytes), std::chrono::steady_clock::now()}); }
  void join() {
    frame(join_frame());
    frame(full_state());
    ASSERT_TRUE(room.joined());
  }
  void chat(const std::string& text) { room.send("chat", json::Value(text)); }
  // The frames the network thread would take now: room data as
  // "type payload", anything else as its first byte.
  std::vector<std::string> taken() {
    std::vector<std::string> texts;
    for (const Bytes& b : out->take_all()) {
      auto m = protocol::parse(b);
      const auto* d = m ? std::get_if<protocol::RoomData>(&*m) : nullptr;
      if (d == nullptr || !std::holds_alternative<std::string>(d->kind)) {
        texts.push_back("#" + std::to_string(b.empty() ? -1 : b[0]));
      } else {
        texts.push_back(std::get<std::string>(d->kind) + " " + json::write(d->payload.value_or(json::Value())));
      }
    }
    return texts;
  }
};

// The ways a room ends: its connection closed or failed, or it could not
// read the join (the connection lives on, but the room is done with).
struct Ending {
  const char* name;
  void (*end)(Fixture&);
};
const Ending kEndings[] = {
    {"closed", [](Fixture& f) { f.push(ev::Closed{1006, "closed"}); }},
    {"failed", [](Fixture& f) { f.push(ev::Failed{"send: timed out"}); }},
    {"bad join", [](Fixture& f) { f.frame(join_frame("json")); }},
};

TEST(RoomSend, OnceTheRoomHasEndedSendsAreCountedAndDropped) {
  for (const Ending& e : kEndings) {
    for (const bool stand_in : {false, true}) {
      SCOPED_TRACE(std::string(e.name) + (stand_in ? ", standing in" : ""));
      Fixture f(stand_in);
      f.join();
      f.chat("a");
      e.end(f);
      ASSERT_TRUE(f.room.ended());
      f.chat("b");
      f.room.send("emote", json::Value());
      EXPECT_EQ(f.room.sent, 3u);
      EXPECT_EQ(f.room.dropped, 2u);
      EXPECT_EQ(f.taken(), std::vector<std::string>{R"(chat "a")"});
    }
  }
}

TEST(RoomSend, AStandInHoldsGameMessagesUntilJoinedAndSendsThemBeforeAnythingLater) {
  Fixture f(true);
  f.chat("connecting");
  f.push(ev::Status{"connected"});
  f.frame(join_frame());
  ASSERT_TRUE(std::holds_alternative<room::phase::Joining>(f.room.phase));
  f.chat("joining");
  EXPECT_TRUE(f.taken().empty()) << "nothing before the server has the player";
  EXPECT_EQ(f.room.held(), 2u);
  EXPECT_EQ(f.room.sent, 2u) << "counted when sent, not when they go";

  f.frame(full_state());
  f.chat("joined");
  EXPECT_EQ(f.taken(), (std::vector<std::string>{R"(chat "connecting")", R"(chat "joining")", R"(chat "joined")"}));
  EXPECT_EQ(f.room.held(), 0u);
  EXPECT_EQ(f.room.sent, 3u);
  EXPECT_EQ(f.room.dropped, 0u);

  // Held once only: a second join on the same connection holds nothing.
  f.frame(join_frame());
  f.chat("second join");
  EXPECT_EQ(f.taken(), std::vector<std::string>{R"(chat "second join")"});
}

TEST(RoomSend, WhatAStandInHeldIsDroppedWhenItEndsBeforeTheJoin) {
  for (const Ending& e : kEndings) {
    SCOPED_TRACE(e.name);
    Fixture f(true);
    f.push(ev::Status{"connected"});
    f.chat("a");
    f.chat("b");
    e.end(f);
    EXPECT_EQ(f.room.held(), 0u);
    EXPECT_EQ(f.room.dropped, 2u);
    f.chat("c");
    EXPECT_EQ(f.room.dropped, 3u);
    // A join after all (a second join frame on a live connection) finds
    // nothing left to send.
    f.frame(join_frame());
    f.frame(full_state());
    EXPECT_TRUE(f.taken().empty());
  }
}

// Messages wait for the network thread held by a stand-in before its join,
// or on the connection of a first room before its socket opens; either way
// they are bounded, and what arrives is always everything up to a point.
TEST(RoomSend, WaitingSendsAreBoundedAndPastTheBoundDropped) {
  for (const bool stand_in : {false, true}) {
    SCOPED_TRACE(stand_in ? "held" : "queued");
    Fixture f(stand_in);
    for (std::size_t i = 0; i <= room::kMaxWaitingFrames; ++i) f.room.send("n", json::Value(uint64_t{i}));
    EXPECT_EQ(f.room.sent, room::kMaxWaitingFrames + 1);
    EXPECT_EQ(f.room.dropped, 1u);
    if (stand_in) f.join();
    const auto taken = f.taken();
    ASSERT_EQ(taken.size(), room::kMaxWaitingFrames);
    EXPECT_EQ(taken.front(), "n 0");
    EXPECT_EQ(taken.back(), "n " + std::to_string(room::kMaxWaitingFrames - 1)) << "the last one was dropped";
    // Taken by the thread: there is room again.
    f.chat("again");
    EXPECT_EQ(f.taken(), std::vector<std::string>{R"(chat "again")"});
  }

  // A send past the bound is told, on the 1st, 2nd, 4th, ... of them, with
  // its type (a long one cut) and what waits; the others only count.
  {
    Fixture f(false);
    for (std::size_t i = 0; i < room::kMaxWaitingFrames; ++i) f.room.send("n", json::Value(uint64_t{i}));
    const std::string long_type(200, 't');
    for (int i = 0; i < 5; ++i) f.room.send(long_type, json::Value(uint64_t{1}));
    EXPECT_EQ(f.room.dropped, 5u);
    const std::vector<std::string> told(f.room.warnings.begin(), f.room.warnings.end());
    ASSERT_EQ(told.size(), 3u) << "the 1st, 2nd and 4th";
    const std::string shown = std::string(64, 't') + "...";
    EXPECT_EQ(told[0].rfind("game message \"" + shown + "\" not sent: 1024 frames of ", 0), 0u) << told[0];
    EXPECT_NE(told[0].find(" bytes already wait for the network (1 not sent so far)"), std::string::npos) << told[0];
    EXPECT_NE(told[2].find("(4 not sent so far)"), std::string::npos) << told[2];
  }

  // By bytes: a lone message larger than the bound still goes, and
  // nothing more while it waits; two halves of the bound fit, a third does
  // not.
  const std::string big(room::kMaxWaitingBytes + 10, 'x');
  const std::string half(room::kMaxWaitingBytes / 2 - 64, 'y');
  struct Case {
    std::vector<const std::string*> sends;
    std::vector<std::size_t> arrive;  // the lengths of the texts that go
  };
  const Case cases[] = {
      {{&big, nullptr}, {big.size() + 7}},
      {{&half, &half, &half}, {half.size() + 7, half.size() + 7}},
  };
  for (const Case& c : cases) {
    for (const bool stand_in : {false, true}) {
      SCOPED_TRACE(std::to_string(c.sends.size()) + (stand_in ? " held" : " queued"));
      Fixture f(stand_in);
      for (const std::string* text : c.sends) f.chat(text != nullptr ? *text : "small");
      EXPECT_EQ(f.room.dropped, 1u);
      if (stand_in) f.join();
      std::vector<std::size_t> lengths;
      for (const std::string& t : f.taken()) lengths.push_back(t.size());  // chat "..."
      EXPECT_EQ(lengths, c.arrive);
    }
  }
}

}  // namespace

}  // namespace room_send_test_unit
