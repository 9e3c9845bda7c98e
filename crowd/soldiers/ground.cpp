#include "crowd/soldiers/ground.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace soldiers {

float Ground::height(float x, float z) const noexcept {
  if (!usable()) return 0;
  const float last = static_cast<float>(n - 1) - 0.001f;
  const float gx = std::clamp((x - x0) / step, 0.0f, last);
  const float gz = std::clamp((z - z0) / step, 0.0f, last);
  // NaN passes the clamp and saturates to node 0; for grids so large that
  // `last` rounds to n - 1 the cap keeps the far neighbours on the grid.
  const uint32_t ix = std::min(common::saturate_floor<uint32_t>(gx), n - 2);
  const uint32_t iz = std::min(common::saturate_floor<uint32_t>(gz), n - 2);
  const float fx = gx - static_cast<float>(ix);
  const float fz = gz - static_cast<float>(iz);
  const std::size_t i = std::size_t{iz} * n + ix;
  const float* h = heights.data();
  const float h0 = h[i] + (h[i + 1] - h[i]) * fx;
  const float h1 = h[i + n] + (h[i + n + 1] - h[i + n]) * fx;
  return h0 + (h1 - h0) * fz;
}

float Ground::water_level(float x, float z) const noexcept {
  if (!has_water()) return 0;
  const int64_t top = int64_t{n} - 1;
  const int64_t ix = std::clamp(common::saturate_round<int64_t>((x - x0) / step), int64_t{0}, top);
  const int64_t iz = std::clamp(common::saturate_round<int64_t>((z - z0) / step), int64_t{0}, top);
  return water[static_cast<std::size_t>(iz * n + ix)];
}

bool Ground::dry(float x, float z) const noexcept {
  const float h = height(x, z);
  return h > 0.5f && h - 0.05f > water_level(x, z);
}

}  // namespace soldiers
