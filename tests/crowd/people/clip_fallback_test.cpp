// Which base clip a person shows when its clip is missing, for every base
// clip number, in the pose that plays it: the own variant's clip, else
// variant 0's, else one fallback clip of the own variant, given or not. The
// expectations are the table of the class reference (people_setup), so a
// change of either shows here.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "crowd/people/person.hpp"
#include "tests/crowd/people/clip_table.hpp"

namespace {

using people::Person;
using people::PeopleClips;
using people_test::FlatClips;

// The row of clip c of variant 0: one held frame, so a row names its clip.
constexpr float kRow0 = 100;
float row_of(int clip) { return kRow0 + static_cast<float>(clip); }

// Every base clip of variant 0 of both human bodies but those in `missing`;
// `own` adds clips of variant 1 at rows 500 + clip.
PeopleClips variant_zero_without(const std::set<int>& missing, const std::vector<int>& own = {}) {
  FlatClips f;
  for (float kind : {0.0f, 1.0f}) {
    for (int c = 0; c < 37; ++c) {
      if (!missing.contains(c)) f.base(kind, 0, static_cast<float>(c), row_of(c), 1, false);
    }
    for (int c : own) f.base(kind, 1, static_cast<float>(c), 500.0f + static_cast<float>(c), 1, false);
  }
  return PeopleClips::from_flat(f.values);
}

// A pose that plays base clip `clip`, and whether it lands in row A or B.
struct Probe {
  uint8_t state = people::kNormal;
  uint8_t sub_state = 0;
  uint8_t gait = people::kMoving;
  float speed = 0;
  bool ready = false;  // the ready stance held (after a strike)
  uint32_t hash = 0;   // picks one of the three lying clips
  bool row_b = false;
};

Probe probe_for(int clip) {
  using namespace people;
  switch (clip) {
    case 0: return {};
    case 1: return {.speed = 1.5f};
    case 2: return {.speed = 5, .row_b = true};
    case 3: return {.state = kDown, .hash = 0};
    case 26: return {.state = kDown, .hash = 7};
    case 27: return {.state = kDown, .hash = 14};
    case 4: return {.state = kCrouching};
    case 5: return {.state = kCrouching, .row_b = true};
    case 6: return {.state = kRiding};
    case 7: return {.state = kRiding, .row_b = true};
    case 8: return {.state = kRiding, .speed = 3, .row_b = true};
    case 9: return {.state = kGliding};
    case 10: return {.state = kClimbing};
    case 11: return {.state = kSeated};
    case 12: return {.state = kCarrying, .row_b = true};
    case 13: return {.state = kCarrying};
    case 25: return {.state = kPosed};
    case 28: return {.ready = true};
    case 29: return {.state = kBoating, .row_b = true};
    case 30: return {.state = kBoating};
    case 31: return {.gait = kStepLeft, .speed = 0.5f, .row_b = true};
    case 32: return {.gait = kStepRight, .speed = 0.5f, .row_b = true};
    case 33: return {.gait = kBackwards, .speed = 0.5f, .row_b = true};
    case 34: return {.gait = kAirborne};
    case 35: return {.gait = kSwimming, .row_b = true};
    case 36: return {.gait = kSwimming};
    default: return {.state = kWorking, .sub_state = static_cast<uint8_t>(clip - 14)};  // 14 to 24
  }
}

// The row a person of `kind` and `variant` shows in the pose of `clip`.
float shown(const PeopleClips& clips, int clip, uint8_t kind, uint8_t variant) {
  const Probe pr = probe_for(clip);
  Person p = Person::make(pr.hash, pr.state, pr.sub_state, kind);
  p.variant = variant;
  p.gait = pr.gait;
  p.speed = pr.speed;
  if (pr.ready) {
    p.since_strike = 0;
    p.stance = 1;
  }
  p.step(clips, 0.016f, 1);
  return pr.row_b ? p.row_b : p.row_a;
}

// The documented fallback of a base clip missing in the own variant and in
// variant 0: the own variant's clip of this number; none for clips 0 to 10.
std::optional<int> documented_fallback(int clip) {
  if (clip <= 10) return std::nullopt;
  switch (clip) {
    case 12: case 31: case 32: case 33: case 35: case 36: return 1;
    case 25: return 4;
    case 26: case 27: return 3;
    default: return 0;  // 11, 13 to 24, 28, 29, 30 (below), 34
  }
}

TEST(ClipFallback, EveryProbeShowsItsOwnClipWhenGiven) {
  const PeopleClips all = variant_zero_without({});
  for (int c = 0; c < 37; ++c) {
    for (uint8_t kind : {0, 1}) {
      for (uint8_t variant = 0; variant < 4; ++variant) {
        // Variant 0's clip stands in for every variant that lacks it.
        EXPECT_EQ(shown(all, c, kind, variant), row_of(c)) << "clip " << c << " variant " << int{variant};
      }
    }
  }
  // The own variant's clip comes first.
  const PeopleClips own = variant_zero_without({}, {0, 28, 31});
  EXPECT_EQ(shown(own, 28, 0, 1), 528);
  EXPECT_EQ(shown(own, 31, 0, 1), 531);
  EXPECT_EQ(shown(own, 31, 0, 2), row_of(31));
}

TEST(ClipFallback, AMissingClipFallsBackWithinTheOwnVariantOnly) {
  for (int c = 0; c < 37; ++c) {
    const PeopleClips clips = variant_zero_without({c});
    const std::optional<int> fb = documented_fallback(c);
    for (uint8_t kind : {0, 1}) {
      // Empty hands: the fallback is variant 0's own clip, which is given.
      float want = fb ? row_of(*fb) : 0.0f;
      if (c == 29 || c == 30) want = row_of(11);  // boating sits as when seated
      EXPECT_EQ(shown(clips, c, kind, 0), want) << "clip " << c;
      // Holding an item: the fallback is looked up in the item's variant,
      // which has no clips, so the person shows row 0, except boating,
      // whose first fallback is variant 0's seated clip.
      for (uint8_t variant = 1; variant < 4; ++variant) {
        const float held = (c == 29 || c == 30) ? row_of(11) : 0.0f;
        EXPECT_EQ(shown(clips, c, kind, variant), held) << "clip " << c << " variant " << int{variant};
      }
    }
  }
  // Boating without the seated clip: the own variant's clip 0.
  for (int c : {29, 30}) {
    const PeopleClips clips = variant_zero_without({c, 11});
    EXPECT_EQ(shown(clips, c, 0, 0), row_of(0)) << c;
    EXPECT_EQ(shown(clips, c, 0, 1), 0.0f) << c;
    EXPECT_EQ(shown(variant_zero_without({c, 11}, {0}), c, 0, 1), 500.0f) << c;
  }
  // The fallback of the own variant, when that variant has it.
  EXPECT_EQ(shown(variant_zero_without({28}, {0}), 28, 0, 1), 500.0f);
  EXPECT_EQ(shown(variant_zero_without({33}, {1}), 33, 1, 1), 501.0f);
}

TEST(ClipFallback, AnAbsentClipShowsItsOwnFirstRowAtTheWeightOfThePose) {
  // Clip 2 given with no frames at row 700: absent, so shown at 700, and the
  // run still weighs in fully.
  FlatClips f;
  for (int c = 0; c < 37; ++c) f.base(0, 0, static_cast<float>(c), row_of(c), 1, false);
  f.base(0, 0, 2, 700, 0);
  const PeopleClips clips = PeopleClips::from_flat(f.values);
  Person p = Person::make(0, people::kNormal, 0, 0);
  p.speed = 5;
  p.step(clips, 0.016f, 1);
  EXPECT_EQ(p.row_a, row_of(1));
  EXPECT_EQ(p.row_b, 700.0f);
  EXPECT_EQ(p.weight, 1.0f);
}

TEST(ClipFallback, AnimalsHaveNoFallback) {
  // A horse without its grazing clip rests at row 0, not at its idle clip.
  FlatClips f;
  for (int c : {0, 1, 2, 3, 5}) f.base(2, 0, static_cast<float>(c), 200.0f + static_cast<float>(c), 1, false);
  f.base(2, 1, 4, 214, 1, false);  // another variant's clip is never read
  const PeopleClips clips = PeopleClips::from_flat(f.values);
  Person p = Person::make(0, people::kNormal, 0, 2);
  p.step(clips, 0.016f, 100);
  EXPECT_EQ(p.row_a, 0.0f);
  EXPECT_EQ(p.row_b, 205.0f);
}

}  // namespace
