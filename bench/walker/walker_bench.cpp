// Costs of the walker on the main thread: one step in typical situations
// and the way-out flood fill of a trapped walker.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/walker/scene.hpp"
#include "sim/walker/walker.hpp"
#include "sim/world/world_gen.hpp"

namespace {

constexpr double kDt = 1.0 / 60.0;
constexpr double kEast = -1.5707963267948966;

// A plain synthetic place: flat dry ground, no obstacles.
struct Flat : walker::Place {
  double height(double, double) const override { return 0; }
  double water(double, double) const override { return 0; }
  double standing(double, double) const override { return 0; }
  walker::Flow flow(double, double) const override { return {}; }
  std::optional<double> floor(double, double) const override { return std::nullopt; }
  std::optional<double> ladder(double, double) const override { return std::nullopt; }
  void collide(walker::Vec3&) const override {}
  void collide_mount(walker::Vec3&, double) const override {}
  double warm(double, double, double) const override { return 0; }
};

walker::Input ahead() {
  walker::Input in;
  in.forward = 1;
  in.yaw = kEast;
  return in;
}

// Keeps the walker inside a 200 m stretch so a long run stays comparable.
void wrap(walker::Walker& w, double x0) {
  if (w.pos.x > x0 + 200) w.pos.x = x0;
}

void BM_StepFlat(benchmark::State& state) {
  const Flat flat;
  walker::Walker w(100, 0, 100, kEast);
  const walker::Input in = ahead();
  for (auto _ : state) {
    w.update(in, flat, kDt);
    wrap(w, 100);
    benchmark::DoNotOptimize(w.pos);
  }
}
BENCHMARK(BM_StepFlat);

// A dense stand of trees (one object per 4 m cell, broadleaf and pine in
// turn) served from cached chunk lists as the scatter cache serves them, a
// trunk for every tree, and one depleted key so the key test runs.
void BM_StepForest(benchmark::State& state) {
  auto gen = world::WorldGen::create(12345, 0);
  auto lists = std::make_shared<std::vector<std::pair<std::pair<double, double>, std::vector<walker::ScatterObject>>>>();
  for (double cz = 45; cz <= 51; ++cz)
    for (double cx = 45; cx <= 51; ++cx) {
      std::vector<walker::ScatterObject> items;
      for (uint32_t id = 0; id < 256; ++id) {
        const double x = cx * 64 + (id % 16) * 4 + 2, z = cz * 64 + (id / 16) * 4 + 2;
        items.push_back({x, gen->height_at(x, z), z, 1.0, id, uint8_t(id % 2)});
      }
      lists->push_back({{cx, cz}, std::move(items)});
    }
  walker::Rocks rocks([lists](const world::WorldGen&, double cx, double cz,
                              walker::FnRef<void(const walker::ScatterObject&)> visit) {
    for (const auto& [key, items] : *lists)
      if (key.first == cx && key.second == cz)
        for (const auto& o : items) visit(o);
  });
  rocks.set_depleted("47,47,3", true);
  trunks::Profile p;
  p.slices = 40;
  p.radii.assign(40 * 32, 0.35f);
  std::vector<trunks::TrunkPlace> places;
  for (double cz = 45; cz <= 51; ++cz)
    for (double cx = 45; cx <= 51; ++cx)
      for (uint32_t id = 0; id < 256; ++id) {
        trunks::TrunkPlace t;
        t.x = cx * 64 + (id % 16) * 4 + 2;
        t.z = cz * 64 + (id / 16) * 4 + 2;
        t.y = gen->height_at(t.x, t.z);
        places.push_back(t);
      }
  rocks.set_trunks(std::make_shared<const trunks::Trunks>(
                       std::move(places), gen->seed,
                       std::make_shared<const trunks::Profiles>(std::vector<trunks::Profile>{p})),
                   1.65);
  const walker::Solids solids;
  const walker::Scene scene(*gen, {}, {}, &solids, &rocks);
  const double x0 = 47 * 64;
  walker::Walker w(x0, gen->height_at(x0, x0 + 1), x0 + 1, kEast);
  const walker::Input in = ahead();
  for (auto _ : state) {
    w.update(in, scene, kDt);
    if (w.pos.x > x0 + 150 || w.pos.x < x0 - 1) w.teleport(scene, x0, 0, x0 + 1);
    benchmark::DoNotOptimize(w.pos);
  }
}
BENCHMARK(BM_StepForest);

void BM_StepGliding(benchmark::State& state) {
  auto gen = world::WorldGen::create(12345, 0);
  const std::vector<walker::Fire> fires{{4000, gen->height_at(4000, 4000), 4000, 1}};
  const walker::Solids solids;
  const walker::Rocks rocks;
  const walker::Scene scene(*gen, fires, {}, &solids, &rocks);
  walker::Walker w(4000, gen->height_at(4000, 4000) + 300, 4000, kEast);
  w.has_glider = true;
  w.gliding = true;
  const walker::Input in = ahead();
  for (auto _ : state) {
    w.update(in, scene, kDt);
    if (!w.gliding || w.pos.x > 4200) {
      w.teleport(scene, 4000, gen->height_at(4000, 4000) + 300, 4000);
      w.gliding = true;
    }
    benchmark::DoNotOptimize(w.pos);
  }
}
BENCHMARK(BM_StepGliding);

// The worst case of the way-out test: a pit with no way out within the
// 60 m radius, so every reachable cell is visited. Over a cheap height field
// and over the generator's terrain with the pit carved in.
void BM_WalksOutPit(benchmark::State& state) {
  auto pit = [](double x, double z) {
    const double d = std::hypot(x - 500, z - 500);
    return d < 58 ? 0.0 : (d - 58) * 10;
  };
  for (auto _ : state) benchmark::DoNotOptimize(walker::walks_out(pit, 500, 500, 60, 2));
}
BENCHMARK(BM_WalksOutPit)->Unit(benchmark::kMicrosecond);

void BM_WalksOutPitOverTerrain(benchmark::State& state) {
  auto gen = world::WorldGen::create(12345, 0);
  auto pit = [&gen](double x, double z) {
    const double d = std::hypot(x - 4000, z - 4000);
    const double h = gen->height_at(x, z);
    return d < 58 ? h - 50 : h + (d - 58) * 10;
  };
  for (auto _ : state) benchmark::DoNotOptimize(walker::walks_out(pit, 4000, 4000, 60, 2));
}
BENCHMARK(BM_WalksOutPitOverTerrain)->Unit(benchmark::kMicrosecond);

// The same pit as the walker sees it: the scene's ground (terrain raised to
// floors: building solids, the world's own rocks, decks), as the walker's
// steep-ground check calls it.
void BM_WalksOutPitOverScene(benchmark::State& state) {
  auto gen = world::WorldGen::create(12345, 0);
  struct Pit final : walker::Place {
    const walker::Scene& scene;
    explicit Pit(const walker::Scene& s) : scene(s) {}
    double height(double x, double z) const override {
      const double d = std::hypot(x - 4000, z - 4000);
      const double h = scene.height(x, z);
      return d < 58 ? h - 50 : h + (d - 58) * 10;
    }
    double water(double x, double z) const override { return scene.water(x, z); }
    double standing(double x, double z) const override { return scene.standing(x, z); }
    walker::Flow flow(double x, double z) const override { return scene.flow(x, z); }
    std::optional<double> floor(double x, double z) const override { return scene.floor(x, z); }
    std::optional<double> ladder(double x, double z) const override { return scene.ladder(x, z); }
    void collide(walker::Vec3& p) const override { scene.collide(p); }
    void collide_mount(walker::Vec3& p, double yaw) const override { scene.collide_mount(p, yaw); }
    double warm(double x, double y, double z) const override { return scene.warm(x, y, z); }
  };
  const walker::Solids solids;
  const walker::Rocks rocks;
  const std::vector<walker::Deck> decks{{3900, 3950, 4100, 3950, 10, 12, 1}};
  const walker::Scene scene(*gen, {}, decks, &solids, &rocks);
  const Pit pit(scene);
  auto ground = [&pit](double x, double z) {
    const double h = pit.height(x, z);
    const auto f = pit.floor(x, z);
    return f && *f > h ? *f : h;
  };
  for (auto _ : state) benchmark::DoNotOptimize(walker::walks_out(ground, 4000, 4000, 60, 2));
}
BENCHMARK(BM_WalksOutPitOverScene)->Unit(benchmark::kMicrosecond);

}  // namespace
