// River and lake carving: its lists continue on the heap without changing a
// result, far points keep their height, lakes flood their cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sim/world/carve.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using world::Drainage;
using world::RiverSegment;
using world::Terrain;
using world::WorldGen;
namespace carve = world::carve;

constexpr uint32_t kSeed = 0x80012345u;

bool same(const Terrain& a, const Terrain& b) {
  return std::memcmp(&a.height, &b.height, 8) == 0 && std::memcmp(&a.river, &b.river, 8) == 0 &&
         std::memcmp(&a.bank, &b.bank, 8) == 0 && std::memcmp(&a.water, &b.water, 8) == 0;
}

TEST(SpillList, KeepsOrderAcrossTheSpill) {
  carve::SpillList<3, 4> list;
  for (int i = 0; i < 11; ++i) list.push({double(i), double(i) * 2, -double(i)});
  EXPECT_TRUE(list.spilled());
  ASSERT_EQ(list.size(), 11u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i][0], double(i));
    EXPECT_EQ(list[i][2], -double(i));
  }
  carve::SpillList<4, 4> none(0);  // a limit of 0 keeps everything on the heap
  none.push({1, 2, 3, 4});
  EXPECT_TRUE(none.spilled());
  EXPECT_EQ(none[0][3], 4.0);
  carve::SpillList<3, 4> big(100);  // a limit above the capacity is held to it
  for (int i = 0; i < 5; ++i) big.push({double(i), 0, 0});
  EXPECT_TRUE(big.spilled());
  EXPECT_EQ(big[4][0], 4.0);
}

// Real points near rivers: the carving with lists of 0, 1 or 2 inline
// entries equals the one with the full stack capacity.
TEST(Carve, ResultDoesNotDependOnTheListCapacity) {
  const auto gen = WorldGen::create(kSeed, 7);
  const Drainage& d = *gen->drainage();
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> jitter(-30.0, 30.0);
  int carved = 0;
  for (int i = 0; i < 600; ++i) {
    const auto& s = d.segments()[rng() % d.segments().size()];
    const double x = s.x0 + jitter(rng), z = s.z0 + jitter(rng);
    const double h = gen->seed_terrain(true, x, z).height;
    const Terrain full = carve::carve(*gen, d, h, x, z);
    carved += full.height != h;
    for (size_t limit : {0u, 1u, 2u}) {
      ASSERT_TRUE(same(full, carve::carve(*gen, d, h, x, z, limit))) << x << "," << z << " limit " << limit;
    }
  }
  EXPECT_GT(carved, 300);
}

// A fixture of many segments crossing one point fills every list past its
// stack capacity; the result equals the one kept wholly on the heap.
TEST(Carve, CrowdedPointOverflowsTheStackListsSafely) {
  const auto bare = WorldGen::bare(kSeed, 5);
  std::vector<float> lake(Drainage::kCells, -std::numeric_limits<float>::infinity());
  std::vector<float> raw(Drainage::kCells, 30.0f);
  std::vector<RiverSegment> segs;
  const double cx = 4000.0, cz = 4000.0;
  for (int i = 0; i < 700; ++i) {
    const double a = i * 0.00897597901;  // spread over a half turn
    RiverSegment s;
    s.x0 = cx - 20 * std::cos(a) + (i % 7) * 0.3;
    s.z0 = cz - 20 * std::sin(a);
    s.x1 = cx + 20 * std::cos(a);
    s.z1 = cz + 20 * std::sin(a) + (i % 5) * 0.2;
    s.fill0 = 30 - (i % 3);
    s.fill1 = s.fill0 - 2;
    s.width0 = 3 + (i % 4);
    s.width1 = s.width0 + 1;
    s.hops0 = 2 + i % 3;
    s.hops1 = s.hops0 + 1;
    s.steep = 0.25;
    s.level0 = bare->river_level(s.fill0, 0.25);
    s.level1 = std::min(s.level0, bare->river_level(s.fill1, 0.25));
    segs.push_back(s);
  }
  auto d = Drainage::assemble(kSeed, 5, lake, raw, segs);
  ASSERT_TRUE(d.has_value());
  const auto gen = WorldGen::with_drainage(kSeed, 5, *d);
  ASSERT_EQ(gen->drainage(), *d) << "a model for this world is used as given";
  ASSERT_GT((*d)->near(cx, cz).size(), carve::kTriples);
  for (auto [x, z] : {std::pair{cx, cz}, std::pair{cx + 3.5, cz - 2.0}, std::pair{cx - 15.0, cz + 9.0}}) {
    const double h = gen->seed_terrain(true, x, z).height;
    const Terrain stack = carve::carve(*gen, **d, h, x, z);
    const Terrain heap = carve::carve(*gen, **d, h, x, z, 0);
    EXPECT_TRUE(same(stack, heap)) << x << "," << z;
    EXPECT_GT(stack.river, 0.1);
    EXPECT_TRUE(std::isfinite(stack.height));
    // The whole query, final detail included, answers too.
    EXPECT_TRUE(std::isfinite(gen->terrain(false, x, z).height));
  }
}

// Far from every segment and lake, a point keeps its base height.
TEST(Carve, FarPointKeepsItsHeight) {
  const auto bare = WorldGen::bare(kSeed, 5);
  // A land point for the river.
  double px = 0, pz = 0;
  for (double z = 1000; z < 7000 && px == 0; z += 97) {
    for (double x = 1000; x < 7000; x += 97) {
      const double h = bare->seed_terrain(true, x, z).height;
      if (h > 15 && h < 60) {
        px = x;
        pz = z;
        break;
      }
    }
  }
  ASSERT_NE(px, 0.0);
  std::vector<float> lake(Drainage::kCells, -std::numeric_limits<float>::infinity());
  std::vector<float> raw(Drainage::kCells, 30.0f);
  RiverSegment s;
  s.x0 = px - 15;
  s.z0 = pz;
  s.x1 = px + 15;
  s.z1 = pz;
  s.fill0 = s.fill1 = 10;
  s.width0 = s.width1 = 12;
  s.hops0 = 5;
  s.hops1 = 6;
  s.level0 = s.level1 = bare->river_level(10, 0);
  auto d = Drainage::assemble(kSeed, 5, lake, raw, {s});
  ASSERT_TRUE(d.has_value());
  const auto gen = WorldGen::with_drainage(kSeed, 5, *d);
  for (auto [x, z] : {std::pair{px, pz + 235}, std::pair{px + 260, pz}, std::pair{px - 2000, pz + 1000}}) {
    const double h = gen->seed_terrain(true, x, z).height;
    const Terrain t = carve::carve(*gen, **d, h, x, z);
    EXPECT_EQ(t.height, h) << x << "," << z;
    EXPECT_EQ(t.river, 0.0);
    EXPECT_EQ(t.bank, 0.0);
    EXPECT_EQ(t.water, 0.0);
  }
  // On the segment itself the channel is cut below the river's level.
  const double h = gen->seed_terrain(true, px, pz).height;
  const Terrain on = carve::carve(*gen, **d, h, px, pz);
  EXPECT_GT(on.river, 0.5);
  EXPECT_LT(on.height, s.level0);
  EXPECT_GT(on.water, on.height);
}

// A lake cell whose carved ground lies below the lake's level has at least
// that level as water (river water above it stays), without a reach test.
TEST(Carve, LakeCellFloodsToItsLevel) {
  const auto gen5 = WorldGen::create(kSeed, 5);
  const Drainage& d = *gen5->drainage();
  int checked = 0, flooded = 0;
  for (int c = 0; c < Drainage::kCells && checked < 200; c += 3) {
    const double level = d.lake()[c];
    if (!(level > 0)) continue;
    const double x = (c % 256 + 0.5) * 32, z = (c / 256 + 0.5) * 32;
    const Terrain t = gen5->seed_terrain(false, x, z);
    const double h = gen5->seed_terrain(true, x, z).height;
    const Terrain k = carve::carve(*gen5, d, h, x, z);
    const double lake_level = gen5->river_level(level, 0);
    if (k.height < lake_level) {
      EXPECT_GE(k.water, lake_level) << x << "," << z;
      EXPECT_EQ(t.water, k.water);
      ++checked;
      flooded += k.water == lake_level;
    }
  }
  EXPECT_GT(flooded, 20);
}

}  // namespace
