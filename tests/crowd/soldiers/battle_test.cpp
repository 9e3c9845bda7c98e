// The local battle: formations, spawning, the soldiers' cycle of striking,
// falling, re-forming and marching, the search for dry ground and a golden
// digest of a long run.
#include "crowd/soldiers/battle.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

using soldiers::Figure;
using soldiers::Ground;
using soldiers::battle::Battle;
using soldiers::battle::kFallen;
using soldiers::battle::kHolding;
using soldiers::battle::kMarching;
using soldiers::battle::Soldier;

// A clip table with an attack of 0.8 s for every body kind and weapon.
soldiers::anim::Clips test_clips() {
  std::vector<float> v;
  for (float kind = 0; kind < 2; ++kind) {
    for (float weapon = 0; weapon < 3; ++weapon) {
      // One row per clip number: first row, frame count, looping flag and duration in seconds. The
      // row ranges follow each other without a gap (0 + 20, 20 + 24 = 44, 44 + 16 = 60), and both
      // kinds and the three weapons share them.
      const float rows[5][4] = {{0, 20, 1, 2}, {20, 24, 1, 1}, {44, 16, 1, 0.6f}, {60, 24, 0, 0.8f}, {84, 30, 0, 1.2f}};
      for (float clip = 0; clip < 5; ++clip) {
        const auto& r = rows[static_cast<int>(clip)];
        // Seven floats in the order from_flat reads them, 2 * 3 * 5 = 30 records in all. The loop
        // counters are floats because an int variable in this braced list would be a narrowing
        // error.
        v.insert(v.end(), {kind, weapon, clip, r[0], r[1], r[2], r[3]});
      }
    }
  }
  return soldiers::anim::Clips::from_flat(v);
}

Battle spawn(int64_t n, int64_t seed = 7, std::size_t variants = 4, Ground ground = {}, float facing = 0) {
  auto b = Battle::make(n, seed, variants, std::move(ground), 1000, 2000, facing);
  EXPECT_TRUE(b.has_value());
  // EXPECT_TRUE does not stop the test, so a refused battle is replaced by one of a single soldier
  // instead of dereferencing an empty result.
  return b ? std::move(*b) : *Battle::make(1, 0, 0, {}, 0, 0, 0);
}

// FNV-1a over the bytes of every figure and soldier.
uint64_t digest(const Battle& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto add = [&h](const void* p, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  };
  for (const Figure& f : b.figures()) {
    // Fields are copied into arrays before hashing so that padding bytes in the structs cannot
    // enter the digest. The exact bits count: 0 and -0 compare equal but hash differently.
    const float floats[] = {f.x, f.y, f.z, f.yaw, f.scale, f.anim.time, f.anim.rate, f.anim.prev_time,
                            f.anim.prev_rate, f.anim.fade};
    add(floats, sizeof floats);
    const uint16_t small[] = {f.anim.clip, f.anim.prev_clip, f.look, f.variant, f.weapon};
    add(small, sizeof small);
  }
  for (const Soldier& s : b.soldiers()) {
    const float floats[] = {s.depth, s.side, s.timer, s.walk, s.run, s.yaw_offset};
    add(floats, sizeof floats);
    // The flags and small integers are widened to four bytes each. The order in these lists is
    // part of the digest, so a reordered or added field changes the golden value below.
    const uint32_t ints[] = {s.rng, s.army, s.state, s.front, s.archer};
    add(ints, sizeof ints);
  }
  return h;
}

TEST(BattleFormation, TableOfCounts) {
  struct Case {
    int64_t n;
    uint32_t armies, per, blocks, cols, rows;
    float line_half;
    std::vector<uint32_t> army_sizes;
  };
  // Blocks hold 200 soldiers and counts round up: 1001 gives per = 501 and 3 blocks, and the last
  // army takes what is left. With two armies line_half is 28 * cols / 2, so 42 for 3 columns; with
  // four it also includes the offset of a duel, 75 + 70 = 145 for 5 columns.
  const Case cases[] = {
      {400, 2, 200, 1, 1, 1, 14, {200, 200}},
      {1001, 2, 501, 3, 3, 1, 42, {501, 500}},
      {12000, 4, 3000, 15, 5, 3, 145, {3000, 3000, 3000, 3000}},
      {1, 2, 1, 1, 1, 1, 14, {1, 0}},
      {12001, 4, 3001, 16, 6, 3, 173, {3001, 3001, 3001, 2998}},
  };
  for (const Case& c : cases) {
    const auto l = soldiers::battle::layout(static_cast<uint32_t>(c.n));
    EXPECT_EQ(l.armies, c.armies) << c.n;
    EXPECT_EQ(l.per, c.per) << c.n;
    EXPECT_EQ(l.blocks, c.blocks) << c.n;
    EXPECT_EQ(l.cols, c.cols) << c.n;
    EXPECT_EQ(l.rows, c.rows) << c.n;
    const Battle b = spawn(c.n);
    EXPECT_EQ(b.line_half(), c.line_half) << c.n;
    EXPECT_EQ(b.armies().size(), c.armies) << c.n;
    EXPECT_EQ(b.figures().size(), static_cast<std::size_t>(c.n));
    std::vector<uint32_t> sizes(c.armies, 0);
    for (const Soldier& s : b.soldiers()) ++sizes[s.army];
    EXPECT_EQ(sizes, c.army_sizes) << c.n;
  }
}

TEST(BattleFormation, FourArmiesInTwoDuelsWithArchersBehind) {
  const Battle b = spawn(12000);
  // W = 28 * 5 + 10 = 150: armies 0 and 3 left of the point, 1 and 2 right.
  const float offsets[4] = {-75, 75, 75, -75};
  for (std::size_t a = 0; a < 4; ++a) EXPECT_EQ(b.armies()[a].offset, offsets[a]);
  // Armies 0 and 3 share the offset -75, so they must face opposite ways to form a duel: 1 is the
  // reverse of 0, and 3 equals 1.
  EXPECT_EQ(b.armies()[1].dir_z, -b.armies()[0].dir_z);
  EXPECT_EQ(b.armies()[3].dir_z, b.armies()[1].dir_z);

  std::map<uint32_t, uint32_t> front, archers, holding;
  for (std::size_t i = 0; i < b.soldiers().size(); ++i) {
    const Soldier& s = b.soldiers()[i];
    const Figure& f = b.figures()[i];
    front[s.army] += s.front;
    archers[s.army] += s.archer;
    holding[s.army] += s.state == kHolding;
    // Archers carry bows; the others clubs and spears.
    EXPECT_EQ(f.weapon == soldiers::kBow, s.archer) << i;
    // The remainder by 16 is the army, so the low four bits of look are reserved for it.
    EXPECT_EQ(f.look % 16, s.army);
    EXPECT_GE(s.walk, 1.3f);
    EXPECT_LT(s.walk, 1.7f);
    EXPECT_GE(s.run, 4.4f);
    EXPECT_LT(s.run, 5.4f);
    EXPECT_GE(s.yaw_offset, -0.12f);
    EXPECT_LT(s.yaw_offset, 0.12f);
    EXPECT_NE(s.rng, 0u);
  }
  for (uint32_t a = 0; a < 4; ++a) {
    EXPECT_EQ(front[a], 5u * 40) << a;       // five first-row blocks, two ranks each
    EXPECT_EQ(archers[a], 5u * 200) << a;    // the third block row
    EXPECT_EQ(holding[a], 5u * 200) << a;    // the first block row holds, the rest march in
  }
}

TEST(BattleFormation, FirstArmyFacesItsYawFromThePositiveZSide) {
  const Battle b = spawn(400);
  for (std::size_t i = 0; i < b.soldiers().size(); ++i) {
    const Soldier& s = b.soldiers()[i];
    const Figure& f = b.figures()[i];
    EXPECT_EQ(s.state, kHolding);
    // A block is stored rank by rank with 20 soldiers to a rank, so the first 40 of each 200
    // indices are its two front ranks.
    EXPECT_EQ(s.front, i % 200 < 40) << i;
    EXPECT_EQ(f.weapon, soldiers::kClub);
    if (s.army == 0) {
      // The battle is spawned with facing 0, which leaves the soldier's own offset as the whole
      // yaw.
      EXPECT_EQ(f.yaw, s.yaw_offset) << i;
      EXPECT_GT(f.z, 2000) << i;
    } else {
      EXPECT_LT(f.z, 2000) << i;
    }
    // A single block spans 20 files 1.25 apart about the point.
    EXPECT_LT(std::abs(f.x - 1000), 12.5f) << i;
    EXPECT_EQ(f.y, 0) << i;  // no ground grid
  }
}

TEST(BattleSpawn, EqualArgumentsGiveEqualBattles) {
  const auto same = [](const Battle& a, const Battle& b) {
    return a.figures().size() == b.figures().size() && digest(a) == digest(b);
  };
  EXPECT_TRUE(same(spawn(3000, 42), spawn(3000, 42)));
  EXPECT_FALSE(same(spawn(3000, 42), spawn(3000, 43)));
  // The seed counts modulo 2^32.
  EXPECT_TRUE(same(spawn(500, -1), spawn(500, 0xFFFFFFFFll)));
  EXPECT_TRUE(same(spawn(500, 5), spawn(500, (int64_t{1} << 32) + 5)));
}

TEST(BattleSpawn, VariantTable) {
  const Battle empty = spawn(800, 3, 0);
  // With an empty table there is no variant to draw, and a remainder by the count would divide by
  // zero; the figures get 0.
  for (const Figure& f : empty.figures()) EXPECT_EQ(f.variant, 0);
  // A table of 256 entries offers all 256 variants, not just variant 0.
  std::map<uint8_t, int> seen;
  const Battle full = spawn(4000, 3, 256);
  for (const Figure& f : full.figures()) ++seen[f.variant];
  // 4000 draws over 256 variants are about 16 for each, so nearly all should turn up. A count
  // narrowed to eight bits would become 0 and leave a single variant.
  EXPECT_GT(seen.size(), 200u);
  const Battle three = spawn(800, 3, 3);
  for (const Figure& f : three.figures()) EXPECT_LT(f.variant, 3);
}

TEST(BattleSpawn, CountsOutsideTheRange) {
  EXPECT_FALSE(Battle::make(0, 1, 4, {}, 0, 0, 0).has_value());
  EXPECT_FALSE(Battle::make(-1, 1, 4, {}, 0, 0, 0).has_value());
  EXPECT_FALSE(Battle::make(INT64_MIN, 1, 4, {}, 0, 0, 0).has_value());
  // Too large a count is cut to the maximum, not refused. The cut has to come before any
  // narrowing: INT64_MAX cast to 32 signed bits would be -1.
  const auto big = Battle::make(INT64_MAX, 1, 4, {}, 0, 0, 0);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->figures().size(), static_cast<std::size_t>(soldiers::battle::kMaxSoldiers));
}

TEST(BattleStep, SoldiersStrikeFallReformAndMarchBack) {
  Battle b = spawn(1300, 11);  // 4 blocks an army: cols 3, rows 2, the second row archers
  const auto clips = test_clips();
  const std::vector<uint8_t> variants = {0, 1, 0, 1};
  const std::size_t n = b.soldiers().size();
  std::vector<uint8_t> was(n);
  std::vector<int> fell(n, 0), reformed(n, 0), arrived(n, 0);
  int strikes = 0;
  float deepest_sink = 0;
  // 20 steps of 0.05 s to the second, for 45 s.
  for (int step = 0; step < 20 * 45; ++step) {
    // States and clips are saved before the step because step changes the soldiers in place; the
    // transitions below compare the two sides of one step.
    for (std::size_t i = 0; i < n; ++i) was[i] = b.soldiers()[i].state;
    std::vector<uint8_t> clip_before(n);
    for (std::size_t i = 0; i < n; ++i) clip_before[i] = b.figures()[i].anim.clip;
    b.step(clips, variants, 0.05f);
    for (std::size_t i = 0; i < n; ++i) {
      const Soldier& s = b.soldiers()[i];
      const Figure& f = b.figures()[i];
      if (was[i] == kHolding && s.state == kFallen) {
        ++fell[i];
        EXPECT_EQ(f.anim.clip, soldiers::kFall);
      }
      if (was[i] == kFallen && s.state == kMarching) ++reformed[i];
      if (was[i] == kMarching && s.state == kHolding) ++arrived[i];
      // A strike is counted where the clip changes to attack, so an attack that runs over several
      // steps counts once.
      if (f.anim.clip == soldiers::kAttack && clip_before[i] != soldiers::kAttack) ++strikes;
      // This battle has no ground grid and its figures stand at y = 0, so a negative y is the
      // depth a body has sunk.
      if (s.state == kFallen) deepest_sink = std::min(deepest_sink, f.y);
    }
  }
  int fallen_total = 0, reformed_total = 0, archers_home = 0, archers = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Soldier& s = b.soldiers()[i];
    if (!s.front && !s.archer) {
      EXPECT_EQ(fell[i], 0) << "only fighters fall: " << i;
    }
    fallen_total += fell[i];
    reformed_total += reformed[i];
    if (s.archer) {
      ++archers;
      archers_home += arrived[i] > 0;
    }
  }
  // 240 front fighters falling at 2 % a second for 45 s: about 200 falls.
  EXPECT_GT(fallen_total, 100);
  EXPECT_GT(reformed_total, 50);
  EXPECT_GT(strikes, 4000);
  EXPECT_LT(deepest_sink, -0.5f);  // bodies sink after 9 s
  // The archers march in from 37 to 47 behind at walking speed.
  EXPECT_GT(archers_home, archers * 9 / 10);
  // The three counts must add up to n: no soldier is lost or counted under two states.
  const auto states = b.states();
  EXPECT_EQ(states[0] + states[1] + states[2], n);
}

TEST(BattleStep, NoTimeChangesNothing) {
  Battle b = spawn(1500, 5);
  const std::vector<Figure> before(b.figures().begin(), b.figures().end());
  // NaN fails every ordered comparison, so a test for dt <= 0 would let it through; it has to be
  // turned away like zero and negative times.
  for (float dt : {0.0f, -1.0f, NAN}) b.step(test_clips(), {}, dt);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(b.figures()[i].x, before[i].x);
    EXPECT_EQ(b.figures()[i].anim.time, before[i].anim.time);
  }
}

TEST(BattleSpawn, MarchersStartOnDryGround) {
  // A grid of 101 x 101 nodes 4 apart about the battle point (1000, 2000),
  // dry (height 2) for z below 2040 and under water beyond. Army 0 stands
  // on the +z side; its second block row starts 37 to 47 behind its place.
  Ground g;
  g.n = 101;
  g.step = 4;
  g.x0 = 800;
  g.z0 = 1800;
  g.heights.assign(std::size_t{g.n} * g.n, 2);
  g.water.assign(g.heights.size(), 0);
  for (uint32_t iz = 0; iz < g.n; ++iz) {
    for (uint32_t ix = 0; ix < g.n; ++ix) {
      // Nodes are stored row by row along z. The water starts at iz = 60, since 1800 + 60 * 4 =
      // 2040, and its level 5 lies above the ground at 2.
      if (g.z0 + static_cast<float>(iz) * g.step >= 2040) g.water[iz * g.n + ix] = 5;
    }
  }
  const Battle b = spawn(2000, 9, 4, g);
  // The same seed on the same grid without water, so soldier i matches soldier i above and their
  // difference in z is what the search moved.
  const Battle dry = spawn(2000, 9, 4, [&] {
    Ground all_dry = g;
    std::fill(all_dry.water.begin(), all_dry.water.end(), 0.0f);
    return all_dry;
  }());
  int moved = 0;
  for (std::size_t i = 0; i < b.soldiers().size(); ++i) {
    const Soldier& s = b.soldiers()[i];
    const Figure& f = b.figures()[i];
    if (s.army != 0 || s.state != kMarching) continue;
    // A soldier may still stand in water if the search reached its own place, depth behind the
    // line at z = 2000, without finding dry ground.
    EXPECT_TRUE(g.dry(f.x, f.z) || f.z <= 2000 + s.depth) << i;
    EXPECT_EQ(f.y, 2.0f);
    // Moved toward its place in steps of 4 from where it starts on dry land.
    const float shift = dry.figures()[i].z - f.z;
    EXPECT_GE(shift, 0) << i;
    // std::remainder measures to the nearest multiple of 4, so a shift of 7.9999 gives -0.0001,
    // where fmod would give 3.9999. The tolerance covers rounding of floats near 2000, which are
    // about 0.0001 apart.
    EXPECT_NEAR(std::remainder(shift, 4.0f), 0, 1e-3) << i;
    moved += shift > 0;
  }
  // Without this the checks above would also pass if no soldier had been moved.
  EXPECT_GT(moved, 100);
  // Without water levels of the same size the search is skipped.
  Ground no_water = g;
  // One level fewer than there are heights, 10200 against 10201, makes the sizes differ; the
  // positions must then equal the dry ones exactly.
  no_water.water.pop_back();
  const Battle skipped = spawn(2000, 9, 4, no_water);
  for (std::size_t i = 0; i < skipped.figures().size(); ++i) EXPECT_EQ(skipped.figures()[i].z, dry.figures()[i].z);
}

TEST(BattleStep, GoldenDigestAfter600Steps) {
  Ground g;
  g.n = 64;
  g.step = 8;
  g.x0 = 750;
  g.z0 = 1750;
  for (uint32_t iz = 0; iz < g.n; ++iz) {
    for (uint32_t ix = 0; ix < g.n; ++ix) {
      // The ground rises along x and ripples along z, so the heights depend on both coordinates.
      // It stays below 4.3, under the water level of 9 used beyond row 50.
      g.heights.push_back(1 + 0.05f * static_cast<float>(ix) + 0.02f * static_cast<float>(iz % 7));
      g.water.push_back(iz > 50 ? 9.0f : 0.0f);
    }
  }
  auto b = Battle::make(2500, 20240611, 5, g, 1000, 2000, 0.7f);
  ASSERT_TRUE(b.has_value());
  const auto clips = test_clips();
  const std::vector<uint8_t> variants = {0, 1, 1, 0, 1};
  // 600 steps of 1/60 s are ten seconds of battle.
  for (int i = 0; i < 600; ++i) b->step(clips, variants, 1.0f / 60);
  // The value depends on the seed, the clip table, the grid, the order of random draws and the
  // exact float results, and on the byte order of the machine, since digest reads raw memory. A
  // change that reorders arithmetic can alter it without a visible change in behaviour.
  EXPECT_EQ(digest(*b), 9251721500713805148ull);
}

}  // namespace
