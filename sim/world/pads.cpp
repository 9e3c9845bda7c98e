/*
 * Flattens terrain under rotated rectangles, using an index of 32-unit cells so that a query tests
 * just the pads listed for its own cell. make fills the index and the sine and cosine of each pad;
 * the queries afterwards only read them. apply and touches fetch the cell's list and hand each
 * entry to reach, which turns the distance from the rectangle into a weight. pad_level uses no pad
 * set: it samples a height function over a footprint, with the same rotation that reach undoes.
 */
#include "sim/world/pads.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/world/shape.hpp"

namespace world {
namespace {

constexpr double kBank = Pads::kBank;

// Going through uint32_t stops a negative cz from sign-extending over the cx half of the key.
inline uint64_t cell_key(int32_t cx, int32_t cz) noexcept {
  return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cz);
}

inline int32_t cell_index(double v) noexcept {
  return common::saturate_floor<int32_t>(v * 0.03125);
}

inline bool finite_pad(const Pad& p) noexcept {
  return std::isfinite(p.x) && std::isfinite(p.z) && std::isfinite(p.half_x) &&
         std::isfinite(p.half_z) && std::isfinite(p.angle) && std::isfinite(p.level);
}

}  // namespace

std::shared_ptr<const Pads> Pads::empty() {
  static const std::shared_ptr<const Pads> none = make({});
  return none;
}

std::shared_ptr<const Pads> Pads::make(std::vector<Pad> pads) {
  auto out = std::shared_ptr<Pads>(new Pads());
  out->pads_ = std::move(pads);
  out->trig_.reserve(out->pads_.size());
  constexpr int32_t lo = -kCellLimit;
  constexpr int32_t hi = 256 + kCellLimit;
  for (uint32_t i = 0; i < out->pads_.size(); ++i) {
    const Pad& p = out->pads_[i];
    // Pushed before the finite check, so trig_ keeps one entry per pad and shares its indices.
    out->trig_.push_back({js::math::sin_v8(p.angle), js::math::cos_v8(p.angle)});
    if (!finite_pad(p)) continue;
    // Half the diagonal plus the bank bounds the pad at any angle. Half extents 3 and 4 give 5 + 3
    // = 8, so at x = 100 the span 92 to 108 covers cells 2 and 3.
    const double reach = js::math::hypot_v8(p.half_x, p.half_z) + kBank;
    const int32_t x0 = std::max(lo, cell_index(p.x - reach));
    const int32_t x1 = std::min(hi, cell_index(p.x + reach));
    const int32_t z0 = std::max(lo, cell_index(p.z - reach));
    const int32_t z1 = std::min(hi, cell_index(p.z + reach));
    for (int32_t cx = x0; cx <= x1; ++cx) {
      for (int32_t cz = z0; cz <= z1; ++cz) out->cells_[cell_key(cx, cz)].push_back(i);
    }
  }
  return out;
}

const std::vector<uint32_t>* Pads::cell(double x, double z) const noexcept {
  if (cells_.empty() || !std::isfinite(x) || !std::isfinite(z)) return nullptr;
  auto it = cells_.find(cell_key(cell_index(x), cell_index(z)));
  if (it == cells_.end() || it->second.empty()) return nullptr;
  return &it->second;
}

bool Pads::reach(size_t i, double x, double z, double& w) const noexcept {
  const Pad& p = pads_[i];
  const double s = trig_[i].sin_a;
  const double c = trig_[i].cos_a;
  const double dx = x - p.x;
  const double dz = z - p.z;
  // The offset is turned back into the pad's own axes; the absolute values fold the four quadrants
  // into one.
  const double ux = std::fabs(s * dz - c * dx);
  const double uz = std::fabs(s * dx + c * dz);
  const double ex = ux - p.half_x;
  const double ez = uz - p.half_z;
  const double qx = ex > 0.0 ? ex : 0.0;  // NaN counts as 0
  const double qz = ez > 0.0 ? ez : 0.0;
  if (std::isinf(qx) || std::isinf(qz)) return false;
  // Past a corner both excesses count, so the bank is rounded there.
  const double dist = (qx == 0.0 && qz == 0.0) ? 0.0 : js::math::hypot_v8(qx, qz);
  if (dist >= kBank) return false;
  w = shape::smooth(1.0 - dist / kBank);
  return true;
}

double Pads::apply(double x, double z, double h) const noexcept {
  const std::vector<uint32_t>* list = cell(x, z);
  if (list == nullptr) return h;
  int inside = 0;
  double inside_sum = 0.0, weight_sum = 0.0, level_sum = 0.0, strongest = 0.0;
  for (uint32_t i : *list) {
    double w = 0.0;
    if (!reach(i, x, z, w)) continue;
    const double level = pads_[i].level;
    if (w >= 1.0) {
      inside += 1;
      inside_sum += level;
    } else if (w > 0.0) {
      // The factor grows without bound as w nears 1, so the blend meets the pad's own level at its
      // edge. Weights 0.5 and 0.8 give k = 1 and 4; with levels 10 and 20 the mean is 18, and
      // ground at 8 becomes 8 + 0.8 * 10 = 16.
      const double k = w / (1.0 - w);
      weight_sum += k;
      level_sum += k * level;
      if (w > strongest) strongest = w;
    }
  }
  if (inside > 0) return inside_sum / inside;
  if (weight_sum > 0.0) return h + strongest * (level_sum / weight_sum - h);
  return h;
}

bool Pads::touches(double x, double z) const noexcept {
  const std::vector<uint32_t>* list = cell(x, z);
  if (list == nullptr) return false;
  for (uint32_t i : *list) {
    double w = 0.0;
    // Zero weights are passed over because apply ignores them too.
    if (reach(i, x, z, w) && w > 0.0) return true;
  }
  return false;
}

// Order matters: the same pads listed in another order compare unequal.
bool same_pads(const std::vector<Pad>& a, const std::vector<Pad>& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Pad& p = a[i];
    const Pad& q = b[i];
    if (!(p.x == q.x && p.z == q.z && p.half_x == q.half_x && p.half_z == q.half_z &&
          p.angle == q.angle && p.level == q.level)) {
      return false;
    }
  }
  return true;
}

namespace pads {

PadLevel pad_level(const std::function<double(double, double)>& height, double x, double z,
                   double half_x, double half_z, double angle) {
  const double s = js::math::sin_v8(angle);
  const double c = js::math::cos_v8(angle);
  // Counts intervals, not samples: a half extent of 4 gives 8 intervals and 9 samples, and the
  // minimum of 2 still samples both edges and the middle.
  auto count = [](double half) {
    int32_t n = common::saturate_cast<int32_t>(std::ceil(half * 2.0));
    if (n < 3) n = 2;
    return std::min(n, kMaxPadSamples);
  };
  const int32_t nx = count(half_x);
  const int32_t nz = count(half_z);
  PadLevel out;
  out.lowest = INFINITY;
  out.highest = -INFINITY;
  bool seen = false;
  for (int32_t i = 0; i <= nx; ++i) {
    const double m = (i * (half_x * 2.0)) / nx - half_x;
    const double bx = c * m + x;
    const double bz = z - m * s;
    for (int32_t j = 0; j <= nz; ++j) {
      const double o = (j * (half_z * 2.0)) / nz - half_z;
      const double h = height(s * o + bx, o * c + bz);
      if (std::isnan(h)) continue;
      seen = true;
      if (h < out.lowest) out.lowest = h;
      if (h > out.highest) out.highest = h;
    }
  }
  // A span of exactly 2.5 still counts as flat.
  out.flat = seen && !(out.highest - out.lowest > 2.5);
  out.level = (out.highest + out.lowest) * 0.5;
  return out;
}

}  // namespace pads
}  // namespace world
