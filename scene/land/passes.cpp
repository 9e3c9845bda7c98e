/*
 * Computes per-vertex fields over a square window: water slope, closeness to the sea, sea flags
 * and sea openness. `surface_term` then picks one of these values for a vertex, and `unit_byte`
 * turns a value into a byte. The grid passes answer an empty list both for sizes that do not fit
 * and for a requested stop, so a caller has to check the size before indexing. The two wide
 * searches avoid visiting a full square per vertex: `wet_band` first reduces each row to nearest
 * distances, and `openness` uses a table of running counts.
 */
#include "scene/land/passes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturate.hpp"
#include "common/stop.hpp"
#include "sim/world/shape.hpp"

namespace scene::land {
namespace {

// Division instead of n * n, which could overflow. The remainder matters: size 10 with n = 3
// passes the quotient test and fails only there.
bool square(std::size_t size, std::size_t n) { return n != 0 && size / n == n && size % n == 0; }

// The smallest |a| <= reach such that (column + a) is marked in `row`; a
// value above reach when there is none. Filled for every column of a row by
// one sweep each way. The values stay below 2 n + 2 (reach is at most n), so
// 32 bits hold them: half the memory of a window-sized list.
void nearest_in_row(std::span<const uint8_t> row, std::span<int32_t> out, int64_t far) {
  const std::size_t n = row.size();
  // Starts as if a marked column lay `far` before the row, so every column without a real one
  // reads at least `far`. The caller passes reach + 1, which makes such values fail its reach
  // test.
  int64_t last = -far;
  for (std::size_t c = 0; c < n; ++c) {
    if (row[c]) last = static_cast<int64_t>(c);
    out[c] = static_cast<int32_t>(static_cast<int64_t>(c) - last);
  }
  // The second sweep does the same from the right and keeps the smaller distance. For the row 0 1
  // 0 0 1 the result is 1 0 1 1 0.
  last = static_cast<int64_t>(n) + far;
  for (std::size_t c = n; c-- > 0;) {
    if (row[c]) last = static_cast<int64_t>(c);
    out[c] = static_cast<int32_t>(std::min<int64_t>(out[c], last - static_cast<int64_t>(c)));
  }
}

}  // namespace

std::vector<float> water_tip(std::span<const uint8_t> wet, std::span<const float> water,
                             std::size_t n, float s, std::stop_token stop) {
  if (!square(wet.size(), n) || water.size() != wet.size()) return {};
  std::vector<float> tip;
  if (!common::fill_in_slices(tip, wet.size(), 0.0f, stop)) return {};
  // Only the value 1 counts as water here. The level stored at any other vertex must stay out of
  // the differences, or a shoreline would read as a steep slope.
  auto counts = [&](std::size_t c, std::size_t r) { return wet[r * n + c] == 1; };
  for (std::size_t j = 0; j < n; ++j) {
    if (stop.stop_requested()) return {};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = j * n + i;
      if (wet[c] != 1) continue;
      const float F = water[c];
      const bool L = i > 0 && counts(i - 1, j);
      const bool R = i + 1 < n && counts(i + 1, j);
      const bool U = j > 0 && counts(i, j - 1);
      const bool D = j + 1 < n && counts(i, j + 1);
      float gx = 0;
      // The difference spans two cells with water on both sides, one cell with water on one side,
      // and stays 0 with none. Levels 2 and 3 on the two sides at s = 0.5 give a slope of 1.
      if (L && R)
        gx = (water[c + 1] - water[c - 1]) / (s * 2);
      else if (R)
        gx = (water[c + 1] - F) / s;
      else if (L)
        gx = (F - water[c - 1]) / s;
      float gz = 0;
      if (U && D)
        gz = (water[c + n] - water[c - n]) / (s * 2);
      else if (D)
        gz = (water[c + n] - F) / s;
      else if (U)
        gz = (F - water[c - n]) / s;
      tip[c] = std::hypot(gx, gz);
    }
  }
  return tip;
}

std::vector<float> wet_band(std::span<const float> heights, std::span<const float> ground_water,
                            std::size_t n, double step, std::stop_token stop) {
  if (!square(heights.size(), n) || ground_water.size() != heights.size()) return {};
  const std::size_t N = heights.size();
  std::vector<float> band;
  if (!common::fill_in_slices(band, N, 0.0f, stop)) return {};
  // A reach beyond the window is the window.
  const int64_t reach =
      std::min(common::saturate_cast<int64_t>(std::ceil(4.5 / step)), static_cast<int64_t>(n));
  if (reach < 0) return band;

  std::vector<uint8_t> sea(N);
  bool any_sea = false;
  for (std::size_t v = 0; v < N; ++v) {
    sea[v] = heights[v] < 0 && ground_water[v] <= 0;
    any_sea = any_sea || sea[v];
  }
  if (!any_sea) return band;  // d is infinite everywhere: the band is 0

  // The nearest sea vertex in each row, per column; the nearest over the
  // square window is then the best of these over the rows within reach (the
  // least a^2 + b^2 of a row is that of its nearest sea column).
  const int64_t far = reach + 1;
  std::vector<int32_t> near;
  if (!common::fill_in_slices(near, N, int32_t{0}, stop)) return {};
  for (std::size_t r = 0; r < n; ++r)
    nearest_in_row(std::span<const uint8_t>(sea).subspan(r * n, n),
                   std::span<int32_t>(near).subspan(r * n, n), far);

  for (std::size_t j = 0; j < n; ++j) {
    if (stop.stop_requested()) return {};
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = j * n + i;
      const float h = heights[c];
      // Only vertices near sea level can get a band; the rest, NaN heights included, keep 0 and
      // skip the search.
      if (!(h > -0.3f && h < 2.5f)) continue;
      int64_t best = std::numeric_limits<int64_t>::max();
      const int64_t jj = static_cast<int64_t>(j);
      const int64_t r0 = std::max<int64_t>(0, jj - reach);
      const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(n) - 1, jj + reach);
      for (int64_t r = r0; r <= r1; ++r) {
        const int64_t a = near[static_cast<std::size_t>(r) * n + i];
        if (a > reach) continue;
        const int64_t b = r - jj;
        // Compared as squared whole cells, which is exact and leaves a single square root for the
        // end.
        best = std::min(best, a * a + b * b);
      }
      const double d = best == std::numeric_limits<int64_t>::max()
                           ? std::numeric_limits<double>::infinity()
                           : std::sqrt(static_cast<double>(best)) * step;
      // Falls from 1 at 0.5 units to 0 at 4.5, then is smoothed; 2.5 units gives 0.5. An infinite
      // distance, with no sea in reach, comes out as 0.
      const double t = world::shape::clamp01((d - 4.5) * -0.25);
      band[c] = static_cast<float>(t * t * (3 - 2 * t));
    }
  }
  return band;
}

std::vector<uint8_t> sea_flags(std::span<const uint8_t> wet, std::span<const float> heights,
                               std::span<const float> ground_water) {
  if (heights.size() != wet.size() || ground_water.size() != wet.size()) return {};
  std::vector<uint8_t> sea(wet.size());
  // Stricter than the sea test in `wet_band`, which does not look at the wet flag.
  for (std::size_t v = 0; v < wet.size(); ++v)
    sea[v] = wet[v] == 0 && heights[v] < 0 && ground_water[v] <= 0;
  return sea;
}

std::vector<float> openness(std::span<const uint8_t> sea, std::size_t n, double step,
                            std::stop_token stop) {
  if (!square(sea.size(), n)) return {};
  // At least 1, so that a coarse step still looks at the neighbours. Step 4 gives 10, a square of
  // 21 vertices a side.
  const uint64_t reach = std::max<uint64_t>(1, common::saturate_round<uint64_t>(40 / step));
  // S[r * W + q] counts the sea vertices in the first r rows and first q columns. The extra row
  // and column of zeros spare the lookups a special case at the window's edge.
  const std::size_t W = n + 1;
  std::vector<uint32_t> S;
  if (!common::fill_in_slices(S, W * W, uint32_t{0}, stop)) return {};
  for (std::size_t r = 1; r <= n; ++r) {
    if (stop.stop_requested()) return {};
    uint32_t run = 0;
    for (std::size_t q = 1; q <= n; ++q) {
      run += sea[(r - 1) * n + (q - 1)] ? 1u : 0u;
      S[r * W + q] = S[(r - 1) * W + q] + run;
    }
  }
  std::vector<float> open;
  if (!common::fill_in_slices(open, sea.size(), 0.0f, stop)) return {};
  // Both ends compare before they calculate: `lo` would wrap below zero, and `hi` could overflow
  // with a very large reach. `hi` is one past the last vertex.
  auto lo = [&](std::size_t i) -> std::size_t { return i > reach ? i - static_cast<std::size_t>(reach) : 0; };
  auto hi = [&](std::size_t i) -> std::size_t {
    return reach >= n ? n : std::min<std::size_t>(i + static_cast<std::size_t>(reach) + 1, n);
  };
  for (std::size_t j = 0; j < n; ++j) {
    if (stop.stop_requested()) return {};
    for (std::size_t i = 0; i < n; ++i) {
      if (!sea[j * n + i]) continue;
      const std::size_t q0 = lo(i), q1 = hi(i), r0 = lo(j), r1 = hi(j);
      // Unsigned arithmetic keeps the count right even if one of the two sums wraps around.
      const uint32_t count = (S[r0 * W + q0] + S[r1 * W + q1]) - (S[r0 * W + q1] + S[r1 * W + q0]);
      // Divided by the clipped square, so missing area past the window's edge does not count as
      // land. With reach 10, a corner vertex averages over 11 x 11.
      open[j * n + i] =
          static_cast<float>(count) / static_cast<float>((r1 - r0) * (q1 - q0));
    }
  }
  return open;
}

// Sea takes precedence over wet, and wet over dry. Half the slope can exceed 1; `unit_byte` limits
// such values.
float surface_term(bool sea, float open, bool wet, float water, float tip, float band) {
  if (sea) return open;
  if (wet) return water < 0.3f ? 0.0f : tip * 0.5f;
  return band;
}

uint8_t unit_byte(float v) {
  // Limited before scaling so that the result fits a byte: 1.7 gives 255, 0.2 gives 51.
  const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return static_cast<uint8_t>(std::min<int32_t>(255, common::saturate_round<int32_t>(255.0f * c)));
}

}  // namespace scene::land
