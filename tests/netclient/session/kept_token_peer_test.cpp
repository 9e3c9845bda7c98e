// A fresh sign-in against the local test room server while another process
// (a second game window) holds the kept-token file's lock: the save outlives
// the room that signed in, so that a room lost and joined again still ends
// with the token in the file once the lock is let go; a later sign-in's
// token replaces the one still waiting. Letting the session go, or
// unloading, gives up a save that still waits, at once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"
#include "tests/netclient/http/peer_support.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace kept_token_peer_test_unit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HeldLock;

constexpr auto kFrame = std::chrono::nanoseconds(16666667);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The room of the first seat is lost 0.6 s after its full state (a TCP drop,
// no close frame); the session that joins again stays.
constexpr const char* kLostOnce = R"({"room": {"script": [{"after_ms": 600, "do": "drop", "once": true}]}})";

// A session signing in with the password and keeping its token in `file`,
// on an engine clock whose sleeps pass at once.
struct Player {
  test_support::TestServer& server;
  std::shared_ptr<sessiontest::FakeClock> clock = std::make_shared<sessiontest::FakeClock>();
  std::optional<session::Session> s;

  Player(test_support::TestServer& srv, const std::filesystem::path& file) : server(srv) {
    clock->skip = true;
    session::Seam seam = session::Seam::real();
    seam.clock = clock;
    conn::Config c = conn::Config::defaults();
    c.url = srv.url();
    c.username = "ana";
    c.password = "secret";
    c.token_file = file;
    s.emplace(session::Session::connect(std::move(c), seam));
  }

  // Frames with a moment of real time between them until `done` holds; at
  // most `limit` of real time.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > end) return false;
      clock->advance(kFrame);
      s->update(std::nullopt, 1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool back() {
    return run_until([&] { return s->rejoins > 0 && s->joined() && !s->rejoining; });
  }
  std::size_t sign_ins() const {
    std::size_t n = 0;
    for (const json::Value& e : peer::events(server.record())) {
      n += peer::text(e, "kind") == "http" && peer::text(e, "target") == "/api/auth";
    }
    return n;
  }
  std::vector<std::string> warnings() const { return {s->room.warnings.begin(), s->room.warnings.end()}; }
};

// The lock is held from before the sign-in until three seconds after it,
// while the room is lost and joined again with the token the session holds:
// the token is written as soon as the lock is let go, with no warning (no
// attempt waited out its whole wait).
TEST(KeptTokenPeer, ASignInIsKeptAcrossALostRoomWhileAnotherProcessHoldsTheLock) {
  START_SERVER(server, {.scenario = kLostOnce});
  test_support::TempDir dir("kept_token_peer");
  const auto file = dir / "tokens.json";
  std::optional<HeldLock> lock(std::in_place, file);

  const auto t0 = Clock::now();
  Player p(server, file);
  ASSERT_TRUE(p.run_until([&] { return p.s->joined(); })) << p.s->phase_text();
  ASSERT_TRUE(p.back()) << p.s->phase_text();
  EXPECT_EQ(p.s->rejoins, 1u);
  EXPECT_SECRET_EQ(p.s->config.token, "tok-ana");
  EXPECT_FALSE(std::filesystem::exists(file)) << "written while another held the lock";

  p.run_until([&] { return Clock::now() - t0 >= 3s; });
  lock.reset();
  const auto released = Clock::now();
  ASSERT_TRUE(p.run_until([&] { return tokens::load(file, server.url(), "ana").has_value(); }, 10s))
      << "no token in the file after the lock was let go";
  std::printf("room lost and joined again; the token was written %.1f ms after the lock was let go (%.1f s after "
              "the start)\n",
              ms(Clock::now() - released), ms(Clock::now() - t0) / 1000.0);
  EXPECT_SECRET_EQ(tokens::load(file, server.url(), "ana"), "tok-ana");
  EXPECT_EQ(p.sign_ins(), 1u) << "the password was sent once";
  EXPECT_TRUE(p.s->joined()) << p.s->phase_text();
  EXPECT_EQ(p.warnings(), std::vector<std::string>{});
}

// The token of the first sign-in still waits when it expires: joining again
// with it is refused, the session signs in with the password again, and the
// new token takes the waiting one's place.
TEST(KeptTokenPeer, ALaterSignInReplacesTheTokenStillWaiting) {
  START_SERVER(server, {});
  test_support::TempDir dir("kept_token_peer");
  const auto file = dir / "tokens.json";
  std::optional<HeldLock> lock(std::in_place, file);

  Player p(server, file);
  ASSERT_TRUE(p.run_until([&] { return p.s->joined(); })) << p.s->phase_text();
  ASSERT_TRUE(server.act(R"({"do": "rotate_tokens"})"));
  ASSERT_TRUE(server.act(R"({"do": "drop"})"));
  ASSERT_TRUE(p.back()) << p.s->phase_text();
  EXPECT_EQ(p.sign_ins(), 2u);
  EXPECT_SECRET_EQ(p.s->config.token, "tok-ana-1");
  EXPECT_FALSE(std::filesystem::exists(file));

  lock.reset();
  ASSERT_TRUE(p.run_until([&] { return std::filesystem::exists(file); }, 10s));
  EXPECT_SECRET_EQ(dir.read("tokens.json"), fmt::format(R"({{"{}|ana":"tok-ana-1"}})", server.url()));
  EXPECT_EQ(p.warnings(), std::vector<std::string>{});
}

// Letting the session go, or unloading the library, while the save waits
// ends it at once: nothing is written later, and no thread is left. A
// session that ends its keeper before it goes says that the sign-in was
// not kept.
TEST(KeptTokenPeer, EndingTheSessionGivesUpTheWaitingSaveAtOnce) {
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unloading" : "letting go");
    conn::end_background_threads();
    START_SERVER(server, {});
    test_support::TempDir dir("kept_token_peer");
    const auto file = dir / "tokens.json";
    std::optional<HeldLock> lock(std::in_place, file);

    Player p(server, file);
    ASSERT_TRUE(p.run_until([&] { return p.s->joined(); })) << p.s->phase_text();
    const auto t0 = Clock::now();
    std::vector<std::string> last_words;
    if (unload) {
      conn::end_background_threads();
    } else {
      p.s->end_keeper();
      last_words = p.warnings();
      p.s.reset();
    }
    const auto ended = Clock::now() - t0;
    std::printf("%s while the save waited for the lock: %.1f ms\n", unload ? "unloading" : "letting go",
                ms(ended));
    EXPECT_LT(ended, 2s);
    const std::vector<std::string> given_up{"sign-in not kept: can't lock " + tokens::lock_path(file).string() +
                                            ": stopped while another save held it"};
    if (!unload) {
      EXPECT_EQ(last_words, given_up);
    }
    for (const auto until = Clock::now() + 10s; conn::background_threads() > 0 && Clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(common::running_threads(), 0u);
    lock.reset();
    // A session still held after the unload tells why, and the file stays
    // as it was.
    if (p.s) {
      p.s->update(std::nullopt, 1.0f / 60);
      EXPECT_EQ(p.warnings(), given_up);
    }
    p.s.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace

}  // namespace kept_token_peer_test_unit
