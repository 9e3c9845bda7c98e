// The room when memory is short for a moment on its thread (its
// allocations refused, then allowed again): every network event is taken
// whole or waits, with everything behind it, for the next poll; a room event
// its handler could not take comes again first; what waits too long is given
// up and told; and a state that could not be kept ends the room as a loss.
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/conn/room.hpp"
#include "netclient/protocol.hpp"
#include "tests/netclient/conn/room_rig.hpp"
#include "tests/netclient/wire_builder.hpp"
#include "tests/support/short_memory.hpp"

namespace {

using testwire::Bytes;
namespace ev = conn::event;
namespace re = room::room_event;

#define REQUIRE_SHORTAGE() \
  if (!short_memory::available()) GTEST_SKIP() << "the sanitizers' run-time owns malloc"

struct Fixture : roomrig::Rig {
  void frame(Bytes bytes) { in->push(ev::Received{std::move(bytes), std::chrono::steady_clock::now()}); }
  // A game message whose type is too long to be held without memory.
  void message(const std::string& type) { frame(protocol::room_data(type, std::nullopt)); }
  void join() {
    frame(testwire::join_frame("rejoin-1", "schema", roomrig::seed_handshake()));
    frame(roomrig::seed_frame(protocol::kState, 5));
    room.poll();
    ASSERT_TRUE(room.joined());
  }
  std::vector<std::string> types(const std::vector<room::RoomEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (const auto* m = std::get_if<re::Message>(&e)) out.push_back(m->type);
    }
    return out;
  }
};

const std::string kFirst = "the first message of the frame";
const std::string kSecond = "the second message of the frame";
const std::string kThird = "the third message of the frame";

TEST(RoomShortage, EventsThatCannotBeHadWaitInOrderForTheNextPoll) {
  REQUIRE_SHORTAGE();
  Fixture f;
  f.join();
  const uint64_t frames = f.room.frames;
  f.message(kFirst);
  f.message(kSecond);
  f.in->push(ev::Warning{"a warning between them"});
  f.message(kThird);
  int handed = 0;
  {
    // Before, the whole frame's events were taken in one batch and the
    // first failure lost all of them.
    short_memory::Window window;
    f.room.poll([&](room::RoomEvent&&) { ++handed; });
  }
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(f.room.frames, frames) << "nothing was taken";
  const auto got = f.room.poll();
  EXPECT_EQ(f.types(got), (std::vector<std::string>{kFirst, kSecond, kThird}));
  EXPECT_EQ(f.room.frames, frames + 3);
  EXPECT_EQ(f.room.lost, 0u);
  EXPECT_EQ(f.room.warnings, std::deque<std::string>{"a warning between them"});
}

TEST(RoomShortage, AnEventItsHandlerCouldNotTakeComesAgainFirst) {
  REQUIRE_SHORTAGE();
  Fixture f;
  f.join();
  f.message(kFirst);
  f.message(kSecond);
  std::vector<std::string> seen;
  int refusals = 1;
  const auto handler = [&](room::RoomEvent&& e) {
    const auto& m = std::get<re::Message>(e);
    if (m.type == kFirst && refusals-- > 0) throw std::bad_alloc();
    seen.push_back(m.type);
  };
  f.room.poll(handler);
  EXPECT_TRUE(seen.empty()) << "the second waited behind the first";
  f.room.poll(handler);
  EXPECT_EQ(seen, (std::vector<std::string>{kFirst, kSecond}));
}

TEST(RoomShortage, AFrameThatWaitsTooLongIsGivenUpAndTold) {
  REQUIRE_SHORTAGE();
  Fixture f;
  f.join();
  f.message(kFirst);
  f.message(kSecond);
  std::vector<std::string> seen;
  const auto keep = [&](room::RoomEvent&& e) {
    if (const auto* m = std::get_if<re::Message>(&e)) seen.push_back(m->type);
  };
  {
    short_memory::Window window(24, 40);  // the types' texts, not the warnings' or the rig's
    for (unsigned i = 0; i < room::Room::kMaxTries; ++i) f.room.poll(keep);
  }
  f.room.poll(keep);
  EXPECT_EQ(f.room.lost, 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{kSecond}));
  ASSERT_FALSE(f.room.warnings.empty());
  EXPECT_EQ(f.room.warnings.back(), "a room frame could not be read for want of memory and was lost");
  EXPECT_TRUE(f.room.joined()) << "a message lost is not the state lost";
}

TEST(RoomShortage, AStateThatCouldNotBeKeptEndsTheRoomAsALoss) {
  REQUIRE_SHORTAGE();
  Fixture f;
  // A state of a number and a text.
  f.frame(testwire::join_frame("rejoin-1", "schema",
                               testwire::reflection({{0, {}, {{"seed", "number"}, {"name", "string"}}}}, 0)));
  f.frame(roomrig::seed_frame(protocol::kState, 5));
  f.room.poll();
  ASSERT_TRUE(f.room.joined());
  // A patch whose one operation needs memory: a text too long to be held
  // without it.
  Bytes patch{protocol::kPatch};
  const Bytes ops = testwire::Stream().field(0, 1).str("a name longer than a string holds by itself").b;
  patch.insert(patch.end(), ops.begin(), ops.end());
  f.frame(patch);
  {
    // Every allocation of the poll refused: the decoder's operation is
    // left undone and it says its state no longer follows the server's.
    short_memory::Window window;
    f.room.poll([](room::RoomEvent&&) {});
  }
  f.room.poll([](room::RoomEvent&&) {});
  ASSERT_TRUE(f.room.decoder);
  EXPECT_TRUE(f.room.decoder->stale);
  EXPECT_TRUE(f.room.for_memory());
  const auto* closed = std::get_if<room::phase::Closed>(&f.room.phase);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->code, 1006);
  EXPECT_EQ(closed->reason, "out of memory");
  EXPECT_GE(f.room.decoder->failures, 1u);
  ASSERT_FALSE(f.room.warnings.empty());
  EXPECT_EQ(f.room.warnings.back(), "the state could not be kept for want of memory: joining again");
  // The room leaves its connection at once and takes nothing more from it.
  EXPECT_TRUE(f.room.connection.ends()->leave.load());
  EXPECT_TRUE(f.out->closed());
}

}  // namespace
