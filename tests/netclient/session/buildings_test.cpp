// The building hashes that decide when solids and pads are rebuilt.
#include <bit>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/session/buildings.hpp"

namespace {

using settlement::BuildingType;
using walker::Building;

// A pad of 0 means no pad, so a plain hut(x, z) leaves pads_hash unaffected.
Building hut(double gx, double gz, double pad = 0) {
  Building b;
  b.kind = BuildingType::kHut;
  b.gx = gx;
  b.gz = gz;
  b.pad = pad;
  return b;
}

TEST(BuildingHash, FoldsTheNineWordsInOrder) {
  // The nine values are all different, so folding two fields in the wrong order changes the
  // result.
  Building b = hut(3, 4, 1.5);
  b.kind = BuildingType::kCampfire;
  b.rot = 1;
  b.angle = 0.25;
  b.len = 6;
  b.y = 12.5;
  b.level = 2;
  // The same fold written out: FNV-1a's offset and prime over 64-bit words.
  uint64_t h = 1469598103934665603ull;
  // Every field goes in as the bit pattern of a double, the kind and level too: a level of 2 is
  // folded as the bits of 2.0, not as the integer 2.
  for (double w : {5.0, 3.0, 4.0, 1.0, 0.25, 6.0, 12.5, 1.5, 2.0}) {
    h = (h ^ std::bit_cast<uint64_t>(w)) * 1099511628211ull;
  }
  EXPECT_EQ(session::building_hash(b), h);
}

TEST(BuildingHash, ListsAndPads) {
  EXPECT_EQ(session::buildings_hash({}), 0u) << "an empty list";
  EXPECT_EQ(session::pads_hash({}), 0u);

  // Only the middle hut has a pad, which the pad checks below depend on.
  const std::vector<Building> list = {hut(1, 1), hut(2, 2, 3), hut(5, 5)};
  std::vector<Building> form = list;
  form[0].form = 9;
  EXPECT_EQ(session::buildings_hash(form), session::buildings_hash(list)) << "the form is not part of it";

  // Swapping the ends keeps the same three buildings, so only their order can make the hash
  // differ.
  std::vector<Building> swapped = {list[2], list[1], list[0]};
  EXPECT_NE(session::buildings_hash(swapped), session::buildings_hash(list)) << "the order is";
  std::vector<Building> longer = list;
  longer.push_back(list[0]);
  EXPECT_NE(session::buildings_hash(longer), session::buildings_hash(list));

  // Only padded buildings count for the pads; a NaN pad is a pad.
  std::vector<Building> unpadded_moved = list;
  unpadded_moved[0].gx = 40;
  EXPECT_NE(session::buildings_hash(unpadded_moved), session::buildings_hash(list));
  EXPECT_EQ(session::pads_hash(unpadded_moved), session::pads_hash(list));
  EXPECT_EQ(session::pads_hash(list), session::pads_hash(std::vector<Building>{list[1]}));
  // NaN compares unequal to 0 but is not greater than 0, so a filter written as pad > 0 would drop
  // this hut and leave the hash unchanged.
  std::vector<Building> nan_pad = list;
  nan_pad[0].pad = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(session::pads_hash(nan_pad), session::pads_hash(list));
}

}  // namespace
