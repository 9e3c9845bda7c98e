// Impostor frames of the people crowd. Beyond the last mesh level humans
// can be drawn as flat cards showing frames of a pre-rendered sheet of 180
// frames: 90 per human body kind, 30 per held-item group (empty hand or
// item, spear, bow), and within a group five animations one after the
// other: idle 2 frames, walk 8, run 8, strike 6, down 6. The sheet is baked
// from the soldier clip table, so the lengths and loop flags of these
// animations are that table's; `ImpostorClips` is the narrow view of it
// that the people renderer needs, filled by whoever owns the table.
#pragma once

#include <array>
#include <cstdint>

#include "crowd/people/person.hpp"

namespace people {

// The length and loop flag of one animation of the impostor sheet.
struct ClipTiming {
  float duration = 0;  // seconds
  bool looping = false;
};

// Timings by (body kind 0 or 1, weapon group 0 to 2, animation 0 to 4:
// idle, walk, run, strike, down). A new table is all zero, as a new soldier
// clip table is.
class ImpostorClips {
 public:
  static constexpr uint32_t kBodies = 2;
  static constexpr uint32_t kGroups = 3;
  static constexpr uint32_t kAnimations = 5;

  // The table from a function (body, group, animation) -> ClipTiming, called
  // once per entry: the seam through which the soldier clip table is read.
  template <class F>
  static ImpostorClips from(F&& timing) {
    ImpostorClips t;
    for (uint32_t b = 0; b < kBodies; ++b)
      for (uint32_t g = 0; g < kGroups; ++g)
        for (uint32_t a = 0; a < kAnimations; ++a) t.set(b, g, a, timing(b, g, a));
    return t;
  }

  // Indices out of range are ignored by `set` and read as a zero entry.
  void set(uint32_t body, uint32_t group, uint32_t animation, ClipTiming timing) noexcept;
  ClipTiming at(uint32_t body, uint32_t group, uint32_t animation) const noexcept;

 private:
  std::array<ClipTiming, kBodies * kGroups * kAnimations> entries_{};
};

// Frames per animation and the first frame of each within a group.
inline constexpr std::array<uint32_t, 5> kImpostorFrames{2, 8, 8, 6, 6};
inline constexpr std::array<uint32_t, 5> kImpostorBase{0, 2, 10, 18, 24};
inline constexpr uint32_t kImpostorSheet = 180;

// The sheet frame (0 to 179) that shows a human person now: the animation
// from its state, strike and speed, the frame within it from the matching
// clock over the animation's length.
uint32_t impostor_frame(const Person& p, const ImpostorClips& clips) noexcept;

}  // namespace people
