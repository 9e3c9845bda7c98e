// The people feed: keyed persons across frames, dropping, queued strikes and
// hits, motion from positions, ground sampling and gaits.
#include "crowd/people/feed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "crowd/people/looks.hpp"
#include "tests/crowd/people/clip_table.hpp"

namespace {

using people::Feed;
using people::GroundFn;
using people::PeopleClips;
using people::Record;

Record at(float x, float z, uint8_t state = people::kNormal) {
  Record r;
  r.x = x;
  r.z = z;
  r.state = state;
  return r;
}

// A key whose hash is even or odd, as asked.
std::string key_with_parity(unsigned parity) {
  for (int i = 0;; ++i) {
    std::string k = "bot:" + std::to_string(i);
    if ((people::fnv(k) & 1) == parity) return k;
  }
}

class FeedTest : public ::testing::Test {
 protected:
  // One frame: put each (key, record), then end.
  void frame(std::initializer_list<std::pair<std::string, Record>> puts, float dt = 1.0f / 60) {
    feed.next_frame();
    for (const auto& [k, r] : puts) feed.put(k, r);
    feed.end(clips, GroundFn{}, dt);
  }
  Feed feed;
  PeopleClips clips;
};

TEST_F(FeedTest, PersonsLiveWhilePutAndComeBackWithTheSamePhase) {
  frame({{"a", at(0, 0)}, {"b", at(1, 0)}});
  ASSERT_NE(feed.get("a"), nullptr);
  const uint32_t h = people::fnv("a");
  EXPECT_EQ(feed.get("a")->hash, h);
  EXPECT_FLOAT_EQ(feed.get("a")->clock, static_cast<float>(h % 10000) / 1000.0f + 1.0f / 60);
  frame({{"b", at(1, 0)}});
  EXPECT_EQ(feed.get("a"), nullptr);
  EXPECT_EQ(feed.size(), 1u);
  frame({{"a", at(5, 5)}, {"b", at(1, 0)}});
  EXPECT_FLOAT_EQ(feed.get("a")->clock, static_cast<float>(h % 10000) / 1000.0f + 1.0f / 60);
  EXPECT_EQ(feed.get("a")->speed, 0.0f);  // the first position is its previous one
  EXPECT_EQ(feed.get_mut("nobody"), nullptr);
  // A put copies the place, look words, scale, kind and guard.
  Record r = at(7, 8);
  r.y = 2;
  r.yaw = 1.5f;
  r.look = {1, 2, 3, 0xFFFFFF};
  r.scale = 0.92f;
  r.kind = 1;
  r.guard = 1;
  frame({{"a", r}});
  const people::Person* a = feed.get("a");
  EXPECT_EQ(a->look, r.look);
  EXPECT_EQ(a->x, 7.0f);
  EXPECT_EQ(a->y, 2.0f);
  EXPECT_EQ(a->yaw, 1.5f);
  EXPECT_EQ(a->scale, 0.92f);
  EXPECT_EQ(a->kind, 1);
  EXPECT_EQ(a->guard, 1);
}

TEST_F(FeedTest, DroppingTheFirstOfThreeMovesTheLastIntoItsPlace) {
  frame({{"one", at(1, 0)}, {"two", at(2, 0)}, {"three", at(3, 0)}});
  EXPECT_EQ(feed.index_of("one"), 0);
  frame({{"two", at(2, 0)}, {"three", at(3, 0)}});
  EXPECT_EQ(feed.index_of("one"), -1);
  EXPECT_EQ(feed.index_of("three"), 0);
  EXPECT_EQ(feed.index_of("two"), 1);
  EXPECT_EQ(feed.entries()[0].key, "three");
  EXPECT_EQ(feed.persons()[0].x, 3.0f);
  EXPECT_EQ(feed.persons()[0].hash, people::fnv("three"));
  // Dropping every person, and then the last, keeps the map and lists equal.
  frame({{"three", at(3, 0)}});
  EXPECT_EQ(feed.index_of("three"), 0);
  frame({});
  EXPECT_EQ(feed.size(), 0u);
  EXPECT_EQ(feed.index_of("three"), -1);
}

TEST_F(FeedTest, StrikesWaitForTheEndOfFrameHitsApplyAtOnce) {
  frame({{"a", at(0, 0)}});
  feed.strike("a", 4, 0, 0.5f);
  EXPECT_EQ(feed.get("a")->strike_on, 0u);
  feed.hit("a", 0, 1, 0, 0, 10);
  EXPECT_EQ(feed.get("a")->recoil.active, 1);
  EXPECT_EQ(feed.get("a")->since_strike, 0.0f);
  frame({{"a", at(0, 0)}}, 0);
  EXPECT_EQ(feed.get("a")->strike_on, 1u);
  EXPECT_EQ(feed.get("a")->strike_clip, 4);
  EXPECT_EQ(feed.get("a")->strikes, 1u);
  // A hit on an unknown key does nothing and queues nothing.
  feed.hit("ghost", 0, 1, 0, 0, 10);
  EXPECT_EQ(feed.queued_hits(), 0u);
}

TEST_F(FeedTest, DelayedEventsComeDueInQueueOrder) {
  frame({{"a", at(0, 0)}});
  feed.strike("a", 4, 0.05f, 0.5f);
  feed.strike("a", 0, 0.02f, 0.7f);
  feed.strike("gone", 0, 0.01f, 0.7f);
  feed.hit("a", 1, 0, 0, 0.04f, 10);
  frame({{"a", at(0, 0)}}, 0.016f);
  EXPECT_EQ(feed.get("a")->strike_on, 0u);
  EXPECT_EQ(feed.queued_strikes(), 2u);  // the one for a gone key was dropped
  frame({{"a", at(0, 0)}}, 0.016f);
  EXPECT_EQ(feed.get("a")->strike_clip, 0);
  EXPECT_EQ(feed.get("a")->recoil.active, 0);
  frame({{"a", at(0, 0)}}, 0.016f);
  EXPECT_EQ(feed.get("a")->recoil.active, 1);
  frame({{"a", at(0, 0)}}, 0.016f);
  EXPECT_EQ(feed.get("a")->strike_clip, 4);
  EXPECT_EQ(feed.get("a")->strikes, 2u);
  EXPECT_EQ(feed.queued_strikes(), 0u);
  EXPECT_EQ(feed.queued_hits(), 0u);
  // Two strikes due in the same frame apply in queue order: the later wins.
  feed.strike("a", 4, 0, 0.5f);
  feed.strike("a", 10, 0, 0.5f);
  frame({{"a", at(0, 0)}});
  EXPECT_EQ(feed.get("a")->strike_clip, 10);
  EXPECT_EQ(feed.get("a")->strikes, 4u);
}

TEST_F(FeedTest, ClubBlowsAlternateWithTheBackSwing) {
  for (unsigned parity : {0u, 1u}) {
    const std::string k = key_with_parity(parity);
    frame({{k, at(0, 0)}});
    std::vector<int> played;
    for (int i = 0; i < 4; ++i) {
      feed.strike(k, 1, 0, 0.5f);
      frame({{k, at(0, 0)}});
      played.push_back(feed.get(k)->strike_clip);
    }
    // Clip 9 whenever hash plus strikes so far is odd.
    const std::vector<int> want = parity ? std::vector<int>{9, 1, 9, 1} : std::vector<int>{1, 9, 1, 9};
    EXPECT_EQ(played, want) << k;
    EXPECT_EQ(feed.get(k)->strikes, 4u);
  }
}

TEST_F(FeedTest, StrikeEffectsByClipAndTheDownIgnoreThem) {
  Record bow = at(0, 0);
  bow.variant = 3;
  frame({{"archer", bow}, {"dead", at(1, 0, people::kDown)}});
  feed.draw("archer", 1);
  feed.draw("nobody", 1);
  EXPECT_EQ(feed.get("archer")->drawing, 1);
  feed.strike("archer", 6, 0, 0.05f);
  feed.strike("dead", 2, 0, 0.5f);
  frame({{"archer", bow}, {"dead", at(1, 0, people::kDown)}});
  const people::Person* a = feed.get("archer");
  EXPECT_EQ(a->drawing, 0);         // loosed
  EXPECT_EQ(a->strikes, 0u);        // a shot is not a blow
  EXPECT_EQ(a->since_strike, 1000.0f + 2.0f / 60);
  EXPECT_FLOAT_EQ(a->strike_length, 0.1f);
  EXPECT_FLOAT_EQ(a->strike_progress, (1.0f / 60) / 0.1f);
  const people::Person* d = feed.get("dead");
  EXPECT_EQ(d->strike_on, 0u);
  EXPECT_EQ(d->strikes, 0u);
  EXPECT_EQ(d->down_time, 30.0f + 2.0f / 60);  // created down: already lying
}

TEST_F(FeedTest, StateChangesResetTheirClocksAndStartACrossfade) {
  frame({{"p", at(0, 0)}});
  people::Person* p = feed.get_mut("p");
  p->strike_on = 1;
  p->row_a = 42;
  frame({{"p", at(0, 0, people::kDown)}}, 0);
  EXPECT_EQ(p->state, people::kDown);
  EXPECT_EQ(p->down_time, 0.0f);
  EXPECT_EQ(p->strike_on, 0u);
  EXPECT_EQ(p->prev_row_a, 42.0f);
  EXPECT_EQ(p->fade, 1.0f);
  Record work = at(0, 0, people::kWorking);
  work.sub_state = 3;
  frame({{"p", work}}, 0);
  EXPECT_EQ(p->revives, 1u);
  EXPECT_EQ(p->state_time, 0.0f);
  p->state_time = 5;
  frame({{"p", work}}, 0);
  EXPECT_EQ(p->state_time, 5.0f);  // no change
  work.sub_state = 4;
  frame({{"p", work}}, 0);
  EXPECT_EQ(p->sub_state, 4);
  EXPECT_EQ(p->state_time, 0.0f);
  // A new variant clears the bow draw.
  p->drawing = 1;
  work.variant = 2;
  frame({{"p", work}}, 0);
  EXPECT_EQ(p->drawing, 0);
}

TEST_F(FeedTest, HitsTakeTheStateAndTheBodyFrame) {
  Record turned = at(0, 0);
  turned.yaw = static_cast<float>(M_PI / 2);
  Record rider = at(5, 0, people::kRiding);
  Record crouched = at(9, 0, people::kCrouching);
  Record horse = at(20, 0);
  horse.kind = 2;
  frame({{"t", turned}, {"r", rider}, {"c", crouched}, {"h", horse}});
  for (const char* k : {"t", "r", "c", "h"}) feed.hit(k, 1, 0, 0, 0, 10);
  // Yaw 90 degrees: a hit from +x lands on the body's +z side.
  const auto& t = feed.get("t")->recoil;
  EXPECT_NEAR(t.lean_v.x, 0.0f, 1e-5f);
  EXPECT_GT(t.lean_v.z, 0.0f);
  EXPECT_GT(t.push_v.x, 0.0f);
  EXPECT_EQ(feed.get("r")->recoil.push_v.x, 0.0f);   // riders are not pushed
  EXPECT_EQ(feed.get("c")->recoil.crouch_v, 0.0f);   // not standing: no crouch
  EXPECT_EQ(feed.get("h")->recoil.lean_v.x, 0.0f);   // animals: no body direction
  EXPECT_GT(feed.get("h")->recoil.push_v.x, 0.0f);
}

TEST_F(FeedTest, MotionIsSmoothedAndJumpsAreNotMotion) {
  frame({{"m", at(0, 0)}});
  for (int i = 1; i <= 60; ++i) frame({{"m", at(static_cast<float>(i) * 0.05f, 0)}});  // 3 units a second
  const people::Person* m = feed.get("m");
  EXPECT_NEAR(m->speed, 3.0f, 0.01f);
  EXPECT_NEAR(m->side_speed, 3.0f, 0.01f);  // yaw 0: +x is the body's right
  EXPECT_NEAR(m->forward_speed, 0.0f, 1e-5f);
  // dt 0 changes no smoothed motion and advances no delay.
  const float speed = m->speed;
  feed.strike("m", 0, 0.01f, 0.5f);
  frame({{"m", at(3.2f, 0)}}, 0);
  EXPECT_EQ(m->speed, speed);
  EXPECT_EQ(feed.queued_strikes(), 1u);
  // A jump of 9 units keeps no speed.
  frame({{"m", at(12.2f, 0)}});
  EXPECT_EQ(m->speed, 0.0f);
  EXPECT_EQ(m->side_speed, 0.0f);
}

TEST_F(FeedTest, GroundIsSampledWhileMovingAndReusedNearby) {
  int calls = 0;
  float water = -10;
  auto ground = [&](float, float) {
    ++calls;
    return std::pair{0.0f, water};
  };
  auto step = [&](Record r) {
    feed.next_frame();
    feed.put("g", r);
    feed.end(clips, GroundFn(ground), 0.1f);
  };
  step(at(0, 0));
  EXPECT_EQ(calls, 0);  // standing still: no sample
  step(at(0.1f, 0));    // 1 unit a second
  EXPECT_EQ(calls, 1);
  step(at(0.2f, 0));  // within 0.3 of the sample
  EXPECT_EQ(calls, 1);
  step(at(0.45f, 0));
  EXPECT_EQ(calls, 2);
  // Deep water: swimming, with a crossfade and a fresh state clock.
  water = 3;
  Record deep = at(1.0f, 0);
  deep.y = 0;
  step(deep);
  const people::Person* g = feed.get("g");
  EXPECT_EQ(g->gait, people::kSwimming);
  EXPECT_EQ(g->fade, 1.0f - 0.4f);
  EXPECT_NEAR(g->state_time, 0.1f, 1e-6f);
}

TEST_F(FeedTest, WithoutGroundNobodyFliesOrSwims) {
  frame({{"j", at(0, 0)}});
  for (int i = 0; i < 10; ++i) {
    Record r = at(0, 0);
    r.y = static_cast<float>(i) * 0.5f;  // rising 30 units a second
    frame({{"j", r}});
  }
  EXPECT_EQ(feed.get("j")->airborne, 0.0f);
  EXPECT_EQ(feed.get("j")->gait, people::kMoving);
}

TEST_F(FeedTest, RisingFastOverTheGroundIsAirborne) {
  auto ground = [](float, float) { return std::pair{0.0f, -5.0f}; };
  feed.next_frame();
  feed.put("j", at(0, 0));
  feed.end(clips, GroundFn(ground), 0.05f);
  for (int i = 1; i <= 8; ++i) {
    Record r = at(0, 0);
    r.y = static_cast<float>(i) * 0.25f;  // 5 units a second up
    feed.next_frame();
    feed.put("j", r);
    feed.end(clips, GroundFn(ground), 0.05f);
  }
  EXPECT_GT(feed.get("j")->airborne, 0.6f);
  EXPECT_EQ(feed.get("j")->gait, people::kAirborne);
}

TEST_F(FeedTest, BadDelaysAndFloodsAreBounded) {
  frame({{"a", at(0, 0)}});
  // A NaN delay is due at once rather than never.
  feed.strike("a", 4, std::nanf(""), 0.5f);
  feed.hit("a", 0, 1, 0, std::nanf(""), 10);
  EXPECT_EQ(feed.get("a")->recoil.active, 1);
  frame({{"a", at(0, 0)}});
  EXPECT_EQ(feed.get("a")->strike_clip, 4);
  EXPECT_EQ(feed.queued_strikes(), 0u);
  // The queues stop growing at their limit.
  for (std::size_t i = 0; i < Feed::kMaxQueued + 10; ++i) {
    feed.strike("a", 0, 1e30f, 1);
    feed.hit("a", 0, 1, 0, 1e30f, 1);
  }
  EXPECT_EQ(feed.queued_strikes(), Feed::kMaxQueued);
  EXPECT_EQ(feed.queued_hits(), Feed::kMaxQueued);
  // A NaN or negative frame time counts as 0.
  const float clock = feed.clock();
  frame({{"a", at(0, 0)}}, std::nanf(""));
  frame({{"a", at(0, 0)}}, -1);
  EXPECT_EQ(feed.clock(), clock);
}

}  // namespace
