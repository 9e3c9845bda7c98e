// The WebSocket client and the pump over streams that stall: a send path
// that takes a few bytes at a time or none at all (a server that stopped
// reading), and a large message that arrives in pieces down to one byte.
// Writes go on where a slice stopped and can be given up between slices;
// reads end by their deadline inside a message and lose nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "netclient/conn/connection.hpp"
#include "tests/netclient/conn/memory_transport.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace stall_test_unit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using memws::Bytes;
using memws::frame;

constexpr uint8_t kBinary = 2, kText = 1, kPing = 9;

// The byte i of the test messages.
uint8_t pattern(std::size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

Bytes message(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = pattern(i);
  return b;
}

using memws::Drip;

// A send path with little or no room, shared with the test. Each write
// takes at most `per_call` bytes (none while `jammed`); when it cannot take
// them all it waits out its timeout, as a socket would (unless `hurry`), and
// says how many went out. Reads give `incoming` over and over (empty: a
// quiet peer).
struct Pipe {
  std::mutex mutex;
  Bytes written;
  std::size_t per_call = 0;
  bool jammed = true;
  bool hurry = false;
  Bytes incoming;
  std::size_t reads = 0;
  std::vector<std::chrono::nanoseconds> waits;  // the timeouts of writes that waited
};

class Narrow final : public ws::Transport {
 public:
  explicit Narrow(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    std::lock_guard lock(pipe_->mutex);
    if (pipe_->incoming.empty()) return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    for (uint8_t& b : buffer) b = pipe_->incoming[pipe_->reads++ % pipe_->incoming.size()];
    return buffer.size();
  }

  std::expected<void, http::IoError> write(std::span<const uint8_t> bytes, std::chrono::nanoseconds timeout) override {
    std::size_t n = 0;
    {
      std::lock_guard lock(pipe_->mutex);
      n = pipe_->jammed ? 0 : std::min(bytes.size(), pipe_->per_call);
      pipe_->written.insert(pipe_->written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      if (n == bytes.size()) return {};
      pipe_->waits.push_back(timeout);
      if (pipe_->hurry) return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out", n});
    }
    std::this_thread::sleep_for(timeout);
    return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out", n});
  }

  void close() noexcept override {}

 private:
  std::shared_ptr<Pipe> pipe_;
};

struct Narrowed {
  std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>();
  ws::WebSocket socket;

  explicit Narrowed(const ws::Limits& limits = {})
      : socket(ws::WebSocket::client(std::make_unique<Narrow>(pipe), limits)) {}

  std::vector<memws::Sent> sent() {
    std::lock_guard lock(pipe->mutex);
    return memws::sent_frames(pipe->written);
  }
  std::size_t waited() {
    std::lock_guard lock(pipe->mutex);
    return pipe->waits.size();
  }
};

TEST(StalledWrites, AFrameGoesOnWhereEachSliceStopped) {
  // However few bytes each slice takes, the next one begins with the first
  // byte not taken, and the frame arrives whole.
  const Bytes payload = message(10000);
  for (const std::size_t per_call : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    SCOPED_TRACE(per_call);
    ws::Limits limits;
    limits.write_slice = 1ms;
    Narrowed n(limits);
    n.pipe->jammed = false;
    n.pipe->hurry = true;
    n.pipe->per_call = per_call;
    ASSERT_TRUE(n.socket.send_binary(payload));
    const auto sent = n.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, kBinary);
    EXPECT_TRUE(sent[0].payload == payload);
    EXPECT_TRUE(n.socket.is_open());
    // Every wait was one slice at most.
    for (const auto w : n.pipe->waits) ASSERT_LE(w, limits.write_slice);
  }
}

TEST(StalledWrites, AFullSendPathIsGivenUpOrTimesOut) {
  const Bytes payload = message(300);
  {
    // Given up while it waits: within about a slice, the socket closed.
    Narrowed n;
    std::atomic<bool> give_up{false};
    n.socket.give_up_writes_when([&] { return give_up.load(); });
    std::jthread owner([&] {
      std::this_thread::sleep_for(50ms);
      give_up = true;
    });
    const auto t0 = Clock::now();
    auto w = n.socket.send_binary(payload);
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, ws::Error::Kind::Stopped);
    EXPECT_EQ(w.error().text, "stopped");
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(n.socket.is_open());
    for (const auto t : n.pipe->waits) EXPECT_LE(t, ws::Limits{}.write_slice);
  }
  {
    // Given up before it begins: only the room there is, without waiting.
    Narrowed n;
    n.socket.give_up_writes_when([] { return true; });
    auto w = n.socket.send_binary(payload);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, ws::Error::Kind::Stopped);
    ASSERT_EQ(n.pipe->waits.size(), 1u);
    EXPECT_EQ(n.pipe->waits[0], std::chrono::nanoseconds::zero());
    // With room, the frame still goes out.
    Narrowed roomy;
    roomy.pipe->jammed = false;
    roomy.pipe->per_call = 1 << 20;
    roomy.socket.give_up_writes_when([] { return true; });
    ASSERT_TRUE(roomy.socket.send_binary(payload));
    ASSERT_EQ(roomy.sent().size(), 1u);
  }
  {
    // Never given up: the write timeout, then the socket is closed.
    ws::Limits limits;
    limits.write_timeout = 100ms;
    Narrowed n(limits);
    n.socket.give_up_writes_when([] { return false; });
    const auto t0 = Clock::now();
    auto w = n.socket.send_binary(payload);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, ws::Error::Kind::Failed);
    EXPECT_EQ(w.error().text, "timed out");
    EXPECT_GE(Clock::now() - t0, 100ms);
    EXPECT_GT(n.waited(), 1u);  // in slices
    EXPECT_FALSE(n.socket.is_open());
  }
}

TEST(StalledWrites, APongThatFindsNoRoomIsGivenUpInsideARead) {
  Narrowed n;
  n.pipe->incoming = frame(kPing, memws::text_bytes("keep"));
  std::atomic<bool> give_up{false};
  n.socket.give_up_writes_when([&] { return give_up.load(); });
  std::jthread owner([&] {
    std::this_thread::sleep_for(30ms);
    give_up = true;
  });
  auto m = n.socket.read(2ms);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ws::Error::Kind::Stopped);
  EXPECT_FALSE(n.socket.is_open());
}

TEST(StalledReads, AMessageThatKeepsComingCannotHoldAReadPastItsDeadline) {
  // A message of 60 MiB (within the limit) whose bytes keep coming, in
  // pieces of any size: every read ends by its deadline as a timeout,
  // having taken only part of the stream, and the socket stays usable.
  constexpr std::size_t kBudget = std::size_t{48} << 20;
  Bytes head = {0x82, 127};
  for (int i = 7; i >= 0; --i) head.push_back(static_cast<uint8_t>((uint64_t{60} << 20) >> (8 * i)));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{13}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    auto transport = std::make_unique<Drip>(head, message(4096), piece, kBudget, true);
    const Drip* peer = transport.get();
    auto socket = ws::WebSocket::client(std::move(transport));
    for (int i = 0; i < 3; ++i) {
      auto m = socket.read(2ms);
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().kind, ws::Error::Kind::Timeout) << m.error().text;
      EXPECT_TRUE(socket.receiving());
    }
    EXPECT_TRUE(socket.is_open());
    EXPECT_LT(peer->served(), kBudget);
  }
}

TEST(StalledReads, AMessageInPiecesComesOutWholeWhereverTheReadsStop) {
  // Reads with no time to wait take one piece each, so the message is cut
  // at every piece boundary (inside its head as well); a ping and a text
  // message before it and a message after it come out as they should.
  const Bytes big = message(70000);  // a 64-bit length in its head
  Bytes wire = frame(kPing, {7});
  for (const Bytes& f : {frame(kText, memws::text_bytes("hello")), frame(kBinary, big), frame(kBinary, {1, 2})}) {
    wire.insert(wire.end(), f.begin(), f.end());
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    auto socket = ws::WebSocket::client(std::make_unique<Drip>(wire, Bytes{0}, piece, wire.size(), false));
    std::vector<ws::Message> got;
    std::size_t timeouts = 0;
    bool receiving_seen = false;
    while (got.size() < 4 && timeouts < wire.size() + 10) {
      auto m = socket.read(0ns);
      if (m) {
        got.push_back(std::move(*m));
        continue;
      }
      ASSERT_EQ(m.error().kind, ws::Error::Kind::Timeout) << m.error().text;
      receiving_seen = receiving_seen || socket.receiving();
      ++timeouts;
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, ws::Message::Kind::Ping);
    EXPECT_EQ(got[1].kind, ws::Message::Kind::Text);
    EXPECT_EQ(got[1].data, memws::text_bytes("hello"));
    EXPECT_EQ(got[2].kind, ws::Message::Kind::Binary);
    EXPECT_TRUE(got[2].data == big) << got[2].data.size() << " bytes";
    EXPECT_EQ(got[3].data, (Bytes{1, 2}));
    if (piece < 1000) {
      EXPECT_GT(timeouts, big.size() / piece / 2);
      EXPECT_TRUE(receiving_seen);
    }
    // The peer is quiet now.
    auto idle = socket.read(0ns);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error().kind, ws::Error::Kind::Timeout);
    EXPECT_FALSE(socket.receiving());
  }
}

// The pump over a send path that takes nothing while the server floods
// pings (or is quiet): how each way of ending it goes.
TEST(StalledPump, AFullSendPathEndsAsItShould) {
  struct Case {
    const char* name;
    bool pings;          // the server floods pings (else it is quiet and a frame is queued)
    const char* ending;  // "stop", "let go" or "live"
    std::optional<std::string> error;
    std::optional<std::string> closed;  // the Closed event's "{code} {reason}"
  };
  const std::vector<Case> cases = {
      {"unloading while a pong waits", true, "stop", std::nullopt, std::nullopt},
      {"letting go while a pong waits", true, "let go", std::nullopt, std::nullopt},
      {"unloading while a frame waits", false, "stop", std::nullopt, std::nullopt},
      {"letting go while a frame waits", false, "let go", std::nullopt, std::nullopt},
      {"a live session's pong", true, "live", std::nullopt, "1006 timed out"},
      {"a live session's frame", false, "live", "send: timed out", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws::Limits limits;
    limits.write_timeout = std::string_view(c.ending) == "live" ? 200ms : 60s;
    Narrowed n(limits);
    if (c.pings) n.pipe->incoming = frame(kPing, memws::text_bytes("keep"));
    conn::FrameChannel frames;
    conn::EventChannel events;
    if (!c.pings) frames.push({13, 1});
    std::stop_source stop;
    std::optional<std::expected<void, std::string>> result;
    std::atomic<bool> ended{false};
    std::jthread net([&] {
      result = conn::pump(n.socket, frames, events, stop.get_token());
      ended = true;
    });
    // Held in a write that waits for room.
    for (int i = 0; i < 5000 && n.waited() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(n.waited(), 0u);
    const auto t0 = Clock::now();
    if (std::string_view(c.ending) == "stop") stop.request_stop();
    if (std::string_view(c.ending) == "let go") {
      frames.push({12});
      frames.close();
      events.close();
    }
    for (int i = 0; i < 10000 && !ended; ++i) std::this_thread::sleep_for(1ms);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(ended);
    net.join();
    ASSERT_TRUE(result);
    if (c.error) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error(), *c.error);
    } else {
      EXPECT_TRUE(*result) << result->error();
    }
    const auto left = events.take_all();
    if (c.closed) {
      ASSERT_EQ(left.size(), 1u);
      const auto* closed = std::get_if<conn::event::Closed>(&left[0]);
      ASSERT_NE(closed, nullptr);
      EXPECT_EQ(fmt::format("{} {}", closed->code, closed->reason), *c.closed);
    } else {
      EXPECT_TRUE(left.empty());
    }
    // A stop within about a slice; letting go after the short grace for the
    // leave frame; generous bounds for a loaded machine.
    if (std::string_view(c.ending) != "live") {
      EXPECT_LT(took, 2s);
    }
    if (std::string_view(c.ending) == "let go") {
      EXPECT_GE(took, 150ms);
    }
    EXPECT_FALSE(n.socket.is_open());
  }
}

TEST(StalledPump, AServerThatOutrunsInSmallPiecesStillEndsTheRun) {
  // Messages of 512 KiB a byte at a time: reads end at their deadline in the
  // middle of them, which is no sign of having caught up with the server.
  Bytes one = frame(kBinary, message(std::size_t{512} << 10));
  auto socket = ws::WebSocket::client(std::make_unique<Drip>(Bytes{}, one, 1, std::size_t{8} << 20, true));
  conn::FrameChannel frames;
  conn::EventChannel events;
  conn::PumpLimits limits;
  limits.max_frames = 1000000;
  limits.max_bytes = 1;  // one waiting message holds the pump back
  limits.max_behind = 50ms;
  limits.paused_after = std::chrono::hours(1);
  std::atomic<bool> ended{false};
  std::jthread game([&] {
    while (!ended) {
      (void)events.try_pop();
      std::this_thread::sleep_for(1ms);
    }
  });
  auto result = conn::pump(socket, frames, events, {}, limits);
  ended = true;
  game.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the server sent faster than the game could take for 0.05 s");
}

}  // namespace

}  // namespace stall_test_unit
