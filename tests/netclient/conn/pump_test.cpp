// The pump over a scripted stream: what it writes, the events it sends and
// how each kind of ending is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "netclient/conn/connection.hpp"
#include "tests/netclient/conn/memory_transport.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace pump_test_unit {

namespace {

using memws::Bytes;
using memws::frame;

constexpr uint8_t kBinary = 2, kClose = 8, kPing = 9, kPong = 10, kText = 1;

struct PumpRun {
  memws::Pair pair;
  conn::FrameChannel frames;
  conn::EventChannel events;

  std::expected<void, std::string> pump(std::stop_token stop = {}) {
    return conn::pump(pair.socket, frames, events, stop);
  }
  std::vector<conn::NetEvent> taken() {
    auto all = events.take_all();
    return {std::make_move_iterator(all.begin()), std::make_move_iterator(all.end())};
  }
  std::vector<memws::Sent> written() { return memws::sent_frames(pair.peer->take_written()); }
};

Bytes received(const conn::NetEvent& e) {
  const auto* r = std::get_if<conn::event::Received>(&e);
  EXPECT_NE(r, nullptr);
  return r != nullptr ? r->bytes : Bytes{};
}

void expect_closed(const conn::NetEvent& e, uint16_t code, const std::string& reason) {
  const auto* c = std::get_if<conn::event::Closed>(&e);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, code);
  EXPECT_EQ(c->reason, reason);
}

TEST(Pump, AnswersTheJoinFrameAndForwardsBinaryMessagesOnly) {
  PumpRun r;
  const auto before = std::chrono::steady_clock::now();
  r.pair.peer->push(frame(kBinary, {10, 1, 6, 's'}));
  r.pair.peer->push(frame(kText, memws::text_bytes("ignored")));
  r.pair.peer->push(frame(kPing, {5}));
  r.pair.peer->push(frame(kPong, {6}));
  r.pair.peer->push(frame(kBinary, {}));
  r.pair.peer->push(frame(kBinary, {14, 7}));
  r.pair.peer->push(frame(kClose, memws::close_payload(1000)));
  ASSERT_TRUE(r.pump());

  const auto events = r.taken();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(received(events[0]), (Bytes{10, 1, 6, 's'}));
  EXPECT_EQ(received(events[1]), Bytes{});
  EXPECT_EQ(received(events[2]), (Bytes{14, 7}));
  expect_closed(events[3], 1000, "");
  // Arrival instants are stamped when read, in order.
  const auto at0 = std::get<conn::event::Received>(events[0]).arrival;
  EXPECT_GE(at0, before);
  EXPECT_LE(at0, std::get<conn::event::Received>(events[2]).arrival);

  // Exactly one answer [10] (none for the empty message), the pong, and
  // the answer to the close.
  const auto sent = r.written();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].opcode, kBinary);
  EXPECT_EQ(sent[0].payload, Bytes{10});
  EXPECT_EQ(sent[1].opcode, kPong);
  EXPECT_EQ(sent[2].opcode, kClose);
}

TEST(Pump, QueuedFramesGoOutInOrderBeforeTheNextRead) {
  PumpRun r;
  for (uint8_t i = 1; i <= 3; ++i) r.frames.push({13, i});
  r.pair.peer->on_request = [](memws::Peer& p, const std::string&) {
    // Written before anything was read.
    EXPECT_EQ(p.reads, 0);
  };
  r.pair.peer->push(frame(kClose, {}));
  ASSERT_TRUE(r.pump());
  const auto sent = r.written();
  ASSERT_EQ(sent.size(), 4u);
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i].payload, (Bytes{13, static_cast<uint8_t>(i + 1)}));
  const auto events = r.taken();
  ASSERT_EQ(events.size(), 1u);
  expect_closed(events[0], 1005, "");
}

TEST(Pump, LettingGoWritesTheLeaveFrameThenClosesWithoutACode) {
  PumpRun r;
  r.pair.peer->push(frame(kBinary, {15, 1}));  // never read: the pump ends first
  r.frames.push({12});
  r.frames.close();
  ASSERT_TRUE(r.pump());
  const auto sent = r.written();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].opcode, kBinary);
  EXPECT_EQ(sent[0].payload, Bytes{12});
  EXPECT_EQ(sent[1].opcode, kClose);
  EXPECT_TRUE(sent[1].payload.empty());
  EXPECT_TRUE(r.taken().empty());
}

TEST(Pump, OwnerGoneOrStopWritesWhatIsQueuedAndEndsQuietly) {
  {
    PumpRun r;
    r.events.close();
    r.pair.peer->push(frame(kBinary, {15, 1}));
    ASSERT_TRUE(r.pump());
    const auto sent = r.written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, kClose);
  }
  {
    PumpRun r;
    r.frames.push({13, 1});
    std::stop_source stop;
    stop.request_stop();
    ASSERT_TRUE(r.pump(stop.get_token()));
    const auto sent = r.written();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, (Bytes{13, 1}));
    EXPECT_EQ(sent[1].opcode, kClose);
    EXPECT_TRUE(r.taken().empty());
  }
}

TEST(Pump, EndingsAndTheirCloseEvents) {
  struct Case {
    const char* name;
    std::vector<memws::Item> script;
    uint16_t code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"server close with reason", {frame(kClose, memws::close_payload(4001, "server restart"))}, 4001, "server restart"},
      {"close without payload", {frame(kClose, {})}, 1005, ""},
      {"stream ended", {memws::End{{http::IoError::Kind::Closed, "closed by peer"}}}, 1006, "closed"},
      {"stream failed", {memws::End{{http::IoError::Kind::Failed, "Connection reset by peer"}}}, 1006,
       "Connection reset by peer"},
      {"protocol fault", {Bytes{0x83, 0x00}}, 1006, "unknown opcode 3"},
      {"message too big", {Bytes{0x82, 127, 0, 0, 0, 0, 0x10, 0, 0, 0}}, 1009, "message larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    PumpRun r;
    for (const auto& item : c.script) r.pair.peer->push(item);
    auto result = r.pump();
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    const auto events = r.taken();
    ASSERT_EQ(events.size(), 1u) << c.name;
    expect_closed(events[0], c.code, c.reason);
  }
}

// A connection that breaks under a frame's write is lost as when a read
// finds it broken (the session then joins again); only a write that waits
// out its timeout fails the run, tested with the stalled peers.
TEST(Pump, AFrameWhoseWriteFindsTheConnectionBrokenEndsAsALoss) {
  const struct {
    const char* name;
    http::IoError error;
    std::string reason;
  } cases[] = {
      {"reset", {http::IoError::Kind::Failed, "Connection reset by peer"}, "Connection reset by peer"},
      {"broken pipe", {http::IoError::Kind::Failed, "Broken pipe"}, "Broken pipe"},
      {"closed", {http::IoError::Kind::Closed, "closed by peer"}, "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRun r;
    r.frames.push({13, 1});
    r.frames.push({13, 2});
    r.pair.peer->write_error = c.error;
    auto result = r.pump();
    ASSERT_TRUE(result) << result.error();
    const auto events = r.taken();
    ASSERT_EQ(events.size(), 1u);
    expect_closed(events[0], 1006, c.reason);
  }

  // A failed join answer is noticed by the next read, which finds the
  // socket closed.
  PumpRun j;
  j.pair.peer->push(frame(kBinary, {10}));
  j.pair.peer->push(memws::End{{http::IoError::Kind::Failed, "never read"}});
  j.pair.peer->write_error = http::IoError{http::IoError::Kind::Failed, "Broken pipe"};
  ASSERT_TRUE(j.pump());
  const auto events = j.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(received(events[0]), Bytes{10});
  expect_closed(events[1], 1006, "closed");
}

// A server that sends the same small binary frame for as long as it is
// read (up to a budget, then the stream ends), and keeps what the client
// writes. Shared with the test while the pump runs on its own thread.
class Flood final : public ws::Transport {
 public:
  struct Shared {
    std::mutex mutex;
    Bytes written;
    std::size_t served = 0;
  };
  Flood(std::shared_ptr<Shared> shared, Bytes frame_bytes, std::size_t budget)
      : shared_(std::move(shared)), frame_(std::move(frame_bytes)), budget_(budget) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->served >= budget_) return std::unexpected(http::IoError{http::IoError::Kind::Closed, "spent"});
    for (uint8_t& b : buffer) b = frame_[shared_->served++ % frame_.size()];
    return buffer.size();
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t> bytes, std::chrono::nanoseconds) override {
    std::lock_guard lock(shared_->mutex);
    shared_->written.insert(shared_->written.end(), bytes.begin(), bytes.end());
    return {};
  }
  void close() noexcept override {}

 private:
  std::shared_ptr<Shared> shared_;
  Bytes frame_;
  std::size_t budget_;
};

// Polls `done` every millisecond for at most 10 s.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(Pump, AFloodWaitsForTheMainThreadWhileFramesStillGoOutAndAStopIsSeen) {
  auto shared = std::make_shared<Flood::Shared>();
  constexpr std::size_t kBudget = std::size_t{1} << 34;
  ws::WebSocket socket = ws::WebSocket::client(std::make_unique<Flood>(shared, frame(kBinary, {14, 1, 2}), kBudget));
  conn::FrameChannel frames;
  conn::EventChannel events;
  conn::PumpLimits limits;
  limits.max_frames = 64;
  limits.max_behind = std::chrono::hours(1);
  std::stop_source stop;
  std::expected<void, std::string> result;
  std::jthread net([&] { result = conn::pump(socket, frames, events, stop.get_token(), limits); });

  // The main thread is slow: the channel fills to its cap and stays there.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(eventually([&] { return events.size() >= limits.max_frames; })) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One message may be read before the check sees the channel full.
    EXPECT_LE(events.size(), limits.max_frames + 1) << round;
    // A frame queued meanwhile still goes out.
    frames.push({13, static_cast<uint8_t>(round)});
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(shared->mutex);
      return std::ranges::any_of(memws::sent_frames(shared->written),
                                 [&](const memws::Sent& f) { return f.payload == Bytes{13, static_cast<uint8_t>(round)}; });
    })) << round;
    // The main thread takes everything: the pump reads on.
    const auto taken = events.take_all();
    for (const auto& e : taken) ASSERT_EQ(received(e), (Bytes{14, 1, 2}));
  }
  stop.request_stop();
  net.join();
  EXPECT_TRUE(result);
  // The socket was read about as far as the frames taken, not as far as
  // the server would send.
  std::lock_guard lock(shared->mutex);
  EXPECT_LT(shared->served, std::size_t{16} << 20);
}

// A server that sends small binary frames for ever, and the pump's two ends.
struct Flooded {
  std::shared_ptr<Flood::Shared> shared = std::make_shared<Flood::Shared>();
  ws::WebSocket socket =
      ws::WebSocket::client(std::make_unique<Flood>(shared, frame(kBinary, {14, 1, 2}), std::size_t{1} << 34));
  conn::FrameChannel frames;
  conn::EventChannel events;
  conn::PumpLimits limits;
};

TEST(Pump, AServerThatOutrunsTheMainThreadForTooLongEndsTheRun) {
  Flooded f;
  auto& [shared, socket, frames, events, limits] = f;
  limits.max_frames = 1000000;
  limits.max_bytes = 4096;  // by weight this time
  limits.max_behind = std::chrono::milliseconds(50);
  limits.paused_after = std::chrono::hours(1);
  // A main thread that runs, taking a frame now and then, but cannot keep up.
  std::atomic<bool> ended{false};
  std::jthread game([&] {
    while (!ended) {
      (void)events.try_pop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto result = conn::pump(socket, frames, events, {}, limits);
  ended = true;
  game.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the server sent faster than the game could take for 0.05 s");
  EXPECT_LT(events.weight(), limits.max_bytes + 1024);
  // The server is told why.
  std::lock_guard lock(shared->mutex);
  const auto sent = memws::sent_frames(shared->written);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().opcode, kClose);
  EXPECT_EQ(sent.back().payload, memws::close_payload(1008, result.error()));
}

TEST(Pump, AMainThreadThatTakesNothingIsPausedNotOutrun) {
  Flooded f;
  auto& [shared, socket, frames, events, limits] = f;
  limits.max_frames = 64;
  limits.max_behind = std::chrono::milliseconds(20);
  limits.paused_after = std::chrono::milliseconds(5);
  std::stop_source stop;
  std::expected<void, std::string> result;
  std::jthread net([&] { result = conn::pump(socket, frames, events, stop.get_token(), limits); });
  // Held back many times max_behind while the game takes nothing: the run
  // goes on, holding no more than the cap.
  ASSERT_TRUE(eventually([&] { return events.size() >= limits.max_frames; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(events.size(), limits.max_frames + 1);
  stop.request_stop();
  net.join();
  EXPECT_TRUE(result) << result.error();
}

}  // namespace

}  // namespace pump_test_unit
