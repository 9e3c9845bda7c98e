// One frame of the people renderer (culling, levels, the nearest and bend
// selections, buckets and shadows, then the instance records) for a crowd
// around the camera, and one frame of stuck arrows. Heap allocations inside
// the timed loop are counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "bench/crowd_people/alloc_count.hpp"
#include "crowd/people/feed.hpp"
#include "crowd/render/arrows.hpp"
#include "crowd/render/impostor.hpp"
#include "crowd/render/instance.hpp"
#include "crowd/render/renderer.hpp"
#include "crowd/render/rig.hpp"

namespace {

constexpr float kPi = 3.14159265f;

// A throng of 60 persons just ahead of the camera and the others on a disc
// of radius 150 around it: humans and animals, some riding, working or
// down, a third hit and some striking.
std::vector<people::Person> crowd(int n) {
  std::vector<people::Person> persons;
  for (int i = 0; i < n; ++i) {
    const uint8_t kind = static_cast<uint8_t>(i % 9 < 7 ? i % 2 : 2 + i % 5);
    const uint8_t state = static_cast<uint8_t>(i % 11 == 0   ? people::kWorking
                                               : i % 13 == 0 ? people::kRiding
                                               : i % 17 == 0 ? people::kDown
                                                             : people::kNormal);
    people::Person p = people::Person::make(static_cast<uint32_t>(i) * 2654435761u, state, 0, kind);
    const float a = static_cast<float>(i) * 2.39996f;  // golden angle
    if (i < 60) {
      // A throng just ahead of the camera, 2 units apart: more than the
      // nearest and bend selections keep.
      p.x = 990 + 2.0f * static_cast<float>(i % 10);
      p.z = 1040 + 2.0f * static_cast<float>(i / 10);
    } else {
      const float r = 150.0f * std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(n));
      p.x = 1000 + r * std::cos(a);
      p.z = 1000 + r * std::sin(a);
    }
    p.y = 5 + 0.01f * static_cast<float>(i % 50);
    p.yaw = a;
    p.variant = static_cast<uint8_t>(kind <= 1 ? i % 4 : 0);
    p.look = {static_cast<uint32_t>(i) & 0xFFFFFF, 77, 1234, 99};
    p.speed = static_cast<float>(i % 6);
    p.row_a = static_cast<float>(i % 400);
    p.row_b = p.row_a + 24;
    p.weight = static_cast<float>(i % 10) / 10.0f;
    if (i % 3 == 0) {
      p.recoil.active = 1;
      p.recoil.lean = {0.2f, -0.1f};
      p.recoil.twist = 0.1f;
    }
    if (i % 7 == 0 && state != people::kDown) {
      p.strike_on = 1;
      p.strike_clip = static_cast<uint8_t>(i % 5);
      p.strike_progress = 0.4f;
    }
    persons.push_back(p);
  }
  return persons;
}

// A 90-degree view looking along -z from `cam`, its planes facing out.
std::vector<people::Plane> frustum(recoil::Vec3 cam) {
  const float h = std::sqrt(0.5f);
  std::vector<people::Plane> planes;
  auto plane = [&](float a, float b, float c, float offset) {
    planes.push_back({a, b, c, a * cam.x + b * cam.y + c * cam.z + offset});
  };
  plane(-h, 0, h, 0);    // left
  plane(h, 0, h, 0);     // right
  plane(0, h, h, 0);     // top
  plane(0, -h, h, 0);    // bottom
  plane(0, 0, 1, -0.05f);  // near
  plane(0, 0, -1, 1500);  // far
  return planes;
}

void BM_RendererFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<people::Person> persons = crowd(n);
  const recoil::Vec3 cam{1000, 12, 1060};
  const std::vector<people::Plane> planes = frustum(cam);
  const people::ImpostorClips clips = people::ImpostorClips::from([](uint32_t, uint32_t, uint32_t a) {
    return people::ClipTiming{a == 3 ? 0.6f : 1.0f, a <= 2};
  });
  people::Renderer renderer(3);

  // Buckets grown once as the crowd class grows them.
  renderer.classify(persons, cam, planes);
  std::vector<std::vector<float>> buffers;
  std::vector<std::span<float>> views;
  for (const uint32_t need : renderer.counts()) {
    buffers.emplace_back(std::max<std::size_t>(need + need / 2, 64) * people::kInstanceFloats);
  }
  for (auto& b : buffers) views.emplace_back(b);

  const uint64_t before = bench_alloc::count();
  int64_t frames = 0;
  for (auto _ : state) {
    renderer.classify(persons, cam, planes);
    renderer.write(persons, clips, views);
    benchmark::DoNotOptimize(buffers.front().data());
    ++frames;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench_alloc::count() - before) / static_cast<double>(frames);
  uint32_t drawn = 0;
  for (const uint32_t c : renderer.per_level()) drawn += c;
  state.counters["drawn"] = drawn;
  state.counters["casters"] = renderer.casters();
  state.counters["bent"] = renderer.bent();
  state.SetItemsProcessed(frames * n);
}
BENCHMARK(BM_RendererFrame)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A rig of 40 rows over a 30-bone skeleton, bones slightly turned per row.
stuck::Rig bench_rig() {
  const std::size_t width = 30, rows = 40;
  std::vector<float> anim;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t b = 0; b < width; ++b) {
      const float a = 0.01f * static_cast<float>(r + b);
      const float c = std::cos(a), s = std::sin(a);
      anim.insert(anim.end(), {c, 0, s, 0.01f * static_cast<float>(b), 0, 1, 0, 0, -s, 0, c, 0});
    }
  }
  const float heights[8] = {0.95f, 1.0f, 1.15f, 1.35f, 1.55f, 1.65f, 1.45f, 1.45f};
  std::vector<float> binds;
  for (int kind = 0; kind < 2; ++kind) {
    for (int k = 0; k < 8; ++k) {
      const float x = k == 6 ? -0.2f : (k == 7 ? 0.2f : 0.0f);
      binds.insert(binds.end(), {1, 0, 0, x, 0, 1, 0, heights[k], 0, 0, 1, 0});
    }
  }
  const std::vector<uint32_t> bones{0, 1, 2, 5, 8, 9, 12, 16};
  const std::vector<uint32_t> masks{0, 1, 3, 7, 15, 15, 0x17, 0x27};
  return stuck::Rig::make(anim, width, bones, binds, masks).value();
}

void BM_ArrowsFrame(benchmark::State& state) {
  const stuck::Rig rig = bench_rig();
  people::Feed feed;
  people::PeopleClips clips;
  std::vector<std::string> keys;
  feed.next_frame();
  for (int i = 0; i < 43; ++i) {
    keys.push_back("bot:0f3a9c" + std::to_string(100000 + i));
    people::Record r;
    r.x = static_cast<float>(i) * 3;
    r.yaw = static_cast<float>(i) * 0.3f;
    r.kind = static_cast<uint8_t>(i % 2);
    feed.put(keys.back(), r);
  }
  feed.end(clips, people::GroundFn{}, 1.0f / 60);
  // Half the persons hit, so their arrows follow the body bend.
  for (int i = 0; i < 43; i += 2) {
    people::Person& p = *feed.get_mut(keys[static_cast<std::size_t>(i)]);
    p.recoil.active = 1;
    p.recoil.lean = {0.2f, 0.1f};
    p.recoil.twist = 0.15f;
  }
  stuck::Arrows arrows;
  for (int i = 0; i < 256; ++i) {
    const std::string& key = keys[static_cast<std::size_t>(i % 43)];
    const people::Person& p = *feed.get(key);
    arrows.stick(rig, key, p, {p.x + 0.05f * static_cast<float>(i % 5), 1.0f + 0.1f * static_cast<float>(i % 8), -1},
                 {0, 0, 1}, i % 4 == 0);
  }
  arrows.frame(rig, feed, 1.0f);  // past the quiver
  for (auto _ : state) {
    std::vector<float> out = arrows.frame(rig, feed, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["arrows"] = static_cast<double>(arrows.size());
}
BENCHMARK(BM_ArrowsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
