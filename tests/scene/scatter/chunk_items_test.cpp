// Chunk item lists of real generated worlds: the record layout and order,
// scatter items and loose stones as the generator places them, distinct
// keys where river stones and fill shrubs share a chunk, rocks in lakes,
// snow, fill shrubs and building pads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "scene/scatter/chunk_items.hpp"
#include "scene/world/snow.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"
#include "sim/world/stones.hpp"

namespace {

using scene::scatter::build_chunk;
using scene::scatter::kFillIdBase;
using scene::scatter::kRecord;
using world::WorldGen;

// Level 7 with rivers in cold biomes and a Snow region.
const WorldGen& coffee() {
  // The world is generated once, on first use, and shared by the tests; initialization of a
  // function's static is thread-safe.
  static const auto g = WorldGen::create(0xC0FFEE11u, 7);
  return *g;
}
// Level 5 with still lakes.
const WorldGen& lakes() {
  static const auto g = WorldGen::create(0xC0012345u, 5);
  return *g;
}
// Level 1 and without pads. The pad test makes its own world from the same seed and level, so that
// this shared one stays unchanged.
const WorldGen& plain() {
  static const auto g = WorldGen::create(0x00BEEF01u, 1);
  return *g;
}

// One record unpacked, with fields in the order of its floats. Codes 0 to 10 are scatter kinds, 11
// is a loose stone and 12 a fill shrub; what the variant means depends on the code.
struct Item {
  float code, id, x, y, z, scale, rotation, r, g, b, variant;
};

// A length that is not a whole number of records fails the test but doesn't stop it; the loop then
// ignores the incomplete tail.
std::vector<Item> items(const std::vector<float>& v) {
  EXPECT_EQ(v.size() % kRecord, 0u);
  std::vector<Item> out;
  for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord)
    out.push_back({v[o], v[o + 1], v[o + 2], v[o + 3], v[o + 4], v[o + 5], v[o + 6], v[o + 7], v[o + 8], v[o + 9],
                   v[o + 10]});
  return out;
}

TEST(ChunkItems, RecordsComeInFamiliesWithDistinctKeys) {
  struct Chunk {
    const WorldGen* gen;
    int cx, cz;
  };
  // (75, 35) of the level 7 world holds river stones and fill shrubs whose
  // placement numbers are the same as some stones' ids.
  const Chunk chunks[] = {{&coffee(), 75, 35}, {&coffee(), 42, 35}, {&lakes(), 40, 32}, {&plain(), 47, 56}};
  for (const Chunk& c : chunks) {
    SCOPED_TRACE(testing::Message() << c.cx << "," << c.cz);
    const std::vector<Item> list = items(build_chunk(*c.gen, c.cx, c.cz));
    ASSERT_FALSE(list.empty());
    // Keys are built from the chunk and the id alone, without the kind code, so ids must differ
    // across all three families and not just inside one.
    std::set<std::string> keys;
    int family = 0;  // 0 scatter items, 1 loose stones, 2 fill shrubs
    // Starting below zero lets id 0 pass the strict comparison. It is reset when a new family
    // begins, since ids rise only within a family.
    float last_id = -1;
    for (const Item& it : list) {
      const int f = it.code <= 10 ? 0 : (it.code == 11 ? 1 : 2);
      ASSERT_TRUE(it.code == std::floor(it.code) && it.code >= 0 && it.code <= 12) << it.code;
      ASSERT_GE(f, family) << "families out of order";
      if (f != family) last_id = -1;
      family = f;
      if (f == 0) {
        EXPECT_GT(it.id, last_id);
        EXPECT_LE(it.id, 255);
      }
      if (f == 2) {
        EXPECT_GT(it.id, last_id);
        EXPECT_GE(it.id, kFillIdBase);
        EXPECT_LT(it.id, kFillIdBase + 400);
      }
      last_id = it.id;
      EXPECT_TRUE(keys.insert(world::scatter::scatter_key(c.cx, c.cz, it.id)).second) << "two items share id " << it.id;
    }
  }
  // The chunk that made the keys collide before the fill ids moved.
  const std::vector<Item> both = items(build_chunk(coffee(), 75, 35));
  // Ids of the river stones in this chunk, taken from the half-open range of 441 numbers that
  // starts at kRiverBase.
  std::set<float> river;
  for (const Item& it : both)
    if (it.code == 11 && it.id >= world::stones::kRiverBase && it.id < world::stones::kRiverBase + 441) river.insert(it.id);
  // Turns each fill id back into its placement number and counts those that equal a river stone's
  // id. At least one must, or this chunk would no longer exercise the collision.
  int shared_numbers = 0;
  for (const Item& it : both)
    if (it.code == 12) shared_numbers += river.count(it.id - kFillIdBase + scene::scatter::kFillDrawBase) > 0;
  EXPECT_GT(shared_numbers, 0);
}

TEST(ChunkItems, ScatterItemsAndStonesKeepTheGeneratorsPlaces) {
  for (const auto& [cx, cz] : {std::pair{47, 56}, {83, 83}, {38, 20}}) {
    const std::vector<Item> list = items(build_chunk(plain(), cx, cz));
    const std::vector<world::ScatterItem> placed = world::scatter::scatter_chunk(plain(), cx, cz);
    // Walks both lists in step: k moves on only when a record matches a placed item. An item left
    // out of the records is skipped in the placed list, and k ends as the number of scatter
    // records.
    std::size_t k = 0;
    for (const world::ScatterItem& p : placed) {
      ASSERT_LT(k, list.size());
      if (list[k].id != static_cast<float>(p.id)) {
        // Only small plants under snow are ever left out.
        EXPECT_TRUE(p.kind == 5 || p.kind == 6 || p.kind == 9);
        continue;
      }
      EXPECT_EQ(list[k].code, p.kind);
      EXPECT_EQ(list[k].x, static_cast<float>(p.x));
      EXPECT_EQ(list[k].y, static_cast<float>(p.y));  // no pads: no shift
      EXPECT_EQ(list[k].z, static_cast<float>(p.z));
      EXPECT_EQ(list[k].scale, static_cast<float>(p.scale));
      EXPECT_EQ(list[k].rotation, static_cast<float>(p.rotation));
      // A positive product means that no tint channel is zero.
      EXPECT_GT(list[k].r * list[k].g * list[k].b, 0);
      ++k;
    }
    const std::vector<float> stones = world::stones::stones_chunk(plain(), cx, cz);
    const std::vector<float> all = build_chunk(plain(), cx, cz);
    // Stones must follow the last scatter record directly, float for float. The size is asserted
    // first, so that the comparison can't run past the end of the list.
    ASSERT_GE(all.size(), k * kRecord + stones.size());
    EXPECT_TRUE(std::equal(stones.begin(), stones.end(), all.begin() + static_cast<std::ptrdiff_t>(k * kRecord)));
  }
}

TEST(ChunkItems, RocksInStillLakesCarryTheWaterCode) {
  int in_lakes = 0;
  for (const auto& [cx, cz] : {std::pair{40, 32}, {42, 32}, {38, 34}}) {
    for (const Item& it : items(build_chunk(lakes(), cx, cz))) {
      if (it.code == 4) { EXPECT_LE(it.variant, 1) << "a pebble never gets the water code"; }
      if (it.code != 3) continue;
      const world::TerrainSample s = lakes().sample(it.x, it.z);
      // Still water stands more than 0.1 above the ground where the river value is below 0.1.
      // Rocks in rivers therefore count as not still and must keep a variant of at most 1.
      const bool still = s.water > s.height + 0.1 && s.river < 0.1;
      if (!still) {
        EXPECT_LE(it.variant, 1);
        continue;
      }
      ++in_lakes;
      // Submerged rocks fall in one of two bands, starting at 2 and at 7. Both lie clear of the
      // range up to 1 that other rocks use, so the variant alone tells them apart.
      const bool low = it.variant >= 2 && it.variant <= 2.95f;
      const bool high = it.variant >= 7 && it.variant <= 7.95f;
      EXPECT_TRUE(low || high) << it.variant;
    }
  }
  EXPECT_GT(in_lakes, 0) << "the chunks hold rocks in still water";
}

TEST(ChunkItems, SnowHidesSmallPlantsAndWhitensPines) {
  // (42, 35) of the level 7 world lies in snowy mountains: its three small
  // plants are gone and its pines are fully snowed.
  const std::vector<world::ScatterItem> placed = world::scatter::scatter_chunk(coffee(), 42, 35);
  int small = 0;
  for (const auto& p : placed) small += p.kind == 5 || p.kind == 6 || p.kind == 9;
  // Without small plants in the generator's list, their absence from the records below would prove
  // nothing.
  ASSERT_EQ(small, 3);
  int pines = 0;
  for (const Item& it : items(build_chunk(coffee(), 42, 35))) {
    EXPECT_FALSE(it.code == 5 || it.code == 6 || it.code == 9);
    if (it.code == 1) {
      EXPECT_EQ(it.variant, 1);
      ++pines;
    }
  }
  EXPECT_EQ(pines, 2);
  // Elsewhere pines carry their snow cover, bushes their model plus snow.
  for (const auto& [cx, cz] : {std::pair{75, 35}, {47, 56}})
    for (const Item& it : items(build_chunk(cx == 47 ? plain() : coffee(), cx, cz))) {
      if (it.code == 1) {
        EXPECT_GE(it.variant, 0);
        EXPECT_LE(it.variant, 1);
      }
      if (it.code == 2) {
        EXPECT_GE(it.variant, 0);
        // The whole part is the model and the fraction the snow: 2.45 is model 2 with 0.45.
        // Holding the fraction to about 0.9 keeps full snow from spilling into the next model; the
        // 1e-6 allows for float rounding.
        EXPECT_LT(it.variant - std::floor(it.variant), 0.9f + 1e-6f);
        EXPECT_LT(it.variant, 4);
      }
    }
}

TEST(ChunkItems, FillShrubsStayOffWaterLowGroundAndSlopes) {
  int shrubs = 0;
  for (const Item& it : items(build_chunk(coffee(), 75, 35))) {
    if (it.code != 12) continue;
    ++shrubs;
    const double x = it.x, z = it.z;
    const world::TerrainSample s = coffee().sample(x, z);
    EXPECT_TRUE(s.biome == world::Biome::Taiga || s.biome == world::Biome::Tundra ||
                s.biome == world::Biome::Mountain);
    const double y = coffee().height_at(x, z);
    EXPECT_GE(y, 0.8);
    EXPECT_LE(coffee().water_at(x, z), y - 0.3 + 1e-3);
    // Central differences over two units give the slope along each axis. Slopes of 0.3 and 0.3
    // combine to about 0.42 and pass; 0.3 and 0.4 make 0.5 and fail.
    const double gx = (coffee().height_at(x + 1, z) - coffee().height_at(x - 1, z)) * 0.5;
    const double gz = (coffee().height_at(x, z + 1) - coffee().height_at(x, z - 1)) * 0.5;
    EXPECT_LE(std::sqrt(gx * gx + gz * gz), 0.45 + 1e-3);
    EXPECT_TRUE(it.variant == 0 || it.variant == 1 || it.variant == 2);
    EXPECT_GE(it.scale, 0.55f);
    EXPECT_LE(it.scale, 1.25f);
  }
  // Guards against a list with few or no shrubs, for which the checks in the loop would pass
  // without testing much.
  EXPECT_GT(shrubs, 50);
}

TEST(ChunkItems, BuildingPadsShiftTheItemsBeneathThem) {
  const std::vector<world::ScatterItem> placed = world::scatter::scatter_chunk(plain(), 47, 56);
  // Points into `placed`, which must outlive it and stay unchanged. If the chunk has several
  // trees, the last one is used.
  const world::ScatterItem* tree = nullptr;
  for (const auto& p : placed)
    if (p.kind == 0) tree = &p;
  ASSERT_NE(tree, nullptr);
  auto padded = WorldGen::create(0x00BEEF01u, 1);
  // The pad is centred on the tree and set 2.5 above the ground there, so at least that tree has
  // to move.
  padded->set_pads(world::Pads::make({{tree->x, tree->z, 4, 4, 0.3, plain().height_at(tree->x, tree->z) + 2.5}}));
  const std::vector<Item> moved = items(build_chunk(*padded, 47, 56));
  int shifted = 0;
  for (const Item& it : moved) {
    if (it.code > 10) continue;  // stones and shrubs read the padded terrain themselves
    const world::ScatterItem* p = nullptr;
    for (const auto& q : placed)
      if (static_cast<float>(q.id) == it.id) p = &q;
    ASSERT_NE(p, nullptr);
    // The expected shift is the padded height minus the seed terrain's height at the item's
    // original position. It is added in double precision before narrowing, because the comparison
    // with the record is exact. Items beyond the pad's reach get a shift of 0 and must keep their
    // height.
    const double t = padded->seed_terrain(false, p->x, p->z).height;
    const double dh = padded->pads()->apply(p->x, p->z, t) - t;
    EXPECT_EQ(it.y, static_cast<float>(p->y + dh));
    shifted += dh != 0;
  }
  EXPECT_GT(shifted, 0);
}

TEST(ChunkItems, SameListOnAnyThreadAndEmptyAtSea) {
  std::vector<float> a, b;
  {
    // Each thread writes its own vector, and the enclosing block joins both before the lists are
    // compared.
    std::jthread ta([&] { a = build_chunk(coffee(), 75, 35); });
    std::jthread tb([&] { b = build_chunk(coffee(), 75, 35); });
  }
  EXPECT_EQ(a, b);
  // A chunk with negative coordinates is a valid request that yields an empty list.
  EXPECT_TRUE(build_chunk(coffee(), -2, -2).empty());
}

}  // namespace
