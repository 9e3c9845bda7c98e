// The local battle: a spectacle of two or four armies laid out in blocks of
// soldiers from a count, a point, a facing and a seed, which then runs by
// itself on the client alone. Front-rank fighters and archers strike at
// random intervals and fall at random, lie, sink into the ground, re-form
// behind their army and march back to their places. Nothing moves the
// armies and the battle never ends. Given the same arguments, ground,
// variant table, clip table and frame times it is the same, step by step.
//
// Units: world units, seconds, radians; a direction (dx, dz) is faced by
// the yaw atan2(-dx, -dz). Owned by the crowd engine class and used on its
// thread only; a step does not allocate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crowd/soldiers/anim.hpp"
#include "crowd/soldiers/figure.hpp"
#include "crowd/soldiers/ground.hpp"

namespace soldiers::battle {

// The largest battle: a larger count asks for this many soldiers, so that
// a careless or hostile count cannot exhaust memory.
inline constexpr int64_t kMaxSoldiers = 50000;

// Soldier states.
inline constexpr uint8_t kMarching = 0;
inline constexpr uint8_t kHolding = 1;
inline constexpr uint8_t kFallen = 2;

struct Army {
  float x = 0, z = 0;          // the battle point
  float dir_x = 0, dir_z = 0;  // forward unit vector
  float offset = 0;            // centre's distance from the point along the army's right
};

struct Soldier {
  float depth = 0;       // place's distance behind the army's front line
  float side = 0;        // place's offset along the army's right, from the battle point
  float timer = 0;       // holding: seconds to the next strike; fallen: seconds since the fall
  float walk = 0;        // walking speed
  float run = 0;         // running speed
  float yaw_offset = 0;  // added to the army's yaw when facing the enemy
  uint32_t rng = 1;      // random stream state, never 0
  uint8_t army = 0;
  uint8_t state = kMarching;
  bool front = false;   // melee fighter of the first block row's first two ranks
  bool archer = false;  // soldier of the last block row (when there are two or more)
};

// The soldier random stream: Marsaglia's 32-bit xorshift (13, 17, 5).
struct Stream {
  uint32_t s = 1;
  uint32_t next() noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // A uniform value in [0, 1) from the top 24 bits of a draw.
  float uniform() noexcept { return static_cast<float>(next() >> 8) * 0x1p-24f; }
};

// The MurmurHash3 32-bit finaliser.
constexpr uint32_t fmix32(uint32_t h) noexcept {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// The first state of the stream of the soldier with serial number `i`.
constexpr uint32_t seed_soldier(uint32_t seed, uint32_t i) noexcept {
  return fmix32((seed * 7919u + i + 1u) * 0x9E3779B9u + 0x7F4A7C15u) | 1u;
}

// The formation a soldier count asks for.
struct Layout {
  uint32_t armies = 0;  // 2, or 4 from 12,000 soldiers on
  uint32_t per = 0;     // soldiers per army (the last may be short)
  uint32_t blocks = 0;  // blocks of up to 200 per army
  uint32_t cols = 0;
  uint32_t rows = 0;
};
Layout layout(uint32_t n) noexcept;

class Battle {
 public:
  // A battle of n soldiers (capped at `kMaxSoldiers`) about (x, z), army 0
  // facing `facing`; `variant_count` is the length of the variant table
  // (the first 256 entries are used). None when n is 0 or less: the caller
  // keeps the battle it had.
  static std::optional<Battle> make(int64_t n, int64_t seed, std::size_t variant_count, Ground ground, float x,
                                    float z, float facing);

  // One step of every soldier by dt seconds (the caller caps dt at 0.1; a
  // negative or NaN dt counts as 0). `variants` is the variant table for
  // the body kinds; `clips` gives the attack durations.
  void step(const anim::Clips& clips, std::span<const uint8_t> variants, float dt) noexcept;

  std::span<const Figure> figures() const { return figures_; }
  std::span<const Soldier> soldiers() const { return soldiers_; }
  std::span<const Army> armies() const { return armies_; }
  const Ground& ground() const { return ground_; }
  float line_half() const { return line_half_; }

  // Soldiers in each state: marching, holding, fallen.
  std::array<uint32_t, 3> states() const noexcept;

 private:
  // The point `back` behind the soldier's place, moved forward in steps of
  // 4 until its ground is dry (when the grid has water levels).
  std::pair<float, float> start_point(const Soldier& s, float back) const noexcept;

  std::vector<Figure> figures_;
  std::vector<Soldier> soldiers_;
  std::vector<Army> armies_;
  std::vector<float> army_yaw_;  // atan2(-dir_x, -dir_z) of each army
  Ground ground_;
  float line_half_ = 0;
};

}  // namespace soldiers::battle
