/*
 * Cuts a square block of chunks out of the grid into one flat byte array. The centre is turned
 * into a first chunk on each axis, then the chunks that exist are copied row by row into a
 * zero-filled buffer, so a chunk that does not exist reads as 0.
 */
#include "scene/roads/bare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturate.hpp"

namespace roads {

BareWindow window(const Bare& grid, double x, double z, int64_t n) {
  const auto n32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
  const int64_t k = std::clamp<int64_t>(n32 / 16, 1, kMaxWindowSide / 16);
  const int64_t side = 16 * k;
  // The first chunk, in doubles so that the saturated ends cannot overflow.
  const auto first = [k](double v) {
    // With n = 40, k is 2; x = 100.7 truncates to 100, and floor((100 - 16) / 16) is 5, so the
    // window starts at cell 80 and is 32 wide.
    const double t = static_cast<double>(common::saturate_cast<int32_t>(v));
    return static_cast<int64_t>(common::saturate_floor<int32_t>((t - static_cast<double>(8 * k)) * (1.0 / 16)));
  };
  BareWindow w;
  const int64_t cx0 = first(x);
  const int64_t cz0 = first(z);
  w.x0 = 16 * cx0;
  w.z0 = 16 * cz0;
  w.n = side;
  w.data.assign(static_cast<std::size_t>(side * side), 0);
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  for (int64_t j = 0; j < k; ++j) {
    const int64_t cz = cz0 + j;
    if (cz > hi) break;
    for (int64_t i = 0; i < k; ++i) {
      const int64_t cx = cx0 + i;
      if (cx > hi || cx < lo) break;
      const Bare::Chunk* c = grid.chunk(static_cast<int32_t>(cx), static_cast<int32_t>(cz));
      if (!c) continue;
      for (int64_t row = 0; row < 16; ++row) {
        const auto at = static_cast<std::size_t>((j * 16 + row) * side + i * 16);
        std::copy_n(c->begin() + row * 16, 16, w.data.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  return w;
}

}  // namespace roads
