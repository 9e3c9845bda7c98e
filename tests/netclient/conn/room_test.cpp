// The room over a connection without a thread: the test plays the network
// thread by pushing events, and reads the frames the room queues.
#include <chrono>

#include <gtest/gtest.h>

#include "netclient/conn/room.hpp"
#include "netclient/msgpack.hpp"
#include "netclient/protocol.hpp"
#include "tests/netclient/conn/room_rig.hpp"
#include "tests/netclient/wire_builder.hpp"
#include "tests/support/secret.hpp"

namespace {

using namespace std::chrono_literals;
using testwire::Bytes;
namespace ev = conn::event;
namespace re = room::room_event;

using roomrig::seed_frame;
using roomrig::seed_handshake;

using testwire::join_frame;

struct Fixture : roomrig::Rig {
  conn::Instant t0 = std::chrono::steady_clock::now();

  void frame(Bytes bytes, conn::Instant at = {}) {
    in->push(ev::Received{std::move(bytes), at == conn::Instant{} ? t0 : at});
  }
  std::vector<Bytes> sent() {
    auto all = out->take_all();
    return {all.begin(), all.end()};
  }
  void join() {
    frame(join_frame("rejoin-1", "schema", seed_handshake()));
    frame(seed_frame(protocol::kState, 5));
    room.poll();
    ASSERT_TRUE(room.joined());
  }
};

TEST(Room, ThreadEventsSetThePhaseAndTheIdentity) {
  Fixture f;
  EXPECT_EQ(std::get<room::phase::Connecting>(f.room.phase).status, "starting");
  f.in->push(ev::Status{"signing in"});
  f.in->push(ev::SignedIn{"tok", "Ana"});
  f.in->push(ev::WorldChosen{"OAKS", 7});
  f.in->push(ev::Seat{std::nullopt, "room-world", "s1"});
  EXPECT_TRUE(f.room.poll().empty());
  EXPECT_EQ(std::get<room::phase::Connecting>(f.room.phase).status, "signing in");
  EXPECT_SECRET_EQ(f.room.token, "tok");
  EXPECT_EQ(f.room.user_name, "Ana");
  EXPECT_EQ(f.room.world_code, "OAKS");
  // The seat's world replaces the chosen one, absent or not.
  EXPECT_EQ(f.room.world_id, std::nullopt);
  EXPECT_EQ(f.room.room_id, "room-world");
  EXPECT_EQ(f.room.session_id, "s1");
  f.in->push(ev::Failed{"sign-in: HTTP 401 no"});
  f.room.poll();
  EXPECT_EQ(std::get<room::phase::Failed>(f.room.phase).text, "sign-in: HTTP 401 no");

  // A connection lost for want of memory, at whatever step: a loss, not a
  // failure, said once, and nothing more is taken from it.
  Fixture g;
  g.in->push(ev::Status{"signing in"});
  g.in->push(ev::Closed{1006, "out of memory", true});
  g.in->push(ev::Status{"joining"});
  g.room.poll();
  const auto* closed = std::get_if<room::phase::Closed>(&g.room.phase);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->code, 1006);
  EXPECT_EQ(closed->reason, "out of memory");
  EXPECT_TRUE(g.room.for_memory());
  EXPECT_EQ(g.room.warnings, std::deque<std::string>{"connection lost: out of memory"});
  g.room.poll();
  EXPECT_TRUE(std::holds_alternative<room::phase::Closed>(g.room.phase));
}

TEST(Room, JoinFullStateAndPatches) {
  Fixture f;
  f.room.recording.emplace();
  // A full state before any join: counted and recorded, not applied.
  f.frame(seed_frame(protocol::kState, 1));
  EXPECT_TRUE(f.room.poll().empty());
  EXPECT_EQ(f.room.frames, 1u);
  EXPECT_EQ(f.room.bytes, 3u);
  EXPECT_EQ(f.room.recording->frames(), 1u);
  EXPECT_FALSE(f.room.decoder);

  f.frame(join_frame("rejoin-1", "schema", seed_handshake()));
  EXPECT_TRUE(f.room.poll().empty());
  EXPECT_TRUE(std::holds_alternative<room::phase::Joining>(f.room.phase));
  EXPECT_SECRET_EQ(f.room.reconnect_token, "rejoin-1");
  ASSERT_TRUE(f.room.decoder);

  const auto at = f.t0 + 5ms;
  f.frame(seed_frame(protocol::kState, 9), at);
  f.frame(seed_frame(protocol::kPatch, 10), at + 1ms);
  f.frame(Bytes{protocol::kPatch, 0xc1});  // damaged: still an event
  auto events = f.room.poll();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::get<re::State>(events[0]).full);
  EXPECT_EQ(std::get<re::State>(events[0]).at, at);
  EXPECT_FALSE(std::get<re::State>(events[1]).full);
  EXPECT_EQ(std::get<re::State>(events[1]).at, at + 1ms);
  EXPECT_TRUE(f.room.joined());
  EXPECT_EQ(f.room.decoder->num(0, "seed"), 10.0);
  EXPECT_EQ(f.room.patches, 2u);
  EXPECT_EQ(f.room.decoder->failures, 1u);
  EXPECT_EQ(f.room.frames, 5u);
  EXPECT_EQ(f.room.recording->frames(), 5u);
  // The damaged frame is recorded as it came: its length, then its bytes.
  const Bytes& kept = f.room.recording->blocks().back();
  ASSERT_GE(kept.size(), 6u);
  EXPECT_EQ(Bytes(kept.end() - 6, kept.end()), (Bytes{2, 0, 0, 0, protocol::kPatch, 0xc1}));
  EXPECT_GE(f.room.decode_us, f.room.decode_max_us);

  // A second join: a new, empty decoder, back to Joining until a full state.
  f.frame(join_frame("rejoin-2", "schema", seed_handshake()));
  f.frame(seed_frame(protocol::kPatch, 11));
  events = f.room.poll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<room::phase::Joining>(f.room.phase));
  EXPECT_FALSE(f.room.joined());
  EXPECT_SECRET_EQ(f.room.reconnect_token, "rejoin-2");
  EXPECT_EQ(f.room.decoder->decodes, 1u);
}

TEST(Room, RefusedJoinsAndUnreadableFrames) {
  Fixture f;
  // A frame that cannot be read before any decoder exists goes nowhere.
  f.frame(Bytes{});
  f.frame(join_frame("t", "json", seed_handshake()));
  f.room.poll();
  EXPECT_EQ(std::get<room::phase::Failed>(f.room.phase).text, "serializer json isn't supported");
  EXPECT_FALSE(f.room.decoder);

  f.join();
  // A handshake that cannot be read fails the phase but keeps the decoder.
  f.frame(join_frame("t", "schema", Bytes{0xc1}));
  f.room.poll();
  EXPECT_TRUE(std::get<room::phase::Failed>(f.room.phase).text.starts_with("handshake: "));
  ASSERT_TRUE(f.room.decoder);
  EXPECT_EQ(f.room.decoder->num(0, "seed"), 5.0);

  f.frame(Bytes{});
  f.frame(Bytes{protocol::kJoin});
  EXPECT_TRUE(f.room.poll().empty());
  EXPECT_EQ(f.room.decoder->last_error, "frame: truncated: 1 bytes wanted at 1 of 1");
  EXPECT_EQ(f.room.decoder->failures, 2u);
}

TEST(Room, MessagesErrorsAndTheCloseReason) {
  Fixture f;
  f.join();
  json::Object hello;
  hello["n"] = 1;
  f.frame(protocol::room_data("hello", json::Value(hello)));
  Bytes typed_seven{protocol::kRoomData, 7};
  f.frame(typed_seven);
  Bytes typed_half{protocol::kRoomData};
  const Bytes half = testwire::Stream().num(2.5).b;
  typed_half.insert(typed_half.end(), half.begin(), half.end());
  f.frame(typed_half);
  f.frame(Bytes{protocol::kRoomDataBytes, 0xa1, 'b', 1, 255});
  f.frame(Bytes{protocol::kError, 5, 0xa4, 'o', 'o', 'p', 's'});
  f.frame(Bytes{protocol::kLeave});
  f.frame(Bytes{16});
  const auto events = f.room.poll();
  ASSERT_EQ(events.size(), 5u);
  const auto msg = [&](std::size_t i) { return std::get<re::Message>(events[i]); };
  EXPECT_EQ(msg(0).type, "hello");
  EXPECT_EQ(msg(0).payload.json_text(), R"({"n":1})");
  EXPECT_EQ(msg(1).type, "7");
  EXPECT_TRUE(msg(1).payload.empty());
  EXPECT_EQ(msg(1).payload.json_text(), "null");
  EXPECT_EQ(msg(2).type, "2.5");
  EXPECT_EQ(msg(3).type, "b");
  EXPECT_EQ(msg(3).payload.json_text(), "[1,255]");
  EXPECT_EQ(std::get<re::Error>(events[4]).message, "oops");
  EXPECT_EQ(std::get<re::Error>(events[4]).code, 5u);
  EXPECT_EQ(f.room.received, 4u);
  EXPECT_EQ(f.room.last_error, "oops");

  // A close without a reason shows the server's last error; one with a
  // reason keeps it.
  f.in->push(ev::Closed{1006, ""});
  f.room.poll();
  EXPECT_EQ(std::get<room::phase::Closed>(f.room.phase).code, 1006);
  EXPECT_EQ(std::get<room::phase::Closed>(f.room.phase).reason, "oops");
  f.in->push(ev::Closed{4001, "server restart"});
  f.room.poll();
  EXPECT_EQ(std::get<room::phase::Closed>(f.room.phase).reason, "server restart");
}

TEST(Room, NumberTypesAsText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {5, "5"}, {2.5, "2.5"}, {-3, "-3"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(room::number_type(v), text) << text;
}

TEST(Room, SendAndPing) {
  Fixture f;
  f.room.send("move", json::Value());
  json::Object p;
  p["x"] = 1.5;
  f.room.send("move", json::Value(p));
  // No ping before the join handshake.
  f.room.ping();
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{13, 0xa4, 'm', 'o', 'v', 'e'}));
  EXPECT_EQ(sent[1], protocol::room_data("move", json::Value(p)));
  EXPECT_EQ(f.room.sent, 2u);

  f.join();
  f.room.ping();
  f.room.ping();  // one outstanding at most
  EXPECT_EQ(f.sent(), (std::vector<Bytes>{{18}}));
  ASSERT_TRUE(f.room.ping_sent);

  // Forty echoes keep the newest 32 round trips.
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) f.room.ping();
    f.frame(Bytes{protocol::kPing}, *f.room.ping_sent + std::chrono::milliseconds(i));
    f.room.poll();
    EXPECT_FALSE(f.room.ping_sent);
  }
  ASSERT_EQ(f.room.rtts.size(), room::kMaxRtts);
  EXPECT_DOUBLE_EQ(f.room.rtts.front(), 9.0);
  EXPECT_DOUBLE_EQ(f.room.rtts.back(), 40.0);
  // An echo nobody waits for is ignored.
  f.frame(Bytes{protocol::kPing});
  f.room.poll();
  EXPECT_EQ(f.room.rtts.size(), room::kMaxRtts);

  // After the connection ended, sending counts but goes nowhere.
  f.out->close();
  f.room.send("chat", json::Value("hi"));
  EXPECT_EQ(f.room.sent, 3u);
}

}  // namespace
