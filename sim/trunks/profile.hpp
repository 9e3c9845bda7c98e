// The collision shape of one tree model's trunk: how far the bark reaches
// from the model's vertical axis in each of 32 horizontal directions, per
// 0.25-unit slice of height. Built once from the model's mesh triangles and
// then shared read-only by every placed trunk of that model.
//
// Trunk collision is movement prediction, not generated content: it uses the
// platform's math functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/trunks/vec3.hpp"

namespace trunks {

inline constexpr uint32_t kBins = 32;
inline constexpr uint32_t kMaxSlices = 64;
inline constexpr double kSliceHeight = 0.25;  // model units per slice
// Most barycentric steps along a triangle's longest edge: bounds the work of
// one triangle at (96 + 1) * (96 + 2) / 2 samples whatever its size.
inline constexpr int kMaxSampleSteps = 96;

// Whether a triangle may hold bark rather than a thin leaf or twig card: its
// curvature radius from the vertex normals, or for a flat triangle its
// smallest altitude, must be large enough.
bool thick(const std::array<Vec3, 3>& p, const std::array<Vec3, 3>& n);

struct Profile {
  // slices * 32 entries; entry slice * 32 + bin is the largest bark distance
  // from the axis in that slice and direction bin (0 where there is none).
  std::vector<float> radii;
  // 1..64 for a built profile; slice s covers model heights s*0.25 up to
  // (s+1)*0.25, the top slice also everything above. A default-constructed
  // profile has none and never pushes.
  uint32_t slices = 0;

  // Builds the profile from a triangle list: 9 positions and 9 normal
  // components per triangle (three vertices). `keep` tells whether triangle
  // t may be bark at all. A triangle without a full set of normals is not
  // bark. Trailing values short of a whole triangle are ignored.
  static Profile from_triangles(std::span<const float> positions, std::span<const float> normals,
                                const std::function<bool(size_t)>& keep);

  // The largest radius over all directions in model heights lo..hi; 0 when
  // the band misses the profile.
  double reach_any(double lo, double hi) const;

  // The largest entry of `radii` (NaN entries ignored), 0 when empty.
  double largest() const;
};

}  // namespace trunks
