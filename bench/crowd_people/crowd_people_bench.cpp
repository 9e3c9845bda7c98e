// One frame of the people feed: every person put at its new place, a few
// strikes and hits queued, and the end of frame (dropping, due events,
// motion, ground sampling, gaits and the animation step), for a steady
// crowd. Heap allocations inside the timed loop are counted by replacing
// the global allocation functions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/crowd_people/alloc_count.hpp"
#include "crowd/people/feed.hpp"
#include "crowd/people/looks.hpp"
#include "crowd/people/palette.hpp"

namespace {

// Every clip of every kind and variant present, as a baked table would be.
people::PeopleClips full_clips() {
  std::vector<float> v;
  float row = 0;
  for (float kind = 0; kind < 7; ++kind) {
    for (float variant = 0; variant < 4; ++variant) {
      for (float clip = 0; clip < 37; ++clip) {
        v.insert(v.end(), {kind, variant, clip, 0, row, 24, 1, 0.8f});
        row += 24;
      }
      for (float clip = 0; clip < 11; ++clip) {
        v.insert(v.end(), {kind, variant, clip, clip == 4 ? 2.0f : 1.0f, row, 16, 0, 0.6f});
        row += 16;
      }
    }
  }
  return people::PeopleClips::from_flat(v);
}

void BM_FeedFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const people::PeopleClips clips = full_clips();
  std::vector<std::string> keys;
  std::vector<people::Record> records(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Mostly long keys (beyond the short-string buffer), as the server names bodies.
    keys.push_back(i % 5 == 0 ? "vil:" + std::to_string(i % 40) + ":" + std::to_string(i)
                              : "bot:0f3a9c" + std::to_string(100000 + i));
    people::Record& r = records[static_cast<std::size_t>(i)];
    r.kind = static_cast<uint8_t>(i % 9 < 7 ? i % 2 : 2 + i % 5);
    r.variant = static_cast<uint8_t>(r.kind <= 1 ? i % 4 : 0);
    r.state = static_cast<uint8_t>(i % 11 == 0 ? people::kWorking : (i % 13 == 0 ? people::kRiding : people::kNormal));
    r.sub_state = static_cast<uint8_t>(i % 7);
  }
  auto ground = [](float x, float z) { return std::pair{0.05f * std::sin(x * 0.1f) + 0.02f * z * 0.01f, -2.0f}; };

  people::Feed feed;
  float t = 0;
  int frame = 0;
  auto one_frame = [&] {
    t += 1.0f / 60;
    feed.next_frame();
    for (int i = 0; i < n; ++i) {
      people::Record& r = records[static_cast<std::size_t>(i)];
      // Walk, run or stand on circles of different radii.
      const float speed = static_cast<float>(i % 6);
      const float a = t * speed / (5.0f + static_cast<float>(i % 17));
      r.x = 100.0f + static_cast<float>(i % 50) * 4.0f + 5.0f * std::cos(a);
      r.z = 100.0f + static_cast<float>(i / 50) * 4.0f + 5.0f * std::sin(a);
      r.yaw = a;
      feed.put(keys[static_cast<std::size_t>(i)], r);
    }
    // About one strike and one hit per 100 persons per frame.
    for (int i = frame % 100; i < n; i += 100) {
      const std::string& k = keys[static_cast<std::size_t>(i)];
      feed.strike(k, static_cast<uint8_t>(i % 3), 0.1f, 0.5f);
      feed.hit(k, 0.6f, 0.8f, static_cast<uint32_t>(i % 8), (i & 1) ? 0.2f : 0.0f, 20);
    }
    feed.end(clips, people::GroundFn(ground), 1.0f / 60);
    ++frame;
  };
  for (int i = 0; i < 120; ++i) one_frame();  // reach the steady state

  const uint64_t before = bench_alloc::count();
  int64_t frames = 0;
  for (auto _ : state) {
    one_frame();
    ++frames;
  }
  const uint64_t allocations = bench_alloc::count() - before;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["people"] = static_cast<double>(feed.size());
  state.SetItemsProcessed(frames * n);
}
BENCHMARK(BM_FeedFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The look of one body built from scratch: what the intake pays when a
// body's look inputs change.
void BM_LookWords(benchmark::State& state) {
  people::Palette palette;
  uint32_t i = 0;
  for (auto _ : state) {
    const std::string name = "Rider " + std::to_string(i++ % 1000);
    const people::Look l = people::soldier_look(name, 0x4A9DE0, i % 3);
    const people::LookWords w = people::choices(l, {.item = 3});
    const uint64_t c = palette.pack(l.shirt, l.skin, l.hair, l.trousers, 0x5A4030, l.a.colour);
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_LookWords);

}  // namespace
