// Synthetic trunk meshes for the tests: a ring-segmented frustum (a
// cylinder when both radii are equal, a cone when the top radius is 0) with
// outward normals, as flat position and normal lists of 9 floats per
// triangle.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace trunks::test {

struct Mesh {
  std::vector<float> positions, normals;
  size_t triangles() const { return positions.size() / 9; }
};

inline Mesh frustum(double r0, double r1, double height, int segments, int rings, double y0 = 0) {
  Mesh m;
  const double slope = (r0 - r1) / height;  // normal tilt of the side
  auto put = [&](double a, double y, double r) {
    m.positions.insert(m.positions.end(), {static_cast<float>(std::cos(a) * r), static_cast<float>(y),
                                           static_cast<float>(std::sin(a) * r)});
    const double n = std::hypot(1.0, slope);
    m.normals.insert(m.normals.end(), {static_cast<float>(std::cos(a) / n), static_cast<float>(slope / n),
                                       static_cast<float>(std::sin(a) / n)});
  };
  for (int k = 0; k < rings; ++k) {
    const double ya = height * k / rings, yb = height * (k + 1) / rings;
    const double ra = r0 + (r1 - r0) * k / rings, rb = r0 + (r1 - r0) * (k + 1) / rings;
    for (int s = 0; s < segments; ++s) {
      const double a0 = 2 * std::numbers::pi * s / segments - std::numbers::pi;
      const double a1 = 2 * std::numbers::pi * (s + 1) / segments - std::numbers::pi;
      put(a0, y0 + ya, ra);
      put(a1, y0 + ya, ra);
      put(a1, y0 + yb, rb);
      put(a0, y0 + ya, ra);
      put(a1, y0 + yb, rb);
      put(a0, y0 + yb, rb);
    }
  }
  return m;
}

}  // namespace trunks::test
