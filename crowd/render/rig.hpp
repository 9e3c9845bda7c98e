// The rig: a small CPU copy of the people's baked animation for eight
// tracked bones, evaluated for a person exactly the way the meshes blend it
// (weights quantised to 1023ths, per-bone overlay masks, the riding
// correction), so that things attached to the body (stuck arrows) follow
// it. Tracked bones: 0 root, 1 hips, 2 lower spine, 3 chest, 4 neck,
// 5 head, 6 and 7 the arms.
//
// Matrices are 3x4 affine transforms of 12 floats by rows, the fourth
// column the translation (the engine's transform layout). Model space of
// the body: y up, front -z, in the units of the meshes before the person's
// scale. Immutable once built; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crowd/people/person.hpp"
#include "crowd/people/recoil.hpp"

namespace stuck {

using Vec3 = recoil::Vec3;
using Mat = std::array<float, 12>;

inline constexpr std::size_t kTracked = 8;

// The bind matrices (rest pose, bone to model space) of the tracked bones
// of one body kind.
using BindSet = std::array<Mat, kTracked>;

// M applied to a point (rotation times p plus translation) and to a
// direction (rotation only).
Vec3 point(const Mat& m, Vec3 p) noexcept;
Vec3 dir(const Mat& m, Vec3 d) noexcept;
Vec3 translation(const Mat& m) noexcept;
// Rotation a.R * b.R, translation a.R * b.t + a.t.
Mat compose(const Mat& a, const Mat& b) noexcept;

class Rig {
 public:
  // The rig from the baked animation `anim` (rows x width x 12 floats, each
  // row the matrices of every skeleton bone; element 0 of a tracked bone's
  // row-0 matrix is its overlay mask), the skeleton index of each tracked
  // bone, the bind data (96 floats per body kind, kind 0 first; a trailing
  // partial set is ignored) and each tracked bone's bend flags. Refused when
  // width is 0, when bones or masks are not 8, or when a skeleton index is
  // not below width (it would read outside every row). The rig copies what
  // it keeps: 8 matrices per row, not the whole skeleton.
  static std::expected<Rig, std::string> make(std::span<const float> anim, std::size_t width,
                                               std::span<const uint32_t> bones, std::span<const float> binds,
                                               std::span<const uint32_t> masks);

  std::size_t rows() const { return rows_; }
  // The bind set of a body kind, or null without one.
  const BindSet* binds(uint8_t kind) const { return kind < binds_.size() ? &binds_[kind] : nullptr; }
  // Whether a person of `kind` can be posed: a human kind, two rows or more
  // to interpolate between, and a bind set for the kind.
  bool can_pose(uint8_t kind) const { return kind <= 1 && rows_ >= 2 && binds(kind) != nullptr; }
  float overlay_mask(std::size_t k) const { return k < kTracked ? masks_[k] : 0.0f; }
  uint32_t bend_flags(std::size_t k) const { return k < kTracked ? flags_[k] : 0u; }

  // Tracked bone k at a fractional row, interpolated between the two rows
  // around it (extrapolated beyond the last). A NaN row gives a NaN matrix;
  // with fewer than 2 rows, or k out of range, the zero matrix.
  Mat at(std::size_t k, float row) const noexcept;

  // The matrix the meshes apply to bone k's vertices for the person now.
  Mat skinning(std::size_t k, const people::Person& p) const noexcept;

  // skinning(k) composed with the bind matrix of k: the bone's current
  // model-space transform.
  Mat posed(std::size_t k, const people::Person& p, const BindSet& binds) const noexcept;

  // The current positions of tracked bones 1, 2, 3, 4, 6 and 7: the pivots
  // of the body bend.
  std::array<Vec3, 6> pivots(const people::Person& p, const BindSet& binds) const noexcept;

 private:
  Rig() = default;
  const float* pose(std::size_t row, std::size_t k) const { return poses_.data() + (row * kTracked + k) * 12; }

  std::vector<float> poses_;  // rows x 8 tracked bones x 12
  std::size_t rows_ = 0;
  std::array<float, kTracked> masks_{};
  std::vector<BindSet> binds_;
  std::array<uint32_t, kTracked> flags_{};
};

}  // namespace stuck
