// The terrain surface bake's result and the limits of its window. A bake
// covers n x n vertices; vertex (column i, row j) has index j * n + i in
// every per-vertex list and lies at world position (i * step + x0,
// j * step + z0). Plain data: a `Grids` can be moved between threads and
// holds nothing of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace scene::land {

struct Grids {
  std::vector<float> height;     // ground height, n * n
  std::vector<float> water;      // water level where wet, else height - 3; n * n
  std::vector<float> sheet;      // relaxed shallow-water surface, n * n
  std::vector<uint8_t> flow;     // flow x, flow z, flow strength, surface term; 4 per vertex
  std::vector<uint8_t> color;    // ground R, G, B (display-encoded), grass amount
  std::vector<uint8_t> grass;    // grass R, G, B, biome id
  std::vector<uint8_t> splat_a;  // ground layer weights 0..3
  std::vector<uint8_t> splat_b;  // ground layer weights 4..7
  std::vector<uint8_t> normal;   // normal x, normal z, hollow, snow cover
  std::vector<float> falls;      // waterfall curtain records (empty without the curtain pass)
  std::vector<uint8_t> fall_mask;  // n * n when the curtain pass ran, else empty
  double x0 = 0;
  double z0 = 0;
  double step = 0;
  std::size_t n = 0;
  double ms = 0;  // the bake's duration in milliseconds
};

// Window limits. The scripts choose the window, so a bake checks it before it
// allocates anything: a finer step makes the shore searches reach further
// (their reach is a fixed distance in world units), and the side bounds the
// memory (about 140 bytes per vertex while baking and handing over; 2049 a
// side is some 600 MB at worst, the whole 8192-unit world at step 4).
inline constexpr std::size_t kMaxSide = 2049;
inline constexpr double kMinStep = 1.0 / 16.0;
inline constexpr double kMaxStep = 8192.0;

// The side of a window asked for with (x0, z0, step, n), or the reason it
// cannot be baked: n negative or above kMaxSide, step outside kMinStep to
// kMaxStep or not a number, a corner that is not finite.
std::expected<std::size_t, std::string> check_window(double x0, double z0, double step, int64_t n);

// The curtain pass runs for fine windows only: step at most 1.
inline constexpr bool curtains_run(double step) noexcept { return step <= 1.0; }

}  // namespace scene::land
