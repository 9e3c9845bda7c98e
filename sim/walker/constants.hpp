// The walker's movement constants, read once from the game data: canoe and
// glider tuning, walking, running and swimming speeds, jump speed, gravity,
// the world's size and a horse's wading depth.
#pragma once

#include <optional>
#include <string>

namespace walker {

struct K {
  // Canoe (survival CANOE); seat and freeboard are carried, not read here.
  double canoe_speed, stroke_impulse, drag, side_drag, turn_per_stroke, current, seat, freeboard;
  // Glider (survival GLIDE); ceiling and the fire values are carried only.
  double open_fall, room, glide_speed, slow, fast, sink_slow, sink_fast, turn, ceiling, fire_lift, fire_reach,
      fire_top, ridge_lift, ridge_top;
  // world document
  double walk_speed, run_speed, swim_speed, swim_depth, jump_speed, gravity, world_size;
  // mounts MOUNT.wadeDepth: the initial wading limit of a horse
  double wade_depth;
};

// The constants, built on first use from the game data (thread-safe, once).
// Tables that break the ranges the movement clamps need are a fatal error.
const K& k();

// Why a set of constants cannot drive the walker, or none when it can: the
// world must be at least 2 wide, the glider's fast speed above its slow one,
// and the glider's turn rate and the canoe's turn per stroke not negative.
std::optional<std::string> k_problem(const K& k);

}  // namespace walker
