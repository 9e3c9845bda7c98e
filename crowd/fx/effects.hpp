// Particle effects: drops thrown out of a hit point that fall onto the
// terrain, the flat spots they leave there, and flying objects that the
// scripts launch and end. Each system is simulated on the caller's thread and
// written into a ready instance buffer for an engine multimesh. The engine
// class only converts values and forwards to `Effects`.
//
// Units: world units and seconds, y up, angles in radians. Everything is
// computed in 32-bit floats except the ground height (see `setup`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "crowd/fx/random.hpp"
#include "sim/world/ground.hpp"

namespace fx {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// One slot of the drop pool.
struct Drop {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float size = 0;
  bool alive = false;
};

// One slot of the spot ring; free when its age is 30 or more.
struct Spot {
  float x = 0, y = 0, z = 0;
  float size = 0;
  float angle = 0;  // about the vertical axis
  float age = 30;   // seconds
};

// One launched object.
struct Flying {
  float spin_a = 0, spin_b = 0;
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float gravity = 0;
  float age = 0;
  uint8_t kind = 0;  // 0 tumbling, 1 and 2 pointing along the flight
};

// The counters handed to the scripts, in the order the engine class lists
// them: "in_flight", "drops", "spots", "spilled".
struct Stats {
  int64_t in_flight = 0;  // objects launched and not yet ended
  int64_t drops = 0;      // live drops
  int64_t spots = 0;      // live spots
  int64_t spilled = 0;    // drops ever spawned
};

// Buffer indexes: 0 drops, 1 spots, 2 + kind flying objects of that kind.
inline constexpr int kBuffers = 5;
inline constexpr std::size_t kDropSlots = 400;
inline constexpr std::size_t kSpotSlots = 160;
inline constexpr std::size_t kFlyingShown = 256;  // per kind and step
// Floats per instance: a 3 x 4 transform by rows (basis columns X, Y, Z,
// then the origin), the layout of the engine's 3-D multimesh buffer.
inline constexpr std::size_t kInstanceFloats = 12;
inline constexpr float kSpotLife = 30;
// The ground height without a world: far below anything, so drops keep
// falling and flying objects are not held up.
inline constexpr float kNoGround = -1e9f;

// The three effect systems of one effects object. Pools and buffers are
// allocated once, at their full sizes, by the first `setup`, `spill`,
// `launch` or `step`; before that every buffer is empty and every count 0.
// No method fails: bad ids and indexes give empty or neutral results.
// Single-threaded; the ground is only read.
class Effects {
 public:
  Effects() = default;

  // Instances per buffer: 400 for 0, 160 for 1, 256 for any other value.
  static int64_t capacity(int64_t which) noexcept;

  // Reads the terrain through `world` from now on (none: the ground is
  // `kNoGround` everywhere), releasing the previous one. The ground height
  // at (x, z) is `world->height(x, z)`; the world generator's is its height
  // in 64-bit floats narrowed to 32 bits. Allocates the pools.
  void setup(std::shared_ptr<const sim::Ground> world);

  // Throws a burst of drops out of `at`, away from `from` when `has_from`,
  // else in a random horizontal direction: 5 to 26 drops by `amount`, 30 %
  // more for a head hit; none for a NaN amount. When all 400 slots are
  // busy the oldest drops are overwritten in slot order.
  void spill(Vec3 at, Vec3 from, bool has_from, float amount, bool head);

  // Puts a new object under `id` (kind clamped to 0..2) at `p` moving at
  // `v`, pulled down by `gravity`; replaces any object under that id.
  void launch(int64_t id, int64_t kind, Vec3 p, Vec3 v, float gravity);

  // Removes the object under `id`; true if there was one.
  bool end(int64_t id);

  // Removes the object under `id` and returns its position, velocity and
  // kind (7 floats); empty when there was none.
  std::vector<float> finish(int64_t id);

  // Advances everything by `dt` seconds and rewrites the buffers and their
  // shown counts; a `dt` that is negative, infinite or not a number counts
  // as 0. Flying objects older than `lifetime` + 1 are removed (none by age
  // when `lifetime` is not a number). Allocates nothing once the pools
  // exist.
  void step(float dt, float lifetime);

  // A copy of the whole buffer `which` (0 to 4), stale instances past
  // `shown` included; empty for any other value and before allocation.
  std::vector<float> buffer(int64_t which) const;
  // The same without a copy.
  std::span<const float> view(int64_t which) const noexcept;

  // Valid instances at the front of buffer `which` after the last step;
  // 0 for any other value.
  int64_t shown(int64_t which) const noexcept;

  Stats stats() const noexcept;

  // The pools as they are (empty before allocation), and the flying
  // objects by id.
  std::span<const Drop> drops() const noexcept { return drops_; }
  std::span<const Spot> spots() const noexcept { return spots_; }
  const std::unordered_map<int64_t, Flying>& flying() const noexcept { return flying_; }
  uint64_t random_state() const noexcept { return random_.state(); }

 private:
  void allocate();
  float ground(const sim::Ground* world, float x, float z) const;
  void step_flying(const sim::Ground* world, float dt, float lifetime);
  void step_drops(const sim::Ground* world, float dt);
  void step_spots(float dt);

  std::vector<Drop> drops_;
  std::vector<Spot> spots_;
  std::array<std::vector<float>, kBuffers> buffers_;
  std::array<std::size_t, kBuffers> shown_{};
  std::unordered_map<int64_t, Flying> flying_;
  std::shared_ptr<const sim::Ground> world_;
  std::size_t next_drop_ = 0;
  std::size_t next_spot_ = 0;
  std::size_t live_drops_ = 0;
  std::size_t live_spots_ = 0;
  uint64_t spilled_ = 0;
  Random random_;
};

}  // namespace fx
