#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/world/stones.hpp"
#include "sim/world/world_gen.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace stones_test_unit {

namespace {

using world::stones::kRecord;
using world::stones::stones_chunk;

constexpr uint32_t kSeed = 0x80000321u;

TEST(Stones, ForcedVariantCodes) {
  struct Case {
    uint32_t a;
    double x;
    float want;
  };
  const Case cases[] = {{5, 0.3, 7.3f}, {0, -1, 2.0f}, {0, 2, 2.95f}, {0, 0.95, 2.95f},
                        {5, 0, 7.0f},   {0, NAN, 2.0f}, {0, -0.0, 2.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(world::stones::forced(c.a, c.x), c.want) << c.a << " " << c.x;
  }
}

TEST(Stones, OpenSeaHasNone) {
  auto g = world::WorldGen::create(kSeed, 4);
  EXPECT_TRUE(stones_chunk(*g, 2, 2).empty());
  EXPECT_TRUE(stones_chunk(*g, -3, 60).empty());
}

enum Family { kSlope, kBoulder, kRiver };

Family family_of(float id) {
  if (id >= 100000 && id <= 100675) return kSlope;
  if (id >= 300000 && id <= 300195) return kBoulder;
  EXPECT_TRUE(id >= 200000 && id <= 200440) << "id " << id;
  return kRiver;
}

// Checks the shape of every record of a chunk; returns the count per family.
std::array<int, 3> check_chunk(const std::vector<float>& v, double cx, double cz) {
  std::array<int, 3> count{};
  EXPECT_EQ(v.size() % kRecord, 0u);
  int last_family = -1;
  float last_id = -1;
  for (size_t i = 0; i + kRecord <= v.size(); i += kRecord) {
    const float* r = &v[i];
    EXPECT_EQ(r[0], 11.0f);
    const Family f = family_of(r[1]);
    EXPECT_GE(static_cast<int>(f), last_family) << "families out of order";
    if (static_cast<int>(f) == last_family) {
      EXPECT_GT(r[1], last_id) << "cells out of order";
    }
    last_family = f;
    last_id = r[1];
    ++count[f];
    EXPECT_GE(r[2], 64 * cx);
    EXPECT_LT(r[2], 64 * cx + 65);
    EXPECT_GE(r[4], 64 * cz);
    EXPECT_LT(r[4], 64 * cz + 65);
    EXPECT_GT(r[5], 0.0f);
    EXPECT_GE(r[6], 0.0f);
    EXPECT_LT(r[6], static_cast<float>(2 * M_PI));
    // One scale t stretched by d = t - 1: x by 0.4 d, y by 0.1 d, z by -0.4 d.
    const double t = (double(r[7]) + r[9]) / 2;
    EXPECT_NEAR(r[8], t * ((t - 1) * 0.1 + 1), 1e-5);
    EXPECT_NEAR(double(r[7]) - r[9], 0.8 * (t - 1) * t, 1e-5);
    if (f == kRiver) {
      EXPECT_TRUE(r[10] == 2.2f || r[10] == 6.2f) << r[10];
    } else {
      EXPECT_EQ(r[10], 0.2f);
    }
  }
  return count;
}

TEST(Stones, RecordsAreWellFormedAndOrdered) {
  auto g = world::WorldGen::create(kSeed, 4);
  std::array<int, 3> total{};
  // Mountains, a river valley and cold ground.
  for (auto [cx, cz] : {std::pair{50, 43}, std::pair{29, 36}, std::pair{54, 34}, std::pair{58, 39},
                        std::pair{66, 27}, std::pair{63, 27}}) {
    const auto count = check_chunk(stones_chunk(*g, cx, cz), cx, cz);
    for (int f = 0; f < 3; ++f) total[f] += count[f];
  }
  EXPECT_GT(total[kSlope], 100);
  EXPECT_GT(total[kBoulder], 20);
  EXPECT_GT(total[kRiver], 10);
}

TEST(Stones, RiverStonesNeedWaterLevels) {
  // Below level 4 the water is 0, so a river bed's depth is -H and no river
  // stone qualifies; the same chunks at level 4 have them.
  for (uint8_t version : {2, 3}) {
    auto g = world::WorldGen::create(kSeed, version);
    for (auto [cx, cz] : {std::pair{54, 34}, std::pair{58, 39}, std::pair{98, 39}}) {
      EXPECT_EQ(check_chunk(stones_chunk(*g, cx, cz), cx, cz)[kRiver], 0) << int(version);
    }
  }
  auto g4 = world::WorldGen::create(kSeed, 4);
  EXPECT_GT(check_chunk(stones_chunk(*g4, 58, 39), 58, 39)[kRiver], 0);
  // Carved rivers of levels 5 and 7.
  auto g5 = world::WorldGen::create(kSeed, 5);
  EXPECT_GT(check_chunk(stones_chunk(*g5, 60, 30), 60, 30)[kRiver], 0);
  auto g7 = world::WorldGen::create(kSeed, 7);
  EXPECT_GT(check_chunk(stones_chunk(*g7, 65, 25), 65, 25)[kRiver], 0);
}

TEST(Stones, SameChunkSameBitsOnAnyThread) {
  auto g = world::WorldGen::create(kSeed, 4);
  const auto want = stones_chunk(*g, 54, 34);
  ASSERT_FALSE(want.empty());
  std::vector<float> a, b;
  {
    std::jthread ta([&] { a = stones_chunk(*g, 54, 34); });
    std::jthread tb([&] { b = stones_chunk(*g, 54, 34); });
  }
  ASSERT_EQ(a.size(), want.size());
  ASSERT_EQ(b.size(), want.size());
  EXPECT_EQ(std::memcmp(a.data(), want.data(), want.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(b.data(), want.data(), want.size() * sizeof(float)), 0);
}

}  // namespace

}  // namespace stones_test_unit
