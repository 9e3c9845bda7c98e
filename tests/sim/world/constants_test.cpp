// The code holds a few facts of the game documents as constants of its own
// (they sit in per-sample code, decide the level before any table is read,
// or name scatter kinds and biomes by number); they must stay equal to the
// documents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "sim/map/hex.hpp"
#include "sim/settlement/placement.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/grid.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace {

TEST(Constants, EqualTheWorldDocument) {
  const auto& w = tables::tables().world;
  EXPECT_EQ(world::GEN_V2, w.GEN_V2);
  EXPECT_EQ(world::GEN_GROVES, w.GEN_GROVES);
  EXPECT_EQ(world::Pads::kBank, w.PAD_BANK);
  EXPECT_EQ(map::hex::kWorldSize, w.WORLD_SIZE);
  // The whole-world grids span the world: one cell's centre is its middle.
  EXPECT_EQ(world::grid_coord(0, 1) * 2, w.WORLD_SIZE);
  // The drainage grid covers the world.
  EXPECT_EQ(world::Drainage::kSide * world::Drainage::kCell, w.WORLD_SIZE);
}

TEST(Constants, ScatterCellsAndChunksEqualTheWorldDocument) {
  const auto& w = tables::tables().world;
  EXPECT_EQ(world::scatter::kCell, w.SCATTER_CELL);
  EXPECT_EQ(world::scatter::kChunk, w.CHUNK_SIZE);
  EXPECT_EQ(world::scatter::kCellsPerSide * world::scatter::kCell, w.CHUNK_SIZE);
}

// Scatter kinds travel as their number; the document's list gives each
// number its name.
TEST(Constants, ScatterKindNumbersFollowTheDocumentsList) {
  const auto& kinds = tables::tables().world.SCATTER_KINDS;
  ASSERT_EQ(kinds.size(), world::ScatterKind::kCount);
  for (uint8_t k = 0; k < world::ScatterKind::kCount; ++k) {
    EXPECT_EQ(world::ScatterKind::name(k), kinds[k]) << int(k);
    EXPECT_EQ(world::ScatterKind::from_name(kinds[k]), k) << kinds[k];
  }
  const std::pair<uint8_t, std::string_view> numbered[] = {
      {world::ScatterKind::Broadleaf, "broadleaf"},
      {world::ScatterKind::Pine, "pine"},
      {world::ScatterKind::Bush, "bush"},
      {world::ScatterKind::Rock, "rock"},
      {world::ScatterKind::Pebble, "pebble"},
      {world::ScatterKind::Flower, "flower"},
      {world::ScatterKind::Fern, "fern"},
      {world::ScatterKind::Reed, "reed"},
      {world::ScatterKind::Cactus, "cactus"},
      {world::ScatterKind::Mushroom, "mushroom"},
      {world::ScatterKind::Fruit, "fruit"},
      // The placement checks and the walker's collisions name a few kinds
      // by number of their own.
      {settlement::placement::kScatterRock, "rock"},
      {settlement::placement::kScatterCactus, "cactus"},
      {walker::kRock, "rock"},
      {walker::kBush, "bush"},
  };
  for (const auto& [k, name] : numbered) {
    ASSERT_LT(k, kinds.size()) << name;
    EXPECT_EQ(kinds[k], name) << int(k);
  }
  EXPECT_EQ(settlement::placement::kScatterKinds, kinds.size());
}

// Biome numbers are the document's: its two-way Biome table and the keys
// of BIOMES.
TEST(Constants, BiomeNumbersFollowTheWorldDocument) {
  const auto& w = tables::tables().world;
  EXPECT_EQ(world::Biome::kCount, w.BIOMES.size());
  const std::pair<uint8_t, std::string_view> biomes[] = {
      {world::Biome::Ocean, "Ocean"},       {world::Biome::Beach, "Beach"},   {world::Biome::Grassland, "Grassland"},
      {world::Biome::Forest, "Forest"},     {world::Biome::Savanna, "Savanna"}, {world::Biome::Desert, "Desert"},
      {world::Biome::Taiga, "Taiga"},       {world::Biome::Tundra, "Tundra"}, {world::Biome::Mountain, "Mountain"},
      {world::Biome::Snow, "Snow"},         {world::Biome::River, "River"},
  };
  for (const auto& [id, name] : biomes) {
    const std::string number = std::to_string(id);
    const tables::EnumEntry* by_name = w.Biome.find(name);
    ASSERT_NE(by_name, nullptr) << name;
    EXPECT_EQ(by_name->number(), id) << name;
    const tables::EnumEntry* by_number = w.Biome.find(number);
    ASSERT_NE(by_number, nullptr) << number;
    ASSERT_NE(by_number->text(), nullptr) << number;
    EXPECT_EQ(*by_number->text(), name);
    const tables::BiomeDef* def = w.BIOMES.find(number);
    ASSERT_NE(def, nullptr) << number;
    EXPECT_EQ(def->name, name);
  }
}

TEST(Constants, HexGridEqualsTheSettlementDocument) {
  const double size = tables::tables().settlement.HEX_SIZE;
  EXPECT_EQ(map::hex::kSize, size);
  EXPECT_EQ(map::hex::kColumnStep, std::sqrt(3.0) * size);
  EXPECT_EQ(map::hex::kRowStep, 1.5 * size);
}

}  // namespace
