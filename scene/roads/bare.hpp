// Windows of the bare-ground grid for the scripts: the road service hands
// the grid that the road builds publish (scene/scatter/bare.hpp, where the
// grid and its process-wide slot live) to the scripts as square windows of
// whole chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scatter/bare.hpp"

namespace roads {

// A square window of whole chunks, row by row in z.
struct BareWindow {
  std::vector<uint8_t> data;  // n * n bytes; byte (z - z0) * n + (x - x0)
  int64_t x0 = 0;
  int64_t z0 = 0;
  int64_t n = 0;
};

// The largest window side `window` hands out, in cells (a 16 MiB window):
// larger requests are cut to it.
inline constexpr int64_t kMaxWindowSide = 4096;

// The window of `grid` around (x, z) with side 16 k, k = n / 16 (truncated,
// from the low 32 bits of n read as signed) but at least 1 and at most
// kMaxWindowSide / 16: first chunk floor((X - 8k) / 16) with X the
// coordinate truncated to a 32-bit integer (saturating, NaN as 0).
BareWindow window(const Bare& grid, double x, double z, int64_t n);

}  // namespace roads
