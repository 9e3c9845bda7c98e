// The record's views for the scripts: the bodies snapshot, the local
// player's queries and controls, the autopilot's progress, the settlement
// buildings as arrays and the session's statistics.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/bridge/lists.hpp"
#include "netclient/bridge/player.hpp"
#include "netclient/bridge/snapshot.hpp"
#include "netclient/views/rulers.hpp"
#include "tests/netclient/bridge/rig.hpp"

namespace {

using bridgetest::Rig;
using namespace std::chrono_literals;

TEST(LocalPlayer, NeutralBeforeThePilot) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join();  // no own entry yet: no pilot
  ASSERT_FALSE(net.session->pilot);
  EXPECT_EQ(bridge::me(net), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(bridge::me_yaw(net), 0.0f);
  EXPECT_EQ(bridge::me_velocity(net), (std::array<float, 3>{0, 0, 0}));
  EXPECT_FALSE(bridge::me_state(net));
  // These calls have no pilot to act on and must do nothing, as the scripts may make them before
  // the player's own entry has arrived.
  bridge::shove(net, 1, 1);
  bridge::set_pace(net, 0.5);
  bridge::fall_taken(net);
  EXPECT_TRUE(bridge::plan_route(net, 1).empty());
  EXPECT_FALSE(net.session->autopilot);
  // Without an autopilot the view is all neutral values, and `done` is false: no route is not the
  // same as a finished one.
  const bridge::RouteView r = bridge::route(net);
  EXPECT_FALSE(r.planned);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.at, 0u);
  EXPECT_EQ(r.of, 0u);
  EXPECT_EQ(r.leg, "");
  EXPECT_EQ(r.secs, 0.0);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_EQ(r.sidesteps, 0u);
}

TEST(LocalPlayer, PaceIsClampedAndNotANumberIsOne) {
  // The pace is held between 0 and 2, but a value that is not finite becomes 1 and not the nearer
  // bound, so INFINITY gives 1 while 5 gives 2. NAN compares false with both bounds, so a
  // comparison alone would let it through.
  const struct {
    double k, want;
  } cases[] = {{NAN, 1}, {INFINITY, 1}, {-INFINITY, 1}, {-3, 0}, {5, 2}, {0.5, 0.5}, {2, 2}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(bridge::clamp_pace(c.k), c.want) << c.k;
}

TEST(LocalPlayer, ControlsReachThePilotAndItsWalker) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  ASSERT_TRUE(net.session->pilot);
  // The reference stays good because this test does not start a second session, which would
  // replace the pilot.
  pilot::Pilot& p = *net.session->pilot;

  bridge::set_pace(net, 7);
  EXPECT_EQ(p.pace, 2);
  bridge::set_pace(net, NAN);
  EXPECT_EQ(p.pace, 1);

  // The push is cleared first because pushes add up: 1 and 1 give 2 along x, 0 and 0.5 give 0.5
  // along z.
  p.walker.shove = {};
  bridge::shove(net, 1, 0);
  bridge::shove(net, 1, 0.5);
  EXPECT_EQ(p.walker.shove.x, 2);
  EXPECT_EQ(p.walker.shove.z, 0.5);

  // A deck takes seven values, and a tail that is too short is dropped: 13 values make one deck
  // with six left over, 6 make none, 14 make two.
  const struct {
    size_t values, decks;
  } deck_cases[] = {{13, 1}, {6, 0}, {14, 2}, {0, 0}};
  for (const auto& c : deck_cases) {
    std::vector<double> flat(c.values);
    // Each value equals its index, so a field shows where it was read from: the first deck's
    // `arch` is value 6, the second deck's `x0` is value 7.
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<double>(i);
    // Three decks stand there beforehand, so the size check shows that the new list replaces the
    // old one; an empty list clears it.
    net.session->decks.assign(3, walker::Deck{});
    bridge::set_decks(net, flat);
    ASSERT_EQ(net.session->decks.size(), c.decks) << c.values << " values";
    if (c.decks > 1) {
      EXPECT_EQ(net.session->decks[1].x0, 7) << "the second record starts at the eighth value";
    }
    if (c.decks > 0) {
      EXPECT_EQ(net.session->decks[0].arch, 6);
    }
  }

  rig.run(200ms);
  // The time since the fall is the walker's clock minus `fall_at`, here exactly 2.
  p.walker.fall_at = p.walker.clock - 2;
  ASSERT_TRUE(bridge::me_state(net));
  EXPECT_EQ(bridge::me_state(net)->fall.ago, 2);
  bridge::fall_taken(net);
  // Taking the fall moves `fall_at` to -1e9, so the time since it becomes clock + 1e9: so long ago
  // that it does not pass for a new fall.
  EXPECT_EQ(bridge::me_state(net)->fall.ago, p.walker.clock + 1e9);

  // The drawn heading: the hull's while boating, even riding; the horse's
  // while riding; else the walker's own.
  p.walker.yaw = 0.25;
  p.walker.mount_yaw = 0.5;
  p.walker.hull_yaw = 0.75;
  // Both states are set at once to show which one wins. The three headings differ and are exact as
  // floats, so an exact comparison tells which was used.
  p.walker.riding = true;
  p.walker.boating = true;
  EXPECT_EQ(bridge::me_yaw(net), 0.75f);
  p.walker.boating = false;
  EXPECT_EQ(bridge::me_yaw(net), 0.5f);
  p.walker.riding = false;
  EXPECT_EQ(bridge::me_yaw(net), 0.25f);

  p.walker.vel = {3, -1, 4};
  EXPECT_EQ(bridge::me_velocity(net), (std::array<float, 3>{3, -1, 4}));
  // The speed is the horizontal one: 3 and 4 give 5. Counting the fall of -1 would give about 5.1.
  EXPECT_EQ(bridge::me_state(net)->speed, 5);
  const pilot::Vec3f drawn = p.drawn();
  EXPECT_EQ(bridge::me(net), (std::array<float, 3>{drawn.x, drawn.y, drawn.z}));
}

// A push that is not finite would stay so (it only decays), leaving the
// player at a position that is not a number, or pinned to the world's edge:
// such an axis keeps its push, the other axis takes its own.
TEST(LocalPlayer, APushThatIsNotFiniteLeavesItsAxisAlone) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  ASSERT_TRUE(net.session->pilot);
  pilot::Pilot& p = *net.session->pilot;
  const double big = std::numeric_limits<double>::max();
  const struct {
    double vx, vz;
    // Each axis is judged by itself: from (1, 2), a push of (0.5, INFINITY) gives (1.5, 2), with x
    // taken and z left as it was. In the last row 1 + big rounds to big, which is still finite and
    // so accepted.
    double want_x, want_z;  // the push after it, from (1, 2)
  } cases[] = {
      {NAN, 0.5, 1, 2.5},
      {0.5, INFINITY, 1.5, 2},
      {-INFINITY, NAN, 1, 2},
      {big, 0, 1 + big, 2},  // still finite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vx << ", " << c.vz);
    p.walker.shove = {1, 2};
    bridge::shove(net, c.vx, c.vz);
    EXPECT_EQ(p.walker.shove.x, c.want_x);
    EXPECT_EQ(p.walker.shove.z, c.want_z);
  }
  // Both numbers are finite here and their sum is not, so the check has to look at the result and
  // not just at the push coming in.
  p.walker.shove = {big, 0};
  bridge::shove(net, big, 0);
  EXPECT_EQ(p.walker.shove.x, big) << "a sum that overflows is not taken";

  p.walker.shove = {};
  bridge::shove(net, NAN, INFINITY);
  // The walker moves for a while after the refused push, because a bad value would show in the
  // position after a step and not in the call itself.
  rig.run(200ms);
  const std::array<float, 3> at = bridge::me(net);
  for (const float v : at) EXPECT_TRUE(std::isfinite(v)) << "the player keeps a position";
  EXPECT_GT(at[0], 1.0f) << "not pinned to the edge";
  EXPECT_LT(at[2], 8191.0f);
}

TEST(LocalPlayer, WarmAirCountsEveryFire) {
  bridge::Net net;
  // Without a session there are no fires to count, and the call still answers.
  EXPECT_EQ(bridge::warm_air(net, 0, 0, 0).fires, 0u);
  Rig rig(net);
  rig.start();
  rig.join_world();
  // The count takes in both fires wherever the player is, while the lift depends on the place: it
  // is above 0 three units over the first fire and exactly 0 at (2500, 2500), far from both.
  net.session->fires = {{100, 0, 100, 1}, {5000, 0, 5000, 1}};
  const bridge::WarmAir above = bridge::warm_air(net, 100, 3, 100);
  EXPECT_EQ(above.fires, 2u);
  EXPECT_GT(above.lift, 0);
  EXPECT_EQ(bridge::warm_air(net, 2500, 3, 2500).lift, 0);
}

TEST(LocalPlayer, TheRouteAndItsTextsFromThePlanningCall) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  // The settlement is put into the server's state before the join, so the planner already knows it
  // when the route is made.
  rig.fake.state.put("settlements", "s1", {{"name", std::string("Oak")}, {"x", 4150.0}, {"z", 4100.0}});
  rig.join_world();
  const std::vector<std::string> texts = bridge::plan_route(net, 7);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "settlement at (4150, 4100)");
  ASSERT_TRUE(net.session->autopilot);
  // The texts returned are the ones the autopilot keeps, so the list the scripts get once matches
  // the route being followed.
  EXPECT_EQ(texts, net.session->autopilot->texts);
  bridge::RouteView r = bridge::route(net);
  EXPECT_TRUE(r.planned);
  EXPECT_GT(r.of, 0u);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.at, 0u);
  // The view names the kind of the current leg alone; the place stands in the planning text.
  EXPECT_EQ(r.leg, "settlement");
  EXPECT_EQ(r.secs, 0);

  // An index past the last waypoint must not be used to look one up: the view holds `at` to `of`,
  // reports the route as done and leaves the leg empty.
  net.session->autopilot->index = net.session->autopilot->waypoints.size() + 3;
  r = bridge::route(net);
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.at, r.of);
  EXPECT_EQ(r.leg, "");
}

// A player, a bot of realm "2", an animal whose realm names a ruler and a
// mount; the local player reported crouching by the server.
struct Crowd : Rig {
  // The state is filled between the start and the join, so all of it arrives with the join; the
  // run afterwards gives the views time to take it in. The settlement owned by "2" is what makes
  // that realm a ruler, while the bot's side "nowhere" matches none.
  explicit Crowd(bridge::Net& n) : Rig(n) {
    start();
    auto& s = fake.state;
    s.put("settlements", "s1", {{"owner", std::string("2")}, {"x", 10.0}, {"z", 10.0}});
    s.put("players", "p2", {{"name", std::string("Bo")}, {"realm", std::string("2")}, {"look", std::string("L")},
                            {"cls", std::string("scout")}, {"weapon", std::string("bow")}, {"x", 4100.0},
                            {"y", 20.0}, {"z", 4100.0}, {"health", 80.0}, {"guard", true}});
    s.put("bots", "b1", {{"name", std::string("Grim")}, {"side", std::string("nowhere")}, {"x", 4110.0}});
    s.put("animals", "a1", {{"kind", std::string("deer")}, {"realm", std::string("2")}, {"x", 4120.0}});
    s.put("mounts", "m1", {{"horse", std::string("bay")}, {"rider", std::string("p2")}, {"from", std::string("stable")},
                           {"x", 4130.0}});
    // The server says the local player is crouching, but the local walker is not. The two differ
    // on purpose, to show which one the snapshot follows.
    s.put("players", "me", {{"crouching", true}, {"supporter", true}, {"look", std::string("mine")}});
    join_world();
    run(300ms);
  }
};

TEST(BodiesSnapshot, BodiesInListOrderWithRealmsAndTheLocalPlayer) {
  bridge::Net net;
  bridge::BodiesSnapshot snap;
  bridge::snapshot(net, snap);
  EXPECT_EQ(snap.count(), 0u);
  EXPECT_FALSE(snap.me) << "no session: no local player";

  Crowd rig(net);
  // The same snapshot object is filled a second time, so its arrays must match the new list and
  // hold nothing from the call before.
  bridge::snapshot(net, snap);
  ASSERT_EQ(snap.count(), 4u);
  EXPECT_EQ(snap.keys, (std::vector<std::string>{"p2", "b1", "a1", "mount:m1"}));
  // Players are kind 0, bots 1, and animals and mounts share kind 2. A mount is told apart by the
  // "mount:" before its key and by its detail text.
  EXPECT_EQ(snap.kinds, (std::vector<int32_t>{0, 1, 2, 2}));
  // Four floats for each body, so the four bodies take 16 and body i starts at 4 * i.
  EXPECT_EQ(snap.xforms.size(), 16u);
  EXPECT_EQ(snap.xforms[0], 4100.0f);
  for (auto* v : {&snap.names, &snap.details, &snap.sides, &snap.looks, &snap.classes}) EXPECT_EQ(v->size(), 4u);
  EXPECT_EQ(snap.health.size(), 4u);
  EXPECT_EQ(snap.flags[0], static_cast<int32_t>(zelk::flag::kGuard));
  EXPECT_EQ(snap.details[0], "bow");
  EXPECT_EQ(snap.details[2], "deer");
  EXPECT_EQ(snap.details[3], "horse") << "the crowd draws a mount by this text, whatever its coat";
  // A mount has no side or look of its own, so these two arrays carry its rider and the place it
  // came from.
  EXPECT_EQ(snap.sides[3], "p2");
  EXPECT_EQ(snap.looks[3], "stable");
  const auto owner = net.rulers.colour("2");
  ASSERT_TRUE(owner);
  // The player gets the index of the ruler "2". The animal has the same realm and still gets -1,
  // because its kind is ruled out before the name counts.
  EXPECT_EQ(snap.realms, (std::vector<int32_t>{static_cast<int32_t>(*owner), -1, -1, -1}))
      << "kind 2 never has a realm; a side without an index has none";

  ASSERT_TRUE(snap.me);
  EXPECT_EQ(snap.me->key, "me");
  EXPECT_EQ(snap.me->look, "mine");
  EXPECT_EQ(snap.me->name, "Ana");
  ASSERT_TRUE(net.session->pilot);
  EXPECT_FALSE(net.session->pilot->walker.crouching);
  EXPECT_EQ(snap.me->flags, zelk::flag::kSupporter) << "the stance follows the local prediction";
  ASSERT_TRUE(snap.me_xform);
  const pilot::Vec3f at = net.session->pilot->drawn();
  EXPECT_EQ(*snap.me_xform, (std::array<float, 4>{at.x, at.y, at.z, bridge::me_yaw(net)}));

  net.session->pilot->walker.crouching = true;
  net.session->pilot->walker.gliding = true;
  // The walker decides the stance bits: climbing is dropped because it does not climb, crouching
  // and gliding are added because it does both. Dead is not a matter of stance and passes through
  // from the server.
  EXPECT_EQ(bridge::predicted_flags(zelk::flag::kClimbing | zelk::flag::kDead, net.session->pilot->walker),
            zelk::flag::kDead | zelk::flag::kCrouching | zelk::flag::kGliding);
}

TEST(BodiesSnapshot, TheLocalPlayerBeforeItIsSeen) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  bridge::BodiesSnapshot snap;
  bridge::snapshot(net, snap);
  ASSERT_TRUE(snap.me) << "written with any session";
  EXPECT_EQ(snap.me->key, "");
  EXPECT_EQ(snap.me->name, "");
  EXPECT_EQ(snap.me->flags, 0u);
  EXPECT_EQ(snap.me->health, 0.0f);
  // The player's record is written with neutral values, but the place is left unset: before there
  // is a pilot, zeros would look like a real position.
  EXPECT_FALSE(snap.me_xform);
}

TEST(Lists, StructuresAsParallelArrays) {
  std::vector<zelk::Structure> list = {
      {"k1", "hut", "s1", {1, 2, 3, 4}, 5, 1, false},
      {"k2", "wall", "", {10, 20, 5, 25}, 0, 0.5, true},
  };
  const bridge::StructureArrays a = bridge::structure_arrays(list);
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(a.keys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(a.kinds, (std::vector<std::string>{"hut", "wall"}));
  // The rectangles are laid end to end, four floats each, so the second structure starts at index
  // 4. The other arrays hold one value for each structure, and an empty settlement keeps its slot
  // so that the indexes stay in step.
  EXPECT_EQ(a.rects, (std::vector<float>{1, 2, 3, 4, 10, 20, 5, 25}));
  EXPECT_EQ(a.ys, (std::vector<float>{5, 0}));
  EXPECT_EQ(a.walls, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(a.settlements, (std::vector<std::string>{"s1", ""}));
}

TEST(Stats, FromStartToJoin) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  state::Stats st = bridge::session_stats(*net.session);
  // What has not been measured is unset and not 0, so the scripts can tell "no ping yet" from a
  // ping of 0 ms.
  EXPECT_FALSE(st.ping_ms);
  EXPECT_FALSE(st.ping_p50);
  EXPECT_EQ(st.pings, 0u);
  EXPECT_FALSE(st.join_ms);
  EXPECT_FALSE(st.movement);
  EXPECT_FALSE(st.decoder) << "no decoder before the join handshake";
  EXPECT_FALSE(st.world);

  // These two updates move the test clock by 16.666666 ms each before the join, which makes the
  // 33.333332 ms expected below.
  rig.update();
  rig.update();
  rig.join_world();
  // The times are out of order on purpose: sorted they are 10, 20, 30, so the median is 20 and the
  // 99th percentile 30. Without sorting, the middle one would be 10.
  rig.session().room.rtts = {30, 10, 20};
  st = bridge::session_stats(*net.session);
  EXPECT_EQ(st.ping_ms, 20);
  EXPECT_EQ(st.ping_p50, 20);
  EXPECT_EQ(st.ping_p99, 30);
  EXPECT_EQ(st.pings, 3u);
  ASSERT_TRUE(st.join_ms);
  EXPECT_NEAR(*st.join_ms, 2 * 16.666666, 1e-9) << "the full state came two frames of the test clock after the start";
  EXPECT_EQ(st.world, 7);
  EXPECT_EQ(st.frames, 2u);
  EXPECT_GT(st.bytes, 0u);
  EXPECT_TRUE(st.movement);
  ASSERT_TRUE(st.decoder);
  EXPECT_FALSE(st.decoder->counts.empty());
  EXPECT_EQ(st.rejoins, 0u);
}

}  // namespace
