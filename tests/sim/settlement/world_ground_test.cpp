// The placement rules over generated worlds: the ground answers as the
// generator does, and the clearing checks find the trees and rocks the
// scatter placed, under the keys the server names them by.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fatal.hpp"
#include "sim/settlement/world_ground.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"

namespace settlement::placement {
namespace {

// Bit 31 set: version 2 gives level 2 (no water surfaces, noise-line
// rivers), version 7 gives level 7 (drainage rivers and lakes).
constexpr uint32_t kSeed = 0x80012345u;

using World = std::shared_ptr<const world::WorldGen>;

const World& level2() {
  static const World w = world::WorldGen::create(kSeed, 2);
  return w;
}
const World& level7() {
  static const World w = world::WorldGen::create(kSeed, 7);
  return w;
}

bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

std::string at(double x, double z) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%g, %g)", x, z);
  return buf;
}

Depleted gone(std::set<std::string> keys) {
  return [keys = std::move(keys)](std::string_view k) { return keys.count(std::string(k)) > 0; };
}

TEST(WorldGround, AnswersAsTheGeneratorsOwnQueries) {
  for (const World& w : {level2(), level7()}) {
    SCOPED_TRACE("level " + std::to_string(w->level));
    const WorldGround ground(w);
    int mismatches = 0, flowing = 0, under_water = 0, below_sea = 0;
    std::string first;
    // A grid over the whole world: sea, coast, plains, mountains and rivers.
    for (double x = 40; x < 8192; x += 84) {
      for (double z = 40; z < 8192; z += 84) {
        const double h = ground.height(x, z);
        const Ground::Surface s = ground.surface(x, z);
        const double f = ground.flow(x, z);
        const world::Surface ws = w->surface_at(x, z);
        if (!same(h, w->height_at(x, z)) || !same(s.height, ws.height) || !same(s.water, ws.water) ||
            !same(s.water, w->water_at(x, z)) || !same(f, w->flow_at(x, z).strength)) {
          if (mismatches++ == 0) first = at(x, z);
        }
        flowing += f > 0.05;
        under_water += s.water > s.height;
        below_sea += h < 0;
        if (w->level < 4) {
          EXPECT_EQ(s.water, 0.0) << at(x, z);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << first;
    // The grid did reach rivers and the sea.
    EXPECT_GT(flowing, 0);
    EXPECT_GT(below_sea, 0);
    if (w->level >= 4) {
      EXPECT_GT(under_water, 0);
    }
  }
}

TEST(WorldGround, HeightsCarryTheBuildingPads) {
  // A generator of its own: pads change it.
  const std::shared_ptr<world::WorldGen> w = world::WorldGen::create(kSeed, 2);
  const double x = 4096, z = 4096;
  const double natural = w->height_at(x, z);
  ASSERT_GT(natural, 5);
  w->set_pads(world::Pads::make({world::Pad{x, z, 6, 6, 0, natural + 2}}));
  const WorldGround ground(w);
  EXPECT_EQ(ground.height(x, z), natural + 2);
  EXPECT_EQ(ground.surface(x, z).height, natural + 2);
  EXPECT_EQ(w->seed_terrain(false, x, z).height, natural);
  // Beyond the pad and its bank the ground is natural.
  EXPECT_EQ(ground.height(x + 40, z), w->seed_terrain(false, x + 40, z).height);
}

TEST(WorldChunkItems, ServedFromTheSharedCacheInItsOrder) {
  const World& w = level7();
  // A chunk no other test here asks for.
  const double cx = 30, cz = 70;
  ASSERT_EQ(world::scatter::SCATTER->find(w->seed, w->level, cx, cz), nullptr);
  const ChunkItems items = world_chunk_items(w);
  std::vector<Scattered> out{Scattered{1, 2, 3, 999, 4}};  // stale contents are dropped
  items(cx, cz, out);
  const auto cached = world::scatter::SCATTER->find(w->seed, w->level, cx, cz);
  ASSERT_NE(cached, nullptr);
  const auto fresh = world::scatter::scatter_chunk(*w, cx, cz);
  EXPECT_EQ(*cached, fresh);
  ASSERT_EQ(out.size(), fresh.size());
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].x, fresh[i].x);
    EXPECT_EQ(out[i].z, fresh[i].z);
    EXPECT_EQ(out[i].scale, fresh[i].scale);
    EXPECT_EQ(out[i].id, fresh[i].id);
    EXPECT_EQ(out[i].kind, fresh[i].kind);
  }
}

// Clearing over the real scatter: a box across two chunks of wooded land.
TEST(WorldClearing, FindsWhatTheScatterPlacedUnderItsKeys) {
  for (const World& w : {level2(), level7()}) {
    SCOPED_TRACE("level " + std::to_string(w->level));
    const ChunkItems items = world_chunk_items(w);
    const double cx = 20, cz = 50;
    const Rect rect{cx * 64 + 32, cz * 64 + 8, cx * 64 + 96, cz * 64 + 56};

    const std::vector<Clearable> found = clearable_under(items, rect, {}, 0);
    std::set<std::string> keys, rocks;
    bool tree = false;
    for (const Clearable& c : found) {
      EXPECT_TRUE(keys.insert(c.key).second) << "twice: " << c.key;
      if (c.kind == world::ScatterKind::Rock) rocks.insert(c.key);
      tree = tree || c.kind == world::ScatterKind::Broadleaf || c.kind == world::ScatterKind::Pine;
    }
    EXPECT_TRUE(tree);
    EXPECT_FALSE(rocks.empty());

    // Every swung-at object the scatter put inside the box is found under
    // its own key, and everything found is such an object of its chunk.
    size_t inside = 0;
    for (double z = cz - 1; z <= cz + 1; ++z) {
      for (double x = cx - 1; x <= cx + 2; ++x) {
        for (const world::ScatterItem& it : world::scatter::scatter_chunk(*w, x, z)) {
          const std::string key = world::scatter::scatter_key(x, z, it.id);
          const bool listed = keys.count(key) > 0;
          if (listed) {
            const auto c =
                std::find_if(found.begin(), found.end(), [&](const Clearable& f) { return f.key == key; });
            EXPECT_EQ(*c, (Clearable{key, it.x, it.z, it.kind}));
            EXPECT_TRUE(scatter_swing(it.kind)) << key;
            ++inside;
          } else if (scatter_swing(it.kind) && rect.x0 <= it.x && it.x <= rect.x1 && rect.z0 <= it.z &&
                     it.z <= rect.z1) {
            ADD_FAILURE() << "missed " << key << " at " << at(it.x, it.z);
          }
        }
      }
    }
    EXPECT_EQ(inside, found.size());

    ASSERT_FALSE(found.empty());
    EXPECT_EQ(cleared_problem(items, rect, {}), std::string(blocker(found.front().kind)));

    // Broken rocks no longer block; the trees stay, in the same order.
    std::vector<Clearable> trees;
    for (const Clearable& c : found)
      if (c.kind != world::ScatterKind::Rock) trees.push_back(c);
    EXPECT_EQ(clearable_under(items, rect, gone(rocks), 0), trees);
    // Nothing is left once everything is gone.
    EXPECT_TRUE(clearable_under(items, rect, gone(keys), 0).empty());
    EXPECT_EQ(cleared_problem(items, rect, gone(keys)), std::nullopt);
  }
}

TEST(WorldCampfire, OpenLandTheSeaAndATreeOnThePlot) {
  for (const World& w : {level2(), level7()}) {
    SCOPED_TRACE("level " + std::to_string(w->level));
    const WorldGround ground(w);
    const ChunkItems items = world_chunk_items(w);
    const auto found = [&](double x, double z, const Depleted& depleted) {
      return campfire_problem(ground, items, {}, {}, depleted, x, z, 160);
    };

    // Open grassland inland.
    ASSERT_GT(w->height_at(1000, 4232), 1);
    EXPECT_EQ(found(1000, 4232, {}), std::nullopt);

    // Deep sea near the world's corner.
    ASSERT_LT(w->height_at(100, 100), -50);
    EXPECT_EQ(found(100, 100, {}), "Not for a fire: too wet");

    // Level wooded land: a tree stands on the plot until it is felled.
    const double x = 1291, z = 3222;
    EXPECT_EQ(found(x, z, {}), "Not for a fire: chop the tree first");
    const XZ cell = campfire_cell(x, z);
    const Rect plot = building_rect(BuildingType::kCampfire, cell.x, cell.z, 0);
    std::set<std::string> felled;
    for (const Clearable& c : clearable_under(items, plot, {}, 0)) felled.insert(c.key);
    ASSERT_FALSE(felled.empty());
    EXPECT_EQ(found(x, z, gone(felled)), std::nullopt);
  }
}

TEST(WorldGround, NullGeneratorIsFatal) {
  struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  auto previous = common::set_fatal_hook([](const std::string& m) { throw Fatal(m); });
  EXPECT_THROW(WorldGround{World{}}, Fatal);
  EXPECT_THROW(world_chunk_items(World{}), Fatal);
  common::set_fatal_hook(std::move(previous));
}

}  // namespace
}  // namespace settlement::placement
