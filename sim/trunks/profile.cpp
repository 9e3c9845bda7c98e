// Building a trunk profile from mesh triangles, and its band query.
#include "sim/trunks/profile.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/saturate.hpp"

namespace trunks {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Clamp that never has undefined behaviour: NaN passes through.
double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Nine floats make a triangle and three a corner, so t = 2, k = 1 reads from offset 21. There is
// no bounds check: the caller must know that triangle t is complete.
Vec3 corner(std::span<const float> v, size_t t, int k) {
  const size_t o = t * 9 + static_cast<size_t>(k) * 3;
  return {v[o], v[o + 1], v[o + 2]};
}

// Slice index of a height in slices of 0.25, the top slice taking the rest.
uint32_t slice_of(double y, uint32_t slices) {
  const double s = std::floor(y * 4);
  // The negated test also sends NaN to the top slice. With 8 slices a height of 1.3 gives slice 5,
  // while 2.5 gives 10 and becomes 7. The slice count must be at least 1, because slices - 1 is
  // unsigned and would wrap.
  if (!(s < static_cast<double>(slices - 1))) return slices - 1;
  return common::saturate_cast<uint32_t>(s);
}

// Walks a barycentric grid over the triangle and keeps the farthest sample per slice and direction
// bin. A longest edge of 0.5 gives 13 steps and so 105 samples.
void sample(const std::array<Vec3, 3>& p, uint32_t slices, std::vector<float>& radii) {
  const double longest = std::max({len(sub(p[1], p[0])), len(sub(p[2], p[1])), len(sub(p[2], p[0]))});
  double steps_d = std::ceil(longest / 0.04);
  if (!(steps_d >= 1)) steps_d = 1;  // NaN too
  if (steps_d > kMaxSampleSteps) steps_d = kMaxSampleSteps;
  const int steps = static_cast<int>(steps_d);
  for (int i = 0; i <= steps; ++i) {
    for (int j = 0; j <= steps - i; ++j) {
      const double a = static_cast<double>(i) / steps;
      const double b = static_cast<double>(j) / steps;
      const double w = (1 - a) - b;
      const double px = b * p[2].x + (w * p[0].x + a * p[1].x);
      const double py = b * p[2].y + (w * p[0].y + a * p[1].y);
      const double pz = b * p[2].z + (w * p[0].z + a * p[1].z);
      if (!(py >= 0)) continue;  // below the base, or not a number
      const uint32_t slice = slice_of(py, slices);
      // Adding pi makes bin 0 start at direction -x, so +x falls in bin 16; Trunks::push_by relies
      // on the same layout. The fmod folds a full turn back to bin 0.
      double angle = std::fmod(std::atan2(pz, px) + kPi, kTwoPi);
      if (angle < 0) angle += kTwoPi;
      const double bin_d = std::floor(angle / kTwoPi * 32);
      const uint32_t bin = bin_d >= 31 ? 31 : common::saturate_cast<uint32_t>(bin_d);
      const double r = std::hypot(px, pz);
      if (std::isnan(r)) continue;
      // Converting a double beyond the float range is undefined, so such a radius is stored as
      // infinity.
      const float rf = r > FLT_MAX ? std::numeric_limits<float>::infinity() : static_cast<float>(r);
      float& entry = radii[static_cast<size_t>(slice) * kBins + bin];
      entry = std::max(entry, rf);
    }
  }
}

}  // namespace

bool thick(const std::array<Vec3, 3>& p, const std::array<Vec3, 3>& n) {
  static constexpr int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  bool curved = false;
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& pair : kPairs) {
    // Rounding can carry the dot product of unit normals just past 1, where acos would return NaN.
    const double angle = std::acos(clamp(dot(n[pair[0]], n[pair[1]]), -1, 1));
    if (angle > 0.15) {
      // A chord of a circle is 2 * r * sin(angle / 2), solved here for r. An edge of 0.06 with
      // normals 1 radian apart gives about 0.063, which is too tight for bark.
      const double r = len(sub(p[pair[0]], p[pair[1]])) / (2 * std::sin(angle * 0.5));
      curved = true;
      if (r < smallest) smallest = r;
    }
  }
  if (curved) return smallest >= 0.065;
  const double longest = std::max({len(sub(p[1], p[0])), len(sub(p[2], p[1])), len(sub(p[2], p[0]))});
  const double twice_area = len(cross(sub(p[1], p[0]), sub(p[2], p[0])));
  // Twice the area over the longest edge is the smallest altitude: legs 0.3 and 0.4 give 0.12 /
  // 0.5 = 0.24. A triangle collapsed to a point gives NaN, which fails the test.
  return twice_area / longest >= 0.091;
}

Profile Profile::from_triangles(std::span<const float> positions, std::span<const float> normals,
                                const std::function<bool(size_t)>& keep) {
  const size_t count = positions.size() / 9;
  std::vector<std::array<Vec3, 3>> chosen;
  for (size_t t = 0; t < count; ++t) {
    // An empty `keep` accepts all triangles; calling it unset would throw.
    if (keep && !keep(t)) continue;
    if (normals.size() / 9 <= t) continue;  // no normals for this triangle: not bark
    const std::array<Vec3, 3> p = {corner(positions, t, 0), corner(positions, t, 1), corner(positions, t, 2)};
    const std::array<Vec3, 3> n = {corner(normals, t, 0), corner(normals, t, 1), corner(normals, t, 2)};
    if (thick(p, n)) chosen.push_back(p);
  }

  double top = 0;
  for (const auto& p : chosen)
    for (const auto& v : p)
      if (v.y > top) top = v.y;
  // The added 1 gives the highest vertex its own slice: a top of 2.6 makes 11 slices, 0 to 10.
  // With nothing chosen, top stays 0 and one empty slice results.
  const double slices_d = std::min(std::floor(top * 4) + 1, static_cast<double>(kMaxSlices));

  Profile out;
  out.slices = common::saturate_cast<uint32_t>(slices_d);
  out.radii.assign(static_cast<size_t>(out.slices) * kBins, 0.0f);
  // Sampling needs a second pass, since the slice count sizes the table and decides which heights
  // fold into the top slice.
  for (const auto& p : chosen) sample(p, out.slices, out.radii);
  return out;
}

double Profile::reach_any(double lo, double hi) const {
  // The fields are public, so the table's size is checked before it is indexed.
  if (slices == 0 || radii.size() < static_cast<size_t>(slices) * kBins) return 0;
  if (!(hi >= 0) || lo > slices * kSliceHeight) return 0;
  const uint32_t top = slice_of(hi, slices);
  const double bottom_d = std::floor((std::isnan(lo) ? 0.0 : std::max(lo, 0.0)) * 4);
  // This catches a reversed band and one starting exactly at the upper end: with 8 slices, lo =
  // 2.0 passes the test above but gives bottom 8 against top 7.
  if (bottom_d > static_cast<double>(top)) return 0;
  const uint32_t bottom = common::saturate_cast<uint32_t>(bottom_d);
  float best = 0;
  for (uint32_t s = bottom; s <= top; ++s)
    for (uint32_t b = 0; b < kBins; ++b) {
      const float r = radii[static_cast<size_t>(s) * kBins + b];
      if (r > best) best = r;
    }
  return best;
}

double Profile::largest() const {
  float best = 0;
  for (float r : radii)
    if (r > best) best = r;
  return best;
}

}  // namespace trunks
