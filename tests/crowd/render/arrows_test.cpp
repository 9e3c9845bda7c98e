// Stuck arrows: which bone a shot sticks to and where, the transforms
// rebuilt each frame (orthonormal, along the flight, following the body
// and its bend), the quiver, the caps and the ways arrows go.
#include "crowd/render/arrows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crowd/people/feed.hpp"
#include "crowd/people/recoil.hpp"
#include "tests/crowd/render/rig_fixture.hpp"

namespace {

using render_test::RigData;
using stuck::Arrows;
using stuck::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 mul(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 unit(Vec3 a) { return mul(a, 1.0f / length(a)); }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// One arrow's 12 floats read back as its axes and origin.
struct Frame {
  Vec3 x, y, z, origin;
  explicit Frame(const float* m)
      : x{m[0], m[4], m[8]}, y{m[1], m[5], m[9]}, z{m[2], m[6], m[10]}, origin{m[3], m[7], m[11]} {}
};

void expect_near(Vec3 a, Vec3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expect_orthonormal(const Frame& f) {
  EXPECT_NEAR(length(f.x), 1, 1e-5f);
  EXPECT_NEAR(length(f.y), 1, 1e-5f);
  EXPECT_NEAR(length(f.z), 1, 1e-5f);
  EXPECT_NEAR(dot(f.x, f.y), 0, 1e-5f);
  EXPECT_NEAR(dot(f.y, f.z), 0, 1e-5f);
  EXPECT_NEAR(dot(f.z, f.x), 0, 1e-5f);
  expect_near(cross(f.x, f.y), f.z, 1e-5f, "right-handed");
}

class ArrowsTest : public ::testing::Test {
 protected:
  // One feed frame with the given persons.
  void frame(std::initializer_list<std::pair<std::string, people::Record>> puts, float dt = 1.0f / 60) {
    feed.next_frame();
    for (const auto& [k, r] : puts) feed.put(k, r);
    feed.end(clips, people::GroundFn{}, dt);
  }
  static people::Record standing(float x = 0, float y = 0, float z = 0, uint8_t state = people::kNormal) {
    people::Record r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.state = state;
    return r;
  }
  stuck::StickResult stick(const std::string& key, Vec3 at, Vec3 way, bool head = false) {
    return arrows.stick(rig, key, *feed.get(key), at, way, head);
  }

  people::Feed feed;
  people::PeopleClips clips;
  stuck::Rig rig = RigData().build();
  Arrows arrows;
};

TEST_F(ArrowsTest, HeadShotsStickToTheHeadBodyShotsToTheTrunk) {
  struct Case {
    const char* name;
    float y;  // height of a level shot from the front
    bool head;
    uint8_t bone;
  };
  const Case cases[] = {
      {"head shot at the head", 1.74f, true, 5},
      {"head shot at the belly", 1.0f, true, 5},
      {"body shot at the head", 1.74f, false, 3},
      {"body shot at the chest", 1.43f, false, 3},
      {"body shot at the lower spine", 1.19f, false, 2},
      {"body shot at the root", 1.0f, false, 0},
  };
  frame({{"a", standing()}});
  for (const Case& c : cases) {
    Arrows fresh;
    ASSERT_TRUE(fresh.stick(rig, "a", *feed.get("a"), {0, c.y, -2}, {0, 0, 1}, c.head).stuck) << c.name;
    EXPECT_EQ(fresh.list()[0].bone, c.bone) << c.name;
  }
}

TEST_F(ArrowsTest, AShotIntoASphereEntersAtItsSurface) {
  frame({{"a", standing(3, 0.5f, 4)}});
  // Aimed a little beside the chest sphere's centre (0, 1.43, 0.02) + the place.
  const Vec3 centre{3, 0.5f + 1.43f, 4.02f};
  const Vec3 way = unit({0.1f, -0.05f, 1});
  const auto r = stick("a", add(sub(centre, mul(way, 2)), {0.03f, 0.02f, 0}), way);
  ASSERT_TRUE(r.stuck);
  EXPECT_EQ(arrows.list()[0].bone, 3);
  const std::vector<float> out = arrows.frame(rig, feed, 0);
  ASSERT_EQ(out.size(), 12u);
  const Frame f(out.data());
  // The centre sits 0.305 behind the entry, the entry on the sphere.
  const Vec3 entry = add(f.origin, mul(way, 0.305f));
  EXPECT_NEAR(length(sub(entry, centre)), 0.14f, 1e-5f);
  EXPECT_LT(dot(sub(entry, centre), way), 0.0f);  // on the near side
  expect_near(mul(f.z, -1), way, 1e-6f, "along the flight");
}

TEST_F(ArrowsTest, AMissSticksInsideTheNearestSphereEdge) {
  frame({{"a", standing()}});
  // Level shots passing a unit to either side of the chest (0, 1.43, 0.02).
  const auto right = stick("a", {1, 1.43f, -2}, {0, 0, 1});
  ASSERT_TRUE(right.stuck);
  EXPECT_NEAR(right.side, -0.85f, 1e-5f);
  const auto left = stick("a", {-1, 1.43f, -2}, {0, 0, 1});
  EXPECT_NEAR(left.side, 0.85f, 1e-5f);
  ASSERT_EQ(arrows.size(), 2u);
  EXPECT_EQ(arrows.list()[0].bone, 3);

  const std::vector<float> out = arrows.frame(rig, feed, 0);
  ASSERT_EQ(out.size(), 24u);
  // At 0.85 of the radius out toward the line, 0.3 of it back along the
  // flight, and the centre 0.305 further back.
  const float r = 0.14f;
  expect_near(Frame(out.data()).origin, {0.85f * r, 1.43f, 0.02f - 0.3f * r - 0.305f}, 1e-5f, "right");
  expect_near(Frame(out.data() + 12).origin, {-0.85f * r, 1.43f, 0.02f - 0.3f * r - 0.305f}, 1e-5f, "left");
}

TEST_F(ArrowsTest, TransformIsOrthonormalAlongTheFlightOnATurnedScaledBody) {
  RigData d;
  // The chest bent forward and shifted in both rows.
  const float co = std::cos(0.4f), si = std::sin(0.4f);
  const stuck::Mat bent{1, 0, 0, 0.02f, 0, co, -si, 0.1f, 0, si, co, -0.05f};
  d.set(0, 3, bent);
  d.set(1, 3, bent);
  rig = d.build();
  people::Record r = standing(10, 2, -5);
  r.yaw = 1.0f;
  r.scale = 1.3f;
  frame({{"a", r}});

  // Aim through the chest sphere's centre, from the side and a little above.
  const people::Person& p = *feed.get("a");
  const Vec3 c = stuck::point(rig.skinning(3, p), add(stuck::translation((*rig.binds(0))[3]), {0, 0.08f, 0.02f}));
  const float sn = std::sin(1.0f), cs = std::cos(1.0f);
  const Vec3 centre{10 + 1.3f * (c.x * cs + c.z * sn), 2 + 1.3f * c.y, -5 + 1.3f * (c.z * cs - c.x * sn)};
  const Vec3 way = unit({-0.8f, -0.2f, -0.5f});
  const Vec3 at = sub(centre, mul(way, 1.5f));
  ASSERT_TRUE(stick("a", at, way).stuck);
  for (const float dt : {0.1f, 0.6f}) {  // quivering, then still
    const std::vector<float> out = arrows.frame(rig, feed, dt);
    ASSERT_EQ(out.size(), 12u);
    const Frame f(out.data());
    expect_orthonormal(f);
    EXPECT_GT(f.y.y, 0.0f);  // toward the body's up
    if (dt == 0.6f) {
      expect_near(mul(f.z, -1), way, 2e-5f, "-z along the flight");
      // The centre lies on the line of flight, behind the point of entry.
      const Vec3 rel = sub(f.origin, at);
      expect_near(rel, mul(way, dot(rel, way)), 2e-5f, "on the line");
    }
  }
}

TEST_F(ArrowsTest, QuiversOnlyInTheFirstSixTenthsAboutAPointAhead) {
  frame({{"a", standing()}});
  const Vec3 way{0, 0, 1};
  ASSERT_TRUE(stick("a", {0, 1.43f, -2}, way).stuck);
  const Frame still(arrows.frame(rig, feed, 0).data());  // age 0: sin 0
  expect_near(mul(still.z, -1), way, 0, "age 0");
  const Frame shaking(arrows.frame(rig, feed, 0.03f).data());
  EXPECT_GT(length(sub(mul(shaking.z, -1), way)), 0.01f);
  // The point 0.435 ahead of the centre stays where it was.
  expect_near(sub(shaking.origin, mul(shaking.z, 0.435f)), sub(still.origin, mul(still.z, 0.435f)), 1e-6f,
              "pivot");
  const Frame settled(arrows.frame(rig, feed, 0.6f).data());  // age 0.63
  expect_near(mul(settled.z, -1), way, 0, "after 0.6 s");
  expect_near(settled.origin, still.origin, 0, "after 0.6 s");
}

TEST_F(ArrowsTest, SixPerPersonAndTwoHundredFiftySixInAll) {
  frame({{"a", standing()}});
  std::vector<Vec3> points;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(stick("a", {0.01f * static_cast<float>(i), 1.43f, -2}, {0, 0, 1}).stuck);
    points.push_back(arrows.list().back().point);
  }
  ASSERT_EQ(arrows.size(), 6u);
  EXPECT_FLOAT_EQ(arrows.list()[0].point.x, points[1].x);  // the first went

  Arrows many;
  std::vector<std::pair<std::string, people::Record>> everyone;
  for (int k = 0; k < 43; ++k) everyone.push_back({"p" + std::to_string(k), standing(static_cast<float>(k) * 3)});
  feed.next_frame();
  for (const auto& [k, r] : everyone) feed.put(k, r);
  feed.end(clips, people::GroundFn{}, 0);
  for (int i = 0; i < 257; ++i) {
    const std::string key = "p" + std::to_string(i % 43);
    const people::Person& p = *feed.get(key);
    ASSERT_TRUE(many.stick(rig, key, p, {p.x, 1.43f, -2}, {0, 0, 1}, false).stuck);
  }
  ASSERT_EQ(many.size(), 256u);
  EXPECT_EQ(many.list()[0].key, "p1");  // the oldest of all went
  EXPECT_EQ(many.list().back().key, "p41");
  EXPECT_EQ(many.frame(rig, feed, 0).size(), 256u * 12u);
}

TEST_F(ArrowsTest, ArrowsGoWithTheirPersonItsGettingUpAndTime) {
  frame({{"down", standing(0, 0, 0, people::kDown)}, {"gone", standing(5)}, {"horse", standing(9)},
         {"old", standing(12)}});
  for (const char* k : {"down", "gone", "horse", "old"}) {
    const people::Person& p = *feed.get(k);
    ASSERT_TRUE(stick(k, {p.x, 1.1f, -2}, {0, 0, 1}).stuck) << k;
  }
  people::Record horse = standing(9);
  horse.kind = 2;
  const auto next = [&](float dt) {
    frame({{"down", standing(0, 0, 0, people::kDown)}, {"horse", horse}, {"old", standing(12)}}, dt);
    return arrows.frame(rig, feed, dt);
  };
  // "gone" was not put; "horse" is no human any more.
  next(1);
  ASSERT_EQ(arrows.size(), 2u);
  EXPECT_EQ(arrows.list()[0].key, "down");
  EXPECT_EQ(arrows.list()[1].key, "old");
  next(43.9f);  // lying down keeps its arrows
  EXPECT_EQ(arrows.size(), 2u);
  next(0.2f);  // 45.1 s
  ASSERT_EQ(arrows.size(), 0u);

  // Getting up drops the arrows that went in while down.
  ASSERT_TRUE(stick("down", {0, 1.1f, -2}, {0, 0, 1}).stuck);
  next(0.1f);
  EXPECT_EQ(arrows.size(), 1u);
  frame({{"down", standing()}});
  EXPECT_TRUE(arrows.frame(rig, feed, 0.1f).empty());
  EXPECT_EQ(arrows.size(), 0u);
}

TEST_F(ArrowsTest, BadFrameTimesDoNotAgeArrowsForever) {
  frame({{"a", standing()}});
  ASSERT_TRUE(stick("a", {0, 1.43f, -2}, {0, 0, 1}).stuck);
  for (const float dt : {std::numeric_limits<float>::quiet_NaN(), -5.0f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(arrows.frame(rig, feed, dt).size(), 12u);
    EXPECT_EQ(arrows.list()[0].age, 0.0f);
  }
  arrows.frame(rig, feed, 46);
  EXPECT_EQ(arrows.size(), 0u);
}

TEST_F(ArrowsTest, ArrowsFollowTheBendOfTheirBone) {
  RigData d;
  d.masks = {0, 0, 0, 1 | 2 | 4, 0, 0, 0, 0};  // the chest bends with the spine; the root does not
  rig = d.build();
  frame({{"a", standing()}});
  ASSERT_TRUE(stick("a", {0, 1.43f, -2}, {0, 0, 1}).stuck);  // chest
  ASSERT_TRUE(stick("a", {0, 1.0f, -2}, {0, 0, 1}).stuck);   // root
  ASSERT_EQ(arrows.list()[0].bone, 3);
  ASSERT_EQ(arrows.list()[1].bone, 0);
  const std::vector<float> upright = arrows.frame(rig, feed, 0.7f);

  people::Person& p = *feed.get_mut("a");
  p.recoil.active = 1;
  p.recoil.lean = {0.3f, 0};
  const std::vector<float> bent = arrows.frame(rig, feed, 0);
  ASSERT_EQ(bent.size(), 24u);
  const Frame chest(bent.data()), root(bent.data() + 12);
  EXPECT_GT(chest.origin.x, Frame(upright.data()).origin.x + 0.01f);  // leans toward +x
  expect_near(root.origin, Frame(upright.data() + 12).origin, 0, "root");
  expect_orthonormal(chest);

  // Bent exactly as the meshes receive it: through the packed words.
  const recoil::Bend b = recoil::Bend::unpacked(p.body_bend()->packed());
  ASSERT_NE(b, *p.body_bend());
  Vec3 centre = Frame(upright.data()).origin;
  Vec3 ahead = mul(Frame(upright.data()).z, -1);
  recoil::bend_point(b, 7, rig.pivots(p, *rig.binds(0)), centre, ahead);
  expect_near(chest.origin, centre, 1e-6f, "bent centre");
  expect_near(mul(chest.z, -1), ahead, 1e-6f, "bent flight");
}

TEST_F(ArrowsTest, WhoCannotTakeArrows) {
  people::Record horse = standing();
  horse.kind = 2;
  people::Record second = standing(5);
  second.kind = 1;
  people::Record tiny = standing(9);
  tiny.scale = 0;
  frame({{"horse", horse}, {"second", second}, {"tiny", tiny}});
  EXPECT_FALSE(stick("horse", {0, 1.4f, -2}, {0, 0, 1}).stuck);

  // A rig of one row cannot be evaluated; one without a bind set for the
  // second body cannot pose it.
  rig = RigData(1).build();
  EXPECT_FALSE(stick("second", {5, 1.4f, -2}, {0, 0, 1}).stuck);
  rig = RigData(2, 1).build();
  EXPECT_FALSE(stick("second", {5, 1.4f, -2}, {0, 0, 1}).stuck);
  EXPECT_EQ(arrows.size(), 0u);

  // Scale 0 counts as 0.001; odd inputs still give a side in range.
  const auto r = stick("tiny", {9, 1.4f, -2}, {0, 0, 1});
  EXPECT_TRUE(r.stuck);
  EXPECT_TRUE(std::isfinite(arrows.list()[0].point.x));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Vec3 way : {Vec3{0, 0, 0}, Vec3{nan, 0, 1}}) {
    frame({{"a", standing()}});
    const auto odd = stick("a", {0, 1.4f, nan}, way);
    EXPECT_TRUE(odd.side >= -1 && odd.side <= 1);
  }
}

}  // namespace
