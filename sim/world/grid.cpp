#include "sim/world/grid.hpp"

#include <algorithm>
#include <cstddef>

#include "common/processors.hpp"
#include "common/together.hpp"

namespace world {
namespace {

// Runs row(r) for r in 0..n-1 (n cells each) on up to `threads` scoped
// threads, as many as the n * n cells are worth (fewer when the system
// refuses some); rows are handed out one at a time so uneven rows
// (mountains cost more) balance out.
template <typename Row>
void parallel_rows(uint32_t n, unsigned threads, Row row) {
  if (threads == 0) threads = default_threads();
  threads = common::threads_worth(std::size_t{n} * n, kQueriesPerHelper, threads);
  common::together_each("zelk-grid", threads, n, [&](std::size_t r) { row(static_cast<uint32_t>(r)); });
}

}  // namespace

unsigned default_threads() noexcept { return common::usable_processors(); }

std::vector<WorldCell> sample_world(const WorldGen& gen, uint32_t n, unsigned threads) {
  n = std::min(n, kMaxGridSide);
  std::vector<WorldCell> out(static_cast<size_t>(n) * n);
  parallel_rows(n, threads, [&](uint32_t r) {
    const double z = grid_coord(r, n);
    for (uint32_t c = 0; c < n; ++c) {
      const TerrainSample s = gen.sample(grid_coord(c, n), z);
      out[static_cast<size_t>(r) * n + c] = {static_cast<float>(s.height), static_cast<float>(s.water), s.biome};
    }
  });
  return out;
}

std::vector<double> height_grid(const WorldGen& gen, uint32_t n, unsigned threads) {
  n = std::min(n, kMaxGridSide);
  std::vector<double> out(static_cast<size_t>(n) * n);
  parallel_rows(n, threads, [&](uint32_t r) {
    const double z = grid_coord(r, n);
    for (uint32_t c = 0; c < n; ++c) out[static_cast<size_t>(r) * n + c] = gen.height_at(grid_coord(c, n), z);
  });
  return out;
}

}  // namespace world
