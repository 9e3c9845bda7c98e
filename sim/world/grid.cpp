#include "sim/world/grid.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/processors.hpp"
#include "common/together.hpp"

namespace world {
namespace {

// Runs row(r) for r in 0..n-1 on `threads` scoped threads; rows are handed
// out one at a time so uneven rows (mountains cost more) balance out.
template <typename Row>
void parallel_rows(uint32_t n, unsigned threads, Row row) {
  if (threads == 0) threads = default_threads();
  threads = std::min<unsigned>(threads, std::max<uint32_t>(n, 1));
  std::atomic<uint32_t> next{0};
  auto work = [&] {
    for (uint32_t r = next.fetch_add(1); r < n; r = next.fetch_add(1)) row(r);
  };
  common::FirstFailure failure;
  auto guarded = failure.guard(work);
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(guarded);
    guarded();
  }
  failure.rethrow();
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
