// Territory map costs on the engine's main thread, cold (first call after a
// world or territory change, nothing cached) and warm (the answers kept by
// the caches or computed ahead by the warming workers): every hex with its
// land, the claimable hexes, the country roads; and the map base image job
// at 1,024 and 2,048 pixels with its peak memory.
//
// Peak memory is the growth of the process's resident high-water mark over
// the resident size before the case (the mark is reset first).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/territory/territory.hpp"
#include "sim/world/world_gen.hpp"

namespace {

// Level 7 (drainage, the costliest samples), groves on.
const std::shared_ptr<const world::WorldGen>& world7() {
  static const std::shared_ptr<const world::WorldGen> gen = world::WorldGen::create(0xC0012345u, 7, 3);
  return gen;
}

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Four realms of four settlements each on the island, each settlement with
// its own hex and the six round it claimed; realms 1 and 2 are allies.
territory::MapState realms(const world::WorldGen& gen) {
  territory::Caches scratch;
  std::vector<map::hex::Hex> land;
  for (const map::hex::Hex& h : map::hex::all_hexes()) {
    if (static_cast<int>(h.r) % 4 == 0 && static_cast<int>(h.q) % 3 == 0 && scratch.tiles.get(gen, h.q, h.r).land == 1)
      land.push_back(h);
  }
  territory::MapState s;
  s.me.push_back('1');  // (an assignment here trips a false -Wrestrict of GCC 12)
  const std::size_t step = land.size() / 16;
  for (int i = 0; i < 16 && step > 0; ++i) {
    const map::hex::Hex h = land[static_cast<std::size_t>(i) * step];
    const map::hex::Point c = map::hex::hex_center(h.q, h.r);
    territory::Settlement st;
    st.id = std::to_string(100 + i);
    st.owner = std::to_string(1 + i % 4);
    st.x = c.x;
    st.z = c.z;
    s.settlements.push_back(st);
    s.tiles.push_back({map::hex::hex_key(h.q, h.r), st.owner, st.id});
    for (const map::hex::Hex& n : map::hex::hex_neighbors(h.q, h.r))
      s.tiles.push_back({map::hex::hex_key(n.q, n.r), st.owner, st.id});
  }
  s.relations = {{"1:2", "ally"}, {"1:3", "war"}};
  return s;
}

const territory::MapState& state() {
  static const territory::MapState s = realms(*world7());
  return s;
}

void BM_AllHexesCold(benchmark::State& st) {
  const auto& gen = *world7();
  for (auto _ : st) {
    territory::Caches caches;
    benchmark::DoNotOptimize(territory::all_hexes(&gen, caches).data());
  }
}
BENCHMARK(BM_AllHexesCold)->Unit(benchmark::kMillisecond);

void BM_AllHexesWarm(benchmark::State& st) {
  const auto& gen = *world7();
  territory::Caches caches;
  territory::all_hexes(&gen, caches);
  for (auto _ : st) benchmark::DoNotOptimize(territory::all_hexes(&gen, caches).data());
}
BENCHMARK(BM_AllHexesWarm)->Unit(benchmark::kMicrosecond);

void BM_ClaimableCold(benchmark::State& st) {
  const auto& gen = *world7();
  std::size_t n = 0;
  for (auto _ : st) {
    territory::Caches caches;
    n = territory::claimable(&state(), &gen, caches).size();
  }
  st.counters["hexes"] = static_cast<double>(n);
}
BENCHMARK(BM_ClaimableCold)->Unit(benchmark::kMillisecond);

void BM_ClaimableWarm(benchmark::State& st) {
  const auto& gen = *world7();
  territory::Caches caches;
  territory::claimable(&state(), &gen, caches);
  for (auto _ : st) benchmark::DoNotOptimize(territory::claimable(&state(), &gen, caches).data());
}
BENCHMARK(BM_ClaimableWarm)->Unit(benchmark::kMicrosecond);

// The first road answer of a territory: every cache empty.
void BM_RoadsCold(benchmark::State& st) {
  const auto& gen = *world7();
  std::size_t roads = 0;
  for (auto _ : st) {
    territory::Caches caches;
    roads = territory::roads(&state(), &gen, caches).size();
  }
  st.counters["roads"] = static_cast<double>(roads);
}
BENCHMARK(BM_RoadsCold)->Unit(benchmark::kMillisecond)->Iterations(2);

// The territory changed where no road runs: the answer is recomputed, but
// every road comes from the road cache (the planner still marks the
// blocked cells of each grid).
void BM_RoadsChangedElsewhere(benchmark::State& st) {
  const auto& gen = *world7();
  territory::Caches caches;
  territory::MapState s = state();
  territory::roads(&s, &gen, caches);
  s.tiles.push_back({"0,0", "9", "far"});
  uint64_t flip = 0;
  for (auto _ : st) {
    // A new owner every time, so that every answer is new.
    s.tiles.back().owner.resize(8);
    for (std::size_t i = 0; i < 8; ++i) s.tiles.back().owner[i] = static_cast<char>('a' + ((flip >> (3 * i)) & 7));
    ++flip;
    benchmark::DoNotOptimize(territory::roads(&s, &gen, caches).data());
  }
}
BENCHMARK(BM_RoadsChangedElsewhere)->Unit(benchmark::kMillisecond);

// Unchanged territory (or warmed by the worker): one comparison of inputs.
void BM_RoadsWarm(benchmark::State& st) {
  const auto& gen = *world7();
  territory::Caches caches;
  territory::roads(&state(), &gen, caches);
  for (auto _ : st) benchmark::DoNotOptimize(territory::roads(&state(), &gen, caches).data());
}
BENCHMARK(BM_RoadsWarm)->Unit(benchmark::kMicrosecond);

// What a frame pays to keep the roads warm: the inputs' signature.
void BM_RoadSignature(benchmark::State& st) {
  const auto& gen = *world7();
  for (auto _ : st) benchmark::DoNotOptimize(territory::road_signature(state(), gen).size());
}
BENCHMARK(BM_RoadSignature)->Unit(benchmark::kMicrosecond);

// The whole base image job on 3 workers (a shared machine), level 7.
void BM_BaseImage(benchmark::State& st) {
  const auto source = territory::world_source(world7());
  territory::BaseParams p;
  p.size = static_cast<uint32_t>(st.range(0));
  p.palette.assign(11, {0.4, 0.5, 0.3});
  p.trees.assign(11, 0.5);
  p.water = {0.16, 0.32, 0.46};
  const double before = status_mb("VmRSS");
  reset_peak();
  for (auto _ : st) benchmark::DoNotOptimize(territory::render_base(*source, p, 3)->data());
  st.counters["peak_MB"] = status_mb("VmHWM") - before;
}
BENCHMARK(BM_BaseImage)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
