// Whole bakes over hand-built terrains and a generated world: the window
// check, the per-vertex cells and surface records, the lists' sizes, the
// curtain pass's step rule, seams between neighbouring windows, results
// that do not depend on how the grids are split, and stop requests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "scene/land/bake.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using namespace scene::land;
using scene::FixtureTerrain;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Grids must_bake(const scene::Terrain& t, double x0, double z0, double step, int64_t n) {
  auto g = bake(t, x0, z0, step, n, SerialGrid{});
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
  return g ? std::move(*g) : Grids{};
}

// A channel along +x at z = 8 whose water falls by 3 at x = 10 over a bed
// half a unit deep, between banks 10 high.
FixtureTerrain falls_fixture() {
  FixtureTerrain::Channel c;
  c.centre_z = 8;
  c.half_width = 3;
  c.depth = 0.5;
  c.level = 5;
  c.drop_x = 10;
  c.drop = 3;
  return FixtureTerrain::channel(c, 10);
}

TEST(BakeWindow, ChecksSideStepAndCorner) {
  struct Case {
    double x0, z0, step;
    int64_t n;
    bool ok;
  };
  const Case cases[] = {
      {0, 0, 1, 0, true},         {0, 0, 1, 2049, true},     {0, 0, 1, 2050, false},
      {0, 0, 1, -1, false},       {0, 0, 0.0625, 4, true},   {0, 0, 0.06, 4, false},
      {0, 0, 0, 4, false},        {0, 0, -1, 4, false},      {0, 0, kNaN, 4, false},
      {0, 0, INFINITY, 4, false}, {0, 0, 8192, 4, true},     {0, 0, 8193, 4, false},
      {kNaN, 0, 1, 4, false},     {0, -INFINITY, 1, 4, false}, {-5000, 1e6, 1, 4, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x0 << ", " << k.z0 << ", " << k.step << ", " << k.n);
    EXPECT_EQ(check_window(k.x0, k.z0, k.step, k.n).has_value(), k.ok);
    if (k.n <= 4 || !k.ok) {  // the largest side is too slow to bake here
      EXPECT_EQ(bake(FixtureTerrain::flat(1), k.x0, k.z0, k.step, k.n, SerialGrid{}).has_value(), k.ok);
    }
  }
}

TEST(Bake, ListSizesAndTheCurtainStepRule) {
  const FixtureTerrain t = falls_fixture();
  for (double step : {0.5, 1.0, 1.0000001, 2.0}) {
    SCOPED_TRACE(step);
    const Grids g = must_bake(t, 0, 0, step, 9);
    EXPECT_EQ(g.n, 9u);
    EXPECT_EQ(g.step, step);
    for (const auto* v : {&g.height, &g.water, &g.sheet}) EXPECT_EQ(v->size(), 81u);
    for (const auto* v : {&g.flow, &g.color, &g.grass, &g.splat_a, &g.splat_b, &g.normal})
      EXPECT_EQ(v->size(), 4u * 81u);
    // Step 1.0 runs the curtain pass (a mask even without falls); above it
    // there is neither stream nor mask.
    EXPECT_EQ(g.fall_mask.size(), step <= 1.0 ? 81u : 0u);
    if (step > 1.0) {
      EXPECT_TRUE(g.falls.empty());
    }
    EXPECT_GE(g.ms, 0.0);
  }
  // An empty window has empty lists and no curtain mask.
  const Grids empty = must_bake(t, 0, 0, 1, 0);
  EXPECT_TRUE(empty.height.empty());
  EXPECT_TRUE(empty.normal.empty());
  EXPECT_TRUE(empty.fall_mask.empty());
}

TEST(Bake, ChannelWithADropGivesACurtainAtStepOne) {
  const FixtureTerrain t = falls_fixture();
  const Grids g = must_bake(t, 0, 0, 1, 24);
  ASSERT_FALSE(g.falls.empty());
  EXPECT_EQ(g.falls[1], 7.0f);
  EXPECT_EQ(g.falls[5], 5.0f);   // top: the upper water
  EXPECT_EQ(g.falls[3], 2.0f);   // bottom: the lower water
  EXPECT_EQ(g.falls.size(), 12 + 42 * static_cast<std::size_t>(g.falls[0]));
  // The water tip marks the fall in the flow list's fourth byte: half the
  // tip on wet water at least 0.3 deep (tip 1.5 there gives 191).
  const std::size_t at = (8 * 24 + 9) * 4;
  EXPECT_EQ(g.flow[at], 255);      // flowing along +x
  EXPECT_EQ(g.flow[at + 1], 128);  // no flow across
  EXPECT_EQ(g.flow[at + 2], 255);  // full strength
  EXPECT_EQ(g.flow[at + 3], 191);
}

TEST(Bake, FlatDryGroundFacesUpWithAPlainHollow) {
  for (int64_t n : {1, 2, 7}) {
    SCOPED_TRACE(n);
    const Grids g = must_bake(FixtureTerrain::flat(10), 100, 200, 1, n);
    for (std::size_t v = 0; v < g.normal.size(); v += 4) {
      EXPECT_EQ(g.normal[v], 128);
      EXPECT_EQ(g.normal[v + 1], 128);
      EXPECT_EQ(g.normal[v + 2], 128);
      // Dry flat land far from rivers: no flow, no surface term.
      EXPECT_EQ(g.flow[v], 128);
      EXPECT_EQ(g.flow[v + 1], 128);
      EXPECT_EQ(g.flow[v + 2], 0);
      EXPECT_EQ(g.flow[v + 3], 0);
    }
  }
}

TEST(Bake, SlopesShowInNormalsAndHollows) {
  // Ground rising along +x by 1 per unit: normal x below 128, z at 128; a
  // bowl (height x^2 around the centre) is a hollow above 128, a crest below.
  FixtureTerrain::Options ramp;
  ramp.ground = [](double x, double) { return 20 + x; };
  const Grids r = must_bake(FixtureTerrain(ramp), 0, 0, 1, 9);
  const std::size_t mid = (4 * 9 + 4) * 4;
  // dx = -2, len = sqrt(8): -0.7071 * 0.5 + 0.5 = 0.146 -> 37.
  EXPECT_EQ(r.normal[mid], 37);
  EXPECT_EQ(r.normal[mid + 1], 128);
  EXPECT_EQ(r.normal[mid + 2], 128);  // a plane has no hollow
  FixtureTerrain::Options bowl;
  bowl.ground = [](double x, double) { return 20 + (x - 4) * (x - 4) * 0.1; };
  EXPECT_GT(must_bake(FixtureTerrain(bowl), 0, 0, 1, 9).normal[mid + 2], 128);
  FixtureTerrain::Options crest;
  crest.ground = [](double x, double) { return 20 - (x - 4) * (x - 4) * 0.1; };
  EXPECT_LT(must_bake(FixtureTerrain(crest), 0, 0, 1, 9).normal[mid + 2], 128);
}

TEST(BakeCell, WetWithinFiveHundredthsUnderTheGround) {
  struct Case {
    double depth;  // water above the bed; negative: below the ground
    bool has_water;
    bool wet;
  };
  for (const Case k : {Case{-0.04, true, true}, Case{-0.06, true, false}, Case{1, true, true},
                       Case{1, false, false}}) {
    SCOPED_TRACE(k.depth);
    FixtureTerrain::Channel c;
    c.depth = k.depth;
    c.level = 5;
    FixtureTerrain::Options o;
    o.ground = [](double, double) { return 10.0; };
    o.channel = c;
    o.has_water = k.has_water;
    const Cell cell = make_cell(FixtureTerrain(o), 1, 3, 0);
    EXPECT_EQ(cell.wet, k.wet);
    const float h = static_cast<float>(5 - k.depth);
    EXPECT_EQ(cell.height, h);
    EXPECT_EQ(cell.water, k.wet ? 5.0f : static_cast<float>((5 - k.depth) - 3));
  }
}

TEST(BakeCell, GrassAmountAndItsSuppression) {
  // Grassland (grass 2): byte(255 * min(2 / 2.2, 1)) = 232; none under water.
  const Cell dry = make_cell(FixtureTerrain::flat(10, 2), 1, 0, 0);
  EXPECT_EQ(dry.color[3], 232);
  EXPECT_EQ(dry.grass[3], 2);
  FixtureTerrain::Channel c;
  c.depth = 1;
  const Cell under = make_cell(FixtureTerrain::channel(c), 1, 0, 0);
  EXPECT_EQ(under.color[3], 0);
  EXPECT_EQ(under.grass[3], 10);  // the River biome
  // Snow above 121 and a flooded vertex take the grass away.
  EXPECT_EQ(grass_amount(121, false, 232), 232);
  EXPECT_EQ(grass_amount(122, false, 232), 0);
  EXPECT_EQ(grass_amount(0, true, 232), 0);
  // The Snow biome: snow byte 255, so no grass in "color".
  const Grids snow = must_bake(FixtureTerrain::flat(60, 9), 0, 0, 1, 3);
  for (std::size_t v = 0; v < snow.normal.size(); v += 4) {
    EXPECT_EQ(snow.normal[v + 3], 255);
    EXPECT_EQ(snow.color[v + 3], 0);
  }
  // Elsewhere computed snow stays at or below 250.
  FixtureTerrain::Options cold;
  cold.ground = [](double x, double z) { return 150 + x * 0.3 + z * 0.2; };
  cold.biome = [](double, double) { return uint8_t{7}; };
  cold.temperature = 0.05;
  const Grids tundra = must_bake(FixtureTerrain(cold), 0, 0, 1, 33);
  int snowy = 0;
  for (std::size_t v = 0; v < tundra.normal.size(); v += 4) {
    EXPECT_LE(tundra.normal[v + 3], 250);
    snowy += tundra.normal[v + 3] > 121;
  }
  EXPECT_GT(snowy, 0) << "the cold slope should hold some snow";
}

// A level 7 world with rivers, built once.
const world::WorldGen& generated() {
  static const std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(0xC0FFEE11, 7);
  return *gen;
}

TEST(BakeGenerated, NeighbouringWindowsAgreeAlongTheirSharedEdge) {
  const scene::GenTerrain t(generated());
  const std::size_t n = 33;
  const double step = 0.5, x0 = 3000, z0 = 4100;
  const double x1 = x0 + static_cast<double>(n - 1) * step;  // the right window's left edge
  const Grids left = must_bake(t, x0, z0, step, static_cast<int64_t>(n));
  const Grids right = must_bake(t, x1, z0, step, static_cast<int64_t>(n));
  for (std::size_t row = 0; row < n; ++row) {
    SCOPED_TRACE(row);
    const std::size_t a = row * n + (n - 1);
    const std::size_t b = row * n;
    EXPECT_EQ(left.height[a], right.height[b]);
    EXPECT_EQ(left.water[a], right.water[b]);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(left.grass[4 * a + k], right.grass[4 * b + k]);
      EXPECT_EQ(left.splat_a[4 * a + k], right.splat_a[4 * b + k]);
      EXPECT_EQ(left.splat_b[4 * a + k], right.splat_b[4 * b + k]);
    }
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(left.color[4 * a + k], right.color[4 * b + k]);
      EXPECT_EQ(left.flow[4 * a + k], right.flow[4 * b + k]);
    }
  }
}

// A grid function that fills cells from the last to the first on three
// threads, each taking every third cell.
struct ScatteredGrid {
  template <typename CellFn>
  auto operator()(std::size_t n, const CellFn& cell) const {
    using C = decltype(cell(std::size_t{0}, std::size_t{0}));
    std::vector<C> out(n * n);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t k = n * n; k-- > 0;)
          if (k % 3 == t) out[k] = cell(k % n, k / n);
      });
    threads.clear();
    return out;
  }
};

TEST(BakeGenerated, ResultDoesNotDependOnHowTheGridsAreSplit) {
  const scene::GenTerrain t(generated());
  auto a = bake(t, 3000, 4100, 1, 40, SerialGrid{});
  auto b = bake(t, 3000, 4100, 1, 40, ScatteredGrid{});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->height, b->height);
  EXPECT_EQ(a->water, b->water);
  EXPECT_EQ(a->sheet, b->sheet);
  EXPECT_EQ(a->flow, b->flow);
  EXPECT_EQ(a->color, b->color);
  EXPECT_EQ(a->grass, b->grass);
  EXPECT_EQ(a->splat_a, b->splat_a);
  EXPECT_EQ(a->splat_b, b->splat_b);
  EXPECT_EQ(a->normal, b->normal);
  EXPECT_EQ(a->falls, b->falls);
  EXPECT_EQ(a->fall_mask, b->fall_mask);
}

// A grid function whose workers cannot start.
struct FailingGrid {
  template <typename CellFn>
  auto operator()(std::size_t n, const CellFn& cell) const
      -> std::vector<decltype(cell(std::size_t{0}, std::size_t{0}))> {
    if (n > 0) throw std::runtime_error("no worker");
    return {};
  }
};

TEST(BakeGenerated, AFailingGridFailsTheBake) {
  const scene::GenTerrain t(generated());
  EXPECT_THROW((void)bake(t, 0, 0, 1, 4, FailingGrid{}), std::runtime_error);
}

// A grid function on the calling thread that asks the bake's stop source to
// stop at a chosen point, at cell `at_cell` of its call `at_grid` or, with
// kAfter, when that call returns; it counts the calls and the cells made.
struct StoppingGrid {
  static constexpr std::size_t kAfter = static_cast<std::size_t>(-1);
  std::stop_source* stop;
  int at_grid;
  std::size_t at_cell;
  int* calls;
  std::size_t* made;
  template <typename CellFn>
  auto operator()(std::size_t n, const CellFn& cell) const {
    const int call = ++*calls;
    std::size_t k = 0;
    auto out = SerialGrid{}(n, [&](std::size_t i, std::size_t j) {
      if (call == at_grid && k++ == at_cell) stop->request_stop();
      auto c = cell(i, j);
      ++*made;
      return c;
    });
    if (call == at_grid && at_cell == kAfter) stop->request_stop();
    return out;
  }
};

// A stop request ends the bake where it finds it, with "bake stopped" and no
// result: no further cell is made, and the passes after the grids give up.
TEST(BakeStop, WhereverTheRequestFindsTheBakeItEndsThere) {
  const FixtureTerrain t = falls_fixture();
  constexpr std::size_t n = 24, cells = n * n;
  struct Case {
    const char* what;
    bool before;
    int at_grid;
    std::size_t at_cell;
    int calls;
    std::size_t made;
  };
  const Case cases[] = {
      {"before it starts", true, 0, 0, 1, 0},
      {"in the ground grid", false, 1, 10, 1, 10},
      {"as the ground grid ends", false, 1, StoppingGrid::kAfter, 1, cells},
      {"in the surface grid", false, 2, 10, 2, cells + 10},
      {"as the surface grid ends: in the passes", false, 2, StoppingGrid::kAfter, 2, 2 * cells},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::stop_source stop;
    if (k.before) stop.request_stop();
    int calls = 0;
    std::size_t made = 0;
    const auto g = bake(t, 0, 0, 0.5, n, StoppingGrid{&stop, k.at_grid, k.at_cell, &calls, &made}, stop.get_token());
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), kStopped);
    EXPECT_EQ(calls, k.calls);
    EXPECT_EQ(made, k.made);
  }
  // Never asked: the same bake as any other grid's.
  std::stop_source stop;
  int calls = 0;
  std::size_t made = 0;
  const auto g = bake(t, 0, 0, 0.5, n, StoppingGrid{&stop, 0, 0, &calls, &made}, stop.get_token());
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->normal, must_bake(t, 0, 0, 0.5, n).normal);
  EXPECT_FALSE(g->fall_mask.empty()) << "the curtain pass ran";
}

}  // namespace
