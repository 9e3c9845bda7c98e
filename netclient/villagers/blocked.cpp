#include "netclient/villagers/blocked.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/saturate.hpp"

namespace villagers_net {
namespace {

int32_t cell_of(double v) { return common::saturate_floor<int32_t>(v / Blocked::kCell); }

uint64_t key_of(int32_t cx, int32_t cz) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(cx)) << 32) | static_cast<uint32_t>(cz);
}

bool near_origin(double v) { return std::fabs(v) <= Blocked::kFar; }

}  // namespace

void Blocked::assign(std::vector<Rect> rects, std::vector<Wall> walls) {
  rects_ = std::move(rects);
  walls_ = std::move(walls);
  items_.clear();
  cells_.clear();
  far_.clear();

  std::vector<std::pair<uint64_t, uint32_t>> entries;
  // Files an item under every cell of the box (x0, z0)..(x1, z1), or with
  // the far ones. The box must hold no NaN and have x0 <= x1, z0 <= z1.
  auto file = [&](uint32_t item, double x0, double z0, double x1, double z1) {
    if (!near_origin(x0) || !near_origin(x1) || !near_origin(z0) || !near_origin(z1)) {
      far_.push_back(item);
      return;
    }
    const int32_t cx0 = cell_of(x0), cx1 = cell_of(x1), cz0 = cell_of(z0), cz1 = cell_of(z1);
    if (int64_t{cx1} - cx0 >= kMaxSpanCells || int64_t{cz1} - cz0 >= kMaxSpanCells) {
      far_.push_back(item);
      return;
    }
    for (int32_t cx = cx0; cx <= cx1; ++cx)
      for (int32_t cz = cz0; cz <= cz1; ++cz) entries.emplace_back(key_of(cx, cz), item);
  };

  // Index sizes stay below kWallBit: the decoder's state limits keep the
  // building count far smaller.
  const size_t n_rects = std::min<size_t>(rects_.size(), kWallBit - 1);
  const size_t n_walls = std::min<size_t>(walls_.size(), kWallBit - 1);
  for (size_t i = 0; i < n_rects; ++i) {
    const Rect& r = rects_[i];
    // The grown box holds the plain one, so it serves both tests. A box with
    // a NaN side or inside out contains no point and is left out.
    const double x0 = r.x0 - kBuiltOverMargin, x1 = r.x1 + kBuiltOverMargin;
    const double z0 = r.z0 - kBuiltOverMargin, z1 = r.z1 + kBuiltOverMargin;
    if (!(x0 <= x1) || !(z0 <= z1)) continue;
    file(static_cast<uint32_t>(i), x0, z0, x1, z1);
  }
  for (size_t i = 0; i < n_walls; ++i) {
    const Wall& w = walls_[i];
    const settlement::WallEnds e = settlement::wall_ends(w.gx, w.gz, w.angle, w.len);
    // Ends with a NaN make every distance NaN (or infinite): never blocked.
    if (std::isnan(e.sx) || std::isnan(e.sz) || std::isnan(e.ex) || std::isnan(e.ez)) continue;
    // A point blocked by the run lies within kWallReach of the segment, so
    // within its bounding box grown by a little more (the margin covers the
    // rounding of the distance).
    constexpr double kMargin = kWallReach + 0.2;
    file(kWallBit | static_cast<uint32_t>(i), std::min(e.sx, e.ex) - kMargin, std::min(e.sz, e.ez) - kMargin,
         std::max(e.sx, e.ex) + kMargin, std::max(e.sz, e.ez) + kMargin);
  }

  std::sort(entries.begin(), entries.end());
  items_.reserve(entries.size());
  for (size_t i = 0; i < entries.size();) {
    const uint64_t key = entries[i].first;
    const auto begin = static_cast<uint32_t>(items_.size());
    for (; i < entries.size() && entries[i].first == key; ++i) items_.push_back(entries[i].second);
    cells_.emplace(key, Span{begin, static_cast<uint32_t>(items_.size())});
  }
}

template <class Test>
bool Blocked::any(double x, double z, Test&& test) const {
  // Items in the grid have finite boxes: a point that is not finite can only
  // be inside a far one.
  if (std::isfinite(x) && std::isfinite(z)) {
    const auto it = cells_.find(key_of(cell_of(x), cell_of(z)));
    if (it != cells_.end()) {
      for (uint32_t i = it->second.begin; i < it->second.end; ++i)
        if (test(items_[i])) return true;
    }
  }
  for (uint32_t item : far_)
    if (test(item)) return true;
  return false;
}

bool Blocked::rect_at(uint32_t item, double x, double z) const {
  const Rect& r = rects_[item];
  return r.x0 <= x && x <= r.x1 && r.z0 <= z && z <= r.z1;
}

bool Blocked::at(double x, double z) const {
  return any(x, z, [&](uint32_t item) {
    if ((item & kWallBit) == 0) return rect_at(item, x, z);
    const Wall& w = walls_[item & ~kWallBit];
    return settlement::wall_distance(x, z, w.gx, w.gz, w.angle, w.len) < kWallReach;
  });
}

bool Blocked::built_over(double x, double z) const {
  return any(x, z, [&](uint32_t item) {
    if ((item & kWallBit) != 0) return false;
    const Rect& r = rects_[item];
    return r.x0 - kBuiltOverMargin <= x && x <= r.x1 + kBuiltOverMargin && r.z0 - kBuiltOverMargin <= z &&
           z <= r.z1 + kBuiltOverMargin;
  });
}

}  // namespace villagers_net
