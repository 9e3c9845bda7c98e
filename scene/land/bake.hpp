// The terrain surface bake: everything the scripts need to draw one square
// window of terrain and its water (heights, water levels, the relaxed water
// sheet, ground and grass colours, eight ground layer weights, normals with a
// hollow term and snow cover, river flow with a surface term, and for fine
// windows the waterfall curtains). A pure function of the terrain and the
// window; runs on any thread, reading the terrain only.
//
// Its two heavy grids (one terrain sample per vertex, then the surface
// records) go through a grid function that the caller supplies, so that the
// engine side can spread them over its worker threads:
//     grid(n, cell) -> std::vector<Cell> of n * n cells, row-major, where
//     cell(column, row) is called exactly once per cell, possibly from
//     several threads at once; it may throw, and then bake throws.
// A grid function that can also be called as grid(n, cell, stop) is handed
// the bake's stop token that way (so that it can give up while it allocates
// its output, by throwing common::Stopped).
// Every cell is computed independently, so the result does not depend on how
// the grid function splits the work.
//
// Stopping: a bake takes a stop token and looks at it in every cell of its
// grids (a stopped cell throws common::Stopped through the grid function,
// which ends its workers at once; the bake catches it), between its passes,
// once a row inside them and while it fills its large lists, so that a stop
// request ends even the largest window within a few milliseconds; a stopped
// bake gives no result.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "common/stop.hpp"
#include "scene/land/grids.hpp"
#include "scene/world/terrain.hpp"

namespace scene::land {

// One vertex's terrain sample and what the bake derives from it alone.
struct Cell {
  float height = 0;
  float water = 0;                     // the sample's water level where wet, else height - 3
  std::array<uint8_t, 4> color{};     // ground R, G, B, grass amount
  std::array<uint8_t, 4> grass{};     // grass R, G, B, biome id
  std::array<uint8_t, 4> splat_a{};   // layer weights 0..3
  std::array<uint8_t, 4> splat_b{};   // layer weights 4..7
  float temperature = 0;
  float ground_water = 0;  // the sample's water value (0 where it has none)
  uint8_t snowy = 0;       // 255 on the Snow biome
  uint8_t biome = 0;
  std::array<uint8_t, 3> flow{};  // flow x, flow z, strength
  bool wet = false;
};

// Normal x, normal z, hollow, snow cover.
using SurfaceRecord = std::array<uint8_t, 4>;

// A value in 0..1 as a byte: round(255 * v) in f64, halves away from zero,
// limited to 0..255; NaN gives 0.
uint8_t byte_of(double v);

// The cell of the vertex at world (x, z). seed: the terrain's seed as a double.
Cell make_cell(const Terrain& terrain, double seed, double x, double z);

// The hollow reach of a window: round(4 / step), at least 1.
int64_t hollow_reach(double step);

// The surface record of vertex (i, j) from the window's heights and cells.
SurfaceRecord make_surface(std::span<const float> heights, std::span<const Cell> cells,
                           std::size_t n, std::size_t i, std::size_t j, double seed, double x0,
                           double z0, double step, int64_t k);

// The grass byte of "color": 0 where the snow byte is above 121 or the water
// sheet flooded the vertex, else the cell's grass amount.
uint8_t grass_amount(uint8_t snow, bool flooded, uint8_t amount);

// Everything after the two grids: the water sheet, the water and shore
// passes, the curtains (step at most 1) and the byte lists. `started` is
// when the bake began (for "ms"). None once `stop` is requested.
std::optional<Grids> assemble(std::vector<Cell> cells, std::vector<float> heights,
                              std::vector<SurfaceRecord> surface, double x0, double z0, double step,
                              std::size_t n, std::chrono::steady_clock::time_point started,
                              std::stop_token stop = {});

// The error of a bake that was stopped.
inline constexpr const char* kStopped = "bake stopped";

namespace detail {
// grid(n, cell, stop) when the grid function takes a stop token, else
// grid(n, cell).
template <typename GridFn, typename CellFn>
auto run_grid(GridFn& grid, std::size_t n, const CellFn& cell, const std::stop_token& stop) {
  if constexpr (std::is_invocable_v<GridFn&, std::size_t, const CellFn&, std::stop_token>)
    return grid(n, cell, stop);
  else
    return grid(n, cell);
}
}  // namespace detail

// The bake of the window (x0, z0, step, n) on `terrain` with the grid
// function `grid`. Errors: the window check's text (see check_window);
// kStopped once `stop` is requested.
template <typename GridFn>
std::expected<Grids, std::string> bake(const Terrain& terrain, double x0, double z0, double step,
                                       int64_t n, GridFn&& grid, std::stop_token stop = {}) {
  const auto started = std::chrono::steady_clock::now();
  const auto side = check_window(x0, z0, step, n);
  if (!side) return std::unexpected(side.error());
  const std::size_t m = *side;
  const double seed = static_cast<double>(terrain.seed());
  std::vector<Cell> cells;
  std::vector<float> heights;
  std::vector<SurfaceRecord> surface;
  try {
    cells = detail::run_grid(grid, m, [&](std::size_t i, std::size_t j) {
      common::stop_point(stop);
      return make_cell(terrain, seed, static_cast<double>(i) * step + x0,
                       static_cast<double>(j) * step + z0);
    }, stop);
    heights.reserve(cells.size());
    for (std::size_t v = 0; v < cells.size(); ++v) {
      if (v % m == 0) common::stop_point(stop);
      heights.push_back(cells[v].height);
    }
    const int64_t k = hollow_reach(step);
    surface = detail::run_grid(grid, m, [&](std::size_t i, std::size_t j) {
      common::stop_point(stop);
      return make_surface(heights, cells, m, i, j, seed, x0, z0, step, k);
    }, stop);
  } catch (const common::Stopped&) {
    return std::unexpected(std::string(kStopped));
  }
  std::optional<Grids> made = assemble(std::move(cells), std::move(heights), std::move(surface), x0,
                                       z0, step, m, started, stop);
  if (!made) return std::unexpected(std::string(kStopped));
  return std::move(*made);
}

// A grid function that computes every cell on the calling thread.
struct SerialGrid {
  template <typename CellFn>
  auto operator()(std::size_t n, const CellFn& cell) const {
    using C = decltype(cell(std::size_t{0}, std::size_t{0}));
    std::vector<C> out;
    out.reserve(n * n);
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) out.push_back(cell(i, j));
    return out;
  }
};

}  // namespace scene::land
