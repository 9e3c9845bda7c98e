// Hit recoil and body bend. A hit person leans away, twists, sags at the
// knees, may stagger or stumble and is pushed aside, then springs back:
// `Recoil` is that reaction, damped springs stepped at 240 steps a second.
// With the swing of a strike it becomes a `Bend`, nine numbers the meshes
// apply per vertex on top of the baked animation (spine, neck and arm
// rotations about their joints and a lowering of the body), packed into
// three floats of the instance record; `bend_point` is the same deformation
// on the CPU, for things attached to the body.
//
// Units: body-frame directions have x to the body's right and z to its
// back (front is -z); angles in radians; times in seconds. Plain arithmetic
// in 32-bit floats with no allocation.
#pragma once

#include <array>
#include <cstdint>

namespace recoil {

struct Vec2 {
  float x = 0;
  float z = 0;
};

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// Hit flags of `Recoil::hit`.
inline constexpr uint32_t kLight = 0x1;    // weaker, no stumble, half the push
inline constexpr uint32_t kNod = 0x2;      // the head nods too
inline constexpr uint32_t kHeavy = 0x4;    // stronger, staggers
inline constexpr uint32_t kSoft = 0x8;     // smaller kicks, bigger stagger, no stumble
inline constexpr uint32_t kRiding = 0x10;  // no push, no stumble
inline constexpr uint32_t kDown = 0x20;    // not standing: no crouch, no stumble

// Nine bend values: lean x, lean z, nod x, nod z, twist, arm, crouch,
// stumble, step.
struct Bend {
  float lean_x = 0;
  float lean_z = 0;
  float nod_x = 0;
  float nod_z = 0;
  float twist = 0;
  float arm = 0;
  float crouch = 0;
  float stumble = 0;
  float step = 0;

  // Three floats holding whole numbers below 2^24, three signed bytes each
  // (q + 128 for q in -127..127): (lean x, lean z, twist), (nod x, nod z,
  // arm), (crouch, stumble, step), scaled by 0.9 except arm (1.2) and
  // stumble (1). Word 2 is 0 when its three values are all tiny; word 0 is
  // never 0 (0 means "no bend" to the meshes).
  std::array<float, 3> packed() const noexcept;

  // The bend the meshes read from packed words: zero when word 0 is below
  // 0.5; crouch, stumble and step zero when word 2 is below 0.5.
  static Bend unpacked(const std::array<float, 3>& words) noexcept;

  Bend& operator+=(const Bend& o) noexcept;
  friend bool operator==(const Bend&, const Bend&) = default;
};

// The recoil state of one person. A new one is all zero (inactive).
struct Recoil {
  Vec2 lean, lean_v;     // body frame
  float twist = 0, twist_v = 0;
  Vec2 nod, nod_v;       // the head's lag behind the lean
  float arm = 0, arm_v = 0;
  Vec2 stagger_dir;
  float stagger_amp = 0;
  float stagger_time = 0;  // seconds since the stagger began
  Vec2 push, push_v;     // world x and z offset of the whole body
  float crouch = 0, crouch_v = 0;
  float stumble_side = 0;  // -1, 0 or 1
  float stumble_time = 0;
  uint32_t seed = 0;       // the recoil's random state
  uint8_t active = 0;      // 1 while the springs move

  // Adds a hit: `local` is the hit direction in the body frame (zero for
  // animals), `world` the same direction in the world, `key_hash` the
  // person's key hash, `amount` the damage (NaN counts as 0). Hits add up.
  void hit(Vec2 local, Vec2 world, uint32_t flags, uint32_t key_hash, float amount) noexcept;

  // Advances the springs by dt seconds in at most 32 substeps of 1/240 s
  // (a longer frame runs slow); only while active. A dt of 0, below 0 or
  // not finite runs one empty substep: only the settling test.
  void step(float dt) noexcept;

  // (lean x, lean z, nod x, nod z, twist, arm, max(crouch, 0), the stumble
  // wave, 0).
  Bend bend() const noexcept;
};

// The bend of a strike of overlay clip `clip` (0 punch, 1 club, 2 swing,
// 3 throw, 4 thrust; others give none) at progress 0 to 1. A `planted`
// striker also crouches and steps into the blow.
Bend swing(uint8_t clip, bool planted, float progress) noexcept;

// Bone stages of `bend_point`, by bit: 1, 2 and 4 the spine from the hips
// up, 8 the head's nod, 0x10 and 0x20 the two arms.
//
// Bends a point and a direction with the stages in `flags`, about the six
// pivots (the current positions of the hips, lower spine, chest, neck and
// the two arms); then lowers the point by the crouch. Nothing when flags
// is 0. Stumble and step do not enter it.
void bend_point(const Bend& bend, uint32_t flags, const std::array<Vec3, 6>& pivots, Vec3& point,
                Vec3& direction) noexcept;

// Rotates the point about the axis through `pivot` along the unit `axis`
// by `angle` (right-handed), and the direction by the same rotation;
// nothing when |angle| < 0.00001.
void turn(Vec3& point, Vec3& direction, Vec3 pivot, Vec3 axis, float angle) noexcept;

// Tilts the part above `pivot` toward +x by a and toward +z by b.
void tip(Vec3& point, Vec3& direction, Vec3 pivot, float a, float b) noexcept;

}  // namespace recoil
