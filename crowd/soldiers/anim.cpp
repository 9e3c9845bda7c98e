/*
 * Turns clip times into rows of the baked animation for meshes and into pose numbers for
 * impostors. from_flat fills the table, Entry::row maps seconds to a row, and both rows and
 * impostor_bake go through it. impostor_bake emits poses in the order in which impostor_pose
 * numbers them, so the two have to change together.
 */
#include "crowd/soldiers/anim.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace soldiers::anim {

float Entry::row(float t) const noexcept {
  // An unfilled entry has duration 0 and leaves here, before the division. The test also keeps the
  // upper bound of the clamp below from going under 0.
  if (frames < 1) return first_row;
  float p = t / duration * frames;
  if (looping) {
    // With 30 frames over 1 second, t = 1.1 gives 33 and wraps to 3. fmod keeps the sign of a
    // negative time, so -3 needs the added length to become 27.
    p = std::fmod(p, frames);
    if (p < 0) p += frames;
  } else {
    p = std::clamp(p, 0.0f, frames - 1.0f);
  }
  return first_row + p;
}

Clips Clips::from_flat(std::span<const float> values) noexcept {
  Clips clips;
  for (std::size_t at = 0; at + kRecordFloats <= values.size(); at += kRecordFloats) {
    const float* r = values.data() + at;
    const uint32_t kind = common::saturate_cast<uint32_t>(r[0]);
    const uint32_t weapon = common::saturate_cast<uint32_t>(r[1]);
    const uint32_t clip = common::saturate_cast<uint32_t>(r[2]);
    if (kind >= kBodyKinds || weapon >= kWeapons || clip >= kClips) continue;
    Entry& e = clips.entries_[(kind * kWeapons + weapon) * kClips + clip];
    e.first_row = r[3];
    e.frames = r[4];
    e.looping = r[5] > 0.5f;
    e.duration = r[6] >= 0.001f ? r[6] : 0.001f;  // NaN too
  }
  return clips;
}

std::array<BakePose, kImpostorPoses> Clips::impostor_bake() const noexcept {
  std::array<BakePose, kImpostorPoses> out{};
  // The frame counts 2, 8, 8, 6 and 6 add up to 30, and there are 6 sets, so the index ends
  // exactly at the array's 180.
  std::size_t at = 0;
  for (uint8_t kind = 0; kind < kBodyKinds; ++kind) {
    for (uint8_t weapon = 0; weapon < kWeapons; ++weapon) {
      for (uint8_t clip = 0; clip < kClips; ++clip) {
        const Entry& e = entry(kind, weapon, clip);
        const uint32_t k = kImpostorFrames[clip];
        for (uint32_t l = 0; l < k; ++l) {
          float row = e.first_row;
          if (!(e.frames < 1)) {
            // The time is formed first and divided by the duration again
            // inside `row`, in single precision.
            const float share = e.looping ? static_cast<float>(l) / static_cast<float>(k)
                                          : static_cast<float>(l) / static_cast<float>(k - 1);
            // A looping clip's 8 frames take shares 0 to 7/8, since its end repeats its start. A
            // fall's 6 frames take 0, 0.2 and so on to 1, which row holds at the last row.
            row = e.row(share * e.duration);
          }
          out[at++] = BakePose{static_cast<float>(kind), static_cast<float>(weapon), row};
        }
      }
    }
  }
  return out;
}

void Anim::advance(float dt) noexcept {
  // The time is not wrapped here: Battle::step ends a strike by comparing it with the clip's
  // duration.
  time += rate * dt;
  prev_time += prev_rate * dt;
  fade = std::max(0.0f, fade - 4.0f * dt);
}

Rows Anim::rows(const Clips& clips, uint8_t body_kind, uint8_t weapon) const noexcept {
  const float row = clips.entry(body_kind, weapon, clip).row(time);
  if (!(fade > 0)) return Rows{row, row, 0};
  const float prev_row = clips.entry(body_kind, weapon, prev_clip).row(prev_time);
  return Rows{row, prev_row, fade * fade * (3.0f - 2.0f * fade)};
}

uint32_t Anim::impostor_pose(const Clips& clips, uint8_t body_kind, uint8_t weapon) const noexcept {
  const uint8_t c = clip % kClips;
  const Entry& e = clips.entry(body_kind, weapon, c);
  const uint32_t k = kImpostorFrames[c];
  const float q = time / std::max(e.duration, 0.001f);
  uint32_t f = 0;
  if (e.looping) {
    const int64_t n = common::saturate_round<int64_t>(static_cast<double>(q * static_cast<float>(k)));
    // Rounding can reach k itself: with k = 8, q = 0.95 gives 7.6, rounds to 8 and wraps to frame
    // 0.
    int64_t m = n % static_cast<int64_t>(k);
    if (m < 0) m += k;
    f = static_cast<uint32_t>(m);
  } else {
    // NaN falls through the clamp and rounds to 0.
    const float clamped = std::min(std::max(q, 0.0f), 1.0f);
    f = std::min(common::saturate_round<uint32_t>(static_cast<double>(clamped * static_cast<float>(k - 1))), k - 1);
  }
  // Body kind 1, weapon 2, run frame 3 gives (3 + 2) * 30 + 10 + 3 = 163.
  return ((body_kind & 1u) * kWeapons + weapon % kWeapons) * kPosesPerSet + kImpostorBase[c] + f;
}

}  // namespace soldiers::anim
