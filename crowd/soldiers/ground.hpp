// The ground grid battles stand on: a square grid of ground heights (and
// water levels for the battle's search for dry land), sampled bilinearly.
// A plain value; the crowd engine class keeps one and every battle takes a
// copy when it is spawned.
#pragma once

#include <cstdint>
#include <vector>

namespace soldiers {

struct Ground {
  std::vector<float> heights;  // node (ix, iz) at iz * n + ix
  std::vector<float> water;    // same layout; read only by the dry search
  uint32_t n = 0;              // nodes per side
  float x0 = 0, z0 = 0;        // world position of node (0, 0)
  float step = 0;              // node spacing

  // Whether the grid can be sampled: at least 2 nodes a side and a height
  // for every node. A grid whose height list is shorter than n * n (as the
  // scripts may hand over) is treated as absent rather than read past its
  // end.
  bool usable() const noexcept {
    return n >= 2 && uint64_t{n} * n <= heights.size();
  }

  // Whether the water levels cover the grid too (the dry search needs them).
  bool has_water() const noexcept { return usable() && water.size() == heights.size(); }

  // The bilinear ground height at (x, z), the point clamped onto the grid
  // 0.001 short of its last row and column; 0 when the grid is not usable.
  float height(float x, float z) const noexcept;

  // The water level of the node nearest to (x, z) (halves rounded away from
  // zero, clamped onto the grid). Only meaningful when `has_water()`.
  float water_level(float x, float z) const noexcept;

  // A point is dry when its ground is above 0.5 and more than 0.05 above
  // the water level of its nearest node.
  bool dry(float x, float z) const noexcept;
};

}  // namespace soldiers
