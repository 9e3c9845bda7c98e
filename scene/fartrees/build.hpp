// The far-tree build: every distant tree in the ring around the camera, from
// an inner radius out to 2600 units, as instance records for the engine's
// multimesh buffers, pines and broadleaf trees apart. Where trees stand comes
// from the kind grid (scene/fartrees/kinds.hpp) and hashed jitter inside each
// 16-unit cell; their feet from the terrain's height. Deterministic: the same
// terrain, kind grid, camera and inner radius give the same bytes.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "scene/fartrees/kinds.hpp"
#include "scene/world/terrain.hpp"

namespace scene::fartrees {

// Outer radius of the ring, and the distance within which dense cells carry
// more than one tree.
inline constexpr double kReach = 2600;
inline constexpr double kNearReach = 1400;
// Inner radius while none is set (the colour form of the records).
inline constexpr double kDefaultInner = 300;
// The last cell index on either axis (the grid's point 512 is never a cell).
inline constexpr uint64_t kLastCell = 511;
// 32-bit floats per tree record.
inline constexpr std::size_t kRecordFloats = 16;

// A tree record: a turn about the vertical axis scaled by s across and sy * s
// up, each row followed by one coordinate of the foot:
//   cos(a) s, 0, sin(a) s, x  |  0, sy s, 0, y  |  -sin(a) s, 0, cos(a) s, z
// then, in the colour form, red, green, blue, 0, and in the impostor form
// (an inner radius was set) brightness three times and the model variant.
struct Built {
  std::vector<float> pines;
  std::vector<float> leafy;
  double ms = 0;  // the build's duration (the kind grid's not included)
};

// The cells visited along one axis for a camera coordinate: from
// max(0, floor((c - 2600) / 16)) to min(ceil((c + 2600) / 16), 511); empty
// when first > last (a camera beyond the world's far side).
struct CellSpan {
  uint64_t first = 0;
  uint64_t last = 0;
  bool empty() const noexcept { return first > last; }
};
CellSpan cells_around(double c) noexcept;

// The trees around the camera (x, z). inner: the ring's inner radius when
// set (impostor records, three trees in dense near cells); unset, 300 and
// colour records. A kind grid of the wrong size gives an empty build. Once
// `stop` is requested (looked at once a row of cells) it returns the trees
// made so far; a caller that stops looks at its token and drops them.
Built build(const Terrain& terrain, const Kinds& kinds, double x, double z, std::optional<double> inner,
            std::stop_token stop = {});

}  // namespace scene::fartrees
