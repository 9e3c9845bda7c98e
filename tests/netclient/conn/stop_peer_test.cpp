// The network thread against a room server that has stopped reading while it
// floods the client with WebSocket pings: the client's pongs fill its send
// path and every write waits. Letting go of the connection and ending the
// background threads (as the library does when it unloads) still end the
// thread promptly, over plain TCP and TLS. And one large message that
// arrives a byte per packet: every read of the socket keeps its deadline.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/http/request.hpp"
#include "netclient/protocol.hpp"
#include "tests/netclient/conn/peer_support.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours.
namespace stop_peer_test_unit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Joins, then the server stops reading and floods pings.
constexpr const char* kFlood =
    R"({"room": {"patch_ms": 0, "script": [{"after_ms": 0, "do": "flood_pings"}]}})";

// Waits (polling) until no let-go thread runs any more; the time it took.
Clock::duration until_threads_end(Clock::duration limit) {
  const auto t0 = Clock::now();
  while (conn::background_threads() > 0 && Clock::now() - t0 < limit) std::this_thread::sleep_for(1ms);
  return Clock::now() - t0;
}

// What waits in this machine's send queue of the established TCP
// connection to `port` (the system's table of sockets), none without one.
std::optional<uint64_t> send_queue_to(uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);  // the heading
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues;
      in >> slot >> local >> remote >> state >> queues;
      const std::size_t colon = remote.rfind(':');
      if (state != "01" || colon == std::string::npos) continue;
      if (std::stoul(remote.substr(colon + 1), nullptr, 16) != port) continue;
      return std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return std::nullopt;
}

// A connection whose send path the server has filled: its network thread
// is held in a write. The server sees the client stop reading; the client's
// send queue then stays full and still.
std::optional<conn::Connection> stalled(const test_support::TestServer& server) {
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.token = "tok-ana";
  auto connection = std::make_optional(conn::Connection::open(config));
  connpeer::until(*connection, [](const conn::NetEvent& e) { return connpeer::describe(e) == "received: 14"; });
  const auto lines = server.wait_record(
      [](const auto& l) { return !connpeer::recorded(l, "flood_stalled").empty(); }, 30s);
  EXPECT_FALSE(connpeer::recorded(lines, "flood_stalled").empty());
  std::optional<uint64_t> queued;
  auto still_since = Clock::now();
  for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    const auto now = send_queue_to(server.port());
    if (now != queued || now.value_or(0) == 0) {
      queued = now;
      still_since = Clock::now();
    } else if (Clock::now() - still_since >= 300ms) {
      return connection;
    }
  }
  ADD_FAILURE() << "the send queue never filled: " << queued.value_or(0) << " bytes";
  return connection;
}

class StopPeer : public ::testing::TestWithParam<bool> {};

TEST_P(StopPeer, LettingGoWithTheSendPathFullEndsTheThreadPromptly) {
  conn::end_background_threads();
  START_SERVER(server, {.scenario = kFlood, .tls = GetParam()});
  auto connection = stalled(server);
  const auto t0 = Clock::now();
  connection.reset();
  const auto dropped = Clock::now() - t0;
  const auto ended = until_threads_end(20s);
  std::printf("letting go: %.1f ms, the network thread ended %.1f ms later\n", ms(dropped), ms(ended));
  EXPECT_LT(dropped, 200ms) << "letting go waited for the network";
  // About a quarter of a second; a held write would take 15 s.
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
}

TEST_P(StopPeer, UnloadingWithTheSendPathFullEndsTheThreadPromptly) {
  conn::end_background_threads();
  START_SERVER(server, {.scenario = kFlood, .tls = GetParam()});
  auto connection = stalled(server);
  connection.reset();
  // What the library does when it unloads.
  const auto t0 = Clock::now();
  conn::end_background_threads();
  const auto ended = Clock::now() - t0;
  std::printf("stopping and joining the network thread: %.1f ms\n", ms(ended));
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(conn::background_threads(), 0u);
}

// A connection still held when the library is deinitialised (its session
// was never freed): its thread, held in a write, is stopped and joined there
// all the same, and letting go of it afterwards finds nothing to do.
TEST_P(StopPeer, DeinitialisingWithTheConnectionStillHeldEndsTheThreadPromptly) {
  conn::end_background_threads();
  START_SERVER(server, {.scenario = kFlood, .tls = GetParam()});
  auto connection = stalled(server);
  EXPECT_EQ(common::running_threads(), 1u);
  const auto t0 = Clock::now();
  conn::end_background_threads();
  const auto ended = Clock::now() - t0;
  std::printf("stopping and joining a held network thread: %.1f ms\n", ms(ended));
  EXPECT_LT(ended, 2s);
  EXPECT_EQ(common::running_threads(), 0u);
  connection->send(conn::Frame{protocol::kPing});  // dropped: the thread has ended
  connection.reset();
  EXPECT_EQ(common::running_threads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, StopPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// The room's WebSocket, joined, on this test's thread.
std::optional<ws::WebSocket> joined_socket(const test_support::TestServer& server) {
  auto e = http::Endpoint::parse(server.url());
  EXPECT_TRUE(e) << e.error();
  if (!e) return std::nullopt;
  json::Object options;
  options["token"] = "tok-ana";
  auto seat = http::request(*e, "POST", "/matchmake/joinOrCreate/world", std::nullopt, json::Value(options));
  EXPECT_TRUE(seat) << seat.error();
  if (!seat) return std::nullopt;
  const auto member = [&](const char* k) {
    const json::Value* v = seat->reply.find(k);
    return v != nullptr && v->is_string() ? http::encode_component(v->as_string()) : std::string();
  };
  auto stream = http::Stream::connect(*e, 5s);
  EXPECT_TRUE(stream) << stream.error();
  if (!stream) return std::nullopt;
  auto socket = ws::WebSocket::handshake(
      ws::over(std::move(*stream)),
      e->ws_url("/" + member("processId") + "/" + member("roomId") + "?sessionId=" + member("sessionId")));
  EXPECT_TRUE(socket) << socket.error();
  if (!socket) return std::nullopt;
  for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
    auto m = socket->read(2ms);
    if (!m) {
      EXPECT_EQ(m.error().kind, ws::Error::Kind::Timeout) << m.error().text;
      if (m.error().kind != ws::Error::Kind::Timeout) return std::nullopt;
      continue;
    }
    if (m->kind != ws::Message::Kind::Binary || m->data.empty()) continue;
    if (m->data[0] == protocol::kJoin) {
      EXPECT_TRUE(socket->send_binary(std::vector<uint8_t>{protocol::kJoin}));
    }
    if (m->data[0] == protocol::kState) return std::move(*socket);
  }
  ADD_FAILURE() << "no full state";
  return std::nullopt;
}

class BigMessagePeer : public ::testing::TestWithParam<bool> {};

TEST_P(BigMessagePeer, EveryReadKeepsItsDeadlineWhileAMessageArrivesAByteAPacket) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  auto socket = joined_socket(server);
  ASSERT_TRUE(socket);
  constexpr std::size_t kSize = std::size_t{64} << 10;
  ASSERT_TRUE(server.act(fmt::format(R"({{"do": "trickle", "size": {}, "piece": 1}})", kSize)));
  Clock::duration longest{};
  int reads = 0;
  std::optional<ws::Message> got;
  const auto start = Clock::now();
  while (!got && Clock::now() - start < 120s) {
    const auto t0 = Clock::now();
    auto m = socket->read(2ms);
    longest = std::max(longest, Clock::now() - t0);
    ++reads;
    if (m) {
      if (m->kind == ws::Message::Kind::Binary) got = std::move(*m);
      continue;
    }
    ASSERT_EQ(m.error().kind, ws::Error::Kind::Timeout) << m.error().text;
  }
  const auto whole = Clock::now() - start;
  const auto lines = server.wait_record([](const auto& l) { return !connpeer::recorded(l, "trickled").empty(); });
  const double sent_ms = connpeer::recorded(lines, "trickled").at(0).find("ms")->as_double();
  std::printf("64 KiB a byte a packet: sent in %.0f ms, received in %.0f ms over %d reads, the longest %.2f ms\n",
              sent_ms, ms(whole), reads, ms(longest));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->data.size(), kSize);
  for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(got->data[i], i % 251) << i;
  // Reads of 2 ms: far below the time the message took to arrive.
  EXPECT_LT(longest, 250ms);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, BigMessagePeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace

}  // namespace stop_peer_test_unit
