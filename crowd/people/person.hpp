// The animation record of one person of the people crowd and its step: the
// gait chosen from the observed motion, the clocks, the pair of texture
// rows to blend and their weight, the crossfade after a change, the strike
// and held-pose overlays, and the hand-off to the body bend. The meshes
// sample the baked animation texture at the rows this writes.
//
// Plain data and arithmetic in 32-bit floats; a step allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "crowd/people/clips.hpp"
#include "crowd/people/recoil.hpp"

namespace people {

// Person states, as the feed gives them.
enum State : uint8_t {
  kNormal = 0,
  kCrouching = 1,
  kRiding = 2,
  kGliding = 3,
  kClimbing = 4,
  kDown = 5,  // dead or knocked down
  kSeated = 6,
  kCarrying = 7,
  kWorking = 8,  // the work pose number is the sub-state
  kPosed = 9,    // the pose of clip 25
  kBoating = 10,
};

// Gaits of human bodies in the normal state.
enum Gait : uint8_t {
  kMoving = 0,  // or standing
  kStepLeft = 1,
  kStepRight = 2,
  kBackwards = 3,
  kAirborne = 4,
  kSwimming = 5,
};

// The ground under a person: height and water level at its place.
struct GroundSample {
  bool present = false;
  float ground = 0;
  float water = 0;
};

struct Person {
  // Strike overlay.
  uint32_t strike_on = 0;  // 1 while a strike plays
  float strike_progress = 0;
  uint8_t strike_clip = 0;
  float strike_length = 0.1f;  // seconds

  recoil::Recoil recoil;

  // Placement.
  float x = 0, y = 0, z = 0;
  float yaw = 0;  // radians
  float scale = 1;

  std::array<uint32_t, 4> look{};  // passed to the meshes unchanged

  // Observed motion, smoothed by the feed (units per second).
  float speed = 0;          // horizontal
  float side_speed = 0;     // toward the body's right
  float forward_speed = 0;
  float rise_speed = 0;
  float airborne = 0;       // weight 0 to 1

  // Clocks (seconds).
  float clock = 0;
  float walk_time = 0;
  float run_time = 0;
  float state_time = 0;  // in the current state, action or gait
  float down_time = 0;   // in state 5

  // Crossfade from the outputs at the last change.
  float prev_row_a = 0, prev_row_b = 0, prev_weight = 0;
  float fade = 0;  // 1 at a change, 0 after 0.25 s

  float aim = 0;           // weight of the drawn bow
  float guard_weight = 0;  // weight of the guard pose

  uint32_t hash = 0;  // `fnv` of the key

  // Outputs of `step`.
  float row_a = 0, row_b = 0, weight = 0;  // weight: share of row B
  float overlay_row = 0, overlay_weight = 0;

  uint32_t strikes = 0;        // strikes played
  float since_strike = 1000;   // seconds since the last strike or hit
  float look_about = 0;        // animals
  float stance = 0;            // humans: the ready stance
  uint32_t revives = 0;        // times it left state 5

  uint8_t state = kNormal;
  uint8_t sub_state = 0;
  uint8_t drawing = 0;    // bow drawn
  uint8_t guard = 0;
  uint8_t planted = 0;    // output: a full-body strike while standing
  uint8_t full_body = 0;  // output
  uint8_t kind = 0;       // 0, 1 humans; 2 to 6 animals
  uint8_t variant = 0;    // held-item clip variant
  uint8_t gait = kMoving;

  // A new person of key hash `hash` in `state`: clocks at its phase
  // (hash mod 10000) / 1000 s, down 30 s already when created down.
  static Person make(uint32_t hash, uint8_t state, uint8_t sub_state, uint8_t kind) noexcept;

  bool human() const { return kind <= 1; }

  // Advances by dt seconds; `now` is the feed's clock.
  void step(const PeopleClips& clips, float dt, float now) noexcept;

  // The gait of a human in the normal state for the observed motion, with
  // hysteresis around the current gait; 0 for animals.
  uint8_t gait_for(const GroundSample& sample) const noexcept;

  // The bend of the body: the strike's swing plus the recoil, the recoil
  // alone, or none; animals have none.
  std::optional<recoil::Bend> body_bend() const noexcept;

 private:
  void base_pose(const PeopleClips& clips);
  void animal_pose(const PeopleClips& clips);
  void overlay_pose(const PeopleClips& clips);
};

// Gait speeds (walk a, run b) of the animal kinds.
struct GaitSpeeds {
  float walk;
  float run;
};
GaitSpeeds gait_speeds(uint8_t kind) noexcept;

}  // namespace people
