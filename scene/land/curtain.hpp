// The shape of one waterfall curtain: the samplers that read the bake's grids
// at window positions, and `shape`, which turns a detected fall into a strip
// of 7 vertex columns that lies on the upper water, leaves it at the lip and
// hangs down past the lower water, clear of the ground.
//
// Positions are window positions: offsets in world units from the window's
// corner, vertex (col, row) at (col * step, row * step). Every sampler clamps
// its position into the window, so no input position reads outside the
// grids. All arithmetic is single precision. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scene::falls {

// A window position or a direction.
struct V2 {
  float x = 0;
  float z = 0;
};

// The read-only view of the bake's grids that the samplers take. Every span
// holds n * n values; n >= 2 for the bilinear sampler.
struct Grid {
  std::span<const float> heights;
  std::span<const float> water;  // water level, ground - 3 where dry
  std::span<const float> sheet;  // relaxed water sheet
  std::span<const uint8_t> wet;
  std::size_t n = 0;
  float step = 1;

  // Bilinear sample of `values` at (x, z), clamped to 0.001 short of the
  // last row and column; NaN positions read the first row or column.
  float bil(std::span<const float> values, float x, float z) const;
};

// Across offsets of the 7 columns, in half widths: 2k / 6 - 1.
extern const std::array<float, 7> kAcross;

// One curtain vertex: x, z window position, y height, t across offset,
// fall 0 on the three rows on the upper water and 1 below, v the length
// along the curtain.
struct Vertex {
  float x = 0;
  float y = 0;
  float z = 0;
  float t = 0;
  float fall = 0;
  float v = 0;
};

struct CurtainStrip {
  std::size_t rows = 0;          // R = segments + 3, 8 to 51
  std::vector<Vertex> vertices;  // R x 7, row by row
  float half_width = 0;          // 0.7 to 12
  float bottom = 0;              // water level below the fall
  std::size_t foot_row = 0;      // first row from 3 on at or below bottom (else R - 1)
  V2 lip;                        // the centre column's vertex on row 2
};

// The water level just downstream of (x, z): the lowest wet level of the
// nearest vertices 0, 0.8, 1.6 and 2.4 units along dir, at most fallback +
// 0.3; fallback when none of them is wet.
float level_below(const Grid& g, V2 p, V2 dir, float fallback);

// Ground height at p, smoothed across the fall: (2 h(p) + h(p + 0.6 perp) +
// h(p - 0.6 perp)) / 4.
float across_height(const Grid& g, V2 p, V2 perp);

// Distance along dir, within -7 to 7, to the place nearest p where the
// smoothed ground passes down through the middle of top and bottom; none
// when it does not within that range. The search steps by 0.1 from -7 in
// f32, which visits 141 positions.
std::optional<float> lip_crossing(const Grid& g, V2 p, V2 dir, V2 perp, float top, float bottom);

// Distance along dir, upstream of a lip at f, where the smoothed ground
// first lies clearly (0.25) under the upper water: searched from f - 9 in
// steps of 0.1; f - 0.3 when no position qualifies.
float water_start(const Grid& g, V2 p, V2 dir, V2 perp, float top, float f);

// Highest ground of 9 samples in a footprint of about 0.45 step around p.
float footprint_top(const Grid& g, V2 p);

// The curtain of a fall whose water lies between top and low, centred near
// C, falling along dir (unit); none when the centre lip is not found.
std::optional<CurtainStrip> shape(const Grid& g, float top, float low, V2 C, V2 dir);

}  // namespace scene::falls
