/*
 * Copies the matrices of eight bones out of a whole-skeleton animation table and rebuilds a
 * person's current bone transforms from that copy. make checks and copies the data; the later
 * queries only read it. skinning blends up to three samples from at by the person's weights, and
 * posed and pivots apply bind matrices on top of it. binds returns null for a kind without a set,
 * so can_pose has to be checked before its result is used.
 */
#include "crowd/render/rig.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "common/saturate.hpp"
#include "crowd/render/instance.hpp"

namespace stuck {

namespace {

constexpr std::size_t kBindFloats = kTracked * 12;

// m += c * n, element by element.
void add_scaled(Mat& m, float c, const Mat& n) {
  for (std::size_t i = 0; i < 12; ++i) m[i] += c * n[i];
}

// Row i of m applied to the point h.
float row_at(const Mat& m, std::size_t i, Vec3 h) {
  return m[i * 4] * h.x + m[i * 4 + 1] * h.y + m[i * 4 + 2] * h.z + m[i * 4 + 3];
}

}  // namespace

Vec3 point(const Mat& m, Vec3 p) noexcept {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

Vec3 dir(const Mat& m, Vec3 d) noexcept {
  return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
          m[8] * d.x + m[9] * d.y + m[10] * d.z};
}

Vec3 translation(const Mat& m) noexcept { return {m[3], m[7], m[11]}; }

// b acts first: point(compose(a, b), p) equals point(a, point(b, p)) up to rounding.
Mat compose(const Mat& a, const Mat& b) noexcept {
  Mat r{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j];
    }
    r[i * 4 + 3] = a[i * 4] * b[3] + a[i * 4 + 1] * b[7] + a[i * 4 + 2] * b[11] + a[i * 4 + 3];
  }
  return r;
}

std::expected<Rig, std::string> Rig::make(std::span<const float> anim, std::size_t width,
                                          std::span<const uint32_t> bones, std::span<const float> binds,
                                          std::span<const uint32_t> masks) {
  if (width == 0) return std::unexpected("rig width is 0");
  if (bones.size() != kTracked) return std::unexpected(fmt::format("rig needs 8 bones, got {}", bones.size()));
  if (masks.size() != kTracked) return std::unexpected(fmt::format("rig needs 8 masks, got {}", masks.size()));
  for (const uint32_t b : bones) {
    if (b >= width) return std::unexpected(fmt::format("rig bone {} is not below the width {}", b, width));
  }
  Rig rig;
  // floor(len / (width * 12)) without forming the product, which a huge
  // width would overflow.
  rig.rows_ = anim.size() / 12 / width;
  // The row count is rounded down, so a partial last row is dropped. With each bone below width,
  // the 12-float reads in the loop then end inside anim.
  rig.poses_.resize(rig.rows_ * kTracked * 12);
  for (std::size_t r = 0; r < rig.rows_; ++r) {
    for (std::size_t k = 0; k < kTracked; ++k) {
      const float* src = anim.data() + (r * width + bones[k]) * 12;
      std::copy(src, src + 12, rig.poses_.begin() + static_cast<std::ptrdiff_t>((r * kTracked + k) * 12));
    }
  }
  for (std::size_t k = 0; k < kTracked; ++k) {
    const std::size_t i = static_cast<std::size_t>(bones[k]) * 12;
    // anim may be shorter than one row, so the bone check against width does not cover this read.
    rig.masks_[k] = i < anim.size() ? anim[i] : 0.0f;
    rig.flags_[k] = masks[k];
  }
  const std::size_t sets = binds.size() / kBindFloats;
  rig.binds_.resize(sets);
  for (std::size_t s = 0; s < sets; ++s) {
    for (std::size_t k = 0; k < kTracked; ++k) {
      std::copy_n(binds.data() + s * kBindFloats + k * 12, 12, rig.binds_[s][k].begin());
    }
  }
  return rig;
}

Mat Rig::at(std::size_t k, float row) const noexcept {
  Mat m{};
  if (rows_ < 2 || k >= kTracked) return m;
  // A NaN row floors to row 0 (and then gives NaN through t).
  const std::size_t last = rows_ - 2;
  // Limiting the base row to rows_ - 2 keeps row f + 1 readable. With 10 rows, row 9.5 gives f = 8
  // and t = 1.5, and row -1 gives f = 0 and t = -1.
  const std::size_t f = std::min(common::saturate_floor<std::size_t>(std::max(static_cast<double>(row), 0.0)), last);
  const float t = row - static_cast<float>(f);
  const float* a = pose(f, k);
  const float* b = pose(f + 1, k);
  for (std::size_t i = 0; i < 12; ++i) m[i] = a[i] + t * (b[i] - a[i]);
  return m;
}

Mat Rig::skinning(std::size_t k, const people::Person& p) const noexcept {
  const float wq = static_cast<float>(people::weight_steps(p.weight)) / 1023.0f;
  const float oq = static_cast<float>(people::weight_steps(p.overlay_weight)) / 1023.0f;
  // A planted person takes the overlay at full weight on every bone. A zero weight skips the mask,
  // so a non-finite mask cannot turn it into NaN.
  const float ow = (p.planted || oq == 0.0f) ? oq : oq * overlay_mask(k);

  Mat m{};
  // The three factors share out a weight of 1: wq 0.25 and ow 0.2 give 0.6, 0.2 and 0.2. Skipping
  // the tiny ones also keeps a NaN row of an unused clip out of the sum.
  add_scaled(m, (1.0f - wq) * (1.0f - ow), at(k, p.row_a));
  if (wq > 0.001f) add_scaled(m, wq * (1.0f - ow), at(k, p.row_b));
  if (ow > 0.001f) add_scaled(m, ow, at(k, p.overlay_row));

  // A strike overlay on a rider moves the upper body without lifting the
  // hips out of the saddle: take back what it does to the hips' position.
  if (ow > 0.001f && p.state == people::kRiding && !p.planted && can_pose(p.kind)) {
    // can_pose has ruled out a null bind set here. For the hips, the blend moves h to (1 - ow)
    // base + ow over; adding ow (base - over) leaves exactly base, while the rotation keeps the
    // overlay.
    const Vec3 h = translation((*binds(p.kind))[1]);
    Mat base{};
    add_scaled(base, 1.0f - wq, at(1, p.row_a));
    if (wq > 0.001f) add_scaled(base, wq, at(1, p.row_b));
    const Mat over = at(1, p.overlay_row);
    for (std::size_t i = 0; i < 3; ++i) m[i * 4 + 3] += ow * (row_at(base, i, h) - row_at(over, i, h));
  }
  return m;
}

Mat Rig::posed(std::size_t k, const people::Person& p, const BindSet& binds) const noexcept {
  // at tolerates a k out of range, but binds[k] would read past the set.
  if (k >= kTracked) return Mat{};
  return compose(skinning(k, p), binds[k]);
}

std::array<Vec3, 6> Rig::pivots(const people::Person& p, const BindSet& binds) const noexcept {
  static constexpr std::size_t kPivotBones[6] = {1, 2, 3, 4, 6, 7};
  std::array<Vec3, 6> out;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t b = kPivotBones[i];
    // A bind matrix's translation is the joint's rest position, so moving that point gives the
    // translation of posed without composing the matrices.
    out[i] = point(skinning(b, p), translation(binds[b]));
  }
  return out;
}

}  // namespace stuck
