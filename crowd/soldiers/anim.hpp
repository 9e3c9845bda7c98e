// Soldier animation: the soldier clip table that maps each (body kind,
// weapon, clip) to rows of the baked vertex animation, the per-figure
// animation state with its cross-fading clip switch, and the numbering of
// the impostor poses that the sprites are baked from.
//
// Plain values and functions in 32-bit floats: no allocation, no state
// beyond the arguments, callable from any thread. Times are seconds, rows
// are rows of the baked animation texture (fractional between frames).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace soldiers {

// Clips of a soldier.
inline constexpr uint8_t kIdle = 0;
inline constexpr uint8_t kWalk = 1;
inline constexpr uint8_t kRun = 2;
inline constexpr uint8_t kAttack = 3;
inline constexpr uint8_t kFall = 4;

// Weapons of a soldier.
inline constexpr uint8_t kClub = 0;
inline constexpr uint8_t kSpear = 1;
inline constexpr uint8_t kBow = 2;

inline constexpr uint8_t kBodyKinds = 2;
inline constexpr uint8_t kWeapons = 3;
inline constexpr uint8_t kClips = 5;

}  // namespace soldiers

namespace soldiers::anim {

// One record of the flat clip table: body kind, weapon, clip, first row,
// frames, looping (above 0.5), duration.
inline constexpr std::size_t kRecordFloats = 7;

// Impostor frames per clip (idle, walk, run, attack, fall), the first pose
// of each clip within one (body kind, weapon) set, the poses of one set and
// of all sets. Pose numbers are (body kind * 3 + weapon) * 30 + base + frame.
inline constexpr std::array<uint8_t, kClips> kImpostorFrames = {2, 8, 8, 6, 6};
inline constexpr std::array<uint8_t, kClips> kImpostorBase = {0, 2, 10, 18, 24};
inline constexpr uint32_t kPosesPerSet = 30;
inline constexpr uint32_t kImpostorPoses = kPosesPerSet * kBodyKinds * kWeapons;  // 180

// Where one clip lies in the baked animation.
struct Entry {
  float first_row = 0;  // first texture row of the clip
  float frames = 0;     // rows; below 1 the clip is a single row, `first_row`
  float duration = 0;   // seconds; at least 0.001 once read from a table
  bool looping = false;

  // The fractional row at time t: wrapped into [0, frames) for a looping
  // clip, held within [0, frames - 1] for one that does not loop.
  float row(float t) const noexcept;
};

// One pose of the impostor bake, as floats for the engine's flat array.
struct BakePose {
  float body_kind = 0;
  float weapon = 0;
  float row = 0;
};

// The soldier clip table: 2 body kinds x 3 weapons x 5 clips. A new table
// has every entry zero (row 0, no frames, duration 0, not looping).
class Clips {
 public:
  // The table from records of 7 floats (see `kRecordFloats`). Body kind,
  // weapon and clip are truncated toward zero (negative and NaN give 0); a
  // record naming one out of range is skipped, a trailing partial record is
  // ignored, and a later record for the same entry replaces an earlier one.
  // A duration below 0.001 (or NaN) is stored as 0.001.
  static Clips from_flat(std::span<const float> values) noexcept;

  // The entry of (body kind, weapon, clip). Out-of-range arguments are
  // folded into range (kind & 1, weapon % 3, clip % 5), never read outside
  // the table.
  const Entry& entry(uint8_t body_kind, uint8_t weapon, uint8_t clip) const noexcept {
    return entries_[(((body_kind & 1u) * kWeapons) + weapon % kWeapons) * kClips + clip % kClips];
  }

  // The duration of a figure's attack clip, which times strikes.
  float attack_duration(uint8_t body_kind, uint8_t weapon) const noexcept {
    return entry(body_kind, weapon, kAttack).duration;
  }

  // The 180 impostor poses in pose order: for each body kind, weapon and
  // clip, the clip's impostor frames spread over its length (a looping clip
  // over [0, duration), one that does not loop from its first to its last
  // row).
  std::array<BakePose, kImpostorPoses> impostor_bake() const noexcept;

 private:
  std::array<Entry, std::size_t{kBodyKinds} * kWeapons * kClips> entries_{};
};

// The rows one mesh instance samples: the current clip's row, the previous
// clip's row and the weight of the previous row.
struct Rows {
  float row = 0;
  float prev_row = 0;
  float blend = 0;
};

// The animation state of one figure.
struct Anim {
  float time = 0;       // seconds into the current clip
  float rate = 0;       // playback rate of the current clip
  float prev_time = 0;  // seconds into the previous clip
  float prev_rate = 0;
  float fade = 0;  // weight of the previous clip: 1 right after a switch, down to 0
  uint8_t clip = kIdle;
  uint8_t prev_clip = kIdle;

  // Switches to clip `c` at time `t`, keeping the current clip as the
  // previous one to fade out of. The caller sets the new rate.
  void switch_to(uint8_t c, float t) noexcept {
    prev_clip = clip;
    prev_time = time;
    prev_rate = rate;
    fade = 1;
    clip = c;
    time = t;
  }

  // Advances both clips by dt seconds; a switch fades over a quarter second.
  void advance(float dt) noexcept;

  // The rows to sample for body kind and weapon: the current row, the
  // previous clip's row and its smoothstep weight (0 once faded).
  Rows rows(const Clips& clips, uint8_t body_kind, uint8_t weapon) const noexcept;

  // The impostor pose number (0 to 179) for body kind and weapon.
  uint32_t impostor_pose(const Clips& clips, uint8_t body_kind, uint8_t weapon) const noexcept;
};

}  // namespace soldiers::anim
