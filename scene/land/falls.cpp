/*
 * Turns steep wet vertices into curtain records and a coverage mask. `curtains` flood-fills each
 * group of touching candidates, drops groups whose water falls too little, and derives a centre
 * and a downhill direction from the ground slope and the line that `trace` returns. `shape` builds
 * a strip from these, `mark` draws it into the mask, and its vertices go to the stream. Work stays
 * in window coordinates, column and row times the spacing; the window's corner is added only when
 * a record is written.
 */
#include "scene/land/falls.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "common/saturate.hpp"

namespace scene::falls {
namespace {

// Running sums of the columns and rows in one depth band; `trace` divides them by the count to get
// the band's centre.
struct Band {
  float sx = 0;
  float sz = 0;
  uint64_t count = 0;
};

float length(V2 v) { return std::sqrt(v.x * v.x + v.z * v.z); }

// Marks the vertices within the curtain's margin of its centre line, from
// the first row down to the foot, with a value that rises with the length.
void mark(const CurtainStrip& strip, std::span<uint8_t> mask, std::size_t n, float step) {
  const float m = strip.half_width + 0.9f;
  const int64_t last = static_cast<int64_t>(n) - 1;
  // Neither index is limited at its far end: a segment wholly outside the window gives a first
  // index above the last one, so the loops below do not run and the mask is never indexed out of
  // range.
  auto lo_index = [&](float v) {
    return std::max<int64_t>(0, common::saturate_cast<int64_t>(std::floor(static_cast<double>(v / step))));
  };
  auto hi_index = [&](float v) {
    return std::min<int64_t>(last, common::saturate_cast<int64_t>(std::ceil(static_cast<double>(v / step))));
  };
  for (std::size_t r = 0; r < strip.foot_row; ++r) {
    const Vertex& A = strip.vertices[r * 7 + 3];
    const Vertex& B = strip.vertices[(r + 1) * 7 + 3];
    const float bx = B.x - A.x;
    const float bz = B.z - A.z;
    // The floor keeps the division below defined when two rows share a centre; u is then 0 and the
    // distance is taken to A.
    const float len2 = std::fmax(bx * bx + bz * bz, 0.000001f);
    const int64_t i0 = lo_index(std::fmin(A.z, B.z) - m);
    const int64_t i1 = hi_index(std::fmax(A.z, B.z) + m);
    const int64_t j0 = lo_index(std::fmin(A.x, B.x) - m);
    const int64_t j1 = hi_index(std::fmax(A.x, B.x) + m);
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t j = j0; j <= j1; ++j) {
        const float px = static_cast<float>(j) * step;
        const float pz = static_cast<float>(i) * step;
        const float ax = px - A.x;
        const float az = pz - A.z;
        const float u = std::clamp((ax * bx + az * bz) / len2, 0.0f, 1.0f);
        const float ex = ax - u * bx;
        const float ez = az - u * bz;
        const float d = std::sqrt(ex * ex + ez * ez);
        // Written as a negation so that a NaN distance is skipped too.
        if (!(d <= m)) continue;
        // The length is interpolated between the two rows, then mapped from 0.3..1.5 to 0..1: a
        // length of 0.6 gives 0.25 and the byte 64.
        const float along = std::clamp((A.v + u * (B.v - A.v) - 0.3f) / 1.2f, 0.0f, 1.0f);
        const auto value = static_cast<uint8_t>(common::saturate_round<int32_t>(along * 255.0f));
        uint8_t& cell = mask[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)];
        // Neighbouring segments overlap around their shared row, and curtains can cross, so the
        // larger value must win whatever the drawing order.
        cell = std::max(cell, value);
      }
    }
  }
}

}  // namespace

std::vector<V2> trace(std::span<const std::size_t> component, std::span<const float> water, float top,
                      std::size_t n) {
  // Bands are keyed by number; only those that hold a vertex exist, so a
  // deep fall costs no more than a shallow one.
  std::map<uint64_t, Band> bands;
  for (const std::size_t i : component) {
    // With top at 10, a level of 8.5 gives 2.5 and so band 2. The vertex that holds `top` itself
    // lands in band 0.
    const float q = (top - water[i]) / 0.6f;
    const uint64_t b = common::saturate_floor<uint64_t>(static_cast<double>(q));
    Band& band = bands[b];
    band.sx += static_cast<float>(i % n);
    band.sz += static_cast<float>(i / n);
    ++band.count;
  }
  std::vector<V2> line;
  line.reserve(bands.size());
  // The map iterates in rising band number, which is falling water level; `curtains` relies on
  // this when it takes front to back as the way down. A band exists only once a vertex is added,
  // so the count is never 0.
  for (const auto& [b, band] : bands) {
    const float count = static_cast<float>(band.count);
    line.push_back({band.sx / count, band.sz / count});
  }
  return line;
}

Curtains curtains(std::span<const float> heights, std::span<const float> water,
                  std::span<const float> sheet, std::span<const uint8_t> wet,
                  std::span<const float> tip, std::size_t n, double step_in, double x0_in,
                  double z0_in, std::stop_token stop) {
  Curtains out;
  const std::size_t N = n * n;
  // The division detects an n * n that wrapped around; the zero test comes first so that n = 0
  // never divides.
  if (N == 0 || N / n != n) return out;
  if (heights.size() != N || water.size() != N || sheet.size() != N || wet.size() != N ||
      tip.size() != N)
    return out;
  const auto step = static_cast<float>(step_in);
  const auto x0 = static_cast<float>(x0_in);
  const auto z0 = static_cast<float>(z0_in);
  const Grid grid{heights, water, sheet, wet, n, step};

  auto candidate = [&](std::size_t i) { return wet[i] != 0 && tip[i] >= kSteep; };
  out.mask.assign(N, 0);
  std::vector<uint8_t> visited(N, 0);
  std::vector<std::size_t> component;
  std::deque<std::size_t> queue;
  // Diagonal neighbours count as touching, so a fall running slantwise across the grid stays one
  // group. The order fixes the visit order, and with it the order in which float sums are added.
  constexpr int kOffsets[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

  // Seeds are scanned by rising index, so a group is found at its lowest index; this gives the
  // records their order.
  for (std::size_t seed = 0; seed < N; ++seed) {
    if (seed % n == 0 && stop.stop_requested()) return {};
    if (visited[seed] || !candidate(seed)) continue;
    if (stop.stop_requested()) return {};
    component.clear();
    visited[seed] = 1;
    queue.push_back(seed);
    while (!queue.empty()) {
      const std::size_t v = queue.front();
      queue.pop_front();
      component.push_back(v);
      const auto row = static_cast<int64_t>(v / n);
      const auto col = static_cast<int64_t>(v % n);
      for (const auto& o : kOffsets) {
        const int64_t r = row + o[0];
        const int64_t c = col + o[1];
        if (r < 0 || c < 0 || r >= static_cast<int64_t>(n) || c >= static_cast<int64_t>(n)) continue;
        const std::size_t w = static_cast<std::size_t>(r) * n + static_cast<std::size_t>(c);
        if (visited[w] || !candidate(w)) continue;
        // Flagged when queued, not when taken out, so a vertex reached from several neighbours
        // enters the group once.
        visited[w] = 1;
        queue.push_back(w);
      }
    }

    // Levels: NaN levels are ignored.
    float top = -INFINITY;
    float low = INFINITY;
    for (const std::size_t i : component) {
      if (water[i] > top) top = water[i];
      if (water[i] < low) low = water[i];
    }
    // A group with only NaN levels leaves top at minus and low at plus infinity; the negated test
    // drops it here.
    if (component.size() < 2 || !(top - low >= 1.5f)) continue;

    const std::vector<V2> line = trace(component, water, top, n);

    V2 sum;
    V2 G;
    for (const std::size_t i : component) {
      const float px = static_cast<float>(i % n) * step;
      const float pz = static_cast<float>(i / n) * step;
      sum.x += px;
      sum.z += pz;
      for (const float d : {1.0f, 2.0f}) {
        const float o = d * step;
        // Upstream minus downstream height, so G points downhill: ground that is lower toward +x
        // adds a positive x. Summing over the group at one and two steps evens out single bumps.
        G.x += grid.bil(heights, px - o, pz) - grid.bil(heights, px + o, pz);
        G.z += grid.bil(heights, px, pz - o) - grid.bil(heights, px, pz + o);
      }
    }
    const float count = static_cast<float>(component.size());
    const V2 C{sum.x / count, sum.z / count};

    V2 T;
    if (line.size() >= 2) T = {(line.back().x - line.front().x) * step, (line.back().z - line.front().z) * step};

    const float g = length(G);
    const float t = length(T);
    V2 dir;
    if (g > 0.001f)
      dir = {G.x / g, G.z / g};
    else if (t > 0.001f)
      dir = {T.x / t, T.z / t};
    else
      continue;
    if (t > 0.001f) {
      const float w = std::clamp((t - 3) / 5, 0.0f, 1.0f);
      const float k = 0.25f + 0.75f * w;
      dir = {(T.x / t) * k + dir.x * (1 - w), (T.z / t) * k + dir.z * (1 - w)};
      const float d = std::fmax(length(dir), 0.001f);
      dir = {dir.x / d, dir.z / d};
    }

    const std::optional<CurtainStrip> strip = shape(grid, top, low, C, dir);
    // Without a strip the group leaves neither a record nor a mark.
    if (!strip) continue;
    mark(*strip, out.mask, n, step);

    const Vertex& foot = strip->vertices[strip->foot_row * 7 + 3];
    // Only x and z positions take the window's corner; levels, half width and direction do not
    // depend on it.
    const float header[12] = {static_cast<float>(strip->rows), 7.0f, foot.x + x0, strip->bottom,
                              foot.z + z0, top, strip->half_width, dir.x, dir.z,
                              strip->lip.x + x0, strip->lip.z + z0, top - strip->bottom};
    out.stream.insert(out.stream.end(), std::begin(header), std::end(header));
    for (const Vertex& v : strip->vertices) {
      const float rec[6] = {v.x + x0, v.y, v.z + z0, v.t, v.fall, v.v};
      out.stream.insert(out.stream.end(), std::begin(rec), std::end(rec));
    }
  }
  return out;
}

}  // namespace scene::falls
