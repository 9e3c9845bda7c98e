// The network thread and the kept-token file against servers of the test's
// own: a server that hands out a token of megabytes (not kept, and the file
// stays readable for every other server), the same token sent to a server
// that stops reading, and a token file whose lock another process holds
// (joining goes on; letting go and unloading end the thread at once). These
// connections have no session: each saves on a keeper of its own.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"
#include "tests/netclient/conn/peer_support.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/held_lock.hpp"
#include "tests/support/secret.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours.
namespace keep_peer_test_unit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::FakeHttp;
using test_support::HeldLock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A token far beyond any real one: five megabytes.
const std::string& huge_token() {
  static const std::string token(std::size_t{5} << 20, 'h');
  return token;
}

// Auth hands out `token`; /api/me accepts none; matchmaking seats.
std::map<std::string, FakeHttp::Reply> signing_in_with(const std::string& token, bool matchmaking_reads = true) {
  return {{"POST /api/auth", {200, fmt::format(R"({{"token":"{}","name":"Ana"}})", token)}},
          {"GET /api/me", {401, R"({"error":"not signed in"})"}},
          {"POST /matchmake/joinOrCreate/world",
           matchmaking_reads ? FakeHttp::seat() : FakeHttp::unread()}};
}

conn::Config config_for(const FakeHttp& server, const std::filesystem::path& token_file) {
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  config.token_file = token_file;
  return config;
}

bool joined(const conn::NetEvent& e) {
  return std::holds_alternative<conn::event::Received>(e) || std::holds_alternative<conn::event::Failed>(e);
}

// Waits (polling) until no let-go thread runs any more; the time it took.
Clock::duration until_threads_end(Clock::duration limit) {
  const auto t0 = Clock::now();
  while (conn::background_threads() > 0 && Clock::now() - t0 < limit) std::this_thread::sleep_for(1ms);
  return Clock::now() - t0;
}

TEST(KeepPeer, AHugeTokenIsNotKeptAndEveryOtherServerKeepsItsSignIn) {
  conn::end_background_threads();
  test_support::TempDir dir("keep_peer");
  const auto file = dir / "tokens.json";
  FakeHttp other({{"GET /api/me", {200, R"({"id":"u1","name":"Ana"})"}}, {"POST /matchmake/joinOrCreate/world",
                                                                          FakeHttp::seat()}});
  ASSERT_TRUE(tokens::save(file, other.url(), "ana", std::string("tok-other")));
  const std::string before = dir.read("tokens.json");

  {
    FakeHttp server(signing_in_with(huge_token()));
    auto connection = conn::Connection::open(config_for(server, file));
    const auto events = connpeer::until(connection, joined);
    // The session goes on with the token; the player is told it is not kept.
    EXPECT_EQ(connpeer::texts(events),
              (std::vector<std::string>{"status: signing in", "signed in as Ana",
                                        "warning: sign-in not kept: the token is longer than 16384 bytes",
                                        "status: joining", "seat: -", "status: connected", "received: 10"}));
    EXPECT_SECRET_EQ(connpeer::signed_in_token(events), huge_token());
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].line, "POST /matchmake/joinOrCreate/world HTTP/1.1");
    EXPECT_GT(seen[1].body.size(), huge_token().size());
  }
  EXPECT_TRUE(until_threads_end(15s) < 15s);

  // The file as it was: readable, the other server's token in it.
  EXPECT_SECRET_EQ(dir.read("tokens.json"), before);
  ASSERT_TRUE(tokens::read_file(file));

  // And used: the other server checks it, no password is sent.
  auto connection = conn::Connection::open(config_for(other, file));
  const auto events = connpeer::until(connection, joined);
  EXPECT_EQ(connpeer::texts(events), (std::vector<std::string>{"status: checking the kept sign-in", "signed in as Ana",
                                                     "status: joining", "seat: -", "status: connected",
                                                     "received: 10"}));
  EXPECT_SECRET_EQ(connpeer::signed_in_token(events), "tok-other");
  const auto seen = other.seen();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, "GET /api/me HTTP/1.1");
  EXPECT_SECRET_EQ(seen[0].authorization, "Bearer tok-other");
  for (const auto& s : seen) EXPECT_FALSE(s.line.starts_with("POST /api/auth")) << s.line;
  conn::end_background_threads();
}

// The huge token goes out with matchmaking to a server that has stopped
// reading: the write is held, and unloading still ends it at once (it
// waited out the request's 15 s before).
TEST(KeepPeer, UnloadingEndsARequestTheServerStoppedReading) {
  conn::end_background_threads();
  test_support::TempDir dir("keep_peer");
  FakeHttp server(signing_in_with(huge_token(), /*matchmaking_reads=*/false));
  auto connection = std::make_optional(conn::Connection::open(config_for(server, dir / "tokens.json")));
  for (const auto until = Clock::now() + 15s; server.held() == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server.held(), 1u);
  std::this_thread::sleep_for(100ms);  // the client's send path fills
  connection.reset();
  const auto t0 = Clock::now();
  conn::end_background_threads();
  const auto ended = Clock::now() - t0;
  std::printf("unloading while a 5 MiB request is not read: %.1f ms\n", ms(ended));
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
}

// How the test ends the session: right after the sign-in (the save has
// just begun to wait) or once joined, by letting go (the thread ends by
// itself) or by unloading (its stop is requested).
struct Ending {
  bool at_sign_in;
  bool unload;
};

class HeldLockPeer : public ::testing::TestWithParam<Ending> {};

// Letting go and unloading end the thread at once.
TEST_P(HeldLockPeer, EndingASessionDoesNotWaitForTheLock) {
  conn::end_background_threads();
  test_support::TempDir dir("keep_peer");
  const auto file = dir / "tokens.json";
  FakeHttp server(signing_in_with("tok-fresh"));
  HeldLock lock(file);
  const Ending ending = GetParam();

  auto connection = std::make_optional(conn::Connection::open(config_for(server, file)));
  connpeer::until(*connection, [&](const conn::NetEvent& e) {
    return ending.at_sign_in ? std::holds_alternative<conn::event::SignedIn>(e) : joined(e);
  });
  const auto t0 = Clock::now();
  connection.reset();
  if (ending.unload) conn::end_background_threads();
  until_threads_end(10s);
  const auto ended = Clock::now() - t0;
  std::printf("%s %s: the network thread ended %.1f ms later\n", ending.unload ? "unloading" : "letting go",
              ending.at_sign_in ? "right after the sign-in" : "once joined", ms(ended));
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
  // Nothing was written while another held the lock.
  EXPECT_FALSE(std::filesystem::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Endings, HeldLockPeer,
                         ::testing::Values(Ending{true, false}, Ending{true, true}, Ending{false, false},
                                           Ending{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.at_sign_in ? "AtSignIn" : "Joined") +
                                  (info.param.unload ? "Unload" : "LetGo");
                         });

// Joining does not wait for the save; the lock let go while the session is
// in the room, the token is kept.
TEST(KeepPeer, JoiningDoesNotWaitForTheLock) {
  conn::end_background_threads();
  test_support::TempDir dir("keep_peer");
  const auto file = dir / "tokens.json";
  FakeHttp server(signing_in_with("tok-fresh"));
  HeldLock lock(file);

  const auto t0 = Clock::now();
  auto connection = conn::Connection::open(config_for(server, file));
  const auto events = connpeer::until(connection, joined);
  const auto join_took = Clock::now() - t0;
  std::printf("joined in %.1f ms while another held the lock\n", ms(join_took));
  EXPECT_EQ(connpeer::texts(events),
            (std::vector<std::string>{"status: signing in", "signed in as Ana", "status: joining", "seat: -",
                                      "status: connected", "received: 10"}));
  EXPECT_SECRET_EQ(connpeer::signed_in_token(events), "tok-fresh");
  // Well within the lock's 5 s wait.
  EXPECT_LT(join_took, 2s);
  EXPECT_FALSE(std::filesystem::exists(file));

  lock.release();
  for (const auto until = Clock::now() + 10s; !tokens::load(file, server.url(), "ana") && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_SECRET_EQ(tokens::load(file, server.url(), "ana"), "tok-fresh");
  EXPECT_TRUE(connection.drain().empty()) << "no warning";
}

// A connection without a session's keeper saves on one of its own: the
// room ends while the save still waits, and the save gives up and says so.
// (A session's keeper goes on across its rooms: the session's tests.)
TEST(KeepPeer, ARunOfItsOwnThatEndsGivesUpTheWaitingSave) {
  conn::end_background_threads();
  test_support::TempDir dir("keep_peer");
  const auto file = dir / "tokens.json";
  auto routes = signing_in_with("tok-fresh");
  routes["POST /matchmake/joinOrCreate/world"] = {404, R"({"error":"no such world"})"};
  FakeHttp server(routes);
  HeldLock lock(file);
  auto connection = conn::Connection::open(config_for(server, file));
  const auto t0 = Clock::now();
  const auto events = connpeer::until(connection, [](const conn::NetEvent& e) {
    return std::holds_alternative<conn::event::Failed>(e);
  });
  EXPECT_LT(Clock::now() - t0, 2s);
  // The warning comes as the run ends, just before Failed.
  EXPECT_EQ(connpeer::texts(events), (std::vector<std::string>{
                       "status: signing in", "signed in as Ana", "status: joining",
                       "warning: sign-in not kept: can't lock " + tokens::lock_path(file).string() +
                           ": stopped while another save held it",
                       "failed: matchmaking: HTTP 404 no such world"}));
  EXPECT_SECRET_EQ(connpeer::signed_in_token(events), "tok-fresh");
  EXPECT_FALSE(std::filesystem::exists(file));
  conn::end_background_threads();
}

}  // namespace

}  // namespace keep_peer_test_unit
