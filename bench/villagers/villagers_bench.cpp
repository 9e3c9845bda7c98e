// What the villagers cost on the engine's main thread per frame: ten
// settlements of ten villagers, all within sight, over a level-1 world with
// 500 buildings as collision solids and blocked rectangles, the world's own
// scatter behind a chunk cache, the citizen counts synced four times a
// second and the snapshot arrays packed, as the engine class will drive it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "sim/villagers/arrays.hpp"
#include "sim/villagers/villagers.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/solids.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using settlement::BuildingType;
using villagers::XZ;

constexpr double kDt = 1.0 / 60.0;

// The session's world as the villagers see it: terrain, building solids,
// rectangles and wall runs as blocked ground, depleted keys, chunk cache.
struct World final : villagers::Place {
  const world::WorldGen& gen;
  const walker::Solids& solids;
  const walker::Rocks& rocks;
  world::ScatterCache& cache;
  std::vector<settlement::Rect> rects;
  std::vector<walker::Building> walls;

  World(const world::WorldGen& g, const walker::Solids& s, const walker::Rocks& r, world::ScatterCache& c)
      : gen(g), solids(s), rocks(r), cache(c) {}

  double height(double x, double z) const override { return gen.height_at(x, z); }
  std::optional<double> floor(double x, double z) const override { return solids.floor_at(x, z); }
  void collide(villagers::Vec3& pos) const override {
    solids.collide(pos, [this](double x, double z) { return gen.height_at(x, z); });
  }
  bool at(double x, double z) const override {
    for (const settlement::Rect& r : rects)
      if (r.x0 <= x && x <= r.x1 && r.z0 <= z && z <= r.z1) return true;
    for (const walker::Building& w : walls)
      if (settlement::wall_distance(x, z, w.gx, w.gz, w.angle, w.len) < 0.8) return true;
    return false;
  }
  bool standing(std::string_view key, double x, double z) const override {
    if (rocks.is_depleted(key)) return false;
    for (const settlement::Rect& r : rects)
      if (r.x0 - 0.5 <= x && x <= r.x1 + 0.5 && r.z0 - 0.5 <= z && z <= r.z1 + 0.5) return false;
    return true;
  }
  world::ScatterCache::List scatter(double cx, double cz) const override { return cache.chunk(gen, cx, cz); }
  XZ via(double x, double z, double tx, double tz) const override { return solids.way_in(x, z, tx, tz); }
};

struct Setup {
  std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(12345, 0);
  walker::Rocks rocks;
  world::ScatterCache cache;
  walker::Solids solids;
  std::vector<villagers::Home> homes;
  std::vector<settlement::Rect> rects;
  std::vector<walker::Building> walls;
  villagers::Vec3 camera;

  Setup() {
    // A spot with dry land under all ten home points on a 150 m ring.
    XZ centre{4096, 4096};
    for (double z = 1000; z < 7000; z += 250) {
      bool ok = false;
      for (double x = 1000; x < 7000 && !ok; x += 250) {
        ok = gen->height_at(x, z) > 3;
        for (int k = 0; k < 10 && ok; ++k)
          ok = gen->height_at(x + 150 * std::cos(0.6283185307179586 * k), z + 150 * std::sin(0.6283185307179586 * k)) > 3;
        if (ok) centre = {x, z};
      }
      if (ok) break;
    }
    camera = {centre.x, gen->height_at(centre.x, centre.z) + 20, centre.z};
    const auto ground = [this](double x, double z) { return gen->height_at(x, z); };
    std::vector<std::pair<walker::Building, double>> pairs;
    for (int k = 0; k < 10; ++k) {
      villagers::Home h;
      h.id = std::to_string(100 + k);
      h.x = centre.x + 150 * std::cos(0.6283185307179586 * k);
      h.z = centre.z + 150 * std::sin(0.6283185307179586 * k);
      h.citizens = 10;
      // 50 buildings: a campfire, 4 farms, 4 wall runs, huts and longhouses
      // on a grid south of the home point.
      const double gx0 = std::floor(h.x / 2) - 22, gz0 = std::floor(h.z / 2) - 24;
      for (int b = 0; b < 50; ++b) {
        walker::Building w;
        w.gx = gx0 + (b % 10) * 5;
        w.gz = gz0 + (b / 10) * 5;
        w.kind = b == 0 ? BuildingType::kCampfire
                 : b < 5 ? BuildingType::kFarm
                 : b < 9 ? BuildingType::kWall
                 : b % 3 ? BuildingType::kHut : BuildingType::kLonghouse;
        if (w.kind == BuildingType::kWall) {
          w.angle = 0.3 * b;
          w.len = 8;
          walls.push_back(w);
        } else {
          settlement::Placed p;
          p.gx = w.gx;
          p.gz = w.gz;
          p.kind = w.kind;
          const settlement::Rect r = settlement::standing_rect(p);
          rects.push_back(r);
          if (w.kind == BuildingType::kFarm) h.farms.push_back(r);
          if (w.kind == BuildingType::kCampfire) h.campfire = XZ{(r.x0 + r.x1) / 2, (r.z0 + r.z1) / 2};
        }
        w.y = gen->height_at(w.gx * 2, w.gz * 2);
        pairs.emplace_back(w, walker::Solids::base_of(w, ground));
      }
      homes.push_back(std::move(h));
    }
    solids = walker::Solids::with_bases(std::move(pairs), ground);
  }
};

void BM_VillagersStep(benchmark::State& state) {
  Setup s;
  World world(*s.gen, s.solids, s.rocks, s.cache);
  world.rects = s.rects;
  world.walls = s.walls;
  villagers::Villagers vs;
  vs.sync(s.homes);
  const villagers::TwinLookup no_twins;
  // Ten minutes of frames first, so the villagers are spread over their
  // errands and the scatter chunks are cached.
  for (int i = 0; i < 36000; ++i) vs.update(s.homes, world, kDt, s.camera, false, {}, no_twins);
  size_t shown = 0;
  int frame = 0;
  for (auto _ : state) {
    if (++frame % 15 == 0) vs.sync(s.homes);
    villagers::Frame f = vs.update(s.homes, world, kDt, s.camera, false, {}, no_twins);
    villagers::Arrays a = villagers::pack(f.shown, villagers::worked(vs), f.hide);
    shown = f.shown.size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_VillagersStep)->Unit(benchmark::kMicrosecond);

// The same frame at night: everybody at the campfire (the seat search asks
// `at` of the blocked ground up to twelve times a villager).
void BM_VillagersStepNight(benchmark::State& state) {
  Setup s;
  World world(*s.gen, s.solids, s.rocks, s.cache);
  world.rects = s.rects;
  world.walls = s.walls;
  villagers::Villagers vs;
  vs.sync(s.homes);
  const villagers::TwinLookup no_twins;
  for (int i = 0; i < 3600; ++i) vs.update(s.homes, world, kDt, s.camera, true, {}, no_twins);
  size_t shown = 0;
  for (auto _ : state) {
    villagers::Frame f = vs.update(s.homes, world, kDt, s.camera, true, {}, no_twins);
    villagers::Arrays a = villagers::pack(f.shown, villagers::worked(vs), f.hide);
    shown = f.shown.size();
    benchmark::DoNotOptimize(a);
  }
  state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_VillagersStepNight)->Unit(benchmark::kMicrosecond);

}  // namespace
