// Scatter kinds and sizes, chunk placement invariants, the chunk cache and
// the key texts. Bit-exact agreement with the server's arithmetic is checked
// separately against Node (scatter_oracle_test.cpp).
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "sim/world/climate.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"

namespace {

using world::ScatterCache;
using world::ScatterItem;
using world::ScatterKind;
using world::WorldGen;
namespace scatter = world::scatter;

// A world with groves (seed bits 31 and 30) that has forest, grassland,
// desert, sea and, from level 4, rivers. The versions 2 to 4 share the base
// terrain and differ in their river profiles.
constexpr uint32_t kSeed = 0xC0012345u;

struct ChunkAt {
  double cx, cz;
  const char* what;
};

// Chunks of kSeed chosen for what they hold.
const ChunkAt kChunks[] = {
    {44, 76, "forest"},           {24, 72, "desert"},      {56, 80, "desert"},
    {4, 4, "sea"},                {28, 76, "running water at level 4"},
    {60, 30, "shore reeds at level 4"}, {64, 24, "grassland groves"}, {-1, 0, "off the world"},
};

TEST(ScatterKind, FromNameMatchesWholeNamesExactly) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"broadleaf", 0}, {"pine", 1},     {"bush", 2},  {"rock", 3},     {"pebble", 4},  {"flower", 5},
      {"fern", 6},      {"reed", 7},     {"cactus", 8}, {"mushroom", 9}, {"fruit", 10}, {"", 255},
      {"Pine", 255},    {"pinewood", 255}, {"pin", 255}, {"rock ", 255},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ScatterKind::from_name(name), want) << '"' << name << '"';
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) EXPECT_EQ(ScatterKind::from_name(ScatterKind::name(k)), k);
  EXPECT_EQ(ScatterKind::name(ScatterKind::kNone), "");
}

TEST(ScatterTable, DensitiesSizesAndSwingFromTheDocuments) {
  const scatter::Table& t = *scatter::TABLE;
  EXPECT_EQ(t.density[world::Biome::Forest][ScatterKind::Broadleaf], 0.16);
  EXPECT_EQ(t.density[world::Biome::Desert][ScatterKind::Cactus], 0.014);
  EXPECT_EQ(t.density[world::Biome::Forest][ScatterKind::Cactus], 0.0);  // unlisted kind
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    EXPECT_EQ(t.density[world::Biome::Ocean][k], 0.0) << int(k);
    EXPECT_EQ(t.density[world::Biome::River][k], 0.0) << int(k);
  }
  // Radius, height and swing of every kind, in kind order.
  const double radius[] = {0.4, 0.35, 0, 1.05, 0, 0, 0, 0, 0.3, 0, 0.3};
  const double height[] = {9, 10, 0, 1, 0, 0, 0, 0, 3, 0, 3.5};
  // fruit's node has a "chop" entry but its action is not "swing".
  const bool swing[] = {true, true, false, true, false, false, false, false, true, false, false};
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    EXPECT_EQ(t.radius[k], radius[k]) << ScatterKind::name(k);
    EXPECT_EQ(ScatterKind::radius(k), radius[k]) << ScatterKind::name(k);
    EXPECT_EQ(t.height[k], height[k]) << ScatterKind::name(k);
    EXPECT_EQ(t.swing[k], swing[k]) << ScatterKind::name(k);
  }
}

TEST(ScatterKeys, JavaScriptNumberText) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {scatter::chunk_key(2147483653.0, 7, 3, -2), "2147483653:7:3,-2"},
      {scatter::chunk_key(4294967295.0, 1, 0, 0), "4294967295:1:0,0"},  // never negative
      {scatter::chunk_key(0, 2, -0.0, -0.0), "0:2:0,0"},
      {scatter::scatter_key(3, -2, 17), "3,-2,17"},
      {scatter::scatter_key(-1, 0, 5), "-1,0,5"},
      {scatter::scatter_key(-0.0, -0.0, 0), "0,0,0"},
      {scatter::scatter_key(-128, 127, 255), "-128,127,255"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ScatterGroveMask, StaysInRangeAndPassesNaN) {
  for (int i = 0; i < 2000; ++i) {
    const double x = i * 13.37 - 9000, z = i * -7.91 + 4000;
    const double g = scatter::grove_mask(kSeed, x, z);
    ASSERT_GE(g, 0.0) << x << "," << z;
    ASSERT_LE(g, 1.0) << x << "," << z;
  }
  EXPECT_TRUE(std::isnan(scatter::grove_mask(kSeed, NAN, 10)));
  EXPECT_TRUE(std::isnan(scatter::grove_mask(kSeed, 10, NAN)));
}

TEST(ScatterSeat, SinksToTheLowestProbeWithinItsReach) {
  auto g = WorldGen::create(kSeed, 2);
  const double x = 44 * 64 + 20, z = 76 * 64 + 30;
  const double ground = g->height_at(x, z);
  // Centre far above every probe: sinks the full 0.8 × scale.
  EXPECT_EQ(scatter::seat(*g, x, z, 1000.0, 2.0), 2.0 * 0.1 + (1000.0 - 0.8 * 2.0));
  // Centre below every probe: stays at h.
  EXPECT_EQ(scatter::seat(*g, x, z, -1000.0, 2.0), 2.0 * 0.1 + -1000.0);
  // On the real ground: between the two bounds.
  const double y = scatter::seat(*g, x, z, ground, 1.5);
  EXPECT_LE(y, ground + 0.15);
  EXPECT_GE(y, ground - 1.2 + 0.15);
}

// Properties every chunk list has, whatever the world.
void expect_well_formed(const WorldGen& g, double cx, double cz, const std::vector<ScatterItem>& items) {
  int last = -1;
  for (const ScatterItem& it : items) {
    SCOPED_TRACE(scatter::scatter_key(cx, cz, it.id));
    EXPECT_GT(static_cast<int>(it.id), last);
    EXPECT_LE(it.id, 255u);
    last = static_cast<int>(it.id);
    // The item lies in its own cell of its chunk.
    const double row = it.id / 16, col = it.id % 16;
    EXPECT_GE(it.x, cx * 64 + col * 4);
    EXPECT_LE(it.x, cx * 64 + col * 4 + 4);
    EXPECT_GE(it.z, cz * 64 + row * 4);
    EXPECT_LE(it.z, cz * 64 + row * 4 + 4);
    EXPECT_GE(it.rotation, 0.0);
    EXPECT_LT(it.rotation, 2 * std::numbers::pi);
    ASSERT_LT(it.kind, ScatterKind::kCount);
    const world::TerrainSample s = g.sample(it.x, it.z);
    EXPECT_GE(s.height, 0.6);
    if (it.kind != ScatterKind::Rock) {
      EXPECT_EQ(it.y, s.height);
    }
    // Sea and river ground has no densities: only water rocks and shore reeds.
    if (s.biome == world::Biome::Ocean || s.biome == world::Biome::River) {
      EXPECT_TRUE(it.kind == ScatterKind::Rock || it.kind == ScatterKind::Reed);
    }
    // Without water surfaces a cell never counts as wet, and reeds only grow
    // where the biome gives them, on low ground.
    if (!g.has_water) {
      EXPECT_EQ(s.water, 0.0);
      if (it.kind == ScatterKind::Reed) {
        EXPECT_LE(s.height, 2.2);
      }
    }
    // Deserts below level 7 have no oasis trees: only their own kinds, and
    // shore reeds where there is water.
    if (s.biome == world::Biome::Desert && !g.desert_rule) {
      EXPECT_TRUE(it.kind == ScatterKind::Rock || it.kind == ScatterKind::Bush || it.kind == ScatterKind::Pebble ||
                  it.kind == ScatterKind::Cactus || (it.kind == ScatterKind::Reed && g.has_water))
          << ScatterKind::name(it.kind);
    }
  }
}

TEST(ScatterChunk, ListsAreWellFormedAcrossLevels) {
  for (uint8_t version : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}, uint8_t{7}}) {
    // Level 1 needs bit 31 clear, which makes another world.
    const uint32_t seed = version == 1 ? 0x40012345u : kSeed;
    auto g = WorldGen::create(seed, version);
    size_t total = 0;
    for (const ChunkAt& c : kChunks) {
      SCOPED_TRACE(std::string(c.what) + " level " + std::to_string(g->level));
      const auto items = scatter::scatter_chunk(*g, c.cx, c.cz);
      expect_well_formed(*g, c.cx, c.cz, items);
      total += items.size();
    }
    if (version > 1) {
      EXPECT_GT(total, 100u) << "level " << int(g->level);
    }
  }
}

TEST(ScatterChunk, AbsurdChunkIndicesGiveAListWithoutFailing) {
  // Callers take the floor of world coordinates; a NaN or huge coordinate
  // from bad input still gives a list (cells far off the world are sea).
  for (uint8_t version : {uint8_t{2}, uint8_t{4}, uint8_t{7}}) {
    auto g = WorldGen::create(kSeed, version);
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e15, 4294967296.0 * 16};
    for (double v : bad) {
      for (const auto& it : scatter::scatter_chunk(*g, v, 3)) EXPECT_LE(it.id, 255u);
      for (const auto& it : scatter::scatter_chunk(*g, 3, v)) EXPECT_LE(it.id, 255u);
    }
  }
}

TEST(ScatterChunk, KindsFollowTheGround) {
  auto g = WorldGen::create(kSeed, 2);
  auto count = [&](double cx, double cz, uint8_t kind) {
    size_t n = 0;
    for (const auto& it : scatter::scatter_chunk(*g, cx, cz)) n += it.kind == kind;
    return n;
  };
  EXPECT_GT(count(44, 76, ScatterKind::Broadleaf), 10u);  // forest
  EXPECT_GT(count(24, 72, ScatterKind::Cactus), 0u);      // desert
  EXPECT_EQ(count(24, 72, ScatterKind::Broadleaf), 0u);
  EXPECT_TRUE(scatter::scatter_chunk(*g, 4, 4).empty());   // open sea
  EXPECT_TRUE(scatter::scatter_chunk(*g, -1, 0).empty());  // beyond the coast
}

TEST(ScatterChunk, LevelFourPlacesWaterRocksAndShoreReeds) {
  auto g = WorldGen::create(kSeed, 4);
  size_t wet_rocks = 0, shore_reeds = 0;
  for (const ChunkAt& c : kChunks) {
    for (const auto& it : scatter::scatter_chunk(*g, c.cx, c.cz)) {
      const auto s = g->sample(it.x, it.z);
      if (s.water > 0) {
        EXPECT_EQ(it.kind, ScatterKind::Rock);
        ++wet_rocks;
      }
      // A reed above 2.2 can only come from the shore rule.
      if (it.kind == ScatterKind::Reed && s.height > 2.2) ++shore_reeds;
    }
  }
  EXPECT_GT(wet_rocks, 0u);
  EXPECT_GT(shore_reeds, 0u);
}

TEST(ScatterChunk, LakesGetRocksAndLevelSevenDesertsGetOases) {
  auto level5 = WorldGen::create(kSeed, 5);
  auto level7 = WorldGen::create(kSeed, 7);
  // Rocks in still lake water (no channel, shallow) around chunk (40, 32).
  size_t lake_rocks = 0;
  for (double cx : {40.0, 42.0}) {
    for (const auto& it : scatter::scatter_chunk(*level5, cx, 32)) {
      const auto s = level5->sample(it.x, it.z);
      if (s.water > 0 && s.river < 0.1) {
        EXPECT_EQ(it.kind, ScatterKind::Rock);
        ++lake_rocks;
      }
    }
  }
  EXPECT_GT(lake_rocks, 0u);
  // Broadleaf trees on desert ground only where the level-7 rule plants them.
  auto desert_trees = [](const WorldGen& g) {
    size_t n = 0;
    for (const auto& it : scatter::scatter_chunk(g, 56, 80))
      n += it.kind == ScatterKind::Broadleaf && g.sample(it.x, it.z).biome == world::Biome::Desert;
    return n;
  };
  EXPECT_GT(desert_trees(*level7), 5u);
  EXPECT_EQ(desert_trees(*level5), 0u);
}

TEST(ScatterChunk, GrovesThickenTreesInsideTheMask) {
  // In grassland the grove factor multiplies the bands of broadleaf, bush and
  // fruit (0.12 outside a grove, about 5.8 at its heart) but not flowers.
  auto g = WorldGen::create(kSeed, 2);
  ASSERT_TRUE(g->groves);
  size_t grove_items = 0, grove_trees = 0, open_items = 0, open_trees = 0;
  for (double cx = 60; cx < 80; cx += 2) {
    for (double cz = 20; cz < 34; cz += 2) {
      for (const auto& it : scatter::scatter_chunk(*g, cx, cz)) {
        if (g->sample(it.x, it.z).biome != world::Biome::Grassland) continue;
        const bool tree = it.kind == ScatterKind::Broadleaf || it.kind == ScatterKind::Bush ||
                          it.kind == ScatterKind::Fruit;
        const double mask = scatter::grove_mask(kSeed, it.x, it.z);
        if (mask > 0.9) {
          ++grove_items;
          grove_trees += tree;
        } else if (mask == 0) {
          ++open_items;
          open_trees += tree;
        }
      }
    }
  }
  ASSERT_GT(grove_items, 50u);
  ASSERT_GT(open_items, 50u);
  EXPECT_GT(grove_trees * 2, grove_items);      // most items in a grove are trees and bushes
  EXPECT_LT(open_trees * 10, open_items);       // few outside
}

TEST(ScatterChunk, SameListOnEveryThreadAndGenerator) {
  for (uint8_t version : {uint8_t{2}, uint8_t{7}}) {
    auto g = WorldGen::create(kSeed, version);
    std::vector<std::vector<ScatterItem>> want;
    for (const ChunkAt& c : kChunks) want.push_back(scatter::scatter_chunk(*g, c.cx, c.cz));
    // A second generator of the same world, its drainage built anew.
    auto other = WorldGen::create(kSeed, version);
    std::vector<std::jthread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const WorldGen& gen = t % 2 ? *g : *other;
        bool same = true;
        for (size_t i = 0; i < std::size(kChunks); ++i)
          same = same && scatter::scatter_chunk(gen, kChunks[i].cx, kChunks[i].cz) == want[i];
        ok[t] = same;
      });
    }
    threads.clear();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << "thread " << t << " level " << int(g->level);
  }
}

TEST(ScatterChunk, BuildingPadsChangeNothing) {
  auto plain = WorldGen::create(kSeed, 2);
  auto padded = WorldGen::create(kSeed, 2);
  // A 40 x 40 pad raised 15 units over the middle of a forest chunk.
  const double x = 44 * 64 + 32, z = 76 * 64 + 32;
  padded->set_pads(world::Pads::make({world::Pad{x, z, 20, 20, 0.3, plain->height_at(x, z) + 15}}));
  ASSERT_NE(padded->height_at(x, z), plain->height_at(x, z));  // the pad is really there
  EXPECT_EQ(world::SEED_ONLY, 0u);
  EXPECT_EQ(scatter::scatter_chunk(*padded, 44, 76), scatter::scatter_chunk(*plain, 44, 76));
  EXPECT_EQ(world::SEED_ONLY, 0u);  // lowered again on the way out
  EXPECT_NE(padded->height_at(x, z), plain->height_at(x, z));
}

// A recognisable stand-in list for filling a cache without computing chunks.
ScatterCache::List marker(uint32_t n) {
  ScatterItem it;
  it.id = n;
  return std::make_shared<const std::vector<ScatterItem>>(std::vector<ScatterItem>{it});
}

TEST(ScatterCache, ChunkComputesOnceAndMatchesAFreshComputation) {
  ScatterCache cache;
  auto g = WorldGen::create(kSeed, 2);
  const auto first = cache.chunk(*g, 44, 76);
  EXPECT_EQ(*first, scatter::scatter_chunk(*g, 44, 76));
  EXPECT_EQ(cache.chunk(*g, 44, 76), first);  // the same shared list
  EXPECT_EQ(cache.size(), 1u);
  ScatterCache other;
  EXPECT_EQ(*other.chunk(*g, 44, 76), *first);
  // -0 names chunk 0.
  EXPECT_EQ(cache.chunk(*g, -0.0, 3), cache.chunk(*g, 0, 3));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ScatterCache, EvictsTheOldestInsertionAndHitsDoNotRefresh) {
  ScatterCache cache;
  auto g = WorldGen::create(kSeed, 2);
  const double seed = g->seed, level = g->level;
  // Fill to capacity with stand-ins for chunks (i, 1000).
  for (uint32_t i = 0; i < ScatterCache::kCapacity; ++i) cache.share(marker(i), seed, level, i, 1000);
  ASSERT_EQ(cache.size(), ScatterCache::kCapacity);
  // A hit on the oldest entry hands out the stored list and keeps its age.
  EXPECT_EQ(cache.chunk(*g, 0, 1000)->front().id, 0u);
  // The 602nd chunk evicts chunk 0 although it was just asked for.
  const auto fresh = cache.chunk(*g, 44, 76);
  EXPECT_EQ(cache.size(), ScatterCache::kCapacity);
  EXPECT_EQ(cache.find(seed, level, 0, 1000), nullptr);
  EXPECT_NE(cache.find(seed, level, 1, 1000), nullptr);
  EXPECT_EQ(cache.find(seed, level, 44, 76), fresh);
  // Asking for the evicted chunk recomputes it (a real, empty off-world
  // list instead of the stand-in) and evicts the then-oldest, chunk 1.
  EXPECT_TRUE(cache.chunk(*g, 0, 1000)->empty());
  EXPECT_EQ(cache.find(seed, level, 1, 1000), nullptr);
  EXPECT_NE(cache.find(seed, level, 2, 1000), nullptr);
  EXPECT_EQ(cache.size(), ScatterCache::kCapacity);
}

TEST(ScatterCache, ReplacingAnEntryKeepsItsPlace) {
  ScatterCache cache;
  for (uint32_t i = 0; i < 10; ++i) cache.share(marker(i), 7, 2, i, 0);
  cache.share(marker(100), 7, 2, 0, 0);  // chunk 0 computed again elsewhere
  EXPECT_EQ(cache.find(7, 2, 0, 0)->front().id, 100u);
  for (uint32_t i = 10; i < ScatterCache::kCapacity; ++i) cache.share(marker(i), 7, 2, i, 0);
  cache.share(marker(999), 7, 2, 999, 0);
  EXPECT_EQ(cache.find(7, 2, 0, 0), nullptr);  // still the oldest
  EXPECT_NE(cache.find(7, 2, 1, 0), nullptr);
}

TEST(ScatterCache, ListsOutliveTheirEviction) {
  ScatterCache cache;
  auto g = WorldGen::create(kSeed, 2);
  const auto held = cache.chunk(*g, 44, 76);
  const auto copy = *held;
  for (uint32_t i = 0; i < ScatterCache::kCapacity; ++i) cache.share(marker(i), 1, 1, i, 0);
  EXPECT_EQ(cache.find(g->seed, g->level, 44, 76), nullptr);
  EXPECT_EQ(*held, copy);
}

TEST(ScatterCache, PadsShareEntriesAndLevelsDoNot) {
  ScatterCache cache;
  auto a = WorldGen::create(kSeed, 2);
  auto b = WorldGen::create(kSeed, 2);
  b->set_pads(world::Pads::make({world::Pad{44 * 64 + 32, 76 * 64 + 32, 20, 20, 0, 50}}));
  auto c = WorldGen::create(kSeed, 3);
  const auto la = cache.chunk(*a, 44, 76);
  EXPECT_EQ(cache.chunk(*b, 44, 76), la);
  EXPECT_NE(cache.chunk(*c, 44, 76), la);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ScatterCache, ThreadsMissingTheSameChunkGetEqualLists) {
  ScatterCache cache;
  auto g = WorldGen::create(kSeed, 4);
  constexpr int kThreads = 6;
  std::barrier start(kThreads);
  std::vector<ScatterCache::List> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = cache.chunk(*g, 44, 76);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(got[t], nullptr);
    EXPECT_EQ(*got[t], *got[0]);
  }
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(*cache.find(g->seed, g->level, 44, 76), *got[0]);
}

TEST(ScatterCache, OneProcessWideInstance) {
  auto g = WorldGen::create(kSeed, 2);
  ScatterCache& a = *scatter::SCATTER;
  EXPECT_EQ(&a, &*scatter::SCATTER);
  const auto list = scatter::SCATTER->chunk(*g, 40, 88);
  EXPECT_EQ(a.find(g->seed, g->level, 40, 88), list);
}

}  // namespace

namespace {

using worldtest::fnv1a;

// Hashes every field of every item of a 6 x 6 grid of chunks spread over
// the world's land, then of two chunks along rivers of 0xC0012345, where
// levels 2 and 3 differ.
uint64_t scatter_digest(const WorldGen& g) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto add = [&](double cx, double cz) {
    for (const ScatterItem& it : scatter::scatter_chunk(g, cx, cz)) {
      const double f[] = {it.x, it.y, it.z, it.scale, it.rotation};
      h = fnv1a(h, f, sizeof f);
      h = fnv1a(h, &it.id, sizeof it.id);
      h = fnv1a(h, &it.kind, 1);
    }
  };
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) add(24 + c * 14, 20 + r * 15);
  }
  add(42, 19);
  add(46, 22);
  return h;
}

// Golden digests, taken when the placement of these very chunks agreed bit
// for bit with Node (scatter_oracle_test.cpp): a changed bit anywhere under
// the scatter changes one.
TEST(ScatterDigest, GoldenPerLevel) {
  struct Case {
    uint32_t seed;
    uint8_t version;
    uint64_t want;
  };
  const Case cases[] = {
      {0x40012345u, 1, 4638968403840736839ull},
      {0x00BEEF01u, 1, 15803857440229532728ull},
      {0xC0012345u, 2, 2015360001686091910ull},
      {0x8BADF00Du, 2, 5601670016301581937ull},
      {0xC0012345u, 3, 11311120958217102324ull},
      {0xC0012345u, 4, 12146543649203166333ull},
      {0x8BADF00Du, 4, 3754127360959696338ull},
  };
  for (const Case& c : cases) {
    auto g = WorldGen::create(c.seed, c.version);
    EXPECT_EQ(scatter_digest(*g), c.want) << std::hex << c.seed << " version " << std::dec << int(c.version);
  }
}

}  // namespace
