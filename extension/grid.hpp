// Fills an n by n grid in parallel: blocks of whole rows, one scoped thread
// per block, the calling thread among them ("zelk-cells" for the others),
// at most one per available processor and one per world::kQueriesPerHelper
// cells (each cell is one generator query at least), so that a small grid
// of a few hundred cells runs on the calling thread alone and starts none.
// The calling thread also does the blocks of the workers that the system
// refuses, and blocks that ran out of memory run again on fewer threads
// (common::together_each): the result is the same. Plain data only (no
// engine value), so it runs on any thread: the main thread for immediate
// queries, a background job's thread for bakes. A background job hands it
// its stop token: the grid then gives up within a cell (or a slice of its
// output's fresh memory) of the stop request, throwing common::Stopped
// (common/stop.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "common/stop.hpp"
#include "common/together.hpp"
#include "sim/world/grid.hpp"

namespace extension {

// The processors this process may run on (common::usable_processors).
unsigned available_workers() noexcept;

struct GridPlan {
  std::size_t rows_per_block = 0;  // R: whole rows per worker
  std::size_t blocks = 0;          // workers wanted
};

// The split of an n-row grid over `workers` processors: R = ceil(n / W)
// rows per block, the last block holding the rest.
constexpr GridPlan grid_plan(std::size_t n, unsigned workers) noexcept {
  if (n == 0) return {};
  const std::size_t w = workers == 0 ? 1 : workers;
  const std::size_t r = (n + w - 1) / w;
  return {r, (n + r - 1) / r};
}

// The n*n cells of `cell(x, z)` in row-major order (index z*n + x), split
// over at most `workers` threads, and no more than its n*n cells are worth.
// `cell` is called from several threads at once and must only read shared
// data; it may be called again for a cell of a block that ran out of
// memory. A cell function that throws makes the whole call throw once every
// started worker has ended (memory that runs out, only once it did on the
// calling thread alone); so does a stop request (common::Stopped).
template <typename Cell, typename CellFn>
std::vector<Cell> grid(std::size_t n, const CellFn& cell, unsigned workers = available_workers(),
                       std::stop_token stop = {}) {
  if (n == 0) return {};
  if (n > std::numeric_limits<std::size_t>::max() / n / sizeof(Cell))
    throw std::length_error("grid too large");
  std::vector<Cell> out;
  if (!common::fill_in_slices(out, n * n, Cell{}, stop)) throw common::Stopped{};  // all cells zero-initialised
  const GridPlan plan = grid_plan(n, common::threads_worth(n * n, world::kQueriesPerHelper, workers));
  const auto block = [&](std::size_t b) {
    const std::size_t first = b * plan.rows_per_block * n;
    const std::size_t last = std::min(first + plan.rows_per_block * n, n * n);
    for (std::size_t k = first; k < last; ++k) {
      common::stop_point(stop);
      const std::size_t i = k - first;
      out[k] = cell(i % n, b * plan.rows_per_block + i / n);
    }
  };
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(plan.blocks, std::numeric_limits<unsigned>::max()));
  common::together_each("zelk-cells", threads, plan.blocks, block);
  return out;
}

}  // namespace extension
