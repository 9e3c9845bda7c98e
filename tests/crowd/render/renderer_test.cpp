// The people renderer: levels of detail, culling, the nearest and bend
// selections, buckets and shadows, impostor frames and instance records.
#include "crowd/render/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "crowd/render/impostor.hpp"
#include "crowd/render/instance.hpp"

namespace {

using people::ImpostorClips;
using people::Person;
using people::Renderer;

constexpr uint16_t kOff = Renderer::kNotDrawn;

// A person of `kind` in `state` whose body middle lies `distance` from the
// camera at (0, 0.9, 0), along +x.
Person at(float distance, uint8_t kind = 0, uint8_t state = people::kNormal) {
  Person p = Person::make(0, state, 0, kind);
  p.x = distance;
  return p;
}

const recoil::Vec3 kCamera{0, 0.9f, 0};

// Buffers sized from the counts of the last classification, as the crowd
// class grows its buckets.
struct Buffers {
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> views;
  explicit Buffers(const Renderer& r, float fill = -1) {
    for (const uint32_t c : r.counts()) data.emplace_back(c * people::kInstanceFloats, fill);
    for (auto& d : data) views.emplace_back(d);
  }
  people::Instance record(uint32_t bucket, std::size_t slot) const {
    people::Instance r;
    std::copy_n(data[bucket].begin() + static_cast<std::ptrdiff_t>(slot * 16), 16, r.begin());
    return r;
  }
};

TEST(RendererLevels, ByKindStateAndDistance) {
  struct Case {
    float distance;
    uint8_t kind;
    uint8_t state;
    uint16_t bucket;  // with 3 levels: kind * 3 + level, 21 and 22 impostors
  };
  const Case cases[] = {
      {14.9f, 0, people::kNormal, 0},
      {15, 0, people::kNormal, 1},  // an exact end belongs to the next level
      {40, 1, people::kNormal, 3 + 2},
      {99.9f, 1, people::kNormal, 3 + 2},
      {120, 0, people::kNormal, 21},  // beyond the meshes: an impostor
      {120, 1, people::kWorking, 22},
      {120, 0, people::kSeated, 2},  // no impostor pose: the coarsest mesh
      {120, 1, people::kPosed, 5},
      {120, 0, people::kBoating, 2},
      {120, 0, people::kRiding, 2},
      {300, 0, people::kRiding, kOff},  // riders vanish with their mounts
      {259, 1, people::kRiding, 5},
      {1499, 0, people::kDown, 21},
      {1500, 0, people::kNormal, kOff},
      {19, 3, people::kNormal, 9},
      {20, 3, people::kNormal, 10},
      {259, 6, people::kNormal, 18 + 1},
      {260, 6, people::kNormal, kOff},
  };
  for (const Case& c : cases) {
    Renderer r(3);
    const Person p = at(c.distance, c.kind, c.state);
    r.classify({&p, 1}, kCamera, {});
    EXPECT_EQ(r.bucket(0), c.bucket) << "distance " << c.distance << " kind " << int(c.kind) << " state "
                                     << int(c.state);
    const uint32_t drawn = c.bucket == kOff ? 0u : 1u;
    uint32_t counted = 0, sum = 0;
    for (const uint32_t n : r.counts().first(23)) counted += n;  // mesh and impostor buckets
    for (const uint32_t n : r.per_level()) sum += n;
    EXPECT_EQ(counted, drawn);
    EXPECT_EQ(sum, drawn);
    if (drawn) {
      EXPECT_EQ(r.counts()[c.bucket], 1u);
    }
    if (c.bucket >= 21 && c.bucket != kOff) {
      EXPECT_EQ(r.per_level()[3], 1u);
    }
  }
}

TEST(RendererLevels, ImpostorsOffAndEndListsOfAnyLength) {
  Renderer r(3);
  EXPECT_EQ(r.bucket_count(), 30u);
  const Person far = at(120);
  r.set_ends(std::vector<float>{15, 40, 100, 1500}, std::vector<float>{20, 260, 260}, 16, 80, false);
  r.classify({&far, 1}, kCamera, {});
  EXPECT_EQ(r.bucket(0), 2);

  // Ends beyond the levels only say whether an impostor is drawn at all.
  r.set_ends(std::vector<float>{15, 40, 100, 1000, -3000}, std::vector<float>{}, 16, 80, true);
  const Person persons[] = {at(2000), at(3000), at(5, 2)};
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.bucket(0), 21);
  EXPECT_EQ(r.bucket(1), kOff);
  EXPECT_EQ(r.bucket(2), kOff);  // an empty animal list draws no animals

  // Fewer ends than levels.
  r.set_ends(std::vector<float>{15}, std::vector<float>{20}, 16, 80, true);
  const Person mid[] = {at(10), at(16)};
  r.classify(mid, kCamera, {});
  EXPECT_EQ(r.bucket(0), 0);
  EXPECT_EQ(r.bucket(1), kOff);

  // The level count is bounded so that bucket numbers fit.
  EXPECT_EQ(Renderer(1u << 31).levels(), Renderer::kMaxLevels);
}

TEST(RendererLevels, WithoutMeshLevelsOnlyImpostorsAreDrawn) {
  Renderer r(0);
  EXPECT_EQ(r.bucket_count(), 9u);
  const Person persons[] = {at(5, 0), at(500, 1), at(5, 0, people::kSeated), at(5, 1, people::kRiding), at(5, 4)};
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.bucket(0), 0);
  EXPECT_EQ(r.bucket(1), 1);
  EXPECT_EQ(r.bucket(2), kOff);
  EXPECT_EQ(r.bucket(3), kOff);
  EXPECT_EQ(r.bucket(4), kOff);
  ASSERT_EQ(r.per_level().size(), 1u);
  EXPECT_EQ(r.per_level()[0], 2u);
  EXPECT_EQ(r.casters(), 0u);
  Buffers b(r);
  r.write(persons, ImpostorClips{}, b.views);
  EXPECT_EQ(b.record(1, 0)[people::kPlaceX], 500.0f);
}

TEST(RendererCulling, BodyMiddleAgainstPlanesWithItsRadius) {
  Renderer r(3);
  // The view lies at x below 10; the body's radius is 2.2.
  const people::Plane right{1, 0, 0, 10};
  // The middle is 0.9 above the feet: below a floor plane y = -2 (facing
  // down) persons are drawn down to feet at y = -5.1.
  const people::Plane floor{0, -1, 0, 2};
  Person low = at(1);
  low.y = -5.0f;
  Person lower = at(1);
  lower.y = -5.2f;
  Person nan = at(1);
  nan.x = std::numeric_limits<float>::quiet_NaN();
  const Person persons[] = {at(12.1f), at(12.3f), low, lower, nan};
  const people::Plane planes[] = {right, floor};
  r.classify(persons, kCamera, planes);
  EXPECT_NE(r.bucket(0), kOff);
  EXPECT_EQ(r.bucket(1), kOff);
  EXPECT_NE(r.bucket(2), kOff);
  EXPECT_EQ(r.bucket(3), kOff);
  EXPECT_EQ(r.bucket(4), kOff);  // no level takes a NaN distance
}

TEST(RendererSelections, OnlyTheNearestStayAtTheFinestLevel) {
  Renderer r(3);
  std::vector<Person> persons;
  // 20 at level 0 in shuffled order, with ties at the cut.
  const float distances[] = {3, 14, 1, 9, 5, 5, 7, 12, 2, 9.5f, 6, 8.5f, 4, 8, 10, 10, 10, 10, 10, 14.5f};
  for (const float d : distances) persons.push_back(at(d));
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.counts()[0], 16u);
  EXPECT_EQ(r.counts()[1], 4u);
  // Everything nearer than 10 stays; the five at 10 share the last places
  // (ties may fall either way); beyond 10 moves down a level.
  uint32_t tens_kept = 0;
  for (std::size_t i = 0; i < persons.size(); ++i) {
    if (distances[i] < 10) {
      EXPECT_EQ(r.bucket(i), 0) << i;
    }
    if (distances[i] > 10) {
      EXPECT_EQ(r.bucket(i), 1) << i;
    }
    if (distances[i] == 10 && r.bucket(i) == 0) ++tens_kept;
  }
  EXPECT_EQ(tens_kept, 4u);
  EXPECT_EQ(r.per_level()[0], 16u);

  // With a single level they stay; with nearest 0 none does.
  Renderer one(1);
  one.classify(persons, kCamera, {});
  EXPECT_EQ(one.counts()[0], 20u);
  r.set_ends(std::vector<float>{15, 40, 100, 1500}, std::vector<float>{20, 260, 260}, 0, 80, true);
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.counts()[0], 0u);
  EXPECT_EQ(r.counts()[1], 20u);
}

TEST(RendererSelections, BendOnlyTheNearestMovingHumansAtMeshLevels) {
  Renderer r(3);
  std::vector<Person> persons;
  for (int i = 0; i < 30; ++i) {
    Person p = at(30.0f - static_cast<float>(i) * 0.9f);  // 30 down to 3.9, reversed
    if (i % 2 == 0) {
      p.recoil.active = 1;
    } else {
      p.strike_on = 1;
    }
    persons.push_back(p);
  }
  Person animal = at(2, 2);
  animal.recoil.active = 1;
  Person still = at(2);  // neither hit nor striking
  Person beyond = at(40);
  beyond.recoil.active = 1;
  Person impostor = at(5);
  impostor.recoil.active = 1;
  persons.insert(persons.end(), {animal, still, beyond});
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.bent(), 24u);
  std::set<std::size_t> bent;
  for (std::size_t i = 0; i < persons.size(); ++i) {
    if (r.bend(i)) bent.insert(i);
  }
  std::set<std::size_t> nearest;
  for (std::size_t i = 6; i < 30; ++i) nearest.insert(i);
  EXPECT_EQ(bent, nearest);

  // Impostors are never bent; the bend end is exclusive.
  Renderer none(0);
  none.classify({&impostor, 1}, kCamera, {});
  EXPECT_EQ(none.bent(), 0u);
  r.set_bend(100, 29.7f);
  r.classify(persons, kCamera, {});
  EXPECT_EQ(r.bent(), 29u);
  EXPECT_FALSE(r.bend(0));
  EXPECT_EQ(r.bend_most(), 100u);
}

TEST(RendererShadows, MeshLevelsWithinTheShadowEndCastAndAreWrittenTwice) {
  Renderer r(3);
  Person caster = at(79, 1);
  caster.yaw = 0.7f;
  caster.look = {11, 22, 33, 0xFFFFFF};
  caster.row_a = 12;
  caster.row_b = 13;
  caster.weight = 0.25f;
  Person horse = at(10, 2);
  const Person persons[] = {caster, at(80, 1), at(110, 0), horse};
  r.classify(persons, kCamera, {});
  EXPECT_TRUE(r.shadow(0));
  EXPECT_FALSE(r.shadow(1));
  EXPECT_FALSE(r.shadow(2));  // an impostor
  EXPECT_TRUE(r.shadow(3));
  EXPECT_EQ(r.casters(), 2u);
  EXPECT_EQ(r.counts()[r.shadow_bucket(1)], 1u);
  EXPECT_EQ(r.counts()[r.shadow_bucket(2)], 1u);
  EXPECT_EQ(r.shadow_bucket(2), 25u);

  Buffers b(r);
  r.write(persons, ImpostorClips{}, b.views);
  const people::Instance mesh = b.record(r.bucket(0), 0);
  EXPECT_EQ(mesh, b.record(r.shadow_bucket(1), 0));
  EXPECT_EQ(mesh[12], 12.0f);
  EXPECT_EQ(b.record(r.bucket(3), 0), b.record(r.shadow_bucket(2), 0));
  // Writing again gives the same records.
  r.write(persons, ImpostorClips{}, b.views);
  EXPECT_EQ(b.record(r.shadow_bucket(1), 0), mesh);
}

TEST(RendererRecords, LayoutOfAMeshInstance) {
  Renderer r(3);
  Person p = at(3);
  p.z = 4;
  p.y = 1.5f;
  p.yaw = 0.5f;
  p.scale = 1.25f;
  p.look = {1, 2, 3, (1u << 24) - 1};
  p.recoil.push = {0.25f, -0.5f};
  p.row_a = 7.5f;
  p.row_b = 8.25f;
  p.overlay_row = 40;
  p.weight = 1;
  p.overlay_weight = 0.5f;
  p.planted = 1;
  r.classify({&p, 1}, kCamera, {});
  Buffers b(r);
  r.write({&p, 1}, ImpostorClips{}, b.views);
  const people::Instance rec = b.record(0, 0);
  const people::Instance want{std::cos(0.5f) * 1.25f, 1, std::sin(0.5f) * 1.25f, 3.25f,  //
                              2, 0, 3, 1.5f,                                              //
                              0, 16777215.0f, 0, 3.5f,                                    //
                              7.5f, 8.25f, 40, 1023 + 1024 * 512 + 1048576};
  EXPECT_EQ(rec, want);
}

TEST(RendererRecords, WeightsAndFlags) {
  struct Case {
    float weight, overlay;
    uint8_t planted, state;
    float want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1, 0.5f, 1, people::kNormal, 1023 + 1024 * 512 + 1048576},
      {0.5f, 0, 0, people::kRiding, 512 + 2097152},
      {0.25f, 1, 1, people::kRiding, 256 + 1024 * 1023 + 1048576},  // planted wins over riding
      {-3, 7, 0, people::kNormal, 1024 * 1023},
      {nan, nan, 0, people::kNormal, 0},
      {0.3f, 0.0005f, 0, people::kNormal, 307 + 1024 * 1},
  };
  for (const Case& c : cases) {
    Person p;
    p.weight = c.weight;
    p.overlay_weight = c.overlay;
    p.planted = c.planted;
    p.state = c.state;
    EXPECT_EQ(static_cast<float>(people::weights_and_flags(p)), c.want) << c.weight << " " << c.overlay;
  }
}

TEST(RendererRecords, BendWordsOnlyForBentPersonsWithABend) {
  Renderer r(3);
  Person striking = at(2);
  striking.strike_on = 1;
  striking.strike_clip = 1;
  striking.strike_progress = 0.5f;
  Person rider = at(3, 0, people::kRiding);  // bent for its strike, but a rider's swing is no bend
  rider.strike_on = 1;
  rider.strike_clip = 1;
  rider.strike_progress = 0.5f;
  Person far_hit = at(45);  // hit, but beyond the bend end
  far_hit.recoil.active = 1;
  far_hit.recoil.lean = {0.3f, 0};
  const Person persons[] = {striking, rider, far_hit};
  r.classify(persons, kCamera, {});
  ASSERT_TRUE(r.bend(0));
  ASSERT_TRUE(r.bend(1));
  ASSERT_FALSE(r.bend(2));
  Buffers b(r);
  r.write(persons, ImpostorClips{}, b.views);
  const auto words = striking.body_bend()->packed();
  const people::Instance s = b.record(0, 0);
  EXPECT_EQ((std::array<float, 3>{s[8], s[10], s[5]}), words);
  EXPECT_GE(s[8], 65793.0f);
  const people::Instance rd = b.record(0, 1);
  EXPECT_EQ((std::array<float, 3>{rd[8], rd[10], rd[5]}), (std::array<float, 3>{0, 0, 0}));
  const people::Instance f = b.record(2, 0);
  EXPECT_EQ((std::array<float, 3>{f[8], f[10], f[5]}), (std::array<float, 3>{0, 0, 0}));
}

TEST(RendererRecords, BucketsFillInPersonOrderAndShortBuffersAreNotOverrun) {
  Renderer r(3);
  const Person persons[] = {at(1), at(2, 3), at(3), at(4), at(120)};
  r.classify(persons, kCamera, {});
  ASSERT_EQ(r.counts()[0], 3u);
  Buffers b(r);
  r.write(persons, ImpostorClips{}, b.views);
  EXPECT_EQ(b.record(0, 0)[people::kPlaceX], 1.0f);
  EXPECT_EQ(b.record(0, 1)[people::kPlaceX], 3.0f);
  EXPECT_EQ(b.record(0, 2)[people::kPlaceX], 4.0f);
  EXPECT_EQ(b.record(9, 0)[people::kPlaceX], 2.0f);

  // Bucket 0 with room for one record, and no buffers past bucket 9: what
  // fits is written, nothing else.
  std::vector<float> small(16, -1);
  std::vector<std::span<float>> views(b.views.begin(), b.views.begin() + 10);
  views[0] = small;
  b.data[9].assign(b.data[9].size(), -1);
  r.write(persons, ImpostorClips{}, views);
  EXPECT_EQ(small[people::kPlaceX], 1.0f);
  EXPECT_EQ(b.data[9][people::kPlaceX], 2.0f);
  r.write(persons, ImpostorClips{}, {});
  // Fewer persons than were classified.
  r.write({persons, 2}, ImpostorClips{}, b.views);
}

// Impostor timings: every animation 1 s, idle, walk and run looping.
ImpostorClips timings() {
  return ImpostorClips::from([](uint32_t, uint32_t, uint32_t a) {
    return people::ClipTiming{a == 3 ? 0.6f : 1.0f, a <= 2};
  });
}

TEST(ImpostorFrames, BowWalkCycleOfTheSecondBody) {
  const ImpostorClips clips = timings();
  std::set<uint32_t> frames;
  for (int i = 0; i < 16; ++i) {
    Person p = Person::make(0, people::kNormal, 0, 1);
    p.variant = 3;
    p.speed = 1;
    p.walk_time = static_cast<float>(i) / 16.0f;
    frames.insert(people::impostor_frame(p, clips));
  }
  EXPECT_EQ(frames, (std::set<uint32_t>{152, 153, 154, 155, 156, 157, 158, 159}));
}

TEST(ImpostorFrames, AnimationAndFrameByStateStrikeAndSpeed) {
  struct Case {
    uint8_t kind, variant, state;
    float speed;
    bool strike;
    float time;  // the clock the case reads
    uint32_t want;
  };
  const Case cases[] = {
      {0, 0, people::kNormal, 0, false, 0, 0},             // idle
      {0, 0, people::kNormal, 0.4f, false, 0.5f, 1},       // still idle at 0.4; round(0.5 * 2) = 1
      {0, 0, people::kNormal, 0.4f, false, 0.75f, 0},      // round(1.5) = 2, wraps to 0
      {0, 1, people::kNormal, 4, false, 0.5f, 10 + 4},     // item: group 0; run
      {0, 2, people::kNormal, 2, false, -0.125f, 30 + 2 + 7},  // spear: group 1; walking back in time wraps
      {0, 2, people::kDown, 4, true, 30, 30 + 24 + 5},     // down: the last fall frame
      {1, 0, people::kNormal, 4, true, 0.5f, 90 + 18 + 3}, // strike half done: round(2.5) = 3
      {1, 3, people::kSeated, 5, false, 0.5f, 90 + 60 + 1},
      {1, 3, people::kWorking, 5, false, 0.5f, 90 + 60 + 1},
      {1, 3, people::kBoating, 5, false, 0.5f, 90 + 60 + 1},
      {1, 3, people::kRiding, 5, false, 0.5f, 90 + 60 + 10 + 4},
      {0, 0, people::kNormal, 0, false, std::numeric_limits<float>::quiet_NaN(), 0},
      {0, 0, people::kNormal, 5, false, 1e30f, 10 + 7},  // saturates without fault
  };
  const ImpostorClips clips = timings();
  for (const Case& c : cases) {
    Person p = Person::make(0, c.state, 0, c.kind);
    p.variant = c.variant;
    p.speed = c.speed;
    p.clock = p.walk_time = p.run_time = p.down_time = c.time;
    if (c.strike) {
      p.strike_on = 1;
      p.strike_progress = c.time;
    }
    EXPECT_EQ(people::impostor_frame(p, clips), c.want)
        << "kind " << int(c.kind) << " variant " << int(c.variant) << " state " << int(c.state) << " time " << c.time;
  }
  // A zero table (no soldier clips yet): no animation loops and each is
  // 0.001 s long, so any later time shows its last frame.
  Person walker = Person::make(0, people::kNormal, 0, 0);
  walker.speed = 1;
  walker.walk_time = 0.5f;
  EXPECT_EQ(people::impostor_frame(walker, ImpostorClips{}), 2u + 7u);
}

TEST(ImpostorFrames, RecordsCarryTheFrameAndNoRowsOrBend) {
  Renderer r(3);
  Person p = at(120, 1);
  p.variant = 3;
  p.speed = 1;
  p.walk_time = 0.25f;
  p.row_a = 5;
  p.row_b = 6;
  p.overlay_row = 7;
  p.weight = 1;
  p.recoil.active = 1;
  p.recoil.lean = {0.4f, 0.1f};
  p.look = {9, 8, 7, 6};
  r.classify({&p, 1}, kCamera, {});
  ASSERT_EQ(r.bucket(0), 22);
  Buffers b(r);
  r.write({&p, 1}, timings(), b.views);
  const people::Instance rec = b.record(22, 0);
  EXPECT_EQ(rec[12], 152.0f + 2.0f);
  EXPECT_EQ(rec[13], 0.0f);
  EXPECT_EQ(rec[14], 0.0f);
  EXPECT_EQ(rec[15], 0.0f);
  EXPECT_EQ(rec[8], 0.0f);
  EXPECT_EQ(rec[10], 0.0f);
  EXPECT_EQ(rec[5], 0.0f);
  EXPECT_EQ(rec[1], 9.0f);
  EXPECT_EQ(rec[9], 6.0f);
  EXPECT_EQ(rec[people::kPlaceX], 120.0f);
}

TEST(ImpostorFrames, TimingTableFromAnyClipSource) {
  std::vector<std::array<uint32_t, 3>> asked;
  const ImpostorClips t = ImpostorClips::from([&](uint32_t b, uint32_t g, uint32_t a) {
    asked.push_back({b, g, a});
    return people::ClipTiming{static_cast<float>(b * 100 + g * 10 + a), a == 1};
  });
  EXPECT_EQ(asked.size(), 30u);
  EXPECT_EQ(t.at(1, 2, 4).duration, 124.0f);
  EXPECT_TRUE(t.at(0, 1, 1).looping);
  EXPECT_FALSE(t.at(0, 1, 2).looping);
  EXPECT_EQ(t.at(2, 0, 0).duration, 0.0f);  // out of range reads a zero entry
  EXPECT_EQ(t.at(0, 3, 0).duration, 0.0f);
  EXPECT_EQ(t.at(0, 0, 5).duration, 0.0f);
}

}  // namespace
