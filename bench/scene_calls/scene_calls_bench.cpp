// What the scene classes' synchronous calls hold the main thread for, called
// as a script calls them (through the engine's Variant call, conversions
// included): ZelkWorld's generate per level and its point, path and bulk
// queries at land points of a level 7 world, ZelkLand's bake on the calling
// thread at small windows, ZelkScatter's item queries and masks over a
// streamed window, ZelkRoads' line preview and bare-ground reads, and
// ZelkCrowd's mesh arrays. The class reference quotes these figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extension/crowd.hpp"
#include "extension/land.hpp"
#include "extension/roads.hpp"
#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/bare.hpp"
#include "scene/scatter/queries.hpp"
#include "sim/world/drainage.hpp"
#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"

namespace {

using engine::Variant;
using Args = std::vector<Variant>;

constexpr uint32_t kSeed = 0xC0FFEE11;  // level 7: rivers, lakes, waterfalls

void load() { harness::load_library(); }

template <typename T>
engine::Ref<T> make(std::string_view cls) {
  load();
  return harness::instance<T>(harness::create(cls));
}

template <typename T>
Variant call(const engine::Ref<T>& obj, std::string_view method, const Args& args) {
  return harness::call(harness::handle(obj), method, args).value;
}

const engine::Ref<extension::ZelkWorld>& world() {
  static const engine::Ref<extension::ZelkWorld> w = [] {
    auto made = make<extension::ZelkWorld>("ZelkWorld");
    made->generate(kSeed, 7);
    return made;
  }();
  return w;
}

// 1024 land points (height above 1) of the level 7 world, the same every run.
const std::vector<std::pair<double, double>>& land_points() {
  static const std::vector<std::pair<double, double>> pts = [] {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(200, 7992);
    std::vector<std::pair<double, double>> out;
    while (out.size() < 1024) {
      const double x = u(rng), z = u(rng);
      if (world()->generator()->height_at(x, z) > 1) out.emplace_back(x, z);
    }
    return out;
  }();
  return pts;
}

// ---- ZelkWorld.generate ----

// Arg: the generation level (seeds with bit 31 clear are level 1).
void BM_Generate(benchmark::State& state) {
  const auto level = state.range(0);
  const auto w = make<extension::ZelkWorld>("ZelkWorld");
  const Args args = {int64_t{level == 1 ? 0x00012345 : 0x80012345}, int64_t{level}};
  for (auto _ : state) {
    Variant r = call(w, "generate", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Generate)->ArgName("level")->Arg(1)->Arg(4)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- ZelkWorld point queries, one call per iteration at the next land point ----

struct Query {
  const char* name;
  std::function<Args(double x, double z)> args;
};

const std::vector<Query>& queries() {
  static const std::vector<Query> q = {
      {"ready", [](double, double) { return Args{}; }},
      {"height_at", [](double x, double z) { return Args{x, z}; }},
      {"seed_height_at", [](double x, double z) { return Args{x, z}; }},
      {"water_at", [](double x, double z) { return Args{x, z}; }},
      {"standing_at", [](double x, double z) { return Args{x, z}; }},
      {"sample_at", [](double x, double z) { return Args{x, z}; }},
      {"biome_at", [](double x, double z) { return Args{x, z}; }},
      {"snow_at", [](double x, double z) { return Args{x, z}; }},
      {"ambience_at", [](double x, double z) { return Args{x, z, 20.0}; }},
      {"weather_at", [](double x, double z) { return Args{int64_t{kSeed}, x, z, 1000.0}; }},
      {"recent_rain", [](double x, double z) { return Args{int64_t{kSeed}, x, z, 1000.0}; }},
      {"humidity_at", [](double x, double z) { return Args{x, 20.0, z}; }},
      {"hash01", [](double x, double z) { return Args{1.0, x, z, 3.0}; }},
      {"dock_ends", [](double x, double z) { return Args{x / 2, z / 2, 1.0, 0.2}; }},
      {"shallows_rule", [](double, double) { return Args{}; }},
      {"mist_cell", [](double x, double z) {
         return Args{static_cast<int64_t>(std::floor(x / 16)), static_cast<int64_t>(std::floor(z / 16))};
       }},
      {"shoals_near", [](double x, double z) { return Args{x, z, 100.0}; }},
      {"shoals_near", [](double x, double z) { return Args{x, z, 1000.0}; }},
      {"portage_to", [](double x, double z) { return Args{x, z, 1.0, 0.0}; }},
  };
  return q;
}

void BM_Query(benchmark::State& state, std::size_t index) {
  const auto w = world();
  const Query& q = queries()[index];
  const auto& pts = land_points();
  std::vector<Args> args;
  for (const auto& [x, z] : pts) args.push_back(q.args(x, z));
  std::size_t k = 0;
  for (auto _ : state) {
    Variant r = call(w, q.name, args[k++ % args.size()]);
    benchmark::DoNotOptimize(r);
  }
}

const bool kQueriesRegistered = [] {
  const auto& q = queries();
  for (std::size_t i = 0; i < q.size(); ++i) {
    std::string name = std::string("BM_Query/") + q[i].name;
    if (std::string(q[i].name) == "shoals_near") name += i + 1 < q.size() && std::string(q[i + 1].name) == "shoals_near" ? "/r:100" : "/r:1000";
    benchmark::RegisterBenchmark(name.c_str(), BM_Query, i)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// standing_at near one place: the shore sheet of its 32-unit tile is built
// by the first query and read by the others (BM_Query/standing_at asks at a
// new place each time, building a tile almost every call).
void BM_StandingAtNearby(benchmark::State& state) {
  const auto w = world();
  const auto [x0, z0] = land_points()[0];
  std::vector<Args> args;
  for (int i = 0; i < 16; ++i) args.push_back({x0 + (i % 4) * 0.5, z0 + (i / 4) * 0.5});
  std::size_t k = 0;
  for (auto _ : state) {
    Variant r = call(w, "standing_at", args[k++ % args.size()]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StandingAtNearby)->Unit(benchmark::kMicrosecond);

// portage_to started on the steep river segments, carried downstream.
void BM_PortageOnRivers(benchmark::State& state) {
  const auto w = world();
  std::vector<Args> args;
  const auto segs = w->generator()->drainage()->segments();
  for (std::size_t i = 0; i < segs.size() && args.size() < 256; ++i) {
    if (w->generator()->steepness()[i] < 0.3) continue;
    args.push_back({segs[i].x0, segs[i].z0, segs[i].x1 - segs[i].x0, segs[i].z1 - segs[i].z0});
  }
  std::size_t k = 0, found = 0;
  for (auto _ : state) {
    Variant r = call(w, "portage_to", args[k++ % args.size()]);
    found += r.get_if<engine::Vector3>() != nullptr;
    benchmark::DoNotOptimize(r);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PortageOnRivers)->Unit(benchmark::kMicrosecond);

// heights_at of 1024 points in one call.
void BM_HeightsAt1024(benchmark::State& state) {
  const auto w = world();
  std::vector<float> xz;
  for (const auto& [x, z] : land_points()) {
    xz.push_back(static_cast<float>(x));
    xz.push_back(static_cast<float>(z));
  }
  const Args args = {engine::PackedFloat32Array(std::move(xz))};
  for (auto _ : state) {
    Variant r = call(w, "heights_at", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HeightsAt1024)->Unit(benchmark::kMicrosecond);

// river_mask of the whole world at a side of N.
void BM_RiverMask(benchmark::State& state) {
  const auto w = world();
  const Args args = {int64_t{state.range(0)}};
  for (auto _ : state) {
    Variant r = call(w, "river_mask", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RiverMask)->ArgName("size")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// Small grids and patches on all cores: where the threads' start dominates.
// Arg: the side n, in cells of 1 unit from (x, z).
void grid_bench(benchmark::State& state, const char* method, double x, double z) {
  const auto w = world();
  const Args args = {x, z, 1.0, int64_t{state.range(0)}};
  for (auto _ : state) {
    Variant r = call(w, method, args);
    benchmark::DoNotOptimize(r);
  }
}
void BM_HeightGrid(benchmark::State& state) { grid_bench(state, "height_grid", 3500.0, 3600.0); }
BENCHMARK(BM_HeightGrid)->ArgName("n")->Arg(17)->Arg(65)->Arg(1025)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainPatch(benchmark::State& state) { grid_bench(state, "terrain_patch", 4000.0, 4100.0); }
BENCHMARK(BM_TerrainPatch)->ArgName("n")->Arg(33)->Arg(513)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- ZelkLand.bake_now at small windows on the river with falls ----

void BM_BakeNow(benchmark::State& state) {
  static const engine::Ref<extension::ZelkLand> land = [] {
    auto made = make<extension::ZelkLand>("ZelkLand");
    made->setup(world());
    return made;
  }();
  const auto n = state.range(0);
  const double half = static_cast<double>(n - 1) / 2;
  const Args args = {2381 - half, 3807 - half, 1.0, n};
  for (auto _ : state) {
    Variant r = call(land, "bake_now", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BakeNow)->ArgName("n")->Arg(33)->Arg(65)->Arg(129)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- ZelkScatter's queries over a streamed window ----

constexpr double kScatterX = 75 * 64 + 32, kScatterZ = 35 * 64 + 32;  // a cold forest with a river

struct Streamed {
  engine::Ref<extension::ZelkScatter> scatter;
  std::vector<scene::scatter::NearbyHit> trees;  // pines and broadleaf trees within 100 units
};

const Streamed& streamed() {
  static const Streamed s = [] {
    Streamed out;
    out.scatter = make<extension::ZelkScatter>("ZelkScatter");
    out.scatter->setup(world());
    out.scatter->update(kScatterX, kScatterZ);
    while (out.scatter->take().is_empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto& st = out.scatter->streamer();
    const scene::scatter::Items items{st.source().get(), st.cache().get(), &st.depleted()};
    const std::vector<std::string> kinds = {"pine", "broadleaf"};
    out.trees = scene::scatter::nearby(items, kScatterX, kScatterZ, 100, kinds);
    return out;
  }();
  return s;
}

void BM_Felled(benchmark::State& state) {
  const auto& s = streamed();
  std::size_t k = 0;
  for (auto _ : state) {
    Variant r = call(s.scatter, "felled", {engine::String(s.trees[k++ % s.trees.size()].key)});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Felled)->Unit(benchmark::kMicrosecond);

// A key of a chunk far from the streamed window: the chunk is built for the call.
void BM_FelledUncached(benchmark::State& state) {
  const auto& s = streamed();
  const Args args = {engine::String("40,90,3")};
  for (auto _ : state) {
    Variant r = call(s.scatter, "felled", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FelledUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: the trunk length (held to 2..40 by the call).
void BM_FallWay(benchmark::State& state) {
  const auto& s = streamed();
  const double length = static_cast<double>(state.range(0));
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& t = s.trees[k++ % s.trees.size()];
    Variant r = call(s.scatter, "fall_way", {double{t.x}, double{t.z}, 1.0, 0.3, length});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FallWay)->ArgName("length")->Arg(4)->Arg(12)->Arg(40)->Unit(benchmark::kMillisecond);

// Arg 1: inside the streamed window (chunks cached); 0: far from it (the
// rings' chunks built for the call).
void BM_FindModel(benchmark::State& state) {
  const auto& s = streamed();
  const bool cached = state.range(0) != 0;
  const Args args = {cached ? kScatterX : 2600.0, cached ? kScatterZ : 5800.0, 32.0, int64_t{2}};
  for (auto _ : state) {
    Variant r = call(s.scatter, "find_model", args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindModel)->ArgName("cached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: the side n; cells of 0.5 units around the camera.
void mask_bench(benchmark::State& state, const char* method) {
  const auto& s = streamed();
  const double side = static_cast<double>(state.range(0)) * 0.5;
  const Args args = {kScatterX - side / 2, kScatterZ - side / 2, int64_t{state.range(0)}, 0.5};
  for (auto _ : state) {
    Variant r = call(s.scatter, method, args);
    benchmark::DoNotOptimize(r);
  }
}
void BM_StoneMask(benchmark::State& state) { mask_bench(state, "stone_mask"); }
BENCHMARK(BM_StoneMask)->ArgName("n")->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FootMask(benchmark::State& state) { mask_bench(state, "foot_mask"); }
BENCHMARK(BM_FootMask)->ArgName("n")->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- ZelkRoads ----

const engine::Ref<extension::ZelkRoads>& roads_on_world() {
  static const engine::Ref<extension::ZelkRoads> r = [] {
    auto made = make<extension::ZelkRoads>("ZelkRoads");
    made->setup(world());
    return made;
  }();
  return r;
}

// A drawn line of `len` units with a point every 10 units, across the river
// with falls at (2381, 3807).
void BM_Preview(benchmark::State& state) {
  const auto& r = roads_on_world();
  const double len = static_cast<double>(state.range(0));
  std::vector<engine::Vector2> pts;
  for (double t = 0; t <= len; t += 10)
    pts.push_back({static_cast<float>(2381 - len / 2 + t), static_cast<float>(3807 + 0.2 * t)});
  const Args args = {engine::PackedVector2Array(std::move(pts))};
  for (auto _ : state) {
    Variant v = call(r, "preview", args);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Preview)->ArgName("len")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A published grid of 64 x 64 marked chunks (1024 units a side); a window
// of side N around its centre, forced.
void BM_BareWindow(benchmark::State& state) {
  const auto& r = roads_on_world();
  static const bool published = [] {
    auto grid = std::make_shared<roads::Bare>();
    for (int32_t x = 0; x < 1024; x += 3)
      for (int32_t z = 0; z < 1024; z += 3) grid->mark(x, z, 217);
    roads::publish(std::move(grid));
    return true;
  }();
  benchmark::DoNotOptimize(published);
  const Args args = {512.0, 512.0, int64_t{state.range(0)}, true};
  for (auto _ : state) {
    Variant v = call(r, "bare_window", args);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BareWindow)->ArgName("n")->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- ZelkCrowd.mesh_arrays: 10,000 vertex records of 22 floats, 30,000 indices ----

void BM_MeshArrays(benchmark::State& state) {
  const auto crowd = make<extension::ZelkCrowd>("ZelkCrowd");
  constexpr int64_t kVerts = 10000, kIdx = 30000, kStride = 22;
  std::vector<float> f(kVerts * kStride, 0.5f);
  std::vector<int32_t> idx(kIdx);
  for (int64_t i = 0; i < kIdx; ++i) idx[i] = static_cast<int32_t>(i % kVerts);
  const Args args = {engine::PackedFloat32Array(std::move(f)), engine::PackedInt32Array(std::move(idx)), kStride,
                     int64_t{0}, kVerts, int64_t{0}, kIdx};
  for (auto _ : state) {
    Variant v = call(crowd, "mesh_arrays", args);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_MeshArrays)->Unit(benchmark::kMillisecond)->UseRealTime();

// spawn_battle of N soldiers with four variants on a 65 x 65 ground grid
// (the soldiers of the blocks behind the front look for dry ground).
void BM_SpawnBattle(benchmark::State& state) {
  const auto crowd = make<extension::ZelkCrowd>("ZelkCrowd");
  crowd->set_variants(engine::PackedInt32Array(std::vector<int32_t>{0, 1, 0, 1}), 2);
  std::vector<float> heights(65 * 65), water(65 * 65, 0.0f);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 2.0f + static_cast<float>(i % 65) * 0.05f;
  crowd->set_ground(engine::PackedFloat32Array(std::move(heights)), engine::PackedFloat32Array(std::move(water)),
                    -256.0f, -256.0f, 8.0f, 65);
  const Args args = {int64_t{state.range(0)}, 0.0, 0.0, 0.5, int64_t{7}};
  for (auto _ : state) {
    Variant v = call(crowd, "spawn_battle", args);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SpawnBattle)->ArgName("n")->Arg(2000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
