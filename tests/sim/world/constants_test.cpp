// The generator holds a few facts of the world document as constants of its
// own (they sit in per-sample code or decide the level before any table is
// read); they must stay equal to the document.
#include <gtest/gtest.h>

#include "sim/map/hex.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace {

TEST(Constants, EqualTheWorldDocument) {
  const auto& w = tables::tables().world;
  EXPECT_EQ(world::GEN_V2, w.GEN_V2);
  EXPECT_EQ(world::GEN_GROVES, w.GEN_GROVES);
  EXPECT_EQ(world::Pads::kBank, w.PAD_BANK);
  EXPECT_EQ(map::hex::kWorldSize, w.WORLD_SIZE);
}

}  // namespace
