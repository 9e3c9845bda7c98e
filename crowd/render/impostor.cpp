/*
 * Picks the sheet frame in three steps: state, strike and speed choose an animation and its clock,
 * the timing table turns that clock into a frame number, and fixed offsets place it in the sheet.
 */
#include "crowd/render/impostor.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace people {

namespace {

// The values index the timing table, `kImpostorFrames` and `kImpostorBase` alike, so their order
// must match all three.
enum Animation : uint32_t { kIdle = 0, kWalk = 1, kRun = 2, kStrike = 3, kFall = 4 };

bool in_range(uint32_t body, uint32_t group, uint32_t animation) {
  return body < ImpostorClips::kBodies && group < ImpostorClips::kGroups && animation < ImpostorClips::kAnimations;
}

std::size_t slot(uint32_t body, uint32_t group, uint32_t animation) {
  // Body 1, group 2, animation 4 gives (1 * 3 + 2) * 5 + 4 = 29, the last of 30 entries.
  return (body * ImpostorClips::kGroups + group) * ImpostorClips::kAnimations + animation;
}

}  // namespace

void ImpostorClips::set(uint32_t body, uint32_t group, uint32_t animation, ClipTiming timing) noexcept {
  if (in_range(body, group, animation)) entries_[slot(body, group, animation)] = timing;
}

ClipTiming ImpostorClips::at(uint32_t body, uint32_t group, uint32_t animation) const noexcept {
  return in_range(body, group, animation) ? entries_[slot(body, group, animation)] : ClipTiming{};
}

uint32_t impostor_frame(const Person& p, const ImpostorClips& clips) noexcept {
  const uint32_t group = p.variant == 2 ? 1 : (p.variant == 3 ? 2 : 0);
  const uint32_t body = p.kind == 1 ? 1 : 0;

  uint32_t e = kIdle;
  float t = p.clock;
  // The order of the tests is the priority: down beats a strike, and a strike beats sitting.
  // Seated, working and boating persons stay idle whatever their speed.
  if (p.state == kDown) {
    e = kFall;
    t = p.down_time;
  } else if (p.strike_on == 1) {
    e = kStrike;
    // Multiplied by the length here and divided by it below, so the progress itself selects the
    // frame.
    t = clips.at(body, group, kStrike).duration * p.strike_progress;
  } else if (p.state == kSeated || p.state == kWorking || p.state == kBoating) {
    e = kIdle;
  } else if (p.speed > 3) {
    e = kRun;
    t = p.run_time;
  } else if (p.speed > 0.4f) {
    e = kWalk;
    t = p.walk_time;
  }

  const ClipTiming timing = clips.at(body, group, e);
  const uint32_t frames = kImpostorFrames[e];
  // The lower bound keeps a zero entry from dividing by zero.
  const float u = t / std::max(timing.duration, 0.001f);
  uint32_t i = 0;
  if (timing.looping) {
    // Rounding can reach the frame count, so the remainder wraps it: with 8 frames, u = 0.95 gives
    // 7.6, then 8, then frame 0. A negative clock leaves a negative remainder, which is lifted
    // back into range.
    const int64_t f = common::saturate_round<int64_t>(static_cast<double>(u * static_cast<float>(frames)));
    const int64_t m = f % static_cast<int64_t>(frames);
    i = static_cast<uint32_t>(m < 0 ? m + frames : m);
  } else {
    // Scaled by frames - 1 so that the last frame shows at the end and holds: with 6 frames, u =
    // 0.25 gives 1.25, frame 1.
    const float c = std::min(std::max(u, 0.0f), 1.0f);
    i = std::min(common::saturate_round<uint32_t>(static_cast<double>(c * static_cast<float>(frames - 1))), frames - 1);
  }
  // Frame 3 of a strike for body 1 and group 2 is 3 + 90 + 60 + 18 = 171.
  return i + 90 * body + 30 * group + kImpostorBase[e];
}

}  // namespace people
