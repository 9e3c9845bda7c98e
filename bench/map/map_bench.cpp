// Territory map costs: the tile of one hex, the tiles of every hex of the
// world (what the territory map asks for), and the hex functions beneath.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/map/territory.hpp"
#include "sim/world/world_gen.hpp"

namespace {

// A level 1 world (bit 31 clear) and a level 4 world (water terraces).
constexpr uint32_t kSeedLevel1 = 12345u;
constexpr uint32_t kSeedLevel4 = 0x80000000u | 12345u;

// Both worlds are built by the first call, whichever seed it asks for, and live until the program
// ends, so the returned reference stays valid. The callers take it before their timed loop, which
// keeps world creation out of the results. A seed other than kSeedLevel1 gets the level 4 world.
const world::WorldGen& gen_of(uint32_t seed) {
  static const std::shared_ptr<world::WorldGen> level1 = world::WorldGen::create(kSeedLevel1, 0);
  static const std::shared_ptr<world::WorldGen> level4 = world::WorldGen::create(kSeedLevel4, 4);
  return seed == kSeedLevel1 ? *level1 : *level4;
}

void BM_TileInfoOneHex(benchmark::State& state) {
  // The argument comes back as a signed 64-bit number, so kSeedLevel4 arrives as 2147495993, still
  // positive, and the cast restores the same 32 bits.
  const world::WorldGen& gen = gen_of(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(map::territory::tile_info(gen, 17, 20));
}
BENCHMARK(BM_TileInfoOneHex)->Arg(kSeedLevel1)->Arg(kSeedLevel4);

void BM_TileInfoAllHexes(benchmark::State& state) {
  const world::WorldGen& gen = gen_of(static_cast<uint32_t>(state.range(0)));
  const std::vector<map::hex::Hex> hexes = map::hex::all_hexes();
  for (auto _ : state) {
    for (const auto& h : hexes) benchmark::DoNotOptimize(map::territory::tile_info(gen, h.q, h.r));
  }
  // Counting one item per hex rather than per pass gives a rate that can be set against
  // BM_TileInfoOneHex.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hexes.size()));
}
BENCHMARK(BM_TileInfoAllHexes)->Arg(kSeedLevel1)->Arg(kSeedLevel4)->Unit(benchmark::kMillisecond);

// Every hex through a warm cache: what repeated map drawing costs.
void BM_TileCacheAllHexesWarm(benchmark::State& state) {
  const world::WorldGen& gen = gen_of(kSeedLevel4);
  const std::vector<map::hex::Hex> hexes = map::hex::all_hexes();
  map::territory::TileCache cache;
  // One untimed pass asks for each hex once, so the timed passes only repeat requests this cache
  // has already served.
  for (const auto& h : hexes) cache.get(gen, h.q, h.r);
  for (auto _ : state) {
    for (const auto& h : hexes) benchmark::DoNotOptimize(cache.get(gen, h.q, h.r));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hexes.size()));
}
BENCHMARK(BM_TileCacheAllHexesWarm)->Unit(benchmark::kMicrosecond);

void BM_WorldToHex(benchmark::State& state) {
  double x = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map::hex::world_to_hex(x, 8192.0 - x));
    // Moves the point on each pass: x climbs from 0 in steps of 0.37 to about 8192.17, where the
    // second argument is about -0.17, then returns to 0.
    x = x < 8192.0 ? x + 0.37 : 0.0;
  }
}
BENCHMARK(BM_WorldToHex);

void BM_HexKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(map::hex::hex_key(-17, 42));
}
BENCHMARK(BM_HexKey);

void BM_ParseHexKey(benchmark::State& state) {
  const std::string key = "-17,42";
  for (auto _ : state) benchmark::DoNotOptimize(map::hex::parse_hex_key(key));
}
BENCHMARK(BM_ParseHexKey);

void BM_AllHexes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(map::hex::all_hexes());
}
BENCHMARK(BM_AllHexes);

}  // namespace
