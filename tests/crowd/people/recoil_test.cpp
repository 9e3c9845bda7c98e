// Hit recoil on damped springs, the packed body bend, the swing of a strike
// and the CPU bend of points.
#include "crowd/people/recoil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using recoil::Bend;
using recoil::Recoil;
using recoil::Vec3;

TEST(BendPacking, ZeroBendAndNoBend) {
  const auto w = Bend{}.packed();
  EXPECT_EQ(w[0], 8421504.0f);
  EXPECT_EQ(w[1], 8421504.0f);
  EXPECT_EQ(w[2], 0.0f);
  EXPECT_EQ(Bend::unpacked({0.4f, 8421504.0f, 8421504.0f}), Bend{});
  EXPECT_EQ(Bend::unpacked({8421504.0f, 8421504.0f, 0.0f}), Bend{});
  // A tiny crouch, stumble and step leave word 2 at 0.
  EXPECT_EQ((Bend{.crouch = 0.0009f, .stumble = -0.0009f, .step = 0.0005f}.packed()[2]), 0.0f);
}

TEST(BendPacking, RoundTripsWithinOneStepAndLimitsToItsRange) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    const Bend b{u(rng) * 0.9f, u(rng) * 0.9f, u(rng) * 0.9f, u(rng) * 0.9f, u(rng) * 0.9f,
                 u(rng) * 1.2f, u(rng) * 0.9f, u(rng),        u(rng) * 0.9f};
    const auto w = b.packed();
    for (float f : w) {
      EXPECT_EQ(f, std::floor(f));
      EXPECT_LT(f, 16777216.0f);
    }
    EXPECT_GE(w[0], 65793.0f);
    const Bend r = Bend::unpacked(w);
    // Within half a step of 1/127 of each field's scale.
    EXPECT_NEAR(r.lean_x, b.lean_x, 0.9f / 127);
    EXPECT_NEAR(r.lean_z, b.lean_z, 0.9f / 127);
    EXPECT_NEAR(r.nod_x, b.nod_x, 0.9f / 127);
    EXPECT_NEAR(r.nod_z, b.nod_z, 0.9f / 127);
    EXPECT_NEAR(r.twist, b.twist, 0.9f / 127);
    EXPECT_NEAR(r.arm, b.arm, 1.2f / 127);
    EXPECT_NEAR(r.crouch, b.crouch, 0.9f / 127);
    EXPECT_NEAR(r.stumble, b.stumble, 1.0f / 127);
    EXPECT_NEAR(r.step, b.step, 0.9f / 127);
  }
  // Beyond the range the bytes saturate at +-127; NaN reads as 0.
  const auto w = Bend{.lean_x = 50.0f, .lean_z = -50.0f, .twist = std::nanf("")}.packed();
  EXPECT_EQ(w[0], static_cast<float>(255 | 1 << 8 | 128 << 16));
}

// The strength of a hit, read back from the arm kick (12 x strength for the
// ordinary profile).
float strength(uint32_t flags, float amount) {
  Recoil r;
  r.hit({0, -1}, {0, 1}, flags, 5, amount);
  return r.arm_v / ((flags & recoil::kSoft) ? 5.0f : 12.0f);
}

TEST(RecoilHit, StrengthByAmountAndFlags) {
  EXPECT_FLOAT_EQ(strength(0, 0), 0.45f);
  EXPECT_FLOAT_EQ(strength(0, std::nanf("")), 0.45f);
  EXPECT_FLOAT_EQ(strength(0, 20), 0.95f);
  EXPECT_FLOAT_EQ(strength(0, 80), 1.4f);
  EXPECT_FLOAT_EQ(strength(0, 1e9f), 1.4f);
  EXPECT_FLOAT_EQ(strength(recoil::kLight, 20), 0.95f * 0.35f);
  EXPECT_FLOAT_EQ(strength(recoil::kHeavy, 20), 0.95f * 1.25f);
  EXPECT_FLOAT_EQ(strength(recoil::kHeavy, 80), 1.4f);
  EXPECT_FLOAT_EQ(strength(recoil::kSoft, 20), 0.95f);
}

TEST(RecoilHit, WhatEachFlagStartsOrSuppresses) {
  struct Case {
    const char* name;
    uint32_t flags;
    float amount;
    bool stumble;
    bool push;
    bool crouch;
    bool stagger;
  };
  const Case cases[] = {
      {"ordinary weak", 0, 0, false, true, true, false},
      {"ordinary strong", 0, 40, true, true, true, false},  // strength 1.45 -> 1.4 >= 1
      {"light never stumbles", recoil::kLight, 200, false, true, true, false},
      {"heavy alone always stumbles", recoil::kHeavy, 0, true, true, true, true},
      {"soft profile", recoil::kSoft, 200, false, true, true, true},
      {"rider", recoil::kHeavy | recoil::kRiding, 0, false, false, true, true},
      {"not standing", recoil::kHeavy | recoil::kDown, 0, false, true, false, true},
  };
  for (const Case& c : cases) {
    Recoil r;
    r.hit({1, 0}, {0, 1}, c.flags, 99, c.amount);
    EXPECT_EQ(r.stumble_side != 0, c.stumble) << c.name;
    EXPECT_EQ(r.push_v.z != 0, c.push) << c.name;
    EXPECT_EQ(r.crouch_v != 0, c.crouch) << c.name;
    EXPECT_EQ(r.stagger_amp != 0, c.stagger) << c.name;
    EXPECT_EQ(r.active, 1) << c.name;
  }
  // The push is halved for a light hit; the stagger points against the hit.
  Recoil light, heavy;
  light.hit({1, 0}, {0, 2}, recoil::kLight, 1, 20);
  EXPECT_FLOAT_EQ(light.push_v.z, 0.95f * 0.35f * 5.0f * 0.5f);
  heavy.hit({1, 0}, {0, 1}, recoil::kHeavy, 1, 0);
  EXPECT_FLOAT_EQ(heavy.stagger_dir.x, -1.0f);
  EXPECT_FLOAT_EQ(heavy.stagger_amp, 0.5625f * 0.17f);
  // Zero, tiny and non-finite directions give no directional kick.
  for (const recoil::Vec2 d : {recoil::Vec2{0, 0}, recoil::Vec2{0.00005f, 0}, recoil::Vec2{INFINITY, 1}}) {
    Recoil r;
    r.hit(d, d, recoil::kNod, 3, 10);
    EXPECT_EQ(r.lean_v.x, 0.0f);
    EXPECT_EQ(r.nod_v.z, 0.0f);
    EXPECT_EQ(r.push_v.x, 0.0f);
    EXPECT_NE(r.arm_v, 0.0f);
  }
}

TEST(RecoilHit, TwistsFollowTheKeyAndEveryEarlierHit) {
  auto twists = [](uint32_t key) {
    Recoil r;
    std::vector<float> out;
    for (int i = 0; i < 5; ++i) {
      const float before = r.twist_v;
      r.hit({0, 1}, {0, 1}, 0, key, 10);
      out.push_back(r.twist_v - before);
    }
    return out;
  };
  EXPECT_EQ(twists(1234), twists(1234));
  EXPECT_NE(twists(1234), twists(1235));
  const auto t = twists(1234);
  EXPECT_NE(t[0], t[1]);  // the seed state moves on with each hit
  for (float v : t) EXPECT_LE(std::fabs(v), 5.0f * 0.7f + 1e-5f);
}

TEST(RecoilStep, SettlesOnlyAfterTheStaggerTime) {
  Recoil r;
  r.hit({0, 1}, {0, 1}, recoil::kLight, 7, 0);  // a tap: springs settle early
  float t = 0;
  while (r.active && t < 10) {
    r.step(1.0f / 60);
    t += 1.0f / 60;
    if (r.active) {
      // Still held until the stagger time passes 1.6 s.
      EXPECT_LE(t, 1.6f + 1.0f / 60 + 1e-4f);
    }
  }
  EXPECT_FALSE(r.active);
  EXPECT_GT(t, 1.6f - 1e-4f);
  EXPECT_EQ(r.lean.x, 0.0f);
  EXPECT_EQ(r.stagger_time, 0.0f);
  EXPECT_NE(r.seed, 0u);  // the seed survives settling
}

TEST(RecoilStep, RandomHitsSettleWithinSecondsNeverBeforeTheStagger) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int trial = 0; trial < 300; ++trial) {
    Recoil r;
    const float dt = trial % 3 == 0 ? 1.0f / 30 : (trial % 3 == 1 ? 1.0f / 144 : 0.1f);
    // One step, checking that settling waits for the stagger time.
    auto step = [&] {
      const float stagger_before = r.stagger_time;
      const bool was_active = r.active != 0;
      r.step(dt);
      if (was_active && !r.active) {
        EXPECT_GT(stagger_before + dt, 1.6f) << trial;
      }
    };
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) {
      r.hit({u(rng), u(rng)}, {u(rng), u(rng)}, rng() & 0x3F, rng(), (u(rng) + 1) * 60);
      const int steps = static_cast<int>(rng() % 20);
      for (int s = 0; s < steps; ++s) step();
    }
    for (float t = 0; r.active && t < 8; t += dt) step();
    EXPECT_FALSE(r.active) << "trial " << trial << " still moving 8 s after its last hit";
  }
}

TEST(RecoilStep, ZeroAndBadFrameTimesOnlyTestSettling) {
  Recoil r;
  r.hit({0, 1}, {0, 1}, 0, 7, 40);
  const Recoil before = r;
  for (float dt : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    r.step(dt);
    EXPECT_EQ(r.lean_v.z, before.lean_v.z);
    EXPECT_EQ(r.lean.z, before.lean.z);
    EXPECT_EQ(r.stagger_time, before.stagger_time);
    EXPECT_TRUE(r.active);
  }
  // A long frame runs at most 32 substeps of 1/240 s.
  Recoil a = before, b = before;
  a.step(1.0f);
  for (int i = 0; i < 32; ++i) b.step(1.0f / 32);
  EXPECT_NEAR(a.stagger_time, 1.0f, 1e-5f);
  EXPECT_NEAR(b.stagger_time, 1.0f, 1e-5f);
}

TEST(RecoilBend, StumbleWaveAndNonNegativeCrouch) {
  Recoil r;
  r.stumble_side = -1;
  r.stumble_time = 0.17f;
  r.crouch = -0.3f;
  r.twist = 0.25f;
  const Bend b = r.bend();
  EXPECT_NEAR(b.stumble, -1.0f, 1e-6f);
  EXPECT_EQ(b.crouch, 0.0f);
  EXPECT_EQ(b.twist, 0.25f);
  EXPECT_EQ(b.step, 0.0f);
  r.stumble_time = 0.34f;
  EXPECT_EQ(r.bend().stumble, 0.0f);
}

TEST(Swing, ClubPhasesAndClipsWithoutSwing) {
  EXPECT_EQ(recoil::swing(1, true, 0), Bend{});
  EXPECT_EQ(recoil::swing(1, true, 1), Bend{});
  // At 0.32 the wind-up is complete before the blow starts.
  const Bend w = recoil::swing(1, true, 0.32f);
  EXPECT_NEAR(w.lean_z, 0.12f, 1e-6f);
  EXPECT_NEAR(w.twist, -0.3f, 1e-6f);
  EXPECT_NEAR(w.crouch, 0.08f, 1e-6f);
  EXPECT_NEAR(w.step, 0.0f, 1e-6f);
  // At the hit (0.55) the blow is through and recovery not begun.
  const Bend h = recoil::swing(1, true, 0.55f);
  EXPECT_NEAR(h.lean_z, 0.12f - 0.38f, 1e-6f);
  EXPECT_NEAR(h.twist, 0.68f - 0.3f, 1e-6f);
  EXPECT_NEAR(h.crouch, 0.26f, 1e-6f);
  EXPECT_NEAR(h.step, 0.3f, 1e-6f);
  // Not planted: no crouch, no step.
  const Bend f = recoil::swing(1, false, 0.55f);
  EXPECT_EQ(f.crouch, 0.0f);
  EXPECT_EQ(f.step, 0.0f);
  EXPECT_EQ(f.lean_z, h.lean_z);
  for (uint8_t clip : {5, 6, 9, 10, 255}) EXPECT_EQ(recoil::swing(clip, true, 0.5f), Bend{});
}

void expect_vec(Vec3 got, Vec3 want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(BendPoint, TurnAndTipAboutPivots) {
  Vec3 p{1, 1, 0}, d{1, 0, 0};
  recoil::turn(p, d, {0, 1, 0}, {0, 1, 0}, static_cast<float>(M_PI / 2));  // right-handed about +y
  expect_vec(p, {0, 1, -1});
  expect_vec(d, {0, 0, -1});
  p = {0, 2, 0};
  d = {0, 1, 0};
  recoil::tip(p, d, {0, 1, 0}, static_cast<float>(M_PI / 2), 0);  // toward +x
  expect_vec(p, {1, 1, 0});
  expect_vec(d, {1, 0, 0});
  recoil::tip(p, d, {0, 1, 0}, 0, static_cast<float>(-M_PI / 2));  // toward -z, then the axis is x-ward
  Vec3 q{0, 2, 0}, e{0, 1, 0};
  recoil::tip(q, e, {0, 1, 0}, 0, static_cast<float>(M_PI / 2));  // toward +z
  expect_vec(q, {0, 1, 1});
  // Angles below 0.00001 change nothing.
  Vec3 s{3, 4, 5}, t{0, 0, 1};
  recoil::turn(s, t, {}, {0, 1, 0}, 0.000009f);
  recoil::tip(s, t, {}, 0.000005f, 0.000005f);
  expect_vec(s, {3, 4, 5});
}

TEST(BendPoint, StagesByFlagAndCrouchLowering) {
  const std::array<Vec3, 6> pivots{Vec3{0, 1, 0}, {0, 1.2f, 0}, {0, 1.4f, 0}, {0, 1.6f, 0}, {-0.2f, 1.5f, 0},
                                   {0.2f, 1.5f, 0}};
  const Bend bend{.lean_x = 0.4f, .twist = 0.3f, .crouch = 0.5f};
  Vec3 p{0, 1.8f, 0}, d{0, 0, -1};
  recoil::bend_point(bend, 0, pivots, p, d);
  expect_vec(p, {0, 1.8f, 0});  // no stages: nothing, not even the crouch

  // Hips only: a twist of 0.2 x 0.3 about +y through P0, then a tilt of
  // 0.25 x 0.4 toward +x, then the crouch lowering.
  Vec3 q{0, 1.8f, 0}, e{0, 0, -1};
  recoil::bend_point(bend, 1, pivots, q, e);
  Vec3 want{0, 1.8f, 0}, wd{0, 0, -1};
  recoil::turn(want, wd, pivots[0], {0, 1, 0}, 0.06f);
  recoil::tip(want, wd, pivots[0], 0.1f, 0);
  want.y += (1 - std::cos(0.5f)) * -0.886f;
  expect_vec(q, want);
  expect_vec(e, wd);
  EXPECT_GT(q.x, 0.0f);

  // The whole spine compounds: more sway than the hips alone.
  Vec3 r{0, 1.8f, 0}, f{0, 0, -1};
  recoil::bend_point(bend, 1 | 2 | 4, pivots, r, f);
  EXPECT_GT(r.x, q.x);
}

}  // namespace
