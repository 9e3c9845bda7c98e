// The way-out test of a walker stuck on steep ground.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/saturate.hpp"
#include "sim/walker/walker.hpp"

namespace walker {

bool walks_out(HeightFn ground, double x, double z, double radius, double step) {
  int64_t n = common::saturate_cast<int64_t>(std::ceil(radius / step));
  if (n < 0) n = 0;
  const int64_t max_n = (kMaxWalkOutCells - 1) / 2;
  if (n > max_n) n = max_n;
  const int64_t side = 2 * n + 1;
  const size_t cells = static_cast<size_t>(side * side);

  // Each cell's ground is sampled at most once; the answer depends only on
  // which cells are reachable, not on the order they are found in.
  std::vector<double> height(cells);
  std::vector<uint8_t> state(cells, 0);  // bit 0: sampled, bit 1: marked
  auto index = [side](int64_t i, int64_t j) { return static_cast<size_t>(j * side + i); };
  auto at = [&](int64_t i, int64_t j) {
    const size_t c = index(i, j);
    if (!(state[c] & 1)) {
      height[c] = ground(x + static_cast<double>(i - n) * step, z + static_cast<double>(j - n) * step);
      state[c] |= 1;
    }
    return height[c];
  };

  std::vector<std::pair<int64_t, int64_t>> stack;
  stack.reserve(cells);
  stack.emplace_back(n, n);
  state[index(n, n)] |= 2;
  static constexpr int64_t kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    const double h = at(i, j);
    for (const auto& d : kDirs) {
      const int64_t ni = i + d[0], nj = j + d[1];
      if (ni < 0 || nj < 0 || ni >= side || nj >= side) return true;
      const size_t c = index(ni, nj);
      if (state[c] & 2) continue;
      // A rise no steeper than 1.1 per unit passes, as do drops and NaN.
      if ((at(ni, nj) - h) / step > 1.1) continue;
      state[c] |= 2;
      stack.emplace_back(ni, nj);
    }
  }
  return false;
}

}  // namespace walker
