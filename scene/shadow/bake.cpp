#include "scene/shadow/bake.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/elapsed.hpp"
#include "common/saturate.hpp"
#include "common/stop.hpp"

namespace scene::sunshadow {
namespace {

// Everything one cell's march reads: the heights and the bake's constants.
struct March {
  std::span<const float> heights;
  uint64_t n = 0;
  double step = 0;
  double out_step = 0;
  double extent = 0;
  double hmax = 0;
  double dx = 0;  // horizontal unit direction toward the light
  double dz = 0;
  double dy = 0;  // rise of the light ray per unit of horizontal distance
};

Pair shade(const March& m, std::size_t col, std::size_t row) {
  const double x = static_cast<double>(col) * m.out_step;
  const double z = static_cast<double>(row) * m.out_step;
  const double h0 = sample(m.heights, m.n, m.step, x, z);

  // Past (hmax - h0) / dy the ray from h0 clears every height of the grid.
  double limit = kMaxReach;
  if (m.dy > 0.0001) {
    const double reach = (m.hmax - h0) / m.dy + m.out_step;
    if (reach < kMaxReach) limit = reach;  // a NaN reach keeps the full one
  }

  double best_occ = kNoOccluder;
  double best_w = kNoWidth;
  double best_score = std::numeric_limits<double>::lowest();
  if (limit > m.out_step) {
    double d = m.out_step;
    do {
      const double px = m.dx * d + x;
      if (px < 0) break;
      const double pz = m.dz * d + z;
      if (pz < 0 || px > m.extent || pz > m.extent) break;
      const double occ = sample(m.heights, m.n, m.step, px, pz) - m.dy * d;
      const double w = d * 0.012 + 1.5;
      const double score = (occ - h0) / w;
      // Strictly greater: the first of equal scores stays, a NaN never wins.
      if (score > best_score) {
        best_occ = occ;
        best_w = w;
        best_score = score;
      }
      // Far occluders are sampled more sparsely.
      if (d < 64)
        d += m.out_step;
      else if (d < 512)
        d += 2 * m.out_step;
      else
        d += 4 * m.out_step;
    } while (limit > d);
  }
  return {static_cast<float>(best_occ), static_cast<float>(best_w)};
}

}  // namespace

GridFn serial_grid() {
  return [](std::size_t n, const std::function<Pair(std::size_t, std::size_t)>& cell, std::stop_token) {
    std::vector<Pair> out;
    out.reserve(n * n);  // touched as the cells come, each of which looks at the stop
    for (std::size_t row = 0; row < n; ++row)
      for (std::size_t col = 0; col < n; ++col) out.push_back(cell(col, row));
    return out;
  };
}

uint64_t out_side(double extent, double out_step) noexcept {
  return common::saturate_cast<uint64_t>(std::round(extent / out_step)) + 1;
}

double sample(std::span<const float> heights, uint64_t n, double step, double x, double z) noexcept {
  const double top = static_cast<double>(n - 1) - 1e-6;
  double fx = x / step;
  double fz = z / step;
  // Comparisons with NaN are false: a NaN coordinate stays NaN.
  if (fx < 0) fx = 0;
  if (fx > top) fx = top;
  if (fz < 0) fz = 0;
  if (fz > top) fz = top;
  // fx <= n - 1 - 1e-6 truncates to at most n - 2 for every side a buffer
  // can hold; the bound only makes that plain.
  const uint64_t ix = std::min(common::saturate_cast<uint64_t>(fx), n - 2);
  const uint64_t iz = std::min(common::saturate_cast<uint64_t>(fz), n - 2);
  const double tx = fx - static_cast<double>(ix);
  const double tz = fz - static_cast<double>(iz);
  const double h00 = heights[iz * n + ix];
  const double h10 = heights[iz * n + ix + 1];
  const double h01 = heights[(iz + 1) * n + ix];
  const double h11 = heights[(iz + 1) * n + ix + 1];
  return (h01 * (1 - tx) + h11 * tx) * tz + (h00 * (1 - tx) + h10 * tx) * (1 - tz);
}

std::expected<uint64_t, std::string> check(std::size_t values, uint64_t n, double step, const Light& light,
                                           double out_step) {
  if (n < 2) return std::unexpected(fmt::format("height grid side below 2: {}", n));
  // n * n compared without overflow: n <= values / n.
  if (n > values || n > values / n)
    return std::unexpected(fmt::format("heights too short for a side of {}: {} values", n, values));
  if (!(std::isfinite(step) && step > 0))
    return std::unexpected(fmt::format("height step must be positive and finite: {}", step));
  if (!(out_step >= kMinOutStep && std::isfinite(out_step)))
    return std::unexpected(fmt::format("output step must be at least 0.0625: {}", out_step));
  if (!(std::isfinite(light.x) && std::isfinite(light.y) && std::isfinite(light.z)))
    return std::unexpected(std::string("light direction must be finite"));
  const uint64_t out_n = out_side(static_cast<double>(n - 1) * step, out_step);
  if (out_n == 0 || out_n > kMaxOutSide)
    return std::unexpected(fmt::format("output side must be 1 to {}: {}", kMaxOutSide, out_n));
  return out_n;
}

std::expected<Bake, std::string> bake(std::span<const float> heights, uint64_t n, double step, const Light& light,
                                      double out_step, const GridFn& grid, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto out_n = check(heights.size(), n, step, light, out_step);
  if (!out_n) return std::unexpected(out_n.error());

  March m;
  m.heights = heights;
  m.n = n;
  m.step = step;
  m.out_step = out_step;
  m.extent = static_cast<double>(n - 1) * step;
  // The highest height in 32 bits, NaN ignored; the lowest finite float for
  // a buffer of nothing but NaN.
  float hmax = std::numeric_limits<float>::lowest();
  for (const float v : heights)
    if (v > hmax) hmax = v;
  m.hmax = hmax;
  double hl = std::sqrt(light.z * light.z + light.x * light.x);
  if (hl < 1e-6) hl = 1e-6;
  m.dx = light.x / hl;
  m.dy = light.y / hl;
  m.dz = light.z / hl;

  std::vector<Pair> cells;
  try {
    cells = grid(
        static_cast<std::size_t>(*out_n),
        [&m, &stop](std::size_t col, std::size_t row) {
          common::stop_point(stop);
          return shade(m, col, row);
        },
        stop);
  } catch (const common::Stopped&) {
    return std::unexpected(std::string(kStopped));
  }
  if (cells.size() != *out_n * *out_n)
    return std::unexpected(fmt::format("grid gave {} cells for a side of {}", cells.size(), *out_n));
  Bake b;
  b.data.reserve(cells.size() * 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i % *out_n == 0 && stop.stop_requested()) return std::unexpected(std::string(kStopped));
    b.data.push_back(cells[i][0]);
    b.data.push_back(cells[i][1]);
  }
  b.out_n = *out_n;
  b.out_step = out_step;
  b.ms = common::elapsed_ms(started);
  return b;
}

std::vector<uint8_t> le_bytes(std::span<const float> data) {
  std::vector<uint8_t> out(data.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // The main thread hands this to the scripts: one copy, no per-byte work.
    if (!data.empty()) std::memcpy(out.data(), data.data(), out.size());
  } else {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const auto bits = std::bit_cast<uint32_t>(data[i]);
      for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
  }
  return out;
}

}  // namespace scene::sunshadow
