// Game messages around a rejoin, over fake connections on a clock the test
// moves: what a rejoin that fails does with the messages that waited for
// it, and the player's moves, which never wait: the first one after the
// rejoin follows the held messages and starts where the server put the
// player.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/protocol.hpp"
#include "tests/netclient/session/fake_room.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace rejoin_send_test_unit {

namespace {

using namespace std::chrono_literals;
using sessiontest::Bytes;
using sessiontest::Fixture;

// Joined at (4096, 20, 4096) in world 7, then the room lost with 1006 and
// the server found again at once: the session is joining again over its
// second connection.
struct JoiningAgain : Fixture {
  JoiningAgain() {
    state.root("seed", 1234).root("genVersion", 3);
    me_at(4096, 20, 4096);
    join();
    push(conn::event::Closed{1006, "closed"});
    update();
    next_link(2);
  }
  // Lets the watch find the server; waits for connection `n`.
  void next_link(std::size_t n) {
    EXPECT_TRUE(clock->await_sleepers());
    clock->advance(500ms);
    EXPECT_TRUE(until([&] { return net->count() >= n; }));
    EXPECT_EQ(s.away(), "joining again");
  }
  void chat(const std::string& text) { s.send("chat", json::Value(text)); }
  // The room data frames on a connection as "type payload", moves as
  // "move" with their x and z in `moves`.
  static std::vector<std::string> texts(sessiontest::Link& link,
                                        std::vector<std::pair<double, double>>* moves = nullptr) {
    std::vector<std::string> out;
    for (const Bytes& b : link.out->take_all()) {
      const auto m = sessiontest::room_data(b);
      if (!m) continue;
      if (m->first == "move") {
        out.emplace_back("move");
        if (moves != nullptr) moves->emplace_back(m->second.find("x")->as_double(), m->second.find("z")->as_double());
      } else {
        out.push_back(m->first + " " + json::write(m->second));
      }
    }
    return out;
  }
};

TEST(RejoinSend, ARejoinThatFailsDropsWhatWaitedForItAndTheNextCarriesWhatIsSentThen) {
  JoiningAgain f;
  const auto second = f.net->last();
  f.chat("try 1");
  f.push(conn::event::Failed{"matchmaking: HTTP 503 busy"});
  f.update();
  ASSERT_EQ(f.s.away(), "back in a moment (closed 1006, 0 s)");
  EXPECT_EQ(f.s.room.dropped, 1u);
  f.chat("between");
  EXPECT_EQ(f.s.room.sent, 2u);
  EXPECT_EQ(f.s.room.dropped, 2u);

  f.clock->advance(500ms);  // the wait after a failed rejoin
  f.update();
  ASSERT_TRUE(f.s.watch);
  f.next_link(3);
  f.chat("try 2");
  f.state.put("players", "me2", {{"userId", std::string("u1")}, {"x", 4096.0}, {"y", 20.0}, {"z", 4096.0}});
  f.push(conn::event::Seat{7, "room-world", "me2"});
  f.frame(sessiontest::join_frame());
  f.frame(f.state.full());
  f.update();
  ASSERT_EQ(f.s.away(), "");
  EXPECT_TRUE(JoiningAgain::texts(*second).empty()) << "the failed connection carried nothing";
  EXPECT_EQ(JoiningAgain::texts(f.link()), (std::vector<std::string>{R"(chat "try 2")", "move"}));
  EXPECT_EQ(f.s.room.dropped, 0u);
}

TEST(RejoinSend, MovesNeverWaitAndTheFirstAfterTheRejoinFollowsTheHeldMessagesFromTheNewPlace) {
  JoiningAgain f;
  const pilot::InputFrame walk{1, 0, 0, pilot::kRun};
  f.run(300ms, walk);
  f.chat("one");
  f.push(conn::event::Seat{7, "room-world", "me2"});
  f.frame(sessiontest::join_frame());
  f.run(300ms, walk);  // joining: the handshake, no state yet
  f.chat("two");
  EXPECT_TRUE(f.link().out->empty());
  EXPECT_EQ(f.s.room.held(), 2u) << "the chats only: no move waits";

  // The server has the player somewhere else now.
  f.state.put("players", "me2", {{"userId", std::string("u1")}, {"x", 4000.0}, {"y", 30.0}, {"z", 4010.0}});
  f.frame(f.state.full());
  f.update(walk);
  f.chat("three");
  std::vector<std::pair<double, double>> moves;
  EXPECT_EQ(JoiningAgain::texts(f.link(), &moves),
            (std::vector<std::string>{R"(chat "one")", R"(chat "two")", "move", R"(chat "three")"}));
  ASSERT_EQ(moves.size(), 1u);
  // One frame's walk from the new place, not from where the player was.
  EXPECT_NEAR(moves[0].first, 4000, 1);
  EXPECT_NEAR(moves[0].second, 4010, 1);
}

}  // namespace

}  // namespace rejoin_send_test_unit
