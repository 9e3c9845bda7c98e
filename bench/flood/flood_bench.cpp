// A whole session against a server that sends as fast as the socket takes
// (tests/netclient/session/hostile_server.hpp): each iteration is one
// `Session::update`, back to back (pace 0: how much of a flood the main
// thread can digest) or one every 1/60 s (pace 1: a game drawing at 60
// frames a second), with the room recording every frame from the start or
// not (rec 1 or 0), and the counters say what it took and what the session
// holds meanwhile:
// - frames/s: room frames taken per second of updates;
// - MB/s: their bytes per second;
// - rss_MB: the resident size the process grew by, at the end (steady
//   state: the pump holds the rest back in the server's send buffer;
//   recording, what it keeps);
// - frame_ms: the mean time of one iteration (the update, and the wait
//   for the next frame when paced);
// - longest_ms: the longest single update;
// - kept_MB: when recording, what the recording keeps.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "netclient/session/session.hpp"
#include "tests/netclient/session/hostile_server.hpp"
#include "tests/support/resident.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using test_support::resident_bytes;

void BM_Flood(benchmark::State& st) {
  const auto flood = static_cast<hostile::Flood>(st.range(0));
  const bool paced = st.range(1) != 0;
  const bool recording = st.range(2) != 0;
  hostile::Server server(flood);
  conn::Config config;
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  const std::size_t base = resident_bytes();
  auto s = session::Session::connect(config);
  if (recording) s.room.recording.emplace();
  // Until the flood has begun.
  for (int i = 0; i < 2000 && s.room.frames == 0; ++i) {
    s.update(std::nullopt, 1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t frames0 = s.room.frames, bytes0 = s.room.bytes;
  const auto t0 = Clock::now();
  auto next = t0;
  Clock::duration longest{};
  for (auto _ : st) {
    const auto u0 = Clock::now();
    s.update(std::nullopt, 1.0f / 60);
    longest = std::max(longest, Clock::now() - u0);
    if (paced) {
      next += std::chrono::nanoseconds(16666667);
      std::this_thread::sleep_until(next);
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  st.counters["frames/s"] = static_cast<double>(s.room.frames - frames0) / secs;
  st.counters["MB/s"] = static_cast<double>(s.room.bytes - bytes0) / secs / (1 << 20);
  const std::size_t end = resident_bytes();
  st.counters["rss_MB"] = static_cast<double>(end > base ? end - base : 0) / (1 << 20);
  st.counters["frame_ms"] = secs * 1000 / static_cast<double>(st.iterations());
  st.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  if (s.room.recording) st.counters["kept_MB"] = static_cast<double>(s.room.recording->bytes()) / (1 << 20);
  st.SetLabel(hostile::name(flood));
}
BENCHMARK(BM_Flood)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}, {0}})
    ->ArgsProduct({{2, 3}, {0, 1}, {1}})
    ->ArgNames({"flood", "pace", "rec"})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
