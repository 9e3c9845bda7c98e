/*
 * Sizes height grids and patches, blends biome colours, rasterises river segments and walks along
 * a river to a landing beyond a drop. Requested sides are clamped before anything is sized from
 * them. The queries stand apart from one another and keep no state between calls, except that
 * patch_colour holds a table filled through blend_colour.
 */
#include "scene/world/grids.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/world/climate.hpp"
#include "tables/tables.hpp"

namespace scene {

std::size_t grid_side(int64_t n) noexcept {
  if (n <= 0) return 0;
  return static_cast<std::size_t>(std::min(n, kMaxGridSide));
}

std::optional<PatchPlan> patch_plan(double cx, double cz, double step, int64_t n) noexcept {
  if (n < 0 || !std::isfinite(cx) || !std::isfinite(cz) || !std::isfinite(step)) return std::nullopt;
  PatchPlan p;
  p.n = n >= 3 ? static_cast<std::size_t>(std::min(n, kMaxPatchSide)) : 2;
  // n vertices span n - 1 steps: n = 5 and step 2 give half = 4, so a centre of 100 puts the
  // vertices from 96 to 104. A capped n keeps its step, so the patch covers less ground.
  const double half = step * static_cast<double>(p.n - 1) * 0.5;
  p.x0 = cx - half;
  p.z0 = cz - half;
  return p;
}

namespace {

uint32_t blend_colour(const tables::BiomeDef& b) {
  // A grass value of 0.5 gives t = 0.4, which moves a channel from 100 towards 200 as far as 140.
  const float t = static_cast<float>(std::clamp(b.grass, 0.0, 1.0)) * 0.8f;
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const float g = static_cast<float>((b.ground >> shift) & 0xff);
    const float c = static_cast<float>((b.grassColor >> shift) & 0xff);
    const float v = g + (c - g) * t;
    const uint32_t byte = common::saturate_round<uint8_t>(static_cast<double>(v));
    out |= byte << shift;
  }
  return out;
}

}  // namespace

uint32_t patch_colour(uint8_t biome) {
  // Built on the first call; other threads arriving meanwhile wait until the local static is
  // initialised.
  static const std::array<uint32_t, world::Biome::kCount> kColours = [] {
    std::array<uint32_t, world::Biome::kCount> c{};
    for (uint8_t id = 0; id < world::Biome::kCount; ++id) c[id] = blend_colour(world::Biome::info(id));
    return c;
  }();
  return biome < kColours.size() ? kColours[biome] : 0;
}

std::vector<uint8_t> river_mask(std::span<const world::RiverSegment> segments, int64_t size) {
  const int64_t s = size >= 17 ? std::min(size, kMaxRiverMaskSide) : 16;
  const double c = 8192.0 / static_cast<double>(s);
  const double h = 0.5 * c;
  std::vector<uint8_t> out(static_cast<std::size_t>(s * s), 0);
  for (const world::RiverSegment& seg : segments) {
    const double ex = seg.x1 - seg.x0, ez = seg.z1 - seg.z0;
    // The floor keeps a segment of zero length from dividing by 0; t is then 0 and d is the
    // distance to its start.
    const double len2 = std::fmax(ex * ex + ez * ez, 1e-9);
    // Coverage is above 0 only while d < w + h, so the larger width plus a whole cell leaves out
    // no touched cell.
    const double m = std::fmax(seg.width0, seg.width1) + c;
    const int64_t k0 = std::max<int64_t>(common::saturate_floor<int64_t>((std::fmin(seg.x0, seg.x1) - m) / c), 0);
    const int64_t k1 = std::min<int64_t>(common::saturate_floor<int64_t>((std::fmax(seg.x0, seg.x1) + m) / c), s - 1);
    const int64_t r0 = std::max<int64_t>(common::saturate_floor<int64_t>((std::fmin(seg.z0, seg.z1) - m) / c), 0);
    const int64_t r1 = std::min<int64_t>(common::saturate_floor<int64_t>((std::fmax(seg.z0, seg.z1) + m) / c), s - 1);
    // The low index is only raised and the high one only lowered, so a segment wholly outside the
    // world ends up with an empty range.
    if (k1 < k0 || r1 < r0) continue;
    for (int64_t r = r0; r <= r1; ++r) {
      for (int64_t k = k0; k <= k1; ++k) {
        const double px = (static_cast<double>(k) + 0.5) * c - seg.x0;
        const double pz = (static_cast<double>(r) + 0.5) * c - seg.z0;
        const double t = std::clamp((ex * px + ez * pz) / len2, 0.0, 1.0);
        const double d = std::hypot(px - ex * t, pz - ez * t);
        const double w = seg.width0 + t * (seg.width1 - seg.width0);
        // With c = 8 and w = 10, a centre at d = 8 gives (4 + 10 - 8) / 8 = 0.75, stored as 191.
        // The first factor dims channels narrower than a cell: w = 2 halves the result.
        const double a = std::fmin(2 * w / c, 1.0) * std::clamp((h + w - d) / c, 0.0, 1.0) * 255;
        const uint8_t v = common::saturate_round<uint8_t>(a);
        uint8_t& cell = out[static_cast<std::size_t>(r * s + k)];
        if (v > cell) cell = v;
      }
    }
  }
  return out;
}

double portage_depth() { return std::fabs(tables::tables().world.SWIM_DEPTH); }

std::optional<Landing> portage_to(const Terrain& t, double min_depth, double x, double z, double dx,
                                  double dz) {
  const double len = std::hypot(dx, dz);
  if (!(len >= 1e-6) || !std::isfinite(len)) return std::nullopt;
  const double ux = dx / len, uz = dz / len;
  const double w0 = t.water(x, z);
  double px = x, pz = z;
  for (int step = 0; step < 30; ++step) {
    // Follow the river where it runs, turned to agree with the direction.
    const world::Flow f = t.flow(px, pz);
    double vx = ux, vz = uz;
    if (f.strength > 0.2) {
      // Turning the flow lets the search run upstream too: direction (1, 0) with flow (-0.6, 0.8)
      // has a negative dot product, so the heading becomes (0.6, -0.8).
      const bool along = f.dx * ux + f.dz * uz >= 0;
      vx = along ? f.dx : -f.dx;
      vz = along ? f.dz : -f.dz;
    }
    // Two units along the bisector of the direction and the heading.
    const double hx = ux + vx, hz = uz + vz;
    double k = js::math::hypot_v8(hx, hz);
    if (k == 0 || k != k) k = 1;
    const double nx = px + 2 * hx / k, nz = pz + 2 * hz / k;

    // Keep to the deepest water across the heading.
    double bx = nx, bz = nz;
    // With no wet probe the point stays on the step itself, so the search can cross dry ground.
    // The flag lets the first wet probe win whatever its depth; equal depths keep the earlier one.
    bool wet = false;
    double deepest = 0;
    for (int j = 8; j >= -8; j -= 2) {
      const double qx = nx + j * vz, qz = nz - j * vx;
      const world::Surface q = t.surface(qx, qz);
      if (!(q.water > 0)) continue;
      const double depth = q.water - q.height;
      if (!wet || depth > deepest) {
        wet = true;
        deepest = depth;
        bx = qx;
        bz = qz;
      }
    }
    px = bx;
    pz = bz;

    const world::Surface b = t.surface(px, pz);
    const double w = b.water;
    if (!(w > 0)) continue;
    if (!(std::fabs(w - w0) >= 1)) continue;
    // A landing needs water at least min_depth deep over the ground.
    if (!(w - b.height >= min_depth)) continue;
    // Rejects points too close to the drop. If the level falls from 5 to 2 at x = 0 and the walk
    // heads along +x from -4, the points at 0 and 2 still see 5 behind them; 4 is the first to
    // pass.
    if (!(std::fabs(t.water(px + 3 * ux, pz + 3 * uz) - w) < 0.3)) continue;
    if (!(std::fabs(t.water(px - 3 * ux, pz - 3 * uz) - w) < 0.3)) continue;
    return Landing{px, w, pz};
  }
  return std::nullopt;
}

}  // namespace scene
