// The pump against the local test room server's WebSocket, plain and TLS:
// the join answer, frames in order, letting go, and every way the server
// can end the connection.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/protocol.hpp"
#include "tests/netclient/conn/peer_support.hpp"

namespace {

using namespace std::chrono_literals;
using connpeer::describe;

// The network thread's body on a thread of the test, so that the test
// keeps both channels and sees every event, also after letting go.
struct Live {
  conn::FrameChannel frames;
  conn::EventChannel events;
  std::optional<std::expected<void, std::string>> result;
  std::jthread thread;
  std::vector<conn::NetEvent> seen;

  explicit Live(const std::string& url) {
    conn::Config config = conn::Config::defaults();
    config.url = url;
    config.token = "tok-ana";
    thread = std::jthread([this, config](std::stop_token stop) { result = conn::run(config, frames, events, stop); });
  }

  // Waits for an event whose text starts with `prefix`; the events up to it.
  std::vector<std::string> wait(const std::string& prefix) {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      while (auto e = events.try_pop()) {
        out.push_back(describe(*e));
        seen.push_back(std::move(*e));
        if (out.back().starts_with(prefix)) return out;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no event " << prefix << " after " << ::testing::PrintToString(out);
    return out;
  }

  void joined() {
    const auto got = wait("received: 14");
    EXPECT_EQ(got, (std::vector<std::string>{"status: joining", "seat: -", "status: connected", "received: 10",
                                             "received: 14"}));
  }

  const conn::event::Received& last_received() const { return std::get<conn::event::Received>(seen.back()); }

  void finish() {
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error();
  }
};

// The room frames the server received, as hex.
std::vector<std::string> frames_received(const test_support::TestServer& server, std::size_t at_least) {
  const auto lines = server.wait_record(
      [&](const auto& l) { return connpeer::recorded(l, "frame").size() >= at_least; });
  std::vector<std::string> out;
  for (const auto& e : connpeer::recorded(lines, "frame")) out.push_back(peer::text(e, "hex"));
  return out;
}

class PumpPeer : public ::testing::TestWithParam<bool> {};

TEST_P(PumpPeer, JoinAnswerFramesInOrderAndLettingGo) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  Live live(server.url());
  // The join frame is answered before anyone looks at the events.
  EXPECT_EQ(frames_received(server, 1), std::vector<std::string>{"0a"});
  live.joined();

  // Queued at once, written in order; the ping comes back.
  std::vector<std::string> want = {"0a"};
  for (int i = 1; i <= 3; ++i) {
    json::Object move;
    move["x"] = i;
    const auto f = protocol::room_data("move", json::Value(move));
    live.frames.push(f);
    want.push_back(test_support::to_hex(f));
  }
  live.frames.push({protocol::kPing});
  want.push_back("12");
  live.wait("received: 18");
  EXPECT_EQ(frames_received(server, want.size()), want);

  // Letting go: the leave frame, a close without code, no event.
  live.frames.push({protocol::kLeave});
  live.frames.close();
  live.finish();
  EXPECT_TRUE(live.events.empty());
  const auto lines = server.wait_record([](const auto& l) { return !connpeer::recorded(l, "ws_close").empty(); });
  want.push_back("0c");
  EXPECT_EQ(frames_received(server, want.size()), want);
  const auto closes = connpeer::recorded(lines, "ws_close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].find("code")->as_uint(), 1005u);
}

TEST_P(PumpPeer, HowTheServerEndsIt) {
  struct Case {
    std::string action;
    std::string closed;
    uint64_t server_saw;  // the close code the server recorded
  };
  const std::vector<Case> cases = {
      {R"({"do": "close", "code": 4001, "reason": "server restart"})", "closed: 4001 server restart", 4001},
      {R"({"do": "close"})", "closed: 1005 ", 1005},
      {R"({"do": "drop"})", "closed: 1006 closed", 1006},
      {R"({"do": "bad_frame"})", "closed: 1006 unknown opcode 3", 1002},
  };
  START_SERVER(server, {.tls = GetParam()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_TRUE(server.act(R"({"do": "reset", "scenario": {"room": {"patch_ms": 0}}})"));
    Live live(server.url());
    live.joined();
    // A text message and a WebSocket ping change nothing.
    ASSERT_TRUE(server.act(R"({"do": "text", "text": "hello"})"));
    ASSERT_TRUE(server.act(R"({"do": "ping"})"));
    ASSERT_TRUE(server.act(R"({"do": "send", "type": "after", "payload": 1})"));
    EXPECT_EQ(live.wait("received"), std::vector<std::string>{"received: 13"});
    ASSERT_TRUE(server.act(c.action));
    EXPECT_EQ(live.wait("closed"), std::vector<std::string>{c.closed});
    live.finish();
    EXPECT_TRUE(live.events.empty());
    const auto lines = server.wait_record([](const auto& l) { return !connpeer::recorded(l, "ws_close").empty(); });
    const auto closes = connpeer::recorded(lines, "ws_close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].find("code")->as_uint(), c.server_saw);
  }
}

TEST_P(PumpPeer, AFrameInManyPiecesWithPausesArrivesWhole) {
  START_SERVER(server, {.scenario = R"({"room": {"patch_ms": 0}})", .tls = GetParam()});
  Live live(server.url());
  live.joined();
  std::string long_text(3000, 'x');
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
  const auto frame = protocol::room_data("chunk", json::Value(long_text));
  ASSERT_TRUE(server.act(R"({"do": "split", "pieces": 40, "gap_ms": 4, "hex": ")" + test_support::to_hex(frame) + "\"}"));
  live.wait("received");
  EXPECT_EQ(live.last_received().bytes, frame);
  live.frames.close();
  live.finish();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PumpPeer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
