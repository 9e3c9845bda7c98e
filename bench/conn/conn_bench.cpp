// How long a queued frame waits while the room is quiet (the pump's 2 ms
// read timeout bounds it), and what one Room::poll costs with a typical
// patch of a busy world.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/netclient/busy_world.hpp"
#include "netclient/conn/connection.hpp"
#include "netclient/conn/room.hpp"
#include "netclient/protocol.hpp"
#include "tests/support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void percentiles(benchmark::State& state, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = us.back();
}

// The pump on its own thread over a real loopback TCP connection; the peer
// end is a plain socket read here. From queuing a move message to the
// peer holding all of its bytes, the frame is queued at a random moment of
// the pump's idle reads, as frames are in a game.
void BM_QueuedFrameToPeer(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  auto endpoint = http::Endpoint::parse("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  auto stream = http::Stream::connect(*endpoint, 5s);
  const int peer = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (!stream || peer < 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const int one = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  conn::FrameChannel frames;
  conn::EventChannel events;
  auto socket = ws::WebSocket::client(ws::over(std::move(*stream)));
  std::jthread pump([&](std::stop_token stop) { (void)conn::pump(socket, frames, events, stop); });

  json::Object move;
  move["x"] = 4096.25;
  move["y"] = 12.5;
  move["z"] = 4000.75;
  move["yaw"] = 1.25;
  move["crouch"] = false;
  const auto frame = protocol::room_data("move", json::Value(move));
  const std::size_t wire = frame.size() + 6;  // head and mask of a short frame
  std::vector<uint8_t> buf(wire);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    const auto t0 = Clock::now();
    frames.push(frame);
    if (::recv(peer, buf.data(), wire, MSG_WAITALL) != static_cast<ssize_t>(wire)) {
      state.SkipWithError("the frame did not arrive");
      break;
    }
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    samples.push_back(took.count() * 1e6);
  }
  percentiles(state, std::move(samples));
  frames.close();
  pump.join();
  ::close(peer);
}
BENCHMARK(BM_QueuedFrameToPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same end to end against the local test server (Node.js): a ping
// queued on a joined connection until its echo is handed to the owner.
void BM_PingRoundTripTestServer(benchmark::State& state) {
  test_support::TestServer server({.scenario = R"({"room": {"patch_ms": 0}})"});
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.token = "tok-ana";
  auto connection = conn::Connection::open(config);
  // Wait for the full state.
  const auto until = Clock::now() + 10s;
  bool joined = false;
  while (!joined && Clock::now() < until) {
    while (auto e = connection.poll()) {
      if (const auto* r = std::get_if<conn::event::Received>(&*e); r && !r->bytes.empty() && r->bytes[0] == 14) {
        joined = true;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!joined) {
    state.SkipWithError("did not join");
    return;
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    const auto t0 = Clock::now();
    connection.send({protocol::kPing});
    bool echoed = false;
    while (!echoed) {
      if (auto e = connection.poll()) {
        const auto* r = std::get_if<conn::event::Received>(&*e);
        echoed = r != nullptr && r->bytes == std::vector<uint8_t>{protocol::kPing};
      } else if (Clock::now() - t0 > 5s) {
        state.SkipWithError("no echo");
        return;
      }
    }
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    samples.push_back(took.count() * 1e6);
  }
  percentiles(state, std::move(samples));
}
BENCHMARK(BM_PingRoundTripTestServer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// One Room::poll taking one typical patch of the busy world (the event
// pushed outside the timing, as the network thread would).
void BM_RoomPollTypicalPatch(benchmark::State& state) {
  busy_world::World w = busy_world::make_world();
  std::vector<std::vector<uint8_t>> frames;
  for (auto& p : busy_world::make_patches(w, 300)) {
    std::vector<uint8_t> f{protocol::kPatch};
    f.insert(f.end(), p.begin(), p.end());
    frames.push_back(std::move(f));
  }
  auto events = std::make_shared<conn::EventChannel>();
  room::Room room(conn::Connection::detached(std::make_shared<conn::FrameChannel>(), events));
  room.decoder = busy_world::fresh(w);
  std::size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (k == frames.size()) {
      room.decoder = busy_world::fresh(w);
      k = 0;
    }
    events->push(conn::event::Received{frames[k++], Clock::now()});
    state.ResumeTiming();
    auto out = room.poll();
    benchmark::DoNotOptimize(out);
  }
  if (room.decoder->failures != 0) state.SkipWithError(room.decoder->last_error.value_or("").c_str());
  state.counters["bytes"] = static_cast<double>(frames[0].size());
}
BENCHMARK(BM_RoomPollTypicalPatch)->Unit(benchmark::kMicrosecond);

// A poll with nothing waiting: what every engine frame pays when the room
// is quiet.
void BM_RoomPollIdle(benchmark::State& state) {
  room::Room room(
      conn::Connection::detached(std::make_shared<conn::FrameChannel>(), std::make_shared<conn::EventChannel>()));
  for (auto _ : state) {
    auto out = room.poll();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RoomPollIdle);

// The calling thread's processor time: what a read did, without the
// waits for a processor that a loaded machine adds.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A server that has one large binary message ready for the client, sent as
// fragments of `fragment` bytes (the last one shorter), written as they are
// read and handed over `piece` bytes a read.
class Fragments final : public ws::Transport {
 public:
  Fragments(std::size_t size, std::size_t fragment, std::size_t piece)
      : size_(size), fragment_(fragment), piece_(piece) {}
  std::expected<std::size_t, http::IoError> read(std::span<uint8_t> buffer, std::chrono::nanoseconds) override {
    std::size_t n = 0;
    const std::size_t most = std::min(buffer.size(), piece_);
    while (n < most) {
      if (head_at_ == head_.size() && left_ == 0 && !next_head()) break;
      if (head_at_ < head_.size()) {
        buffer[n++] = head_[head_at_++];
        continue;
      }
      const std::size_t k = std::min(most - n, left_);
      std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(n), k, uint8_t{0x5a});
      n += k;
      left_ -= k;
    }
    if (n == 0) return std::unexpected(http::IoError{http::IoError::Kind::Timeout, "timed out"});
    return n;
  }
  std::expected<void, http::IoError> write(std::span<const uint8_t>, std::chrono::nanoseconds) override { return {}; }
  void close() noexcept override {}

 private:
  // The head of the next fragment; false after the last.
  bool next_head() {
    if (sent_ == size_) return false;
    const std::size_t n = std::min(fragment_, size_ - sent_);
    const bool first = sent_ == 0;
    sent_ += n;
    head_.clear();
    head_at_ = 0;
    head_.push_back(static_cast<uint8_t>((sent_ == size_ ? 0x80 : 0) | (first ? 2 : 0)));
    if (n < 126) {
      head_.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      head_.insert(head_.end(), {126, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
      head_.push_back(127);
      for (int i = 7; i >= 0; --i) head_.push_back(static_cast<uint8_t>(uint64_t{n} >> (8 * i)));
    }
    left_ = n;
    return true;
  }

  std::size_t size_, fragment_, piece_;
  std::size_t sent_ = 0;  // payload bytes whose fragment has begun
  std::vector<uint8_t> head_;
  std::size_t head_at_ = 0;
  std::size_t left_ = 0;  // payload bytes of the current fragment still to hand over
};

constexpr std::size_t kLargeMessage = std::size_t{63} << 20;

// One 63 MiB message from a server made afresh for each iteration
// (`Fragments`), taken by the pump's 2 ms reads: the whole message's time,
// and as counters the longest single read by the wall clock and by the
// thread's processor time (the read's own work, without the waits of a
// loaded machine), the 99th percentile of the reads by the wall clock, and
// the reads it took.
void read_large_message(benchmark::State& state, std::size_t fragment, std::size_t piece) {
  double longest_ms = 0, longest_cpu_ms = 0;
  std::vector<double> read_ms;
  for (auto _ : state) {
    auto socket = ws::WebSocket::client(std::make_unique<Fragments>(kLargeMessage, fragment, piece));
    const auto t0 = Clock::now();
    while (true) {
      const auto r0 = Clock::now();
      const double c0 = thread_cpu_ms();
      auto m = socket.read(conn::kReadTimeout);
      const double cpu = thread_cpu_ms() - c0;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
      longest_ms = std::max(longest_ms, ms);
      longest_cpu_ms = std::max(longest_cpu_ms, cpu);
      read_ms.push_back(ms);
      if (m) {
        if (m->data.size() != kLargeMessage) state.SkipWithError("the message came out the wrong size");
        break;
      }
      if (m.error().kind != ws::Error::Kind::Timeout) {
        state.SkipWithError(m.error().text.c_str());
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(read_ms.begin(), read_ms.end());
  state.counters["longest_read_ms"] = longest_ms;
  state.counters["longest_cpu_ms"] = longest_cpu_ms;
  state.counters["p99_read_ms"] = read_ms[static_cast<std::size_t>(0.99 * static_cast<double>(read_ms.size() - 1))];
  state.counters["reads"] = static_cast<double>(read_ms.size()) / static_cast<double>(state.iterations());
}

// The message in one frame, all of it waiting, handed over in pieces of the
// argument's size (1: a message sent a byte per packet read over TLS, a
// record at a time): the longest read is what holds the pump's loop, its
// queued frames and a stop.
void BM_LargeMessageInPieces(benchmark::State& state) {
  read_large_message(state, kLargeMessage, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_LargeMessageInPieces)
    ->Arg(1)
    ->Arg(65536)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The message in fragments of the first argument's size (66061: a thousand
// fragments; 1: one byte each), handed over in pieces of the second's.
void BM_LargeMessageInFragments(benchmark::State& state) {
  read_large_message(state, static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}
BENCHMARK(BM_LargeMessageInFragments)
    ->Args({66061, 65536})
    ->Args({66061, 1})
    ->Args({1, 65536})
    ->ArgNames({"fragment", "piece"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
