// The local player's predicted movement: walking, running and crouching,
// wading and swimming, drifting in rivers, paddling a canoe, gliding, riding
// a horse, climbing ladders, jumping and falling, and being pushed out of
// rocks, trees and buildings. A fixed-step simulation over a `Place`; the
// pilot steps it at 1/60 s. Prediction only: the platform's math functions
// serve, and results need not match the server bit for bit.
//
// Angles are radians. A yaw a faces (-sin a, -cos a); its right-hand side is
// (cos a, -sin a). A walker is owned and stepped by one thread.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/walker/fn_ref.hpp"
#include "sim/walker/place.hpp"

namespace walker {

// One step's input.
struct Input {
  double right = 0, forward = 0;  // axes, nominally -1..1
  double yaw = 0;
  bool run = false, jump = false, crouch_toggle = false, stroke = false;
};

struct XZ {
  double x = 0, z = 0;
};

class Walker {
 public:
  Walker(double x, double y, double z, double yaw);

  // Advances the walker by one step of dt seconds.
  void update(const Input& input, const Place& place, double dt);
  // Puts the walker at (x, y, z), lifted to the terrain when below it, at
  // rest; a finite yaw also turns it and its horse.
  void teleport(const Place& place, double x, double y, double z, std::optional<double> yaw = std::nullopt);

  XZ drift;              // river drift velocity
  XZ shove;              // extra push velocity, decays each step
  Vec3 pos;
  Vec3 vel;
  double yaw = 0;
  double shallows = 0;   // depth of standing water over the feet
  double speed_mul = 1;  // set by the pilot before every step
  double mount_yaw = 0, mount_turn = 0;
  double wade_limit = 0;  // lowest ground-minus-water the ridden horse enters
  double jump_mul = 1;    // jump multiplier while riding
  double glide_bank = 0;  // smoothed glide turn
  double lift = 0;        // last glide lift
  double hull_yaw = 0, hull_turn = 0;
  double water = 0;       // water level under the walker at the last step's start
  double fall_at = -1e9;  // clock time of the last refused canoe move
  XZ fall_from, fall_step;
  double walked_m = 0;
  double flow_timer = 0, climb_timer = 0, trap_timer = 0;
  double clock = 0;
  uint32_t pushes = 0;      // steps in which collisions moved the walker
  uint32_t held_steps = 0;  // steps held back by steep ground
  int8_t turn_dir = 0;      // canoe paddle side
  bool on_ground = false, swimming = false, wet = false, wading = false, crouching = false, riding = false,
       has_canoe = false, has_glider = false, gliding = false, boating = false, paddle_intent = false,
       climbing = false, scrambling = false;

 private:
  struct Step;
  void canoe(Step& s, const Input& in, double dt);
  void glide(Step& s, double dt);
  void ride(Step& s, double dt);
  void walk(Step& s, double dt);
  void glide_lift(Step& s, const Place& place, const Input& in, double dt);
};

// The height to put in a move message: y held between a floor below the
// ground or swim line and a ceiling `allowance` above ground or water.
double sendable_y(double y, double ground, double water, double allowance);

// Whether a walker can get away from (x, z) without climbing anything
// steeper than 1.1: a flood fill over a grid of `step` cells within
// `radius`. The grid is capped at kMaxWalkOutCells cells a side, so absurd
// arguments cost a bounded amount of work.
bool walks_out(HeightFn ground, double x, double z, double radius, double step);
inline constexpr int kMaxWalkOutCells = 1025;

}  // namespace walker
