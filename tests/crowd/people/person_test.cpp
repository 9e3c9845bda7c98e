// The per-person animation model: poses by state and gait, crossfades,
// strike and held overlays, the gait choice and the body bend.
#include "crowd/people/person.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/crowd/people/clip_table.hpp"

namespace {

using people::Person;
using people::PeopleClips;
using people_test::FlatClips;

// Every clip of variant 0 of kinds 0 and 2 as a single held frame whose row
// is 100 + clip (humans) or 200 + clip (horses), so rows name their clips.
FlatClips marked() {
  FlatClips f;
  for (int c = 0; c < 37; ++c) f.base(0, 0, static_cast<float>(c), 100.0f + static_cast<float>(c), 1, false);
  for (int c = 0; c < 6; ++c) f.base(2, 0, static_cast<float>(c), 200.0f + static_cast<float>(c), 1, false);
  return f;
}

Person human(uint8_t state = people::kNormal) {
  Person p = Person::make(0, state, 0, 0);
  p.clock = p.walk_time = p.run_time = p.state_time = 0;
  return p;
}

TEST(PersonMake, PhaseFromTheHashAndDownTime) {
  const Person p = Person::make(123456, people::kNormal, 0, 1);
  EXPECT_FLOAT_EQ(p.clock, 3.456f);
  EXPECT_FLOAT_EQ(p.walk_time, 3.456f);
  EXPECT_FLOAT_EQ(p.run_time, 3.456f);
  EXPECT_FLOAT_EQ(p.state_time, 3.456f);
  EXPECT_EQ(p.down_time, 0.0f);
  EXPECT_EQ(p.since_strike, 1000.0f);
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.kind, 1);
  // Created down: already lying, not falling.
  EXPECT_EQ(Person::make(5, people::kDown, 0, 0).down_time, 30.0f);
}

TEST(PersonStep, EmptyTableShowsRowZeroWithoutOverlay) {
  const PeopleClips empty;
  for (const float speed : {0.0f, 1.2f, 6.0f}) {
    for (uint8_t state = 0; state <= 10; ++state) {
      for (uint8_t kind : {0, 1, 2, 6}) {
        Person p = Person::make(77, state, 3, kind);
        p.speed = speed;
        p.strike_on = 1;
        p.strike_clip = 2;
        p.step(empty, 0.016f, 5);
        EXPECT_EQ(p.row_a, 0.0f);
        EXPECT_EQ(p.row_b, 0.0f);
        EXPECT_EQ(p.overlay_row, 0.0f);
        EXPECT_EQ(p.overlay_weight, 0.0f);
        // Standing humans also blend nothing.
        if (speed == 0 && kind <= 1) {
          EXPECT_EQ(p.weight, 0.0f) << int{state} << " " << int{kind};
        }
      }
    }
  }
}

TEST(PersonStep, HumanPosesByStateUseTheirClipsAndFallbacks) {
  const PeopleClips clips = PeopleClips::from_flat(marked().values);
  struct Case {
    uint8_t state;
    uint8_t sub;
    float speed;
    float a;
    float b;
    float weight;
  };
  const Case cases[] = {
      {people::kCrouching, 0, 0.4f, 104, 105, 0.5f},
      {people::kRiding, 0, 1.0f, 106, 107, 0.5f},
      {people::kRiding, 0, 5.0f, 107, 108, 0.5f},
      {people::kGliding, 0, 0, 109, 109, 0},
      {people::kClimbing, 0, 0, 110, 110, 0},
      {people::kSeated, 0, 0, 111, 111, 0},
      {people::kCarrying, 0, 0.4f, 113, 112, 0.5f},
      {people::kWorking, 2, 0, 116, 116, 0},
      {people::kWorking, 250, 0, 100 + (250 + 14) % 256 % 37, 100 + (250 + 14) % 256 % 37, 0},
      {people::kPosed, 0, 0, 125, 125, 0},
      {people::kBoating, 0, 0.9f, 130, 129, 0.5f},
  };
  for (const Case& c : cases) {
    Person p = human(c.state);
    p.sub_state = c.sub;
    p.variant = 2;  // no clips of its own: variant 0's are used
    p.speed = c.speed;
    p.step(clips, 0.016f, 0);
    EXPECT_EQ(p.row_a, c.a) << int{c.state};
    EXPECT_EQ(p.row_b, c.b) << int{c.state};
    EXPECT_NEAR(p.weight, c.weight, 1e-5f) << int{c.state};
  }
}

TEST(PersonStep, StateFallbacksWhenClipsAreMissing) {
  // Only clips 0, 1, 3, 4 and 26: seated, carrying and pose 25 fall back.
  const PeopleClips clips = PeopleClips::from_flat(FlatClips{}
                                                       .base(0, 0, 0, 100, 1, false)
                                                       .base(0, 0, 1, 101, 1, false)
                                                       .base(0, 0, 3, 103, 1, false)
                                                       .base(0, 0, 4, 104, 1, false)
                                                       .base(0, 0, 26, 126, 1, false)
                                                       .values);
  auto rows = [&](uint8_t state, uint32_t hash = 0) {
    Person p = human(state);
    p.hash = hash;
    p.step(clips, 0.016f, 0);
    return std::pair{p.row_a, p.row_b};
  };
  EXPECT_EQ(rows(people::kSeated), (std::pair{100.0f, 100.0f}));
  EXPECT_EQ(rows(people::kCarrying), (std::pair{100.0f, 101.0f}));
  EXPECT_EQ(rows(people::kPosed), (std::pair{104.0f, 104.0f}));
  EXPECT_EQ(rows(people::kBoating), (std::pair{100.0f, 100.0f}));
  // Lying pose by (hash / 7) mod 3: 3, 26, 27 (27 falls back to 3).
  EXPECT_EQ(rows(people::kDown, 0).first, 103.0f);
  EXPECT_EQ(rows(people::kDown, 7).first, 126.0f);
  EXPECT_EQ(rows(people::kDown, 14).first, 103.0f);
}

TEST(PersonStep, NormalStateBlendsIdleWalkAndRun) {
  const PeopleClips clips = PeopleClips::from_flat(marked().values);
  struct Case {
    float speed;
    float stance;
    uint8_t gait;
    float a, b, weight;
  };
  const Case cases[] = {
      {0, 0, 0, 100, 101, 0},              // standing: idle, no walk
      {0.4f, 0, 0, 100, 101, 0.5f},        // half still
      {0.4f, 0.9f, 0, 128, 101, 0.5f},     // ready idle when the stance is up
      {0, 0.5f, 0, 100, 128, 0.5f},        // stance changing while standing
      {3.0f, 0, 0, 101, 102, 0.5f},        // walk to run
      {6.0f, 0, 0, 101, 102, 1},
      {0.4f, 0, 1, 100, 131, 0.5f},        // side step left
      {0.4f, 0, 2, 100, 132, 0.5f},
      {0.4f, 0, 3, 100, 133, 0.5f},        // backwards
      {3.0f, 0, 4, 134, 134, 0},           // airborne
      {0.35f, 0, 5, 136, 135, 0.5f},       // swimming
  };
  for (const Case& c : cases) {
    Person p = human();
    p.speed = c.speed;
    p.stance = c.stance;
    p.since_strike = 100;  // the stance falls slowly; keep it near its value
    p.gait = c.gait;
    p.step(clips, 0.0001f, 0);
    EXPECT_EQ(p.row_a, c.a) << c.speed << " " << int{c.gait};
    EXPECT_EQ(p.row_b, c.b) << c.speed << " " << int{c.gait};
    EXPECT_NEAR(p.weight, c.weight, 1e-3f) << c.speed << " " << int{c.gait};
  }
}

TEST(PersonStep, CrossfadeShowsThePreviousRowFading) {
  const PeopleClips clips = PeopleClips::from_flat(marked().values);
  Person p = human(people::kSeated);
  p.prev_row_a = 150;
  p.fade = 1;
  p.step(clips, 0.125f, 0);  // fade 0.5
  EXPECT_EQ(p.row_a, 111.0f);
  EXPECT_EQ(p.row_b, 150.0f);
  EXPECT_FLOAT_EQ(p.weight, 0.5f);
  p.step(clips, 0.125f, 0);  // fade 0: the new pose alone
  EXPECT_EQ(p.row_b, 111.0f);
  EXPECT_EQ(p.weight, 0.0f);
}

TEST(PersonStep, StrikeOverlaysFadeExceptTheBow) {
  const PeopleClips clips = PeopleClips::from_flat(
      marked().overlay(0, 0, 6, 500, 11).overlay(0, 0, 2, 600, 11).overlay(0, 0, 4, 700, 11, true).values);
  auto at = [&](uint8_t clip, float progress, float speed = 0) {
    Person p = human();
    p.strike_on = 1;
    p.strike_clip = clip;
    p.strike_length = 1;
    p.strike_progress = progress;
    p.speed = speed;
    p.step(clips, 0, 0);
    return p;
  };
  for (float pr : {0.0f, 0.05f, 0.5f, 0.95f}) EXPECT_EQ(at(6, pr).overlay_weight, 1.0f) << pr;
  EXPECT_EQ(at(6, 0.5f).overlay_row, 505.0f);
  EXPECT_EQ(at(2, 0.0f).overlay_weight, 0.0f);
  EXPECT_NEAR(at(2, 0.05f).overlay_weight, 0.5f, 1e-5f);
  EXPECT_EQ(at(2, 0.5f).overlay_weight, 1.0f);
  EXPECT_NEAR(at(2, 0.925f).overlay_weight, 0.5f, 1e-5f);
  EXPECT_EQ(at(10, 0.5f).overlay_row, 605.0f);  // 10 plays 2
  // A full-body strike standing still is planted; walking, or a strike
  // that is not full body, is not.
  EXPECT_EQ(at(4, 0.5f).full_body, 1);
  EXPECT_EQ(at(4, 0.5f).planted, 1);
  EXPECT_EQ(at(4, 0.5f, 1.5f).planted, 0);
  EXPECT_EQ(at(2, 0.5f).planted, 0);
  // A strike ends when its progress reaches 1.
  Person p = at(2, 0.9f);
  p.step(clips, 0.2f, 0);
  EXPECT_EQ(p.strike_on, 0u);
  EXPECT_EQ(p.overlay_weight, 0.0f);
}

TEST(PersonStep, BowAimAndGuardPoses) {
  const PeopleClips clips =
      PeopleClips::from_flat(marked().overlay(0, 0, 5, 550, 1).overlay(0, 1, 7, 770, 1).values);
  Person p = human();
  p.variant = 3;
  p.drawing = 1;
  for (int i = 0; i < 30; ++i) p.step(clips, 1.0f / 60, 0);
  EXPECT_GT(p.aim, 0.99f);
  EXPECT_EQ(p.overlay_row, 550.0f);
  EXPECT_EQ(p.overlay_weight, p.aim);
  // Putting the bow away lowers the aim; the guard shows variant 1's pose.
  p.variant = 0;
  p.drawing = 0;
  p.guard = 1;
  for (int i = 0; i < 120; ++i) p.step(clips, 1.0f / 60, 0);
  EXPECT_LT(p.aim, 0.01f);
  EXPECT_EQ(p.overlay_row, 770.0f);
  EXPECT_GT(p.overlay_weight, 0.99f);
  // Down: no overlay and the guard goes.
  p.state = people::kDown;
  p.step(clips, 1.0f / 60, 0);
  EXPECT_EQ(p.overlay_weight, 0.0f);
}

TEST(PersonStep, AnimalLooksAboutInAWindowOfItsPeriod) {
  const PeopleClips clips = PeopleClips::from_flat(marked().values);
  Person p = Person::make(0, people::kNormal, 0, 2);
  p.hash = 3;  // period (3 mod 7) + 8 = 11 s, shifted by 3 mod 101 = 3 s
  float rising = 0;
  const float dt = 0.05f;
  float now = 0;
  for (int i = 0; i < 11 * 20; ++i) {
    const float before = p.look_about;
    now += dt;
    p.step(clips, dt, now);
    if (p.look_about > before || (before == 1 && p.look_about == 1)) rising += dt;
  }
  EXPECT_NEAR(rising, 3.5f, 0.11f);
  // Standing animals blend grazing toward looking about.
  p.look_about = 0;
  p.step(clips, 0, 100);
  EXPECT_EQ(p.row_a, 204.0f);
  EXPECT_EQ(p.row_b, 205.0f);
  // The wolf idles instead of grazing (its clips absent here: row 0).
  Person w = Person::make(0, people::kNormal, 0, 6);
  w.step(PeopleClips::from_flat(FlatClips{}.base(6, 0, 0, 600, 1, false).values), 0, 0);
  EXPECT_EQ(w.row_a, 600.0f);
  // Running animals blend walk and run; down animals lie.
  p.speed = 9;
  p.step(clips, 0.01f, 100);
  EXPECT_EQ(p.row_a, 201.0f);
  EXPECT_EQ(p.row_b, 202.0f);
  EXPECT_EQ(p.weight, 1.0f);
  p.state = people::kDown;
  p.step(clips, 0.01f, 100);
  EXPECT_EQ(p.row_a, 203.0f);
}

TEST(GaitFor, HysteresisEdges) {
  // (side, forward) at an angle of `deg` degrees from straight ahead,
  // negative to the left.
  auto gait = [](uint8_t current, float deg) {
    Person p = human();
    p.gait = current;
    p.speed = 2;
    const float r = deg / 57.29578f;
    p.side_speed = 2 * std::sin(r);
    p.forward_speed = 2 * std::cos(r);
    return p.gait_for({});
  };
  struct Case {
    uint8_t current;
    float deg;
    uint8_t want;
  };
  const Case cases[] = {
      {0, 69.9f, 0},   {0, 70.1f, 2},   {0, -70.1f, 1},  {0, 54.9f, 0},  // moving holds below 70
      {3, 55.1f, 2},   {3, 54.9f, 0},                                    // 55 < b
      {1, -40.1f, 1},  {1, -39.9f, 0},  {1, -139.9f, 1}, {1, -140.1f, 3}, {1, 40.5f, 0}, {1, 60, 2},
      {2, 40.1f, 2},   {2, 39.9f, 0},   {2, 139.9f, 2},  {2, 140.1f, 3},
      {3, 110.1f, 3},  {3, -110.1f, 3}, {3, 109.9f, 2},  {3, 124.9f, 3},  {3, 125.1f, 3},
      {0, 124.9f, 2},  {0, 125.1f, 3},  {0, -125.1f, 3},
      {4, 10, 0},      {5, 100, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(gait(c.current, c.deg), c.want) << int{c.current} << " at " << c.deg;
}

TEST(GaitFor, SlowSwimmingAndAirborne) {
  Person p = human();
  p.y = -2;
  p.speed = 0.2f;
  // Deep water over the head: swimming; shallow: not.
  EXPECT_EQ(p.gait_for({true, -3, 0}), people::kSwimming);
  EXPECT_EQ(p.gait_for({true, -1, 0}), people::kMoving);
  // Airborne: above 0.6, or above 0.25 while already airborne.
  p.airborne = 0.5f;
  EXPECT_EQ(p.gait_for({true, -3, -3}), people::kMoving);
  p.gait = people::kAirborne;
  EXPECT_EQ(p.gait_for({true, -3, -3}), people::kAirborne);
  // Without a sample, slow people leave airborne and swimming and keep the rest.
  EXPECT_EQ(p.gait_for({}), people::kMoving);
  p.gait = people::kBackwards;
  EXPECT_EQ(p.gait_for({}), people::kBackwards);
  // Animals have no gait.
  Person a = Person::make(0, 0, 0, 3);
  EXPECT_EQ(a.gait_for({true, -3, 0}), 0);
}

TEST(BodyBend, StrikeSwingRecoilOrNone) {
  Person p = human();
  EXPECT_FALSE(p.body_bend().has_value());
  p.recoil.hit({0, 1}, {0, 1}, 0, 1, 10);
  p.recoil.step(0.05f);
  const recoil::Bend r = p.recoil.bend();
  EXPECT_EQ(p.body_bend(), r);
  // A club strike at its hit, planted while standing still, plus the recoil.
  p.strike_on = 1;
  p.strike_clip = 1;
  p.strike_progress = 0.55f;
  recoil::Bend want = recoil::swing(1, true, 0.55f);
  want += r;
  EXPECT_EQ(p.body_bend(), want);
  // Moving: not planted.
  p.speed = 2;
  want = recoil::swing(1, false, 0.55f);
  want += r;
  EXPECT_EQ(p.body_bend(), want);
  // Riding, down, or a full-body strike: the recoil alone.
  for (auto edit : {+[](Person& q) { q.state = people::kRiding; }, +[](Person& q) { q.state = people::kDown; },
                    +[](Person& q) { q.full_body = 1; }}) {
    Person q = p;
    edit(q);
    EXPECT_EQ(q.body_bend(), r);
  }
  // Without the recoil the strike's swing is the whole bend.
  Person s = human();
  s.strike_on = 1;
  s.strike_clip = 6;  // a bow has no swing: a zero bend, not none
  EXPECT_EQ(s.body_bend(), recoil::Bend{});
  // Animals have none.
  Person a = Person::make(0, 0, 0, 4);
  a.recoil.hit({0, 1}, {0, 1}, 0, 1, 10);
  EXPECT_FALSE(a.body_bend().has_value());
}

}  // namespace
