// Whole sessions against a server that sends flat out (a loopback peer of
// the test's own, see hostile_server.hpp), with a main thread at 60 frames
// a second and one that is slow: a 3-second session ends on time, its
// memory stays under a stated bound (measured: the process's resident
// size, sampled every frame), and its network thread ends once the
// session lets go. Messages of empty maps, empty arrays or short strings,
// which decoded would take hundreds of times their bytes, are held as
// their bytes: each update stays short, so that the game is outrun rather
// than paused, and a flood kept up for 10 s ends the session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "netclient/conn/threads.hpp"
#include "netclient/session/session.hpp"
#include "tests/netclient/session/hostile_server.hpp"
#include "tests/support/resident.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::kSanitized;

// The bound the test states: what a flood may add to the process.
constexpr std::size_t kMaxGrowth = std::size_t{256} << 20;

using test_support::resident_bytes;

struct Outcome {
  Clock::duration played{};     // from connecting to the end of the last update
  Clock::duration longest{};    // the longest single update
  std::size_t growth = 0;       // the largest resident size above the start
  uint64_t frames = 0;          // room frames the session took
  std::string phase;
  bool thread_ended = false;    // the network thread ended within 10 s of the drop
};

// Plays `length` of frames, or until the phase starts with `until` when
// one is given.
Outcome play(hostile::Flood flood, Clock::duration frame_time, Clock::duration length = 3s,
             std::string_view until = {}) {
  Outcome o;
  hostile::Server server(flood);
  conn::Config config;
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  const std::size_t base = resident_bytes();
  const auto start = Clock::now();
  {
    auto s = session::Session::connect(config);
    auto next = start;
    while (Clock::now() - start < length && (until.empty() || !s.phase_text().starts_with(until))) {
      const auto t0 = Clock::now();
      s.update(std::nullopt, 1.0f / 60);
      o.longest = std::max(o.longest, Clock::now() - t0);
      const std::size_t now = resident_bytes();
      o.growth = std::max(o.growth, now > base ? now - base : 0);
      next += frame_time;
      std::this_thread::sleep_until(next);
    }
    o.played = Clock::now() - start;
    o.frames = s.room.frames;
    o.phase = s.phase_text();
  }
  for (int i = 0; i < 1000 && conn::background_threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  o.thread_ended = conn::background_threads() == 0;
  return o;
}

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(FloodPeer, ASessionAgainstAFloodingServerEndsOnTimeInBoundedMemory) {
  for (const auto frame_time : {Clock::duration(16667us), Clock::duration(100ms)}) {
    for (const auto flood : hostile::kFloods) {
      const std::string what = fmt::format("{}, a frame every {} ms", hostile::name(flood),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(frame_time).count());
      SCOPED_TRACE(what);
      const Outcome o = play(flood, frame_time);
      std::printf("%-40s played %.2f s, longest update %.1f ms, memory +%.1f MB, %llu frames, %s\n", what.c_str(),
                  secs(o.played), secs(o.longest) * 1000, static_cast<double>(o.growth) / (1 << 20),
                  static_cast<unsigned long long>(o.frames), o.phase.c_str());
      // A few seconds of slack for a loaded machine (more for the
      // sanitizers' slow code); a hang shows as far more. An update takes
      // what a megabyte of frames takes to be read, no more: far less than
      // the second that makes a game count as paused.
      EXPECT_LT(o.played, 3s + (kSanitized ? 10s : 3s));
      EXPECT_LT(o.longest, kSanitized ? 8s : 1s);
      if (!kSanitized) {
        EXPECT_LT(o.growth, kMaxGrowth);
      }
      EXPECT_TRUE(o.thread_ended);
      if (flood == hostile::Flood::EmptyContinuations) {
        EXPECT_EQ(o.frames, 0u);
        EXPECT_EQ(o.phase, "connecting: connected");
      } else {
        EXPECT_GT(o.frames, 0u);
        EXPECT_EQ(o.phase.rfind("failed", 0), std::string::npos) << o.phase;
      }
    }
  }
}

TEST(FloodPeer, AFloodOfEmptyMapsKeptUpEndsTheSessionAsOutrunInBoundedMemory) {
  // Updates stay short, so the game counts as running and outrun: after
  // 10 s the network thread gives up on the server.
  const Outcome o = play(hostile::Flood::EmptyMaps, 16667us, 30s, "failed");
  std::printf("empty maps kept up: %.2f s, longest update %.1f ms, memory +%.1f MB, %llu frames, %s\n",
              secs(o.played), secs(o.longest) * 1000, static_cast<double>(o.growth) / (1 << 20),
              static_cast<unsigned long long>(o.frames), o.phase.c_str());
  EXPECT_EQ(o.phase, "failed: the server sent faster than the game could take for 10 s");
  EXPECT_GT(o.played, 9s);
  EXPECT_LT(o.longest, kSanitized ? 8s : 1s);
  if (!kSanitized) {
    EXPECT_LT(o.growth, kMaxGrowth);
  }
  EXPECT_TRUE(o.thread_ended);
}

}  // namespace
