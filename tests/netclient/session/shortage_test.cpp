// A shortage is a loss, not the server's word: over fake connections on a
// clock the test moves, a network thread that ran out of memory (told by
// its connection's ends, without an event) is waited out and joined again
// at whatever stage it was, signing in as well as joined; the world it had
// already made is joined rather than made again; a rejoin that runs short
// too waits longer each time; and what the server refuses stays refused.
#include <string>

#include <gtest/gtest.h>

#include "tests/netclient/session/fake_room.hpp"

namespace shortage_test_unit {

namespace {

using namespace std::chrono_literals;
using sessiontest::Fixture;

struct Short : Fixture {
  using Fixture::Fixture;
  // The current connection's network thread ends for want of memory.
  void run_out() {
    link().ends->for_memory.store(true);
    link().ends->ended.store(true);
    update();
  }
  void wake_watch() {
    EXPECT_TRUE(clock->await_sleepers());
    clock->advance(500ms);
  }
};

TEST(Shortage, ALossWhileSigningInIsWaitedOutAndTheSignInMadeAgain) {
  conn::Config c = Fixture::with_user();
  c.new_world = json::Value(json::Object{});
  Short f(c);
  f.push(conn::event::Status{"making a world"});
  f.update();
  f.run_out();
  // Before: "failed: out of memory while making a world", for good.
  ASSERT_TRUE(f.s.watch);
  EXPECT_EQ(f.s.away(), "back in a moment (closed 1006, 0 s)");
  EXPECT_EQ(f.s.room.warnings.back(), "connection lost: out of memory");
  f.wake_watch();
  ASSERT_TRUE(f.until([&] { return f.net->count() == 2; }));
  EXPECT_EQ(f.s.away(), "joining again");
  // No world was made yet: it is made now.
  EXPECT_TRUE(f.link().config.new_world);
  // Joined: back for good, the pilot made on the way.
  f.state.root("seed", 1234);
  f.me_at(4096, 20, 4096);
  f.join();
  EXPECT_FALSE(f.s.rejoining);
  EXPECT_FALSE(f.s.loss);
  EXPECT_EQ(f.s.away(), "");
  EXPECT_TRUE(f.s.pilot);
}

TEST(Shortage, AWorldMadeBeforeTheLossIsJoinedNotMadeAgain) {
  conn::Config c = Fixture::with_user();
  c.new_world = json::Value(json::Object{});
  Short f(c);
  // The world was made, and the thread ran short before its event could be
  // made: its id is in the ends.
  f.link().ends->world_id.store(42);
  f.link().ends->world_chosen.store(true);
  f.run_out();
  f.wake_watch();
  ASSERT_TRUE(f.until([&] { return f.net->count() == 2; }));
  EXPECT_FALSE(f.link().config.new_world);
  EXPECT_EQ(json::write(f.link().config.join), R"({"world":42})");
}

TEST(Shortage, ARejoinThatRunsShortWaitsLongerEachTime) {
  Short f;
  f.state.root("seed", 1234);
  f.me_at(4096, 20, 4096);
  f.join();
  f.run_out();
  f.wake_watch();
  ASSERT_TRUE(f.until([&] { return f.net->count() == 2; }));
  std::size_t links = 2;
  for (auto wait : {500ms, 1000ms, 2000ms}) {
    SCOPED_TRACE(wait.count());
    f.run_out();
    EXPECT_FALSE(f.s.watch);
    f.clock->advance(wait - 1ms);
    f.update();
    EXPECT_FALSE(f.s.watch);
    f.clock->advance(1ms);
    f.update();
    ASSERT_TRUE(f.s.watch);
    f.wake_watch();
    ASSERT_TRUE(f.until([&] { return f.net->count() == links + 1; }));
    ++links;
  }
  EXPECT_EQ(f.s.failed_rejoins, 3u);
}

TEST(Shortage, WhatTheServerRefusesBeforeThePlayerWasInStaysRefused) {
  Short f;
  f.push(conn::event::Failed{"sign-in: HTTP 401 wrong password"});
  f.update();
  EXPECT_FALSE(f.s.watch);
  EXPECT_EQ(f.s.phase_text(), "failed: sign-in: HTTP 401 wrong password");
}

}  // namespace

}  // namespace shortage_test_unit
