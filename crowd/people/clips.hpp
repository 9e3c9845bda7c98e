// The people clip table: where each animation clip of each body kind and
// held-item variant lies in the baked animation texture (every texture row
// is one frame of one clip), with the fallbacks the model uses when a clip
// is missing. The scripts hand it over as a flat float table; the crowd
// engine class owns it and replaces it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace people {

inline constexpr uint8_t kKinds = 7;         // 0, 1 humans; 2 to 6 animals
inline constexpr uint8_t kVariants = 4;      // 0 empty hand, 1 item, 2 spear, 3 bow
inline constexpr uint8_t kBaseClips = 37;    // looped and posed clips
inline constexpr uint8_t kOverlayClips = 11; // strikes and held poses
inline constexpr std::size_t kClipRowFloats = 8;

// Whether an overlay clip moves the whole body: none marks an overlay
// entry that does not exist.
enum class FullBody : uint8_t { kNone, kNo, kYes };

struct ClipInfo {
  float start = 0;    // first texture row
  float frames = 0;   // rows; below 1 the clip is absent
  float seconds = 0;  // length, at least 0.001 for a clip that was given
  bool looped = false;
  FullBody full_body = FullBody::kNo;

  bool present() const { return frames >= 1; }

  // The fractional texture row at time t: wrapped for a looped clip, held
  // at the last frame for one that does not loop; `start` when absent.
  float row(float t) const noexcept;
};

class PeopleClips {
 public:
  // Every base clip absent, every overlay clip marked none.
  PeopleClips();

  // The table from flat rows of 8 floats: kind, variant, clip number, table
  // (0.5 or less base; above, overlay, full body above 1.5), start row,
  // frame count, looped (above 0.5), seconds. Rows naming a kind, variant
  // or clip out of range are skipped; a trailing partial row is ignored; a
  // later row for the same entry wins.
  static PeopleClips from_flat(std::span<const float> values);

  // The base clip to play, with the fallbacks of a missing clip; the entry
  // found last is returned whether present or not.
  const ClipInfo& looped(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept;

  // The overlay clip among the own variant, variant 1 and variant 0; strike
  // clip 10 falls back to 2 and 9 to 1; none when there is no such clip.
  std::optional<ClipInfo> strike(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept;

  // The overlay clip among the own variant, variant 1 and variant 0,
  // without the strike fallbacks (the held poses 5 and 7).
  std::optional<ClipInfo> overlay(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept;

  // The raw entries (kind below 7, variant below 4, clip below its count).
  const ClipInfo& base(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
    return base_[(kind * kVariants + variant) * kBaseClips + clip];
  }
  const ClipInfo& overlay_entry(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept {
    return overlay_[(kind * kVariants + variant) * kOverlayClips + clip];
  }

 private:
  ClipInfo& base_mut(uint8_t kind, uint8_t variant, uint8_t clip) {
    return base_[(kind * kVariants + variant) * kBaseClips + clip];
  }
  ClipInfo& overlay_mut(uint8_t kind, uint8_t variant, uint8_t clip) {
    return overlay_[(kind * kVariants + variant) * kOverlayClips + clip];
  }
  const ClipInfo* find_overlay(uint8_t kind, uint8_t variant, uint8_t clip) const noexcept;

  std::vector<ClipInfo> base_;
  std::vector<ClipInfo> overlay_;
};

}  // namespace people
