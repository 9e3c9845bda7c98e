// A fresh sign-in's token is the session's to keep, over fake connections
// on a clock the test moves: every connection hands its token to the same
// keeper, so that a save waiting for another process's lock outlives the
// room that signed in, a later sign-in's token takes the waiting one's
// place, and the keeper's warnings reach the room the session has then.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace kept_token_test_unit {

namespace {

using namespace std::chrono_literals;
using sessiontest::Fixture;

// Waits (real time, at most 10 s) until `done` holds.
template <class F>
bool eventually(F done) {
  for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(KeptToken, EveryConnectionHandsItsTokenToTheSessionsKeeper) {
  const test_support::TempDir dir("kept_token");
  const auto file = dir / "tokens.json";
  conn::Config c = Fixture::with_user();
  c.token_file = file;
  Fixture f(c);
  f.state.root("seed", 1234).root("genVersion", 3);
  f.me_at(4096, 20, 4096);
  std::optional<test_support::HeldLock> other(std::in_place, file);

  // The first connection signs in (join() reports "tok-1") and hands the
  // token over, as the network thread does; then its room is lost.
  f.join();
  const tokens::Handoff first = f.link().config.keeper;
  ASSERT_TRUE(first);
  ASSERT_TRUE(first.keep(file, c.url, "ana", "tok-1"));
  f.push(conn::event::Closed{1006, "closed"});
  f.update();
  ASSERT_TRUE(f.s.watch);
  ASSERT_TRUE(f.clock->await_sleepers());
  f.clock->advance(500ms);
  ASSERT_TRUE(f.until([&] { return f.net->count() == 2; }));
  EXPECT_FALSE(std::filesystem::exists(file));

  // The connection that joins again signed in afresh (an expired token):
  // its token takes the place of the one still waiting.
  const tokens::Handoff second = f.link().config.keeper;
  ASSERT_TRUE(second.keep(file, c.url, "ana", "tok-2"));
  other.reset();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), R"({"http://server|ana":"tok-2"})");

  // A save that fails after its connection has gone is told in the room of
  // now, with the sign-in's prefix.
  std::filesystem::create_directory(dir / "folder.json");
  ASSERT_TRUE(first.keep(dir / "folder.json", c.url, "ana", "tok-3"));
  const std::string why = "sign-in not kept: token file " + (dir / "folder.json").string() +
                          " is a folder, not a regular file; left as it is";
  ASSERT_TRUE(f.until([&] { return !f.s.room.warnings.empty(); }));
  EXPECT_EQ(std::vector<std::string>(f.s.room.warnings.begin(), f.s.room.warnings.end()),
            std::vector<std::string>{why});
}

}  // namespace

}  // namespace kept_token_test_unit
