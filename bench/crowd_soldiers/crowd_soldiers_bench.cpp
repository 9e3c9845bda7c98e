// The soldier side of one crowd frame on the main thread: the battle step,
// the classification against a camera looking at the battle, and writing
// the instance records; each alone and all three together. Also one frame
// of the soldier feed for a steady set of fed soldiers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "crowd/soldiers/battle.hpp"
#include "crowd/soldiers/feed.hpp"
#include "crowd/soldiers/render.hpp"

namespace {

using soldiers::render::Plane;
using soldiers::render::Renderer;
using soldiers::render::Vec3;

// Every clip of every body kind and weapon present.
soldiers::anim::Clips full_clips() {
  std::vector<float> v;
  float row = 0;
  const float frames[5] = {20, 24, 16, 24, 30};
  const float looping[5] = {1, 1, 1, 0, 0};
  const float seconds[5] = {2, 1, 0.6f, 0.8f, 1.2f};
  for (float kind = 0; kind < 2; ++kind) {
    for (float weapon = 0; weapon < 3; ++weapon) {
      for (int clip = 0; clip < 5; ++clip) {
        v.insert(v.end(), {kind, weapon, static_cast<float>(clip), row, frames[clip], looping[clip], seconds[clip]});
        row += frames[clip];
      }
    }
  }
  return soldiers::anim::Clips::from_flat(v);
}

// A rolling ground of 129 x 129 nodes 4 apart about the battle, dry.
soldiers::Ground rolling_ground() {
  soldiers::Ground g;
  g.n = 129;
  g.step = 4;
  g.x0 = 1000 - 256;
  g.z0 = 2000 - 256;
  for (uint32_t iz = 0; iz < g.n; ++iz) {
    for (uint32_t ix = 0; ix < g.n; ++ix) {
      g.heights.push_back(3 + std::sin(static_cast<float>(ix) * 0.2f) + std::cos(static_cast<float>(iz) * 0.15f));
      g.water.push_back(0);
    }
  }
  return g;
}

// The scene: a battle, eight variants (four per body kind), three mesh
// levels and an impostor level, shadows within 40, and a camera 15 above
// and 45 behind army 0 looking at the battle point through a 90-degree
// frustum (four side planes and a far plane).
struct Scene {
  soldiers::anim::Clips clips = full_clips();
  std::vector<uint8_t> variants = {0, 1, 0, 1, 0, 1, 0, 1};
  soldiers::battle::Battle battle;
  Renderer renderer{variants, 3, {20, 60, 150, 600}};
  Vec3 camera{1000, 15, 2045};
  std::vector<Plane> planes;
  std::vector<std::vector<float>> buffers;
  std::vector<std::span<float>> views;

  explicit Scene(int n) : battle(*soldiers::battle::Battle::make(n, 1234, 8, rolling_ground(), 1000, 2000, 0)) {
    renderer.set_shadow_end(40);
    // Looking toward -z: planes with outward normals, through the camera.
    const float s = std::sqrt(0.5f);
    const auto through = [&](float a, float b, float c) {
      return Plane{a, b, c, a * camera.x + b * camera.y + c * camera.z};
    };
    planes = {through(s, 0, s), through(-s, 0, s), through(0, s, s), through(0, -s, s), through(0, 0, -1)};
    planes.back()[3] += 600;  // far plane 600 ahead
    for (int i = 0; i < 60; ++i) battle.step(clips, variants, 1.0f / 60);  // under way
    renderer.classify(battle.figures(), camera, planes);
    // Buckets grown as the crowd's frame grows them: half again the need,
    // at least 256 instances.
    for (uint32_t need : renderer.counts()) {
      const std::size_t capacity = std::max<std::size_t>(need + need / 2, 256);
      buffers.emplace_back(capacity * 16, 0.0f);
    }
    for (auto& b : buffers) views.emplace_back(b);
  }
};

void BM_BattleStep(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    scene.battle.step(scene.clips, scene.variants, 1.0f / 60);
    benchmark::ClobberMemory();
  }
}

void BM_Classify(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    scene.renderer.classify(scene.battle.figures(), scene.camera, scene.planes);
    benchmark::DoNotOptimize(scene.renderer.casters());
  }
  state.counters["drawn"] = scene.renderer.drawn();
  state.counters["casters"] = scene.renderer.casters();
}

void BM_Write(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    scene.renderer.write(scene.battle.figures(), scene.clips, scene.views);
    benchmark::ClobberMemory();
  }
}

void BM_SoldierFrame(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    scene.battle.step(scene.clips, scene.variants, 1.0f / 60);
    scene.renderer.classify(scene.battle.figures(), scene.camera, scene.planes);
    scene.renderer.write(scene.battle.figures(), scene.clips, scene.views);
    benchmark::ClobberMemory();
  }
  const auto states = scene.battle.states();
  state.counters["drawn"] = scene.renderer.drawn();
  state.counters["marching"] = states[0];
  state.counters["fallen"] = states[2];
}

// One frame of fed soldiers: every soldier put at its new place, a strike
// per 50 soldiers, the end of frame.
void BM_FeedFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto clips = full_clips();
  const std::vector<uint8_t> variants = {0, 1, 0, 1};
  std::vector<std::string> keys, names, details, swings;
  std::vector<int32_t> kinds, flags, realms;
  std::vector<float> xforms;
  for (int i = 0; i < n; ++i) {
    keys.push_back("unit:0f3a9c" + std::to_string(100000 + i));
    names.push_back("Soldier " + std::to_string(i));
    details.push_back(i % 3 == 0 ? "club" : (i % 3 == 1 ? "spear" : "bow"));
    kinds.push_back(1);
    flags.push_back(i % 40 == 0 ? 1 : 0);
    realms.push_back(i % 12);
    xforms.insert(xforms.end(), {static_cast<float>(i % 50) * 2, 0, static_cast<float>(i / 50) * 2, 0});
  }
  for (int i = 0; i < n; i += 50) swings.push_back(keys[static_cast<std::size_t>(i)]);
  soldiers::feed::Feed feed;
  std::vector<uint8_t> taken;
  float t = 0;
  for (auto _ : state) {
    t += 1.0f / 60;
    for (int i = 0; i < n; ++i) xforms[static_cast<std::size_t>(4 * i)] = static_cast<float>(i % 50) * 2 + std::sin(t + i) * 3;
    const soldiers::feed::Frame frame{n, keys, kinds, xforms, flags, names, details, realms, swings, {}};
    soldiers::feed::intake(feed, frame, clips, variants, 1.0f / 60, 0.1f, taken);
    benchmark::DoNotOptimize(taken.data());
  }
}

BENCHMARK(BM_BattleStep)->Arg(2000)->Arg(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Classify)->Arg(2000)->Arg(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write)->Arg(2000)->Arg(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoldierFrame)->Arg(2000)->Arg(12000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedFrame)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
