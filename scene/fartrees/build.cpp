/*
 * Walks the grid cells around the camera row by row and appends one fixed-size record per tree to
 * the pine or leafy buffer. A cell's kind and the distance to its centre decide whether it grows
 * trees and how many; hashes of its column, row and tree number then place, scale, turn and tint
 * each one. No running random state is kept, so a tree's place does not depend on the cells
 * visited before it.
 */
#include "scene/fartrees/build.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "common/elapsed.hpp"
#include "common/saturate.hpp"
#include "sim/world/random.hpp"

namespace scene::fartrees {
namespace {

using world::random::hash_int;

// A hash as a fraction in [0, 1).
double unit(uint32_t h) noexcept { return static_cast<double>(h) / 4294967296.0; }

constexpr std::array<double, 3> kPineBase = {0.0242, 0.0685, 0.0232};
constexpr std::array<double, 3> kBroadleafBase = {0.0595, 0.1301, 0.0242};
constexpr std::array<double, 3> kSnow = {0.815, 0.846, 0.888};

// The impostor model of a pine: four variants by share (0.3, 0.47, 0.13,
// 0.07 of 0.97), the differences taken one after another; snow adds 0.99
// of its weight.
double pine_variant(double q, double t) noexcept {
  // For q = 0.5, v is 0.485, past the first share; 0.485 - 0.3 = 0.185 is below 0.47, so the
  // variant is 1, or 1.7425 with a snow weight of 0.75.
  const double v = q * 0.97;
  double variant = 1;
  if (v < 0.3)
    variant = 0;
  else if (v - 0.3 < 0.47)
    variant = 1;
  else if (v - 0.3 - 0.47 < 0.13)
    variant = 2;
  else if (v - 0.3 - 0.47 - 0.13 < 0.07)
    variant = 3;
  return variant + t * 0.99;
}

double broadleaf_variant(double q, uint8_t kind, bool snowy) noexcept {
  if (snowy) return 15;
  if (kind == kDryBroadleaf) return 11;
  // Spreads q over variants 5 to 8: 0.6 gives 2 + 5 = 7.
  return std::min(std::floor(q * 4), 3.0) + 5;
}

}  // namespace

// Multiplying by 0.0625 divides by the cell size of 16: for c = 0 the bounds -162.5 and 162.5 give
// cells 0 to 163.
CellSpan cells_around(double c) noexcept {
  // Negative and NaN bounds count as 0; the far bound is capped at 511.
  const auto first = common::saturate_cast<uint64_t>(std::floor((c - kReach) * 0.0625));
  const auto last = std::min(common::saturate_cast<uint64_t>(std::ceil((c + kReach) * 0.0625)), kLastCell);
  return {first, last};
}

Built build(const Terrain& terrain, const Kinds& kinds, double x, double z, std::optional<double> inner,
            std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  Built out;
  const CellSpan rows = cells_around(z);
  const CellSpan cols = cells_around(x);
  // The grid's size is checked here, before the loops look up any cell.
  if (rows.empty() || cols.empty() || kinds.cells.size() != kSide * kSide) {
    out.ms = common::elapsed_ms(started);
    return out;
  }
  const double radius = inner ? *inner : kDefaultInner;
  const bool impostors = inner.has_value();
  const double m = impostors ? 1 : 0;

  for (uint64_t row = rows.first; row <= rows.last; ++row) {
    if (stop.stop_requested()) break;
    const double r = static_cast<double>(row);
    const double ez = (r + 0.5) * 16 - z;
    const double dz2 = ez * ez;
    const double wave = 2 * std::sin(r * 0.21);
    for (uint64_t col = cols.first; col <= cols.last; ++col) {
      const KindCell& cell = kinds.at(col, row);
      if (cell.kind == kNone) continue;
      const double c = static_cast<double>(col);
      const double ex = (c + 0.5) * 16 - x;
      const double d = std::sqrt(ex * ex + dz2);
      // Measured to the cell's centre for all its trees, so one near the cell's edge can stand
      // slightly outside the ring.
      if (radius > d || d > kReach) continue;

      double count = 1;
      if (cell.kind == kBroadleaf || cell.kind == kPine) {
        if (d < kNearReach) count = 2 + m;
      } else {
        // Sparse kinds: clumps along two crossing waves, thinned by a hash.
        if (!(std::sin(2.3 * std::sin(c * 0.17) + r * 0.31) * std::sin(c * 0.37 + wave) > 0.45)) continue;
        const double threshold = cell.kind == kSparsePine ? 0.35 : 0.3;
        if (!(unit(hash_int(7, c, r, 3)) < threshold)) continue;
      }
      const bool pine = cell.kind == kPine || cell.kind == kSparsePine;
      const double t = cell.snowy ? 0.75 : 0;
      std::vector<float>& buffer = pine ? out.pines : out.leafy;

      for (double i = 0; i < count; ++i) {
        // A cell holds at most three trees, so 3 * c + i never repeats between columns: column 10
        // uses 30 to 32, column 11 starts at 33.
        const double px = unit(hash_int(11, 3 * c + i, r, 1)) * 16 + c * 16;
        const double pz = unit(hash_int(13, c, 3 * r + i, 2)) * 16 + r * 16;
        const double y = terrain.height(px, pz) + (-0.1);
        // Drops a tree on low ground; the hashes take i itself, so the cell's other trees keep
        // their places.
        if (y < 0.3) continue;
        double s = unit(hash_int(17, c, r, i)) * 0.55 + 0.8;
        if (m == 1) s *= 1.15;
        const double sy = unit(hash_int(23, c, r, i)) * 0.3 + 0.9;
        const double a = unit(hash_int(19, c, r, i)) * 6.28;
        const double b = unit(hash_int(29, c, r, i)) * 0.3 + 0.85;

        std::array<double, 4> tail{};
        if (impostors) {
          const double q = unit(hash_int(31, c, r, i));
          const double variant = pine ? pine_variant(q, t) : broadleaf_variant(q, cell.kind, cell.snowy);
          tail = {b, b, b, variant};
        } else {
          const std::array<double, 3>& base = pine ? kPineBase : kBroadleafBase;
          // Brightness scales only the base colour, not the snow: a snowy pine with b = 1 gets red
          // 0.0242 * 0.25 + 0.75 * 0.815 = 0.6173.
          for (std::size_t k = 0; k < 3; ++k) tail[k] = b * base[k] * (1 - t) + t * kSnow[k];
          tail[3] = 0;
        }

        const double ca = std::cos(a);
        const double sa = std::sin(a);
        const std::array<double, kRecordFloats> record = {
            ca * s, 0, sa * s, px,  //
            0, sy * s, 0, y,        //
            -sa * s, 0, ca * s, pz,  //
            tail[0], tail[1], tail[2], tail[3]};
        // Narrowed to float only here; each tree adds all 16 values or none, so the buffers hold
        // whole records.
        for (const double v : record) buffer.push_back(static_cast<float>(v));
      }
    }
  }
  out.ms = common::elapsed_ms(started);
  return out;
}

}  // namespace scene::fartrees
