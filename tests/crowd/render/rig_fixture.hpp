// A synthetic rig for the tests: a skeleton of 10 bones whose tracked
// bones sit at skeleton indices 9, 1, 2, ..., 7, every matrix the identity
// unless a test changes it, and bind sets for both human kinds with the
// bones at plausible heights of a standing body (identity rotations).
#pragma once

#include <cstdint>
#include <vector>

#include "crowd/render/rig.hpp"

namespace render_test {

inline constexpr stuck::Mat kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Bind positions of the tracked bones: root, hips, lower spine, chest,
// neck, head, the two arms.
inline constexpr stuck::Vec3 kBindAt[8] = {{0, 0.95f, 0},  {0, 1.0f, 0},   {0, 1.15f, 0},     {0, 1.35f, 0},
                                           {0, 1.55f, 0},  {0, 1.65f, 0},  {-0.2f, 1.45f, 0}, {0.2f, 1.45f, 0}};

inline stuck::Mat translate(stuck::Vec3 t) {
  stuck::Mat m = kIdentity;
  m[3] = t.x;
  m[7] = t.y;
  m[11] = t.z;
  return m;
}

struct RigData {
  std::size_t width = 10;
  std::vector<uint32_t> bones{9, 1, 2, 3, 4, 5, 6, 7};
  std::vector<float> anim;
  std::vector<float> binds;
  std::vector<uint32_t> masks = std::vector<uint32_t>(8, 0);

  explicit RigData(std::size_t rows = 2, std::size_t bind_sets = 2) {
    for (std::size_t i = 0; i < rows * width; ++i) anim.insert(anim.end(), kIdentity.begin(), kIdentity.end());
    for (std::size_t s = 0; s < bind_sets; ++s) {
      for (const stuck::Vec3& t : kBindAt) {
        const stuck::Mat m = translate(t);
        binds.insert(binds.end(), m.begin(), m.end());
      }
    }
  }

  // The matrix of tracked bone k in animation row r.
  float* matrix(std::size_t r, std::size_t k) { return anim.data() + (r * width + bones[k]) * 12; }
  void set(std::size_t r, std::size_t k, const stuck::Mat& m) { std::copy(m.begin(), m.end(), matrix(r, k)); }

  stuck::Rig build() const { return stuck::Rig::make(anim, width, bones, binds, masks).value(); }
};

}  // namespace render_test
