// Drops, spots and flying objects: counts, pools, lifetimes, the instance
// records they write and the ground they read.
#include "crowd/fx/effects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "sim/world/world_gen.hpp"

namespace {

using fx::Effects;
using fx::Vec3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFrame = 1.0f / 60;

// Level ground at a fixed height.
struct Flat final : sim::Ground {
  explicit Flat(float h) : h(h) {}
  float height(float, float) const override { return h; }
  float h;
};

// Returned as a shared pointer to the const base, the form that setup() takes.
std::shared_ptr<const sim::Ground> flat(float h) { return std::make_shared<Flat>(h); }

// A level-1 world and a land point on it, built once.
struct Land {
  // h stays 0 when the search finds no land, which is why the tests using it first assert a height
  // above 5.
  std::shared_ptr<const world::WorldGen> world;
  float x = 0, z = 0, h = 0;
};
const Land& land() {
  // A function-local static runs the search once, on first use, and the tests that need land share
  // the result.
  static const Land l = [] {
    Land out;
    out.world = world::WorldGen::create(12345, 0);
    // Steps of 32 over the square from 4096 to 8192. Storing a height above 5 makes both loop
    // conditions false, so the first hit ends the whole search.
    for (float x = 4096; x < 8192 && out.h < 5; x += 32)
      for (float z = 4096; z < 8192 && out.h < 5; z += 32)
        if (out.world->height(x, z) > 5) out = {out.world, x, z, out.world->height(x, z)};
    return out;
  }();
  return l;
}

// One instance: the basis columns and origin read back from the row layout.
struct Instance {
  // X, Y and Z are the images of the unit axes, with any scale included; o is the position.
  Vec3 X, Y, Z, o;
};
Instance instance(const Effects& fx, int which, int64_t i) {
  // Twelve floats per instance, in three rows of four. A basis vector is a column, so X sits at 0,
  // 4, 8, and the origin takes the last place of each row at 3, 7, 11.
  const float* b = fx.view(which).data() + i * 12;
  return {{b[0], b[4], b[8]}, {b[1], b[5], b[9]}, {b[2], b[6], b[10]}, {b[3], b[7], b[11]}};
}

// A tolerance of 0 asks for exact equality, and a NaN fails at any tolerance. The label names the
// vector in a failure message.
void expect_vec(Vec3 got, Vec3 want, float tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// ---- buffers, counts and the state before anything happens ----

TEST(Effects, CapacityByBuffer) {
  // Only buffers 0 and 1 have sizes of their own. The other numbers tried, including negative ones
  // and ones without a buffer, answer 256.
  const std::pair<int64_t, int64_t> cases[] = {{0, 400}, {1, 160}, {2, 256}, {3, 256},
                                              {4, 256}, {7, 256}, {-1, 256}, {INT64_MIN, 256}};
  for (auto [which, cap] : cases) EXPECT_EQ(Effects::capacity(which), cap) << which;
}

TEST(Effects, EmptyUntilFirstUseThenFullSizedZeros) {
  Effects fx;
  // -1 and 5 lie just outside the five buffers, so the loop covers invalid numbers as well as
  // unused buffers.
  for (int64_t w = -1; w <= 5; ++w) {
    EXPECT_TRUE(fx.buffer(w).empty()) << w;
    EXPECT_EQ(fx.shown(w), 0) << w;
  }
  EXPECT_FALSE(fx.end(1));
  EXPECT_TRUE(fx.finish(1).empty());
  const fx::Stats s = fx.stats();
  EXPECT_EQ(s.in_flight + s.drops + s.spots + s.spilled, 0);
  EXPECT_TRUE(fx.drops().empty());

  fx.step(kFrame, 3);
  // Capacity times twelve floats: 400 * 12 = 4800, 160 * 12 = 1920, 256 * 12 = 3072.
  const std::size_t floats[] = {4800, 1920, 3072, 3072, 3072};
  for (int w = 0; w < 5; ++w) {
    EXPECT_EQ(fx.shown(w), 0) << w;
    const std::vector<float> b = fx.buffer(w);
    EXPECT_EQ(b.size(), floats[w]) << w;
    EXPECT_EQ(std::count(b.begin(), b.end(), 0.0f), static_cast<std::ptrdiff_t>(b.size())) << w;
  }
  EXPECT_TRUE(fx.buffer(5).empty());
  EXPECT_TRUE(fx.buffer(-1).empty());
  EXPECT_EQ(fx.shown(5), 0);
  EXPECT_EQ(fx.drops().size(), 400u);
  EXPECT_EQ(fx.spots().size(), 160u);
  EXPECT_EQ(fx.random_state(), 0u) << "an idle step draws nothing";
}

TEST(Effects, SetupAndLaunchAllocateToo) {
  // Buffers appear with the first setup, launch, spill or step, whichever comes first. A null
  // world is enough for setup.
  Effects a;
  a.setup(nullptr);
  EXPECT_EQ(a.buffer(0).size(), 4800u);
  Effects b;
  b.launch(1, 0, {}, {}, 0);
  EXPECT_EQ(b.buffer(4).size(), 3072u);
}

// ---- spill ----

TEST(Spill, CountFromAmountAndHeadHit) {
  struct Case {
    float amount;
    bool head;
    int64_t n;
  };
  // The plain rows fit amount / 2 + 4 held to 5..26: 9 gives 8.5 and so 9, 44 gives 26. The head
  // rows fit a factor of 1.3 applied before rounding: 8.5 * 1.3 = 11.05 gives 11, where a rounded
  // 9 would give 12. NaN yields no drops, while the infinities are clamped like other amounts.
  const Case cases[] = {
      {0, false, 5},     {0, true, 7},       {100, false, 26},  {100, true, 34},  {kNaN, false, 0},
      {kNaN, true, 0},   {-kInf, false, 5},  {kInf, true, 34},  {2, false, 5},    {9, false, 9},  // 8.5: half away
      {9, true, 11},     {44, false, 26},    {-50, true, 7},    {1e30f, false, 26},
  };
  for (const Case& c : cases) {
    // A new object per case, because spilled is a running total.
    Effects fx;
    fx.spill({1, 2, 3}, {}, false, c.amount, c.head);
    EXPECT_EQ(fx.stats().spilled, c.n) << c.amount << (c.head ? " head" : "");
    EXPECT_EQ(fx.stats().drops, c.n) << c.amount << (c.head ? " head" : "");
  }
}

TEST(Spill, FirstDropTakesItsDrawsInOrder) {
  Effects fx;
  const Vec3 at{10, 20, 30};
  fx.spill(at, {7, 0, 26}, true, 0, false);  // d = (3, 4) / 5
  // A fresh Random starts in the same state as the one inside a fresh Effects, so the test can
  // replay the draws and predict the drop exactly.
  fx::Random r;
  // Declarators in one declaration are evaluated left to right, which fixes the draw order: three
  // offsets, speed, side, upward speed, size. Reordering them breaks the expectations below.
  const float rx = r(), ry = r(), rz = r(), rs = r(), rside = r(), rvy = r(), rsize = r();
  const fx::Drop& d = fx.drops()[0];
  EXPECT_EQ(d.x, at.x + (rx - 0.5f) * 0.12f);
  EXPECT_EQ(d.y, at.y + (ry - 0.5f) * 0.12f);
  EXPECT_EQ(d.z, at.z + (rz - 0.5f) * 0.12f);
  const float speed = rs * 1.8f + 0.6f, side = (rside - 0.5f) * 1.4f;
  // The direction is (0.6, 0.8) and its perpendicular (-0.8, 0.6). The velocity is speed times the
  // direction plus side times the perpendicular.
  EXPECT_FLOAT_EQ(d.vx, speed * (0.6f - side * 0.8f));
  EXPECT_FLOAT_EQ(d.vz, speed * (0.8f + side * 0.6f));
  EXPECT_EQ(d.vy, rvy * 1.6f + 0.4f);
  EXPECT_EQ(d.size, rsize * 0.9f + 0.5f);
  EXPECT_TRUE(d.alive);

  // Without a source point two draws pick the direction first: 2 + 7 per drop.
  Effects g;
  g.spill(at, {}, false, 0, false);
  fx::Random ref;
  // 37 draws for five drops: the two for the direction are taken once for the burst, not once per
  // drop.
  for (int i = 0; i < 2 + 7 * 5; ++i) ref();
  EXPECT_EQ(g.random_state(), ref.state());
}

TEST(Spill, DropsFlyAwayFromTheSource) {
  Effects fx;
  const Vec3 at{100, 5, 100}, from{97, 1, 96};  // d = (0.6, 0.8)
  fx.spill(at, from, true, 100, true);
  ASSERT_EQ(fx.stats().drops, 34);
  for (int i = 0; i < 34; ++i) {
    const fx::Drop& d = fx.drops()[static_cast<std::size_t>(i)];
    // The offset is (r - 0.5) * 0.12 with r from 0 to 1, so at most 0.06 either way.
    EXPECT_LE(std::abs(d.x - at.x), 0.06f);
    EXPECT_LE(std::abs(d.y - at.y), 0.06f);
    EXPECT_LE(std::abs(d.z - at.z), 0.06f);
    // Along d: the speed (0.6 to 2.4); across d: the speed times side (|side| <= 0.7).
    const float along = d.vx * 0.6f + d.vz * 0.8f, across = d.vz * 0.6f - d.vx * 0.8f;
    EXPECT_GE(along, 0.6f - 1e-5f);
    EXPECT_LT(along, 2.4f + 1e-5f);
    EXPECT_LE(std::abs(across), 0.7f * along + 1e-5f);
    EXPECT_GE(d.vy, 0.4f);
    EXPECT_LT(d.vy, 2.0f);
    EXPECT_GE(d.size, 0.5f);
    EXPECT_LT(d.size, 1.4f);
  }
}

TEST(Spill, StraightAboveTheSourceOnlyRisesAndFalls) {
  Effects fx;
  // Source and point differ only in height, so the horizontal direction has length 0. Normalising
  // it blindly would give NaN, which the equality checks below would catch.
  fx.spill({50, 3, 60}, {50, 1, 60}, true, 30, false);
  ASSERT_EQ(fx.stats().drops, 19);
  for (int i = 0; i < 19; ++i) {
    const fx::Drop& d = fx.drops()[static_cast<std::size_t>(i)];
    EXPECT_EQ(d.vx, 0.0f);
    EXPECT_EQ(d.vz, 0.0f);
    EXPECT_GT(d.vy, 0.0f);
  }
}

TEST(Spill, FiveHundredDropsKeepFourHundredAndWrapInSlotOrder) {
  Effects fx;
  // 15 bursts of 34 at x = 10 * burst: drop number k (0..509) lands in slot k % 400.
  for (int burst = 0; burst < 15; ++burst) fx.spill({10.0f * burst, 0, 0}, {}, false, 100, true);
  // 15 * 34 = 510 were spilled. That total also counts drops since overwritten, while drops counts
  // the live ones.
  EXPECT_EQ(fx.stats().spilled, 510);
  EXPECT_EQ(fx.stats().drops, 400);
  for (std::size_t slot = 0; slot < 400; ++slot) {
    // Drops 400 to 509 overwrite slots 0 to 109. Slot 0 holds drop 400 of burst 400 / 34 = 11, at
    // x = 110; slot 110 still holds drop 110 of burst 3, at x = 30.
    const std::size_t k = slot < 110 ? 400 + slot : slot;
    EXPECT_NEAR(fx.drops()[slot].x, 10.0f * static_cast<float>(k / 34), 0.07f) << slot;
  }
  // With no world set the ground is far below, so the step lands none of them.
  fx.step(kFrame, 3);
  EXPECT_EQ(fx.shown(0), 400);
}

// ---- drops and spots over the ground ----

TEST(Drops, FallStretchedAndLandOnTheTerrain) {
  const Land& l = land();
  ASSERT_GT(l.h, 5) << "no land found";
  Effects fx;
  fx.setup(l.world);
  fx.spill({l.x, l.h + 1, l.z}, {l.x - 1, l.h, l.z}, true, 40, false);
  const int64_t n = fx.stats().drops;
  ASSERT_EQ(n, 24);

  int steps = 0;
  // The cap of 300 steps turns a drop that fails to land into a failed test, not an endless loop.
  while (fx.stats().drops > 0 && steps < 300) {
    fx.step(kFrame, 3);
    ++steps;
    // Drawn in slot order: diagonal (size, size * stretch, size), origin the drop.
    int64_t i = 0;
    // Records are packed: i advances only for live drops, so record i belongs to the i-th live
    // slot, not to slot i.
    for (const fx::Drop& d : fx.drops()) {
      if (!d.alive) continue;
      const Instance in = instance(fx, 0, i++);
      // A vertical speed of 4 doubles the height; from 8 upwards the stretch stays at 3.
      const float stretch = 1 + std::min(std::abs(d.vy) * 0.25f, 2.0f);
      expect_vec(in.X, {d.size, 0, 0}, 0, "drop X");
      expect_vec(in.Y, {0, d.size * stretch, 0}, 0, "drop Y");
      expect_vec(in.Z, {0, 0, d.size}, 0, "drop Z");
      expect_vec(in.o, {d.x, d.y, d.z}, 0, "drop origin");
      // A drop at or below the terrain is killed within the step, so one still alive afterwards
      // must be above it.
      EXPECT_GT(d.y, l.world->height(d.x, d.z));
    }
    EXPECT_EQ(fx.shown(0), i);
  }
  EXPECT_EQ(fx.stats().drops, 0);
  EXPECT_LT(steps, 60) << "a drop thrown 1 m above the ground lands within a second";
  EXPECT_EQ(fx.shown(0), 0);
  // Every spot lies 0.015 above the terrain where its drop came down.
  int64_t spots = 0;
  for (const fx::Spot& s : fx.spots()) {
    // An age of 30 or more marks a free slot, which covers places in the ring not used yet.
    if (s.age >= 30) continue;
    ++spots;
    EXPECT_EQ(s.y, l.world->height(s.x, s.z) + 0.015f);
    EXPECT_LT(std::hypot(s.x - l.x, s.z - l.z), 4.0f);
  }
  EXPECT_EQ(fx.stats().spots, spots);
  EXPECT_GT(spots, 0);
  // Only some deaths leave a spot. The generator starts from a fixed state, so the outcome is the
  // same on every run.
  EXPECT_LT(spots, n);
}

TEST(Drops, BelowTheTerrainDieInTheNextStepAndLeaveSpotsOnIt) {
  const Land& l = land();
  ASSERT_GT(l.h, 5) << "no land found";
  Effects fx;
  fx.setup(l.world);
  for (int i = 0; i < 6; ++i) fx.spill({l.x, l.h - 1, l.z}, {}, false, 100, true);
  ASSERT_EQ(fx.stats().drops, 204);
  // Saved after the spills, so that only the draws made by the step are counted.
  const uint64_t before = fx.random_state();
  fx.step(kFrame, 3);
  EXPECT_EQ(fx.stats().drops, 0);
  EXPECT_EQ(fx.shown(0), 0);
  // One draw per death, two more for each spot; about 55 % leave one.
  const int64_t spots = fx.stats().spots;
  fx::Random ref(before);
  for (int64_t i = 0; i < 204 + 2 * spots; ++i) ref();
  EXPECT_EQ(fx.random_state(), ref.state());
  // Integer arithmetic: 204 * 45 / 100 = 91 and 204 * 65 / 100 = 132, so 92 to 131 spots pass.
  EXPECT_GT(spots, 204 * 45 / 100);
  EXPECT_LT(spots, 204 * 65 / 100);
  EXPECT_EQ(fx.shown(1), spots);
  // Fewer than 160 spots in a new ring means no wrap, so spot i is in slot i and is also record i.
  for (int64_t i = 0; i < spots; ++i) {
    const fx::Spot& s = fx.spots()[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.y, l.world->height(s.x, s.z) + 0.015f);
    EXPECT_GE(s.size, 0.055f);
    EXPECT_LT(s.size, 0.13f);
    EXPECT_GE(s.angle, 0.0f);
    EXPECT_LT(s.angle, 6.2832f);
    EXPECT_EQ(instance(fx, 1, i).o.y, s.y);
  }
}

TEST(Spots, RingKeepsTheNewest160) {
  Effects fx;
  fx.setup(flat(0));
  for (int i = 0; i < 12; ++i) fx.spill({0, -1, 0}, {}, false, 100, true);  // 408 drops, 400 kept
  fx.step(kFrame, 3);
  EXPECT_EQ(fx.stats().drops, 0);
  // About 55 % of 400 deaths is some 220 spots, well over the 160 places, so the ring must wrap.
  EXPECT_EQ(fx.stats().spots, 160);
  EXPECT_EQ(fx.shown(1), 160);
  // Each slot was filled and aged within the same single step, so no free or older slot remains.
  for (const fx::Spot& s : fx.spots()) EXPECT_FLOAT_EQ(s.age, kFrame);
}

// s is the spot's drawn width: the rows are (s cos, 0, 0.85 s sin, x),
// (0, 1, 0, y), (-s sin, 0, 0.85 s cos, z).
void expect_spot(const Instance& in, const fx::Spot& s, float width) {
  const float c = std::cos(s.angle), sn = std::sin(s.angle);
  // The columns of the rows given above. Width scales X and Z only, with Z also narrowed by 0.85,
  // while Y keeps length 1.
  expect_vec(in.X, {width * c, 0, -width * sn}, 1e-6f, "spot X");
  expect_vec(in.Y, {0, 1, 0}, 0, "spot Y");
  expect_vec(in.Z, {0.85f * width * sn, 0, 0.85f * width * c}, 1e-6f, "spot Z");
  expect_vec(in.o, {s.x, s.y, s.z}, 0, "spot origin");
}

TEST(Spots, DrawnAtOnceFadingInThenShrinkingAndFreeAtThirty) {
  {
    // Made and aged by the same frame: s = size * 8/60.
    Effects fx;
    fx.setup(flat(2));
    // The drops start a metre under the ground at height 2, so the first step lands them.
    fx.spill({0, 1, 0}, {}, false, 100, false);
    fx.step(kFrame, 3);
    ASSERT_GT(fx.shown(1), 0);
    for (int64_t i = 0; i < fx.shown(1); ++i) {
      const fx::Spot& s = fx.spots()[static_cast<std::size_t>(i)];
      EXPECT_EQ(s.y, 2.0f + 0.015f);
      expect_spot(instance(fx, 1, i), s, s.size * 8 / 60);
    }
  }
  // Half-second steps: the spot's age after step k is k / 2.
  Effects fx;
  fx.setup(flat(0));
  fx.spill({0, -1, 0}, {}, false, 100, false);
  // From age 24 to 30 the scale is 0.75 + 0.25 * (30 - age) / 6. Step 54 is age 27 and gives
  // 0.875; step 59 is age 29.5. At step 60 the spot is gone, marked here by a scale of 0.
  const struct {
    int step;
    float scale;
  } cases[] = {{1, 1}, {48, 1}, {54, 0.875f}, {59, 0.75f + 0.25f * (0.5f / 6)}, {60, 0}};
  int done = 0;
  int64_t made = 0;
  for (const auto& c : cases) {
    // Only steps forward, so the cases must be listed with rising step numbers.
    while (done < c.step) {
      // 0.5 is exact in binary, so sixty steps add up to exactly 30 with no rounding.
      fx.step(0.5f, 3);
      ++done;
      // Every drop starts below the ground and dies in the first step, so the number of spots is
      // final from here on.
      if (done == 1) made = fx.stats().spots;
    }
    ASSERT_GT(made, 0);
    if (c.scale == 0) {
      EXPECT_EQ(fx.stats().spots, 0) << "free again at 30";
      EXPECT_EQ(fx.shown(1), 0);
      continue;
    }
    EXPECT_EQ(fx.shown(1), made) << c.step;
    for (int64_t i = 0; i < made; ++i) {
      const fx::Spot& s = fx.spots()[static_cast<std::size_t>(i)];
      expect_spot(instance(fx, 1, i), s, c.scale * s.size);
    }
  }
  fx.step(0.5f, 3);
  EXPECT_EQ(fx.shown(1), 0);
}

TEST(Effects, WithoutWorldTheGroundIsFarBelow) {
  Effects fx;
  fx.setup(flat(0));
  fx.setup(nullptr);  // drops the world again
  fx.spill({0, 10, 0}, {}, false, 0, false);
  // No gravity and a height of -100: the object would be lifted if any ground near 0 were still in
  // use.
  fx.launch(7, 1, {0, -100, 0}, {1, 0, 0}, 0);
  // Ten seconds in all. The second argument is the lifetime of flying objects; 100 keeps this one
  // from expiring before finish() reads it.
  for (int i = 0; i < 600; ++i) fx.step(kFrame, 100);
  EXPECT_EQ(fx.stats().drops, 5);
  EXPECT_EQ(fx.stats().spots, 0);
  EXPECT_EQ(fx.shown(0), 5);
  for (int64_t i = 0; i < 5; ++i) {
    const Instance in = instance(fx, 0, i);
    EXPECT_LT(in.o.y, -400);
    // Y.y is size times stretch and X.x is the size alone, so their ratio is the stretch.
    EXPECT_FLOAT_EQ(in.Y.y, 3 * in.X.x) << "stretched at most threefold";
  }
  EXPECT_EQ(fx.finish(7)[1], -100.0f);
}

// A frame time that is negative, infinite or not a number moves nothing and
// ages nothing: the step is as one of 0 s. Taken as it comes, one such frame
// would leave every drop and flying object with a position (or an age) that
// is not a number, drawn so and never landing or expiring.
TEST(Effects, TimeStepsThatAreNotTimesCountAsZero) {
  for (const float dt : {kNaN, -kFrame, kInf, -kInf}) {
    SCOPED_TRACE(dt);
    Effects fx;
    fx.setup(flat(0));
    fx.spill({0, 1, 0}, {}, false, 0, false);
    fx.launch(3, 1, {0, 50, 0}, {1, 0, 0}, 9.8f);
    fx.step(kFrame, 3);
    // Copied, because the next step writes the same buffer again.
    const std::vector<float> drops(fx.view(0).begin(), fx.view(0).end());
    ASSERT_EQ(fx.shown(0), 5);
    fx.step(dt, 3);
    EXPECT_EQ(fx.shown(0), 5);
    // Compared exactly; a NaN in the records would also fail, since NaN is not equal to itself.
    EXPECT_EQ(std::vector<float>(fx.view(0).begin(), fx.view(0).end()), drops) << "drops stayed where they were";
    // Still a time-keeping object: it lands, ages and expires as usual.
    for (int i = 0; i < 600; ++i) fx.step(kFrame, 3);
    EXPECT_EQ(fx.stats().drops, 0) << "every drop landed";
    // Ten seconds is well past the lifetime of 3 plus 1, which it could not reach if the bad step
    // had made its age NaN.
    EXPECT_EQ(fx.stats().in_flight, 0) << "the object grew old";
  }
}

// ---- flying objects ----

TEST(Flying, LaunchClampsKindFinishReturnsItOnce) {
  Effects fx;
  // Kinds are held to 0..2, so 5 becomes 2 and the -3 below becomes 0. Ids are free 64-bit
  // numbers, negative ones included.
  fx.launch(-9, 5, {1, 2, 3}, {4, 5, 6}, 9.8f);
  fx.launch(INT64_MAX, -3, {}, {}, 0);
  fx.launch(4, 1, {}, {}, 0);
  fx.launch(4, 1, {7, 7, 7}, {0, 0, 0}, 0);  // replaces
  EXPECT_EQ(fx.stats().in_flight, 3);
  // Seven floats: position, velocity, then the clamped kind. Finishing removes the object, so a
  // second call gives an empty list.
  EXPECT_EQ(fx.finish(-9), (std::vector<float>{1, 2, 3, 4, 5, 6, 2}));
  EXPECT_TRUE(fx.finish(-9).empty());
  EXPECT_EQ(fx.finish(INT64_MAX).back(), 0.0f);
  EXPECT_EQ(fx.finish(4)[0], 7.0f);
  fx.launch(5, 0, {}, {}, 0);
  // end() removes the object too but reports only whether it was there.
  EXPECT_TRUE(fx.end(5));
  EXPECT_FALSE(fx.end(5));
  EXPECT_EQ(fx.stats().in_flight, 0);
}

TEST(Flying, MovesUnderGravityAndIsHeldAboveGround) {
  Effects fx;
  fx.launch(1, 1, {0, 100, 0}, {1, 0, 2}, 10);
  fx.step(0.125f, 3);  // vy first, then the position with the new vy
  // vy = -10 * 0.125 = -1.25, then y = 100 - 1.25 * 0.125 = 99.84375; moving with the old vy would
  // leave y at 100. These values are exact in binary, so plain equality works.
  EXPECT_EQ(fx.finish(1), (std::vector<float>{0.125f, 99.84375f, 0.25f, 1, -1.25f, 2, 1}));

  fx.setup(flat(5));
  fx.launch(2, 2, {3, 0, 3}, {0, -4, 0}, 10);
  fx.step(0.125f, 3);
  // The fall would end below 0, so y is set to the ground plus 0.05. vy = -4 - 1.25 = -5.25 is not
  // reset by the contact.
  EXPECT_EQ(fx.finish(2), (std::vector<float>{3, 5.05f, 3, 0, -5.25f, 0, 2})) << "velocity kept";
}

TEST(Flying, DrawnUntilLifetimePlusOneThenRemoved) {
  Effects fx;
  fx.launch(1, 2, {}, {1, 0, 0}, 0);
  // With a lifetime of 3 the object is still drawn at age 4 exactly; the limit is passed only at
  // 4.5.
  for (int step = 1; step <= 8; ++step) {  // ages 0.5 .. 4
    fx.step(0.5f, 3);
    EXPECT_EQ(fx.shown(4), 1) << step;
  }
  fx.step(0.5f, 3);  // age 4.5
  EXPECT_EQ(fx.shown(4), 0);
  EXPECT_EQ(fx.stats().in_flight, 0);
  EXPECT_FALSE(fx.end(1));
}

TEST(Flying, PointingBasesFollowTheVelocity) {
  struct Case {
    int kind;
    Vec3 v;
    Vec3 X, Y, Z;
  };
  // Z points against the velocity. For (3, 0, 4) the unit direction is (0.6, 0, 0.8), so Z is -2.5
  // times it, (-1.5, 0, -2), and X is 2.2 * (-0.8, 0, 0.6). At rest the object is drawn as if
  // heading along +z.
  const Case cases[] = {
      {1, {0, 10, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},                 // straight up: up = +z
      {1, {0, -3, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},                 // straight down
      {1, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},                 // at rest
      {2, {3, 0, 4}, {-1.76f, 0, 1.32f}, {0, 2.2f, 0}, {-1.5f, 0, -2}},  // scaled 2.2, 2.2, 2.5
  };
  for (const Case& c : cases) {
    Effects fx;
    fx.launch(1, c.kind, {5, 6, 7}, c.v, 0);
    // A step of 0 s moves nothing but still writes the records. Kind k is drawn in buffer 2 + k.
    fx.step(0, 3);
    ASSERT_EQ(fx.shown(2 + c.kind), 1);
    const Instance in = instance(fx, 2 + c.kind, 0);
    expect_vec(in.X, c.X, 1e-6f, "X");
    expect_vec(in.Y, c.Y, 1e-6f, "Y");
    expect_vec(in.Z, c.Z, 1e-6f, "Z");
    expect_vec(in.o, {5, 6, 7}, 0, "origin");
  }
}

TEST(Flying, TumblesAsRzTimesRx) {
  Effects fx;
  fx.launch(1, 0, {1, 2, 3}, {0, 0, 0}, 0);
  fx.step(0.1f, 3);
  fx.step(0.1f, 3);
  // The angles after 0.2 s, at 12 and 7 radians per second.
  const float a = 2.4f, b = 1.4f;
  const float rz[3][3] = {{std::cos(b), -std::sin(b), 0}, {std::sin(b), std::cos(b), 0}, {0, 0, 1}};
  const float rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const float* got = fx.view(2).data();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float m = 0;
      // Row i of rz times column j of rx. The order matters: rx times rz would put other values
      // off the diagonal.
      for (int k = 0; k < 3; ++k) m += rz[i][k] * rx[k][j];
      EXPECT_NEAR(got[i * 4 + j], m, 1e-5f) << i << ',' << j;
    }
  }
  expect_vec(instance(fx, 2, 0).o, {1, 2, 3}, 0, "origin");
}

TEST(Flying, AtMost256OfAKindDrawnAndOnlyDrawnOnesSpin) {
  Effects fx;
  // The id doubles as the x position, so a drawn record can be traced back to its object.
  for (int64_t id = 0; id < 300; ++id) fx.launch(id, 0, {static_cast<float>(id), 0, 0}, {}, 0);
  // Three objects of another kind show that the limit of 256 applies per kind.
  for (int64_t id = 300; id < 303; ++id) fx.launch(id, 1, {}, {1, 0, 0}, 0);
  fx.step(0.25f, 10);
  EXPECT_EQ(fx.shown(2), 256);
  EXPECT_EQ(fx.shown(3), 3);
  EXPECT_EQ(fx.shown(4), 0);
  EXPECT_EQ(fx.stats().in_flight, 303);
  // A set, because the test does not assume which 256 are drawn, only that they are distinct.
  std::set<int64_t> drawn;
  for (int64_t i = 0; i < 256; ++i) drawn.insert(static_cast<int64_t>(instance(fx, 2, i).o.x));
  ASSERT_EQ(drawn.size(), 256u);
  // Drawn objects turned by 12 * 0.25 = 3, the other 44 not at all, though they are still in
  // flight.
  for (int64_t id = 0; id < 300; ++id)
    EXPECT_EQ(fx.flying().at(id).spin_a, drawn.contains(id) ? 3.0f : 0.0f) << id;
}

}  // namespace
