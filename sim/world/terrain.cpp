// The terrain function: continent with island fall-off, hills and mountains,
// then the river-line shore profiles of levels 1 to 3, the terraced water of
// level 4 or the carved rivers and lakes of levels 5 to 7 (carve.cpp), and
// the fine detail every level adds. Each formula keeps the
// server's operation order; parentheses are significant.
#include <cmath>

#include "common/fatal.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/carve.hpp"
#include "sim/world/shape.hpp"
#include "sim/world/world_gen.hpp"

namespace world {

using js::max;
using js::min;
using js::math::hypot_v8;
using js::math::pow_v8;
using shape::clamp01;
using shape::fbm;
using shape::smooth;

namespace {

inline double sq(double v) noexcept { return v * v; }

// 1/1100 times the octave factors, as the server's loop produces them.
constexpr double kRidgeFreq[5] = {0.0009090909090909091, 0.0018454545454545453,
                                  0.0037462727272727266, 0.007604933636363634,
                                  0.015438015281818176};
// 0.45^k and their sum, the doubles of a multiply-and-sum loop.
constexpr double kRidgeAmp[5] = {1.0, 0.45, 0.2025, 0.09112500000000001, 0.04100625000000001};
constexpr double kRidgeAmpSum = 1.7846312499999997;

// Channel floor from the shore noise: -2.2 in deep places, up to -0.35.
inline double channel_floor(const Noise2D& n9, double wx, double wz) noexcept {
  // Noise of 0.36 or less keeps the floor at -2.2; from 0.48 up it stays at -0.35.
  return smooth(clamp01((n9.get(wx / 180.0, wz / 180.0) - 0.36) / 0.12)) * 1.85 - 2.2;
}

}  // namespace

// Hashes the seed and the band number by keeping the fraction of a scaled sine; floor keeps that
// fraction non-negative for a negative sine too. The flat share of the band is then about 0.88 to
// 0.988, so the 1 - tt that terrace_step divides by never gets near 0.
double WorldGen::band_share(double w) const noexcept {
  const double s =
      js::math::sin_v8(static_cast<double>(seed) * 1.3e-5 + 127.1 * w) * 43758.5453;
  return 1.0 - ((s - std::floor(s)) * 0.108 + 0.012);
}

// Holds the level at the band's lower edge for its flat share, then climbs to the next multiple of
// 5. For f = 12, qq is 2.4 and w is 2; the fraction 0.4 is below every share, so c is 0 and the
// result is 10.
double WorldGen::terrace_step(double f) const noexcept {
  const double qq = f / 5.0;
  const double w = std::floor(qq);
  const double k = w - kFirstBand;
  // The range test comes before the cast: a band outside -64 to 319, or a NaN, is hashed on the
  // spot and never becomes an index. The table holds the same values, so both paths agree.
  const double tt = (k >= 0.0 && k < kBands) ? band_share_[static_cast<size_t>(k)] : band_share(w);
  const double c = clamp01(((qq - w) - tt) / (1.0 - tt));
  return (w + smooth(c)) * 5.0;
}

// At level 5, a = 13 and b = 0.5 give f = 12 and a step of 10, then 10 + 0.5 * (12 - 10) = 11.
// With a weight of 0 the pure step is returned.
double WorldGen::river_level(double a, double b) const noexcept {
  const double f = level < 5 ? a : max(0.0, a - 1.0);
  const double step = terrace_step(f);
  // Above a filled height of 50 the terraces fade out by themselves; from 90 up the weight is at
  // least 1, and a weight of 1 gives a - 1.
  const double bb = max(b, smooth(clamp01((a - 50.0) / 40.0)));
  if (bb > 0.0) return step + bb * (max(0.0, a - 1.0) - step);
  return step;
}

// The absolute value folds the noise so that its zero lines become crests of height 1, and the
// power narrows them. 1.9375 is the sum of five halving weights.
double WorldGen::mountains(double wx, double wz) const noexcept {
  const double f = fbm<5>(noise_[2], wx / 1100.0, wz / 1100.0) / 1.9375;
  return pow_v8(1.0 - std::fabs(f), 2.4);
}

double WorldGen::ridged_mountains(double wx, double wz) const noexcept {
  const Noise2D& n2 = noise_[2];
  double rho[5];
  for (int i = 0; i < 5; ++i) {
    const double n = n2.get(wx * kRidgeFreq[i], wz * kRidgeFreq[i]);
    // The 0.012 rounds the crest: at n = 0 the root is about 0.11 instead of 0, and rho about
    // 0.79.
    rho[i] = sq(1.0 - std::sqrt(n * n + 0.012));
  }
  // Math.min weights: a NaN octave keeps the total NaN.
  double total = rho[0];
  // An octave counts in full only where the one before it has a rho of 0.625 or more, so fine
  // ridges gather on coarse ones and fade in the valleys.
  for (int i = 1; i < 5; ++i) total = total + (rho[i] * kRidgeAmp[i]) * min(1.0, 1.6 * rho[i - 1]);
  const double mask = (n2.get(wx / 760.0 + 47.1, wz / 760.0 - 13.7) * 0.5 + 0.5) * -0.35 + 1.0;
  const double v = (pow_v8((total / kRidgeAmpSum) * 1.95, 1.1) * mask) / 1.25;
  // tanh bends tall peaks smoothly towards 1.25 instead of cutting them off.
  return js::math::tanh_v8(v) * 1.25;
}

// The fall-off d uses the unwarped point, so the island stays centred in the world. At the centre
// d is about -1; at the middle of an edge sqd is 1 and r is 0.45, which makes d about 1. The noise
// m shifts d by 0.16 times its value and so roughens the coast.
WorldGen::Coarse WorldGen::coarse(double x, double z) const noexcept {
  const Noise2D& n0 = noise_[0];
  const double a = n0.get(x / 1500.0, z / 1500.0);
  const double b = n0.get(x / 1500.0 + 31.7, z / 1500.0 - 11.3);
  const double wx = x + 320.0 * a;
  const double wz = z + 320.0 * b;

  const double ux = (x * 0x1p-13) * 2.0 - 1.0;
  const double uz = (z * 0x1p-13) * 2.0 - 1.0;
  // The fourth-power distance has an outline between a circle and a square, so land reaches
  // further into the corners than the plain radius would allow.
  const double sqd = pow_v8(pow_v8(uz, 4.0) + pow_v8(ux, 4.0), 0.25);
  const double r = hypot_v8(ux, uz) * 0.45;
  const double m = n0.get(x / 900.0, z / 900.0);
  const Noise2D& n1 = noise_[1];
  const double cp = wx / 2600.0, cq = wz / 2600.0;
  const double c0 = n1.get(cp, cq);
  const double c1 = n1.get(cp * shape::kOctave[1], cq * shape::kOctave[1]);
  const double d = ((m * 0.08 + (sqd * 0.55 + r)) - 0.5) * 2.0;
  return {wx, wz, d, c0, c1};
}

// terraced_water works out the same value from its Base, so the two formulas have to change
// together. Inland, with d at or below 0 and both octaves at 0, P is 0.3 * 45 - 8 = 5.5.
double WorldGen::reach_raw_at(double x, double z) const noexcept {
  const Coarse k = coarse(x, z);
  const double c2 = (((k.oct0 + 0.0) + k.oct1 * 0.5) / 1.5) * 0.7 + 0.3;
  const double P = ((c2 + smooth(clamp01(k.d)) * -1.3) * 45.0) - 8.0;
  return max(0.0, P);
}

WorldGen::Base WorldGen::base(double x, double z) const noexcept {
  const Coarse k = coarse(x, z);
  const double wx = k.wx, wz = k.wz, d = k.d, c0 = k.oct0, c1 = k.oct1;
  // The continent octaves by hand: the first two also shape level 4's water.
  const Noise2D& n1 = noise_[1];
  const double cp = wx / 2600.0, cq = wz / 2600.0;
  double es = (c0 * shape::kWeight[0]) + 0.0;
  es = (c1 * shape::kWeight[1]) + es;
  // coarse has already sampled octaves 0 and 1, so the loop starts at 2 and goes on with the same
  // running sum.
  for (int i = 2; i < 5; ++i) es = (n1.get(cp * shape::kOctave[i], cq * shape::kOctave[i]) * shape::kWeight[i]) + es;
  const double e = es / 1.9375;
  // At d = 1 the fall-off takes off 1.3, so even e = 1 leaves land at -0.3 and the ground at -21.
  const double land = (e * 0.7 + 0.3) + smooth(clamp01(d)) * -1.3;

  double h;
  if (land < 0.0) {
    h = 70.0 * land;
  } else {  // land, NaN included
    const double hills = fbm<4>(noise_[3], x / 420.0, z / 420.0);
    const double mtn = ridged ? ridged_mountains(wx, wz) : mountains(wx, wz);
    const double mm =
        clamp01(((fbm<3>(noise_[8], wx / 3200.0, wz / 3200.0) / 1.75) + 0.05) / 0.45);
    const double p = clamp01((land - 0.1) / 0.35);
    const double q = min(1.0, land / 0.12);
    // Each term fades to 0 as land falls to 0, so both branches meet at height 0 on the coast.
    // Mountains start at land 0.1 and have their full weight from 0.45, hills from 0.12.
    h = ((mtn * (smooth(mm) * smooth(p))) * 240.0) +
        ((smooth(q) * ((hills / 1.875) * 10.0)) + 45.0 * land);
  }
  return {h, wx, wz, d, land, c0, c1};
}

Terrain WorldGen::shore_lines(const Base& b) const noexcept {
  const double rn = std::fabs(noise_[7].get(b.wx / 1700.0, b.wz / 1700.0));
  double h = b.h;
  Terrain t;
  if (level == 1) {
    const double g = 1.0 - smooth(clamp01((h - 20.0) / 55.0));
    t.river = g * (1.0 - smooth(min(1.0, rn / 0.02)));
    t.bank = g * (1.0 - smooth(min(1.0, rn / 0.06)));
    if (h > 0.0) {
      const double I = (min(h, 2.2) - h) * (t.bank * 0.85) + h;
      h = (-2.6 - I) * t.river + I;
    }
  } else {
    const double J = 1.0 - smooth(clamp01((h - 12.0) / 26.0));
    const double G = min(38.0, max(0.0, h));
    // The valley's reach in rn grows with the ground it cuts through, from 0.07 at sea level to
    // 0.23 at height 38 and above.
    const double I = clamp01(rn / ((G / 38.0) * 0.16 + 0.07));
    t.river = J * (1.0 - smooth(min(1.0, rn / 0.018)));
    t.bank = J * (1.0 - smooth(min(1.0, rn / 0.06)));
    if (h > 0.0) {
      // min(h, 2.2) - h is 0 for ground below 2.2, so the valley lowers land but does not raise
      // it.
      const double M = (min(h, 2.2) - h) * ((J * sq(1.0 - smooth(I))) * 0.92) + h;
      const double floor = shore_noise ? channel_floor(noise_[9], b.wx, b.wz) : -2.2;
      h = (floor - M) * t.river + M;
    }
  }
  t.height = h;
  t.water = 0.0;
  return t;
}

Terrain WorldGen::terraced_water(const Base& b) const noexcept {
  const Noise2D& n9 = noise_[9];
  const double rn = std::fabs(noise_[7].get(b.wx / 1700.0, b.wz / 1700.0));
  double h = b.h;

  // The coarse water field: the first two continent octaves.
  const double c2 = (((b.oct0 + 0.0) + b.oct1 * 0.5) / 1.5) * 0.7 + 0.3;
  const double P = ((c2 + smooth(clamp01(b.d)) * -1.3) * 45.0) - 8.0;
  const double Q = max(0.0, P);
  const double step = terrace_step(Q);

  const double gap = h - step;
  const double cV = clamp01((gap - 70.0) / 80.0);
  const double G = min(60.0, max(0.0, gap)) / 60.0;
  // 1 at the coast and 0 from land 0.16 inland. It widens the channel limit from 0.018 to 0.0576
  // towards the sea, so rivers open out at their mouths.
  const double cW = b.land > 0.0 ? 1.0 - smooth(clamp01((b.land - 0.03) / 0.13)) : 1.0;
  const double cX = clamp01(rn / (0.06 * cW + (G * 0.2 + 0.07)));
  const double cY = clamp01(rn / ((2.2 * cW + 1.0) * 0.018));
  const double cZ = clamp01(rn / ((1.2 * cW + 1.0) * 0.06));
  const double c1 = clamp01((n9.get(b.wx / 70.0 + 13.1, b.wz / 70.0 - 7.7) - 0.22) / 0.23);
  const double river = (1.0 - smooth(cY)) * (1.0 - smooth(cV));
  const double B = 1.0 - smooth(cV);

  // Q is at least 0, so what this leaves untouched is ground at -1 or lower where the step is 0.
  if (step > 0.0 || h > step - 1.0) {
    const double I = (min(h, step + 2.2) - h) * ((sq(1.0 - smooth(cX)) * B) * 0.92) + h;
    double h2 = I;
    if (step > 0.0) {
      const double df = clamp01((rn - 0.05) / 0.06999999999999999);
      // Lifts ground beside the river to 0.8 above the water so that the pool has banks; the max
      // keeps land that is already higher. The channel is cut afterwards, or this would fill it.
      const double K = ((0.8 + step) - I) * ((1.0 - smooth(df)) * B) + I;
      h2 = max(I, K);
    }
    const double floor = channel_floor(n9, b.wx, b.wz);
    // Where river is 1 and step is 10, the bed ends up between 7.8 and 9.65.
    h = ((floor + step) - h2) * river + h2;
  }
  const double shelf = cW * smooth(c1);
  // Near the coast, patches of the bed rise towards 0.25 above the water level; the max means that
  // this does not lower anything.
  if (shelf > 0.0 && h > step - 2.6) h = h + (max(h, step + 0.25) - h) * (shelf * river);

  Terrain t;
  t.height = h;
  t.river = river;
  t.water = (step > 0.0 && river > 0.1) ? step : 0.0;
  t.bank = B * (1.0 - smooth(cZ));
  return t;
}

// Takes back up to 90 percent of the roughness in channels, so at least a tenth remains. Levels 1
// to 3 report no water and get the detail in full; from level 5 the damping grows as river goes
// from 0.02 to 0.25.
double WorldGen::final_detail(double x, double z, const Terrain& t) const noexcept {
  double damp;
  if (level < 5) {
    damp = t.water > 0.0 ? t.bank * 0.9 : 0.0;
  } else {
    damp = (t.bank * 0.9) * smooth(clamp01((t.river - 0.02) / 0.23));
  }
  const double detail =
      (fbm<3>(noise_[4], x / 45.0, z / 45.0) / 1.75) * (t.height > 0.0 ? 1.3 : 0.4);
  return (1.0 - damp) * detail + t.height;
}

Terrain WorldGen::seed_terrain(bool raw, double x, double z) const {
  const Base b = base(x, z);
  // Raw returns ahead of the drainage check because the drainage model is built by sampling raw
  // terrain from a generator that has no model yet.
  if (raw) return {b.h, 0.0, 0.0, 0.0};
  Terrain t;
  if (level <= 3) {
    t = shore_lines(b);
  } else if (level == 4) {
    t = terraced_water(b);
  } else {
    // Carved rivers and lakes need the drainage model; a generator of these
    // levels is never handed out without it.
    if (!drainage_) common::fatal("terrain query at generation level 5 or above without a drainage model");
    t = carve::carve(*this, *drainage_, b.h, x, z);
  }
  // Added last, so the river work above shapes heights that are still free of fine detail.
  t.height = final_detail(x, z, t);
  return t;
}

}  // namespace world
