/*
 * Turns the flat clip table into two dense arrays, one for base clips and one for overlays, and
 * answers lookups by kind, variant and clip. Base lookups end in a reference that may name an
 * absent clip, while overlay lookups can return nothing. The entry found then converts a time into
 * a texture row.
 */
#include "crowd/people/clips.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace people {

// With start 100, 10 frames and 2 seconds, t = 2.5 gives x = 12.5: row 102.5 when looped, 109 when
// held.
float ClipInfo::row(float t) const noexcept {
  if (!present()) return start;
  const float x = t / std::max(seconds, 0.001f) * frames;
  if (looped) {
    float r = std::fmod(x, frames);
    // fmod keeps the sign of x, so a negative time is shifted up: -2.5 becomes 7.5.
    if (r < 0) r += frames;
    return start + r;
  }
  return start + std::clamp(x, 0.0f, frames - 1.0f);
}

// Overlays need the explicit mark because a default ClipInfo says kNo, which find_overlay would
// take for an existing clip.
PeopleClips::PeopleClips()
    : base_(std::size_t{kKinds} * kVariants * kBaseClips),
      overlay_(std::size_t{kKinds} * kVariants * kOverlayClips, ClipInfo{.full_body = FullBody::kNone}) {}

PeopleClips PeopleClips::from_flat(std::span<const float> values) {
  PeopleClips clips;
  for (std::size_t at = 0; at + kClipRowFloats <= values.size(); at += kClipRowFloats) {
    const float* row = values.data() + at;
    // Negative values and NaN give 0; others truncate toward zero.
    const uint32_t kind = common::saturate_cast<uint32_t>(row[0]);
    const uint32_t variant = common::saturate_cast<uint32_t>(row[1]);
    const uint32_t clip = common::saturate_cast<uint32_t>(row[2]);
    const bool is_overlay = row[3] > 0.5f;
    // The mutable accessors don't check their indexes, so this test must come first. Clip 20
    // passes as a base clip but not as an overlay.
    if (kind >= kKinds || variant >= kVariants || clip >= (is_overlay ? kOverlayClips : kBaseClips)) continue;
    ClipInfo info;
    info.start = row[4];
    info.frames = row[5];
    info.looped = row[6] > 0.5f;
    info.seconds = row[7] >= 0.001f ? row[7] : 0.001f;  // NaN too
    const auto k = static_cast<uint8_t>(kind), v = static_cast<uint8_t>(variant), c = static_cast<uint8_t>(clip);
    if (is_overlay) {
      info.full_body = row[3] > 1.5f ? FullBody::kYes : FullBody::kNo;
      clips.overlay_mut(k, v, c) = info;
    } else {
      info.full_body = FullBody::kNo;
      clips.base_mut(k, v, c) = info;
    }
  }
  return clips;
}

// Out-of-range input is folded into the table: kind is capped, clip 40 wraps to 3, and animals use
// variant 0. The reference points into this table and lasts only as long as its entries.
const ClipInfo& PeopleClips::looped(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
  const uint8_t k = std::min<uint8_t>(kind, kKinds - 1);
  const uint8_t v = k <= 1 ? (variant & 3) : 0;
  const uint8_t c = clip % kBaseClips;
  if (const ClipInfo& own = base(k, v, c); own.present()) return own;
  if (const ClipInfo& plain = base(k, 0, c); plain.present()) return plain;
  // Reached when neither the own variant nor variant 0 has the clip. Apart from the seated clip
  // 11, the substitutes are not tested for presence.
  switch (c) {
    case 29:
    case 30:
      if (const ClipInfo& seated = base(k, 0, 11); seated.present()) return seated;
      return base(k, v, 0);
    case 26:
    case 27:
      return base(k, v, 3);
    case 31:
    case 32:
    case 33:
    case 35:
    case 36:
    case 12:
      return base(k, v, 1);
    case 25:
      return base(k, v, 4);
    default:
      return c <= 10 ? base(k, v, c) : base(k, v, 0);
  }
}

const ClipInfo* PeopleClips::find_overlay(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
  const uint8_t k = std::min<uint8_t>(kind, kKinds - 1);
  const uint8_t v = variant & 3;
  const uint8_t c = clip % kOverlayClips;
  // Variant 3 tries 3, 1, 0; repeats for lower variants are harmless. Existence is judged by the
  // mark, not the frame count.
  for (const uint8_t vv : {v, uint8_t{1}, uint8_t{0}}) {
    const ClipInfo& e = overlay_entry(k, vv, c);
    if (e.full_body != FullBody::kNone) return &e;
  }
  return nullptr;
}

std::optional<ClipInfo> PeopleClips::overlay(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
  if (const ClipInfo* e = find_overlay(kind, variant, clip)) return *e;
  return std::nullopt;
}

// The requested clip is sought in all its variants before the substitute is tried, so variant 0's
// clip 10 beats the own variant's clip 2.
std::optional<ClipInfo> PeopleClips::strike(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
  if (const ClipInfo* e = find_overlay(kind, variant, clip)) return *e;
  if (clip == 10) return overlay(kind, variant, 2);
  if (clip == 9) return overlay(kind, variant, 1);
  return std::nullopt;
}

}  // namespace people
