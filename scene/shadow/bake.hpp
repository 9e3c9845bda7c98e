// The terrain sun-shadow bake: for every cell of an output grid over a square
// grid of terrain heights, march from the ground toward the light and keep
// the strongest occluder: the height at which the light ray through it passes
// over the cell, and the softness width at its distance. A pure function of
// the heights, the light and the spacings; runs on any thread and reads the
// heights only.
//
// Units: world units, y up. Positions are offsets from the height grid's
// corner; grids are row-major with rows along z (value ix + n * iz lies at
// (ix * step, iz * step)).
//
// Inputs are checked before anything is allocated or read (they come from
// the scripts): a side n of at least 2 whose n * n values the buffer holds, a
// positive finite height step, an output step of at least 1/16 (so a march
// of at most 4000 units takes at most 18,560 samples), a finite light, and
// at most 4097 output cells a side. A buffer longer than n * n is allowed
// (only its first n * n values are sampled; its highest value still bounds
// the march).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace scene::sunshadow {

// What a cell holds when no occluder sample was taken.
inline constexpr float kNoOccluder = -10000.0f;
inline constexpr float kNoWidth = 2.0f;
// The longest march from a cell toward the light, in world units.
inline constexpr double kMaxReach = 4000;
// The smallest output step accepted.
inline constexpr double kMinOutStep = 1.0 / 16;
// The largest output side accepted: 4097 * 4097 cells of 8 bytes (128 MiB).
inline constexpr uint64_t kMaxOutSide = 4097;

// Direction from the ground toward the light (any length).
struct Light {
  double x = 0;
  double y = 1;
  double z = 0;
};

// The result of one bake.
struct Bake {
  // out_n * out_n cells, two floats each (occluder height, softness width);
  // cell (col, row) at 2 * (row * out_n + col).
  std::vector<float> data;
  uint64_t out_n = 0;
  double out_step = 0;  // spacing of the output cells
  double ms = 0;        // duration of the bake
};

// One output cell: occluder height, softness width.
using Pair = std::array<float, 2>;

// The grid function the bake fills its cells with: grid(n, cell, stop)
// returns n * n values, row-major, calling cell(col, row) exactly once per
// cell, possibly from several threads at once; it may throw (then the bake
// throws). Results never depend on how it splits the work. Once `stop` (the
// bake's) is requested it may give up by throwing common::Stopped
// (common/stop.hpp), as the cell function does: the output of the largest
// grid is 128 MiB of fresh memory, which it should fill a slice at a time.
using GridFn = std::function<std::vector<Pair>(
    std::size_t n, const std::function<Pair(std::size_t col, std::size_t row)>& cell, std::stop_token stop)>;

// A grid function that computes every cell on the calling thread.
GridFn serial_grid();

// Side of the output grid: round(extent / out_step) + 1, the quotient
// rounded half away from zero and saturated to 64 bits unsigned (negative
// and NaN give 0), the addition wrapping (an infinite quotient gives 0).
uint64_t out_side(double extent, double out_step) noexcept;

// The height at offset (x, z), bilinear between the four samples around it
// and clamped to the grid (a NaN coordinate gives a NaN height). heights
// must hold n * n values, n >= 2.
double sample(std::span<const float> heights, uint64_t n, double step, double x, double z) noexcept;

// The output side of a bake of these inputs, or the reason it cannot run.
std::expected<uint64_t, std::string> check(std::size_t values, uint64_t n, double step, const Light& light,
                                           double out_step);

// The error of a bake that was stopped.
inline constexpr const char* kStopped = "bake stopped";

// The shadow of the heights for `light` on an output grid of spacing
// out_step. Errors: the check's text; kStopped once `stop` is
// requested (it is looked at in every cell, through common::stop_point, so
// even the largest grid of the longest marches ends within a cell's march of
// the request).
std::expected<Bake, std::string> bake(std::span<const float> heights, uint64_t n, double step, const Light& light,
                                      double out_step, const GridFn& grid, std::stop_token stop = {});

// The floats of `data` as little-endian IEEE-754 single-precision bytes.
std::vector<uint8_t> le_bytes(std::span<const float> data);

}  // namespace scene::sunshadow
