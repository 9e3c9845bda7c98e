/*
 * Builds a waterfall strip by searching the ground along the fall direction. The centre line comes
 * first: its lip, the start of the upper water before it, and the wet width around that start,
 * which recentres and sizes the strip. Each of the 7 columns then repeats the lip and start search
 * from its own base point, and rows are laid from the upper water downwards. Distances along the
 * fall are measured from the point a search was given, so a column's values only fit its own base.
 */
#include "scene/land/curtain.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace scene::falls {
namespace {

V2 along(V2 p, float d, V2 dir) { return {p.x + d * dir.x, p.z + d * dir.z}; }

// v limited to lo..hi; NaN gives lo.
float limit(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Searches that step a position by 0.1 in f32 end when the position no
// longer moves (beyond about 2^20 units) or after this many steps, so that
// no input can keep them going; both are far beyond any terrain's range.
constexpr int kMaxSteps = 1 << 16;

// The nearest vertex index of a window position along one axis.
std::size_t nearest(float v, float step, std::size_t n) {
  const int64_t i = common::saturate_round<int64_t>(static_cast<double>(v / step));
  return static_cast<std::size_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(n) - 1));
}

}  // namespace

// Column 3 comes out as exactly 0, which is why index 3 stands for the centre line in shape.
const std::array<float, 7> kAcross = [] {
  std::array<float, 7> t{};
  for (int k = 0; k < 7; ++k) t[static_cast<std::size_t>(k)] = 2.0f * static_cast<float>(k) / 6.0f - 1.0f;
  return t;
}();

float Grid::bil(std::span<const float> values, float x, float z) const {
  // Keeps the cell index at n - 2 or less, so that the reads at k + 1 and k + n + 1 stay inside:
  // with n = 5 the limit is 3.999 and the index at most 3.
  const float B = static_cast<float>(n - 1) - 0.001f;
  const float u = limit(x / step, 0.0f, B);
  const float w = limit(z / step, 0.0f, B);
  const float fi = std::floor(u);
  const float fj = std::floor(w);
  const float fu = u - fi;
  const float fw = w - fj;
  const std::size_t k = static_cast<std::size_t>(fj) * n + static_cast<std::size_t>(fi);
  return (1 - fw) * (values[k] * (1 - fu) + values[k + 1] * fu) +
         fw * (values[k + n] * (1 - fu) + values[k + n + 1] * fu);
}

float level_below(const Grid& g, V2 p, V2 dir, float fallback) {
  float level = INFINITY;
  bool any = false;
  for (const float d : {0.0f, 0.8f, 1.6f, 2.4f}) {
    const V2 q = along(p, d, dir);
    const std::size_t i = nearest(q.z, g.step, g.n) * g.n + nearest(q.x, g.step, g.n);
    if (g.wet[i] == 1) {
      any = true;
      level = std::fmin(level, g.water[i]);
    }
  }
  if (!any) return fallback;
  // The cap matters when the samples still touch higher water: with fallback 10, a lone wet level
  // of 14 gives 10.3, while 14 and 9.8 give 9.8.
  return std::fmin(level, fallback + 0.3f);
}

float across_height(const Grid& g, V2 p, V2 perp) {
  const V2 a = along(p, 0.6f, perp);
  const V2 b = along(p, -0.6f, perp);
  return ((2 * g.bil(g.heights, p.x, p.z) + g.bil(g.heights, a.x, a.z)) + g.bil(g.heights, b.x, b.z)) / 4;
}

std::optional<float> lip_crossing(const Grid& g, V2 p, V2 dir, V2 perp, float top, float bottom) {
  const float mid = (top + bottom) / 2;
  std::optional<float> kept;
  for (float f = -7.0f; f < 7.0f; f += 0.1f) {
    const float a = across_height(g, along(p, f, dir), perp);
    const float b = across_height(g, along(p, f + 0.1f, dir), perp);
    // Inclusive on one side only, so ground exactly at mid on a shared sample is counted in one
    // step, not two.
    if (a >= mid && mid > b) {
      // Linear interpolation inside the step: f = 1, a = 5.3, mid = 5 and b = 4.9 give 1 + 0.3 *
      // 0.1 / 0.4 = 1.075.
      const float c = f + (a - mid) * 0.1f / std::fmax(a - b, 0.0001f);
      if (!kept || std::fabs(c) < std::fabs(*kept)) kept = c;
    }
  }
  return kept;
}

float water_start(const Grid& g, V2 p, V2 dir, V2 perp, float top, float f) {
  const float end = f - 0.3f;
  float s = f - 9.0f;
  for (int n = 0; s < end && n < kMaxSteps; ++n) {
    if (across_height(g, along(p, s, dir), perp) < top - 0.25f) return s;
    const float next = s + 0.1f;
    if (!(next > s)) break;
    s = next;
  }
  return end;
}

float footprint_top(const Grid& g, V2 p) {
  const float a = 0.45f * g.step;
  const float b = 0.4f * g.step;
  const V2 at[9] = {{p.x, p.z},     {p.x + a, p.z},     {p.x - a, p.z},
                    {p.x, p.z + a}, {p.x, p.z - a},     {p.x + b, p.z + b},
                    {p.x + b, p.z - b}, {p.x - b, p.z + b}, {p.x - b, p.z - b}};
  float top = g.bil(g.heights, at[0].x, at[0].z);
  for (int k = 1; k < 9; ++k) top = std::fmax(top, g.bil(g.heights, at[k].x, at[k].z));
  return top;
}

std::optional<CurtainStrip> shape(const Grid& g, float top, float low, V2 C, V2 dir) {
  // dir turned a quarter: (1, 0) gives (0, 1). It is unit length when dir is, so widths along it
  // are world units.
  const V2 perp{-dir.z, dir.x};

  // The lip and where the upper water begins before it.
  const float bottom0 = level_below(g, C, dir, low);
  const std::optional<float> lip = lip_crossing(g, C, dir, perp, top, bottom0);
  if (!lip) return std::nullopt;
  const float f = *lip;
  const V2 S = along(C, water_start(g, C, dir, perp, top, f) - 0.9f, dir);

  // How far the sheet stands wet on either side of the start point.
  auto wet_reach = [&](float side) {
    float reach = 0;
    // Looks at most 13.75 units out and ends at the first sample that is not wet, so water beyond
    // a dry bar does not widen the fall.
    for (int k = 1; k <= 55; ++k) {
      const float w = 0.25f * static_cast<float>(k);
      const V2 Q = along(S, side * w, perp);
      if (!(g.bil(g.sheet, Q.x, Q.z) > g.bil(g.heights, Q.x, Q.z) + 0.03f)) break;
      reach = w;
    }
    return reach;
  };
  const float wp = wet_reach(1.0f);
  const float wm = wet_reach(-1.0f);

  // With wp = 5 and wm = 2 the centre moves 1.5 and hw is 3.85, so the strip runs from -2.35 to
  // 5.35, 0.35 past the water on both sides.
  const float shift = std::clamp((wp - wm) / 2, -2.0f, 2.0f);
  const V2 Cc = along(C, shift, perp);
  // Read again past the lip of the moved centre. Staying 0.5 under top keeps the drop positive for
  // the divisions and roots below.
  const float bottom = std::fmin(level_below(g, along(Cc, f + 0.8f, dir), dir, low), top - 0.5f);
  const float hw = std::clamp((wp + wm) / 2 + 0.35f, 0.7f, 12.0f);

  // Each column's own lip and start, the inner starts smoothed twice.
  std::array<V2, 7> base{};
  std::array<float, 7> start{};
  for (std::size_t k = 0; k < 7; ++k) {
    base[k] = along(Cc, kAcross[k] * hw, perp);
    // A column without a crossing takes the centre lip, and the clamp keeps neighbouring columns
    // from tearing apart.
    float fk = lip_crossing(g, base[k], dir, perp, top, bottom).value_or(f);
    fk = std::clamp(fk, f - 1.2f, f + 1.2f);
    start[k] = water_start(g, base[k], dir, perp, top, fk);
  }
  std::array<float, 7> a = start;
  // Reads one array and writes the other, so each average uses unsmoothed neighbours; the outer
  // columns stay put. A lone 4 in the centre among zeros becomes 1, 2, 1, then 0.25, 1, 1.5, 1,
  // 0.25.
  for (std::size_t i = 1; i <= 5; ++i) a[i] = ((start[i - 1] + 2 * start[i]) + start[i + 1]) / 4;
  for (std::size_t i = 1; i <= 5; ++i) start[i] = ((a[i - 1] + 2 * a[i]) + a[i + 1]) / 4;

  const float drop = top - bottom;
  // A drop of 10 gives 23 segments, so 26 rows.
  const int64_t segs =
      std::clamp<int64_t>(common::saturate_cast<int64_t>(std::ceil(static_cast<double>(drop / 0.45f))), 5, 48);
  const std::size_t R = static_cast<std::size_t>(segs) + 3;
  const float fsegs = static_cast<float>(segs);

  CurtainStrip out;
  out.rows = R;
  out.half_width = hw;
  out.bottom = bottom;
  out.vertices.resize(R * 7);
  for (std::size_t k = 0; k < 7; ++k) {
    const float t = kAcross[k];
    // 1.15 at the centre and 0.85 at the edges, so the middle arcs further out.
    const float bulge = 0.85f + 0.3f * (1 - t * t);
    float s_prev = 0;
    float y_prev = 0;
    for (std::size_t r = 0; r < R; ++r) {
      float s, y, fall;
      if (r < 3) {
        s = r == 0 ? start[k] - 2.2f : (r == 1 ? start[k] - 0.8f : start[k]);
        y = top + 0.03f;
        fall = 0;
      } else {
        // The exponent packs rows closer near the lip. The last row has p = 1 and ends 0.35 below
        // bottom, under the lower water.
        const float p = std::pow(static_cast<float>(r - 2) / fsegs, 1.35f);
        const float dy = p * (drop + 0.35f);
        y = top - dy;
        // Never upstream of the row above, which may have been pushed out by the ground search.
        s = std::fmax((start[k] + 0.12f) + (0.55f * bulge) * std::sqrt(dy), s_prev);
        fall = 1;
        // Push the row downstream until the ground under it lies clearly below.
        if (y > bottom + 0.8f) {
          // The reach grows with the height lost since the previous row: 0.5 lower searches 3
          // units. If no position clears the ground, s stays as it was.
          const float end = s + 1 + 4 * (y_prev - y);
          float q = s;
          for (int n = 0; q < end && n < kMaxSteps; ++n) {
            if (footprint_top(g, along(base[k], q, dir)) <= y - 0.3f) {
              s = q;
              break;
            }
            const float next = q + 0.1f;
            if (!(next > q)) break;
            q = next;
          }
        }
      }
      const V2 at = along(base[k], s, dir);
      out.vertices[r * 7 + k] = {at.x, y, at.z, t, fall, 0};
      s_prev = s;
      y_prev = y;
    }
  }

  out.foot_row = R - 1;
  for (std::size_t r = 3; r < R; ++r) {
    // Height depends on the row alone, so the centre column answers for all seven.
    if (out.vertices[r * 7 + 3].y <= bottom) {
      out.foot_row = r;
      break;
    }
  }

  float v = 0;
  for (std::size_t r = 0; r < R; ++r) {
    if (r > 0) {
      const Vertex& p = out.vertices[(r - 1) * 7 + 3];
      const Vertex& q = out.vertices[r * 7 + 3];
      const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
      // Length is summed down the centre column and shared by the whole row, so v stays level
      // across the strip.
      v = v + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    for (std::size_t k = 0; k < 7; ++k) out.vertices[r * 7 + k].v = v;
  }

  out.lip = along(Cc, start[3], dir);
  return out;
}

}  // namespace scene::falls
