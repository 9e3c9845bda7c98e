// The building ghost: where a building of a kind pointed at (px, pz) would
// stand, at what height, whether its ground will be graded and why it may not
// be placed; a steep or wet spot moves to the nearest good cell within three
// cells. And the dock snap: the nearest spot and rotation around a point at
// which a dock may be placed.
//
// Both run every frame while the player places a building, so each call
// keeps the terrain heights and scatter chunks it reads for the length of the
// call: neighbouring cells share most of their samples.
//
// Threads: the engine's main thread (the view is not shared).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/settle_view/panels.hpp"
#include "sim/settle_view/view.hpp"

namespace settle {

struct Ghost {
  bool grades = false;    // a level pad will be cut under the building
  double floor = 0;       // the pad level, or y without a pad
  double gx = 0, gz = 0;  // build cell of the rectangle's corner
  std::string problem;    // empty when the building may stand here
  bool snapped = false;   // moved off a too steep or too wet cell
  double x = 0, z = 0;    // centre of the rectangle
  double y = 0;           // height the building stands at
  double angle = 0;       // yaw: rot * -pi/2, less the fine angle for a dock
  Rect2f rect;            // the kind's rectangle at (gx, gz, rot)

  bool ok() const noexcept { return problem.empty(); }
};

// The ghost of a building of `kind` pointed at (px, pz), turned by `rot`
// quarter turns (any integer, not reduced) and, for a dock, by the extra
// `fine` angle (radians).
Ghost ghost_in(const View& view, settlement::BuildingType kind, int64_t rot, double px, double pz, double fine);

// The ghost of a building named `kind`; none for a name that is no kind.
std::optional<Ghost> ghost(const View& view, std::string_view kind, double px, double pz, int64_t rot,
                           double fine);

// Most cells the dock snap searches on either side of the pointer; a larger
// reach is cut to this (the search tries (2 * reach + 1)^2 spots, four
// rotations each).
inline constexpr int64_t kMaxDockReach = 8;

// The offsets the dock snap tries, generated one at a time: every (dx, dz)
// with both within -reach..reach, nearest first (by dx^2 + dz^2), equal
// distances in order of dx, then dz. A negative reach gives none; a reach
// above kMaxDockReach is cut to it.
class DockCandidates {
 public:
  struct Offset {
    int32_t dx = 0, dz = 0;
    friend bool operator==(const Offset&, const Offset&) = default;
  };

  explicit DockCandidates(int64_t reach) noexcept;
  // The next offset, or none when all were given.
  std::optional<Offset> next() noexcept;

 private:
  int32_t reach_ = -1;
  int32_t dist_ = 0;  // current squared distance
  int32_t dx_ = 0;    // next dx to look at for this distance
  int32_t pending_dz_ = 0;
  bool pending_ = false;  // (dx_ - 1, pending_dz_) is still to be given
};

struct DockSnap {
  Ghost ghost;
  int64_t rot = 0;  // the quarter turns, 0..3, at which the dock fits
};

// The first dock ghost without a problem around (px, pz): for each offset of
// DockCandidates(reach), one build cell apart, the rotations rot, rot + 1,
// rot + 2, rot + 3 (reduced to 0..3); at the pointer itself only rot + 1 and
// rot + 3. None when no try passes.
std::optional<DockSnap> dock_snap(const View& view, double px, double pz, int64_t rot, double fine,
                                  int64_t reach);

}  // namespace settle
