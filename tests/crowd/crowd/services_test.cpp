// The per-person services: where a person stands, hits with and without a
// direction, the rig from raw bytes, sticking arrows and their frames.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "tests/crowd/crowd/snapshot.hpp"
#include "tests/crowd/render/rig_fixture.hpp"

namespace {

using crowd_test::Snapshot;

// The bytes of floats, little-endian, as the scripts hand them over.
std::vector<uint8_t> bytes_of(const std::vector<float>& floats) {
  std::vector<uint8_t> out;
  for (float f : floats) {
    const auto w = std::bit_cast<uint32_t>(f);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
  }
  return out;
}

std::vector<int32_t> signed_of(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

// A crowd with one standing male player "p:1" at (0, 0) facing yaw.
crowd::Crowd with_player(float yaw = 0) {
  crowd::Crowd c;
  Snapshot s;
  s.body("p:1", 0, 0, 0, 0, "n", "", "", "{\"body\":0}", yaw);
  crowd_test::feed(c, s);
  return c;
}

void give_rig(crowd::Crowd& c) {
  const render_test::RigData rig;
  c.set_rig(bytes_of(rig.anim), static_cast<int64_t>(rig.width), signed_of(rig.bones), rig.binds,
            signed_of(rig.masks));
}

TEST(Services, WhereAPersonStands) {
  crowd::Crowd c;
  Snapshot s;
  s.me(4, 5);
  crowd_test::feed(c, s);
  EXPECT_EQ(c.at("__me"), (std::array<float, 4>{4, 3, 5, 0.25f}));
  EXPECT_FALSE(c.at("never").has_value());
}

TEST(Services, AHitWithoutDirectionComesFromTheFront) {
  // Compared with the same hit given the facing direction (-sin 0, -cos 0).
  crowd::Crowd implicit = with_player(), explicit_ = with_player();
  implicit.hit("p:1", 0, 0, 30, 0, 0);
  explicit_.hit("p:1", -0.0f, -1.0f, 30, 0, 0);
  const recoil::Recoil& a = implicit.people_state().get("p:1")->recoil;
  const recoil::Recoil& b = explicit_.people_state().get("p:1")->recoil;
  EXPECT_EQ(a.active, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  // Negative flags are no flags.
  crowd::Crowd negative = with_player(), none = with_player();
  negative.hit("p:1", 1, 0, 30, -3, 0);
  none.hit("p:1", 1, 0, 30, 0, 0);
  EXPECT_EQ(std::memcmp(&negative.people_state().get("p:1")->recoil, &none.people_state().get("p:1")->recoil,
                        sizeof(recoil::Recoil)),
            0);

  // A delayed hit waits for the feed's end of frame; an unknown key is harmless.
  crowd::Crowd delayed = with_player();
  delayed.hit("p:1", 1, 0, 30, 0, 0.5f);
  delayed.hit("nobody", 0, 0, 30, 0, 0);
  EXPECT_EQ(delayed.people_state().queued_hits(), 1u);
  EXPECT_EQ(delayed.people_state().get("p:1")->recoil.active, 0);
}

TEST(Services, TheRigIsReadFromLittleEndianBytes) {
  crowd::Crowd c = with_player();
  EXPECT_FALSE(c.stick("p:1", {0, 1.3f, -1}, {0, 0, 1}, false));  // no rig yet
  EXPECT_TRUE(c.arrows(0.1f).empty());

  give_rig(c);
  ASSERT_TRUE(c.has_rig());
  // A trailing partial float is ignored: the same rig with three stray bytes.
  const render_test::RigData rig;
  std::vector<uint8_t> anim = bytes_of(rig.anim);
  anim.insert(anim.end(), {1, 2, 3});
  c.set_rig(anim, 10, signed_of(rig.bones), rig.binds, signed_of(rig.masks));
  EXPECT_TRUE(c.has_rig());

  // Invalid data drop the rig: a negative width counts as 0, and seven masks
  // are not eight.
  c.set_rig(anim, -4, signed_of(rig.bones), rig.binds, signed_of(rig.masks));
  EXPECT_FALSE(c.has_rig());
  give_rig(c);
  c.set_rig(anim, 10, signed_of(rig.bones), rig.binds, std::vector<int32_t>(7, 0));
  EXPECT_FALSE(c.has_rig());
  // A negative bone index is bone 0, inside the skeleton.
  std::vector<int32_t> bones = signed_of(rig.bones);
  bones[0] = -1;
  c.set_rig(anim, 10, bones, rig.binds, signed_of(rig.masks));
  EXPECT_TRUE(c.has_rig());
}

TEST(Services, AStuckArrowKicksTheRecoilAndIsDrawn) {
  crowd::Crowd c = with_player();
  give_rig(c);
  EXPECT_FALSE(c.stick("nobody", {0, 1.3f, 0}, {0, 0, 1}, false));
  ASSERT_TRUE(c.stick("p:1", {0.1f, 1.3f, -0.1f}, {0, 0, 1}, false));
  EXPECT_EQ(c.people_state().get("p:1")->recoil.active, 1);
  EXPECT_EQ(c.stuck_arrows().size(), 1u);
  EXPECT_EQ(c.arrows(0.1f).size(), 12u);

  // Replacing the rig by none keeps the arrow but stops drawing it.
  c.set_rig({}, 0, {}, {}, {});
  EXPECT_TRUE(c.arrows(0.1f).empty());
  EXPECT_EQ(c.stuck_arrows().size(), 1u);
}

}  // namespace
