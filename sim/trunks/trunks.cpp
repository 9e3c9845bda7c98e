// The placed-trunk hash grid and its push-out queries.
#include "sim/trunks/trunks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "common/saturate.hpp"

namespace trunks {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kBinWidth = 0.19634954084936207;  // pi / 16
constexpr double kCellScale = 0.125;               // 1 / 8-unit cells
constexpr double kBodyRadius = 0.3;

int64_t cell_of(double v) { return common::saturate_floor<int64_t>(v * kCellScale); }

// Signed angle difference wrapped into [-pi, pi).
double wrap(double v) {
  // For example, 3.5 becomes 6.642, then 0.358 after the fmod, and returns about -2.783.
  double m = std::fmod(v + kPi, kTwoPi);
  // fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn.
  if (m < 0) m += kTwoPi;
  return m - kPi;
}

}  // namespace

Trunks::Trunks(std::vector<TrunkPlace> places, uint32_t seed, std::shared_ptr<const Profiles> profiles)
    : profiles_(std::move(profiles)), seed_(seed) {
  places_.reserve(places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    const TrunkPlace& p = places[i];
    double largest = 0;
    // The parameter `profiles` has been moved from by now, so only the member may be read here.
    if (profiles_ && p.profile < profiles_->size()) largest = (*profiles_)[p.profile].largest();
    const double reach = p.spread * largest + kBodyRadius;
    if (reach > reach_) reach_ = reach;  // a NaN reach is ignored
    // A trunk is filed once, under the cell of its axis, however far its bark extends. Queries
    // must therefore widen their range by the reach. The stored index matches places_ because both
    // are filled in the same order.
    cells_[{cell_of(p.x), cell_of(p.z)}].push_back(static_cast<uint32_t>(i));
    places_.push_back({p, std::cos(p.yaw), std::sin(p.yaw)});
  }
}

void Trunks::collide(Vec3& pos, double height) const {
  push(pos, kBodyRadius, pos.y, pos.y + height + kBodyRadius, reach_);
}

void Trunks::push_circle(Vec3& pos, double radius, double lo, double hi) const {
  // Replaces the body radius included in reach_ with this circle's own: a reach of 1.1 and a
  // radius of 0.5 search 1.3 around the position.
  push(pos, radius, lo, hi, (reach_ - kBodyRadius) + radius);
}

// Trunks are handled one after another, and each push starts from the position the previous one
// left. The visiting order can thus change the result, while the cell range stays that of the
// starting position.
void Trunks::push(Vec3& pos, double rho, double lo, double hi, double d_max) const {
  if (cells_.empty()) return;
  // A position that is not a finite number can be pushed nowhere; it would
  // also make the cell range meaningless.
  if (!std::isfinite(pos.x) || !std::isfinite(pos.z) || std::isnan(d_max)) return;
  const int64_t x0 = cell_of(pos.x - d_max), x1 = cell_of(pos.x + d_max);
  const int64_t z0 = cell_of(pos.z - d_max), z1 = cell_of(pos.z + d_max);
  if (x1 < x0 || z1 < z0) return;

  // The range normally spans a few cells. A set whose reach is absurd would
  // make it span more cells than the grid holds: then walk the occupied
  // cells inside the range instead, in the same order.
  const double span = (static_cast<double>(x1) - static_cast<double>(x0) + 1) *
                      (static_cast<double>(z1) - static_cast<double>(z0) + 1);
  if (span > static_cast<double>(cells_.size())) {
    std::vector<std::pair<int64_t, int64_t>> hit;  // (z, x)
    for (const auto& [cell, list] : cells_)
      if (cell.first >= x0 && cell.first <= x1 && cell.second >= z0 && cell.second <= z1)
        hit.emplace_back(cell.second, cell.first);
    // The map's iteration order is unspecified, so sorting by z and then x restores the row order
    // of the plain loop below.
    std::sort(hit.begin(), hit.end());
    for (const auto& [cz, cx] : hit)
      for (uint32_t i : cells_.find({cx, cz})->second) push_by(pos, places_[i], rho, lo, hi, d_max);
    return;
  }
  for (int64_t cz = z0; cz <= z1; ++cz) {
    for (int64_t cx = x0; cx <= x1; ++cx) {
      const auto it = cells_.find({cx, cz});
      if (it == cells_.end()) continue;
      for (uint32_t i : it->second) push_by(pos, places_[i], rho, lo, hi, d_max);
    }
  }
}

void Trunks::push_by(Vec3& pos, const Placed& t, double rho, double lo, double hi, double d_max) const {
  const TrunkPlace& p = t.place;
  const double dx = pos.x - p.x, dz = pos.z - p.z;
  const double d = std::hypot(dx, dz);
  // Closer than 1e-6 to the axis there is no usable direction to push along, and the division by d
  // at the end would break down.
  if (!(d < d_max && d >= 1e-6)) return;
  if (!profiles_ || p.profile >= profiles_->size()) return;
  const Profile& prof = (*profiles_)[p.profile];
  const uint32_t slices = prof.slices;
  if (slices == 0 || prof.radii.size() < static_cast<size_t>(slices) * kBins) return;

  // With base 10 and stretch 2, a world height of 12 is model height 1.0, the start of slice 4.
  const double top = (hi - p.y) / p.stretch;
  const double bottom = (lo - p.y) / p.stretch;
  if (!(top >= 0) || !(bottom <= slices * kSliceHeight)) return;
  const double s_top_d = std::min(std::floor(top * 4), static_cast<double>(slices - 1));
  const double s_bot_d = std::floor(std::max(bottom, 0.0) * 4);
  if (!(s_top_d >= s_bot_d)) return;
  const uint32_t s_top = common::saturate_cast<uint32_t>(s_top_d);
  const uint32_t s_bot = common::saturate_cast<uint32_t>(s_bot_d);

  // Turning the offset into the model's frame lets the stored bins be used without rotating them.
  const double lx = dx * t.cos_yaw - t.sin_yaw * dz;
  const double lz = dz * t.cos_yaw + dx * t.sin_yaw;
  const double theta = std::atan2(lz, lx);
  const double rho2 = rho * rho;

  double need = 0;
  for (uint32_t k = 0; k < kBins; ++k) {
    float r = 0;
    for (uint32_t s = s_bot; s <= s_top; ++s) {
      const float v = prof.radii[static_cast<size_t>(s) * kBins + k];
      if (v > r) r = v;
    }
    if (r == 0) continue;
    const double el = wrap((k * kBinWidth - kPi) - theta);
    const double eh = wrap(((k + 1) * kBinWidth - kPi) - theta);
    double delta = 0;
    // The bin's two edges are measured from the body's direction. If they enclose it, delta is 0;
    // otherwise it is the angle to the nearer edge, so edges at -0.3 and -0.104 give 0.104.
    if (!(el <= 0 && 0 <= eh)) {
      delta = std::min(std::abs(el), std::abs(eh));
      if (delta >= kPi / 2) continue;
    }
    const double rr = r * p.spread;
    const double sd = std::sin(delta), cd = std::cos(delta);
    const double first = sd > 1e-9 ? rho / sd : std::numeric_limits<double>::infinity();
    double clearance;
    // `first` is the distance at which the circle touches the line of the bin's edge. It counts
    // only if the contact point lies within the bark radius: rr = 1, rho = 0.3 and delta = 0.5
    // give a contact at 0.549 and a clearance of 0.626.
    if (cd * first <= rr) {
      clearance = first;
    } else {
      // Otherwise the circle rests on the outer end of that edge: with delta = 0.1 the clearance
      // is about 1.278. Straight ahead it is simply rho + rr.
      clearance = std::sqrt(std::max(rho2 - (sd * rr) * (sd * rr), 0.0)) + cd * rr;
    }
    if (clearance > need) need = clearance;  // NaN ignored
  }
  // Bodies are only moved outward, along their own direction from the axis: an offset of (0.3,
  // 0.4) with need 0.8 becomes (0.48, 0.64).
  if (need > d) {
    pos.x = p.x + dx / d * need;
    pos.z = p.z + dz / d * need;
  }
}

}  // namespace trunks
