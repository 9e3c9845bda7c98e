// The villagers over a decoded state and a generated world: the step and
// its read timer, knock-downs, twins, switching off, strikes, the snapshot
// keys and the world as the villagers' place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "netclient/villagers/villagers_net.hpp"
#include "netclient/villagers/world.hpp"
#include "sim/js/math.hpp"
#include "tests/netclient/villagers/villager_state.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace villagers_net_test_unit {

namespace {

using namespace viltest;
using villagers_net::Down;
using villagers_net::Strike;
using villagers_net::VillagersNet;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A power of two, so kHome and whole metres around it pass through the 32-bit body positions
// unchanged, and yaws worked out from them can be compared exactly.
constexpr double kHome = 4096;

zelk::Body body(std::string key, float x, float z, uint32_t flags = 0) {
  zelk::Body b;
  b.key = std::move(key);
  b.x = x;
  b.z = z;
  b.flags = flags;
  return b;
}

// A session's worth of inputs: a state with one settlement of `citizens` at
// (kHome, kHome), the shared world, no buildings, nothing depleted, and the
// camera over the home point.
struct Net {
  // A test changes these members between steps; the next step sees the change because sources() is
  // put together anew each time. Settlement records are the exception: they are noticed only when
  // the read timer lets the state be read.
  State s = make_state();
  VillagersNet v;
  std::vector<zelk::Body> bodies;
  walker::Solids solids;
  walker::Rocks rocks{walker::ScatterSource{}};
  villagers::Vec3 camera{kHome, shared_world().height_at(kHome, kHome) + 2, kHome};

  explicit Net(double citizens = 4, std::string id = "s1") {
    s.put("settlements", id, {{"x", kHome}, {"z", kHome}, {"citizens", citizens}});
  }
  // The result points into this Net, so it must not outlive it.
  villagers_net::Sources sources() { return {&s.d, &shared_world(), &solids, &rocks, bodies}; }
  size_t step(double dt = 1.0 / 60) { return v.step(sources(), dt, camera); }

  // Returns null when the villager is not drawn. The pointer leads into v.shown, so look the
  // villager up again after a step instead of keeping it.
  const villagers::Shown* shown(std::string_view key) const {
    for (const auto& sh : v.shown)
      if (sh.key == key) return &sh;
    return nullptr;
  }
};

// The snapshot keys and list lengths as put_villagers hands them out.
struct Put {
  // Keeps the order of the calls, which a map would lose by sorting.
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::string>> texts;
  std::map<std::string, size_t> sizes;
  // For lists of strings this overload is preferred to the template below, so their texts are kept
  // as well as their length.
  void operator()(std::string_view key, std::span<const std::string> list) {
    keys.emplace_back(key);
    texts[std::string(key)].assign(list.begin(), list.end());
    sizes[std::string(key)] = list.size();
  }
  // Takes the lists of other element types, of which only the length is recorded.
  template <class T>
  void operator()(std::string_view key, std::span<const T> list) {
    keys.emplace_back(key);
    sizes[std::string(key)] = list.size();
  }
};

// A step that lacks its state or its world must leave everything as it was, including the queued
// knock-down, which can still land once both are there.
TEST(Step, NothingWithoutAStateOrAWorld) {
  Net n;
  n.v.queue_down({"s1", "", 0, 1, 2, 1000});
  villagers_net::Sources no_state = n.sources(), no_world = n.sources();
  no_state.state = nullptr;
  no_world.world = nullptr;
  for (const villagers_net::Sources& src : {no_state, no_world, villagers_net::Sources{}}) {
    EXPECT_EQ(n.v.step(src, 0.5, n.camera), 0u);
    // Half a second was passed in, yet the timer has not run, so the first complete step still
    // reads at once.
    EXPECT_EQ(n.v.read_timer, 0);
    EXPECT_EQ(n.v.downs.size(), 1u);
    EXPECT_EQ(n.v.count(), (villagers_net::Count{0, 0}));
    EXPECT_TRUE(n.v.villager_state.groups.empty());
  }
  Put p;
  n.v.put_villagers(p);
  // The eight lists are handed out even when there is nothing in them, so a reader always finds
  // the keys.
  ASSERT_EQ(p.keys.size(), 8u);
  for (const auto& [key, size] : p.sizes) EXPECT_EQ(size, 0u) << key;
}

// Two clocks take the same frame time differently. The read timer loses the whole frame, while the
// villagers' clock advances by 0.1 s at most, so a long stall cannot throw them far ahead.
TEST(Step, ReadTimerCountsTheWholeFrameVillagersAtMostATenth) {
  Net n(4);
  EXPECT_EQ(n.step(0.5), 4u) << "the first step reads at once";
  EXPECT_EQ(n.v.read_timer, 0.25);
  EXPECT_EQ(n.v.villager_state.clock, 0.1);
  EXPECT_EQ(n.v.count(), (villagers_net::Count{4, 4}));

  // 0.5 s frames: every one reads, the villagers advance 0.1 s each.
  n.s.put("settlements", "s1", {{"citizens", 6.0}});
  // The timer goes from 0.25 to -0.25, which makes a read due.
  n.step(0.5);
  EXPECT_EQ(n.v.villager_state.total(), 6u);
  EXPECT_EQ(n.v.villager_state.clock, 0.1 + 0.1);

  // Short frames read once a quarter second has passed.
  n.s.put("settlements", "s1", {{"citizens", 2.0}});
  // The timer falls to 0.05 here, to about 0.01 after the next step and below zero after the one
  // of 0.02, which is the first to see two citizens.
  n.step(0.2);
  EXPECT_EQ(n.v.villager_state.total(), 6u);
  n.step(0.04);
  EXPECT_EQ(n.v.villager_state.total(), 6u);
  n.step(0.02);
  EXPECT_EQ(n.v.villager_state.total(), 2u);
  // The timer is set back to a full 0.25; the overshoot of the last frame is not carried over.
  EXPECT_EQ(n.v.read_timer, 0.25);

  // A negative frame puts the next read off and advances nothing; one that
  // is not a number reads at once and advances nothing.
  const double clock = n.v.villager_state.clock;
  n.s.put("settlements", "s1", {{"citizens", 3.0}});
  // Subtracting -1 from 0.25 gives 1.25, so the change to three citizens goes unseen for now.
  n.step(-1);
  EXPECT_EQ(n.v.read_timer, 1.25);
  EXPECT_EQ(n.v.villager_state.total(), 2u);
  // The timer must come out as 0.25 again, not NaN, or later reads could no longer be timed by it.
  n.step(kNaN);
  EXPECT_EQ(n.v.villager_state.total(), 3u);
  EXPECT_EQ(n.v.read_timer, 0.25);
  EXPECT_EQ(n.v.villager_state.clock, clock);
}

// Yaw 0 looks along -z and a quarter turn looks along -x. From the fallen villager the striker is
// 3 m toward -x, so the yaw is atan2(3, 0), a quarter turn. With no body under the striker's key
// the yaw is 0.
TEST(Step, KnockDownFacesTheStrikerOrNorth) {
  struct Case {
    const char* by;
    double yaw;
  };
  // The striker stands 3 m west of where the villager falls.
  const Case cases[] = {{"p1", js::math::atan2_v8(3, 0)}, {"nobody", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.by);
    Net n(4);
    // Of two bodies under the striker's key the first counts.
    n.bodies = {body("b0", 1, 1), body("p1", kHome - 3, kHome + 5), body("p1", kHome + 7, kHome + 5)};
    // Taking the second "p1" body, 7 m to the other side, would turn the villager the opposite
    // way. The message goes through from_message, so the names of its fields are tested along.
    n.v.queue_down(Down::from_message(json::Value(json::Object{
        {"settlement", "s1"}, {"by", c.by}, {"i", 2}, {"x", kHome}, {"z", kHome + 5}, {"ms", 2500}})));
    n.step();
    // The queue is emptied by the step that applies it, or the villager would be knocked down
    // again in the next one.
    EXPECT_TRUE(n.v.downs.empty());
    const villagers::Shown* v = n.shown("vil:s1:2");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->x, kHome);
    EXPECT_EQ(v->z, kHome + 5);
    EXPECT_EQ(v->yaw, c.yaw);
    EXPECT_EQ(v->state_code, villagers::state::kDown);
    Put p;
    n.v.put_villagers(p);
    // A villager who is down stays in the list at its own place, so key 2 is still villager 2.
    EXPECT_EQ(p.texts["vil_keys"][2], "vil:s1:2");

    // Up again after 2.5 s, 4 m from home.
    for (int i = 0; i < 160; ++i) n.step();
    // 160 steps of 1/60 s make about 2.67 s, just past the 2500 ms of the knock-down.
    v = n.shown("vil:s1:2");
    ASSERT_TRUE(v);
    EXPECT_NE(v->state_code, villagers::state::kDown);
  }
}

// With two citizens the indices are 0 and 1, so 2 is the first one past the end. The largest
// 64-bit index would turn into 0 if one were added to it in a bounds check.
TEST(Step, DownForAnUnknownVillagerDoesNothing) {
  Net n(2);
  n.step();
  const auto before = n.v.villager_state.groups;
  n.v.queue_down({"s1", "", 2, kHome, kHome, 1000});
  n.v.queue_down({"s9", "", 0, kHome, kHome, 1000});
  n.v.queue_down({"s1", "", 18446744073709551615ull, kHome, kHome, 1000});
  // A timer above zero and a step of no time keep reading and movement out of it, so only the
  // knock-downs could change the groups.
  n.v.read_timer = 1;
  n.step(0);
  // Knock-downs that match nobody are dropped, not kept for a villager who might appear later.
  EXPECT_TRUE(n.v.downs.empty());
  EXPECT_EQ(n.v.villager_state.groups, before);
}

// Each field is read by itself, and a missing or mistyped one keeps its default without spoiling
// the others; the text "3" is not turned into a number.
TEST(Down, FromMessage) {
  using json::Object;
  using json::Value;
  struct Case {
    const char* name;
    Value payload;
    Down want;
  };
  // Indices are cut toward zero, so 3.9 gives 3. Negative ones and NaN give 0, and 1e30 stops at
  // the largest 64-bit value. That value sent as an integer must arrive exactly, although a double
  // cannot hold it.
  const Case cases[] = {
      {"full", Value(Object{{"settlement", "s1"}, {"by", "p7"}, {"i", 3}, {"x", 10.5}, {"z", -2}, {"ms", 2500}}),
       {"s1", "p7", 3, 10.5, -2, 2500}},
      {"empty", Value(Object{}), {}},
      {"not an object", Value(json::Array{Value(1)}), {}},
      {"mistyped", Value(Object{{"settlement", 5}, {"by", true}, {"i", "3"}, {"x", "1"}, {"ms", nullptr}}), {}},
      {"negative index", Value(Object{{"i", -4}}), {}},
      {"negative float index", Value(Object{{"i", -0.5}}), {}},
      {"fractional index", Value(Object{{"i", 3.9}}), {"", "", 3, 0, 0, 0}},
      {"huge index", Value(Object{{"i", 1e30}}), {"", "", 18446744073709551615ull, 0, 0, 0}},
      {"largest integer", Value(Object{{"i", uint64_t{18446744073709551615ull}}}),
       {"", "", 18446744073709551615ull, 0, 0, 0}},
      {"NaN index", Value(Object{{"i", kNaN}}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Down::from_message(c.payload), c.want) << c.name;
}

TEST(Down, QueueKeepsTheNewest) {
  VillagersNet v;
  for (uint64_t i = 0; i < VillagersNet::kMaxDowns + 10; ++i) v.queue_down({"s", "", i, 0, 0, 0});
  ASSERT_EQ(v.downs.size(), VillagersNet::kMaxDowns);
  // Ten more than the limit were queued, so indices 0 to 9 fell off the front and the rest kept
  // their order.
  EXPECT_EQ(v.downs.front().index, 10u);
  EXPECT_EQ(v.downs.back().index, VillagersNet::kMaxDowns + 9);
}

// The settlement id "a:b" holds a colon itself, so each key is also a test of where id and index
// part.
TEST(Step, TwinKeysOfTheBodyList) {
  struct Case {
    const char* key;
    bool twin;
  };
  const Case cases[] = {{"cit:a:b:3", true}, {"cit:a:b:+3", true}, {"cit:a:b:-3", false},
                        {"cit:a:b:", false}, {"cit:a:b:+", false}, {"cit:a:3", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Net n(6, "a:b");
    // The first step gives the villager a position from which the twin can be placed.
    n.step();
    const villagers::Shown* v = n.shown("vil:a:b:3");
    ASSERT_TRUE(v);
    // A twin 10 m away: the villager runs to it and the body is hidden.
    n.bodies = {body("p", 0, 0), body(c.key, static_cast<float>(v->x + 10), static_cast<float>(v->z))};
    n.step();
    // The hidden key is spelled without the plus sign, even when the body's own key was
    // "cit:a:b:+3".
    const std::vector<std::string> hide = c.twin ? std::vector<std::string>{"cit:a:b:3"} : std::vector<std::string>{};
    EXPECT_EQ(n.v.hide, hide);
    Put p;
    n.v.put_villagers(p);
    EXPECT_EQ(p.texts["vil_hide"], hide);
    // While the villager is on its way it is the one drawn, so hiding the body avoids showing the
    // same person twice.
    EXPECT_TRUE(n.shown("vil:a:b:3"));
  }

  // A twin where the villager stands takes its place: the villager is no
  // longer drawn and the body is not hidden.
  Net n(6, "a:b");
  n.step();
  const villagers::Shown* v = n.shown("vil:a:b:3");
  ASSERT_TRUE(v);
  n.bodies = {body("cit:a:b:3", static_cast<float>(v->x), static_cast<float>(v->z))};
  // Five of the six are drawn: villager 3 has given way to its twin.
  EXPECT_EQ(n.step(), 5u);
  EXPECT_FALSE(n.shown("vil:a:b:3"));
  EXPECT_TRUE(n.v.hide.empty());
}

// Switching off stops reading, moving and drawing but keeps the groups and the queued knock-down,
// so that switching on can go on from there.
TEST(Step, OffEmptiesTheArraysAndKeepsTheRest) {
  Net n(6);
  n.step();
  const villagers::Shown* v = n.shown("vil:s1:1");
  ASSERT_TRUE(v);
  n.bodies = {body("cit:s1:1", static_cast<float>(v->x + 10), static_cast<float>(v->z))};
  n.step();
  n.v.strokes = {"vil:s1:0"};  // as if one worked in that step
  // Makes sure there is something to empty; otherwise the checks after switching off would pass
  // without testing anything.
  ASSERT_FALSE(n.v.hide.empty());

  n.v.set_off(true);
  n.v.queue_down({"s1", "", 4, kHome, kHome, 60000});
  const auto groups = n.v.villager_state.groups;
  // The step that follows lasts a whole second, long enough for a read to fall due. The count of 6
  // below shows that these two citizens were not read.
  n.s.put("settlements", "s1", {{"citizens", 2.0}});
  EXPECT_EQ(n.step(1), 0u);
  Put p;
  n.v.put_villagers(p);
  for (const char* key : {"vil_keys", "vil_xforms", "vil_work", "vil_hide"}) EXPECT_EQ(p.sizes[key], 0u) << key;
  // The first number counts the villagers that exist, the second those drawn.
  EXPECT_EQ(n.v.count(), (villagers_net::Count{6, 0}));
  EXPECT_EQ(n.v.villager_state.groups, groups) << "nothing read, nothing moved";
  EXPECT_EQ(n.v.downs.size(), 1u);

  // Back on: the state is read afresh and the queued knock-down lands.
  n.v.set_off(false);
  // The timer is set to zero so that the next step reads at once.
  n.v.read_timer = 0;
  n.s.put("settlements", "s1", {{"citizens", 6.0}});
  // Without the twin all six villagers are drawn again.
  n.bodies.clear();
  EXPECT_EQ(n.step(), 6u);
  EXPECT_TRUE(n.v.downs.empty());
  ASSERT_TRUE(n.shown("vil:s1:4"));
  // The knock-down queued while off lasts 60 s from when it lands, so villager 4 is still down
  // after this step.
  EXPECT_EQ(n.shown("vil:s1:4")->state_code, villagers::state::kDown);
}

// Fills in only the fields the strike test needs: key, position and state.
villagers::Shown shown(std::string key, double x, double z, uint8_t code = villagers::state::kIdle) {
  villagers::Shown s;
  s.key = std::move(key);
  s.x = x;
  s.z = z;
  s.state_code = code;
  return s;
}

TEST(Strike, RangeFacingAndState) {
  // The player at the origin faces yaw 0, that is -z.
  struct Case {
    const char* name;
    std::vector<villagers::Shown> shown;
    double yaw, range;
    std::optional<Strike> want;
  };
  // Ids are compared whole: neither "s" nor "a" matches, though each begins one of these.
  const std::vector<std::string> mine = {"s1", "a:b"};
  // Reach goes somewhat beyond the range: with 2, a villager at 2.4 is hit and one at 2.5 is not.
  // Facing allows 1.05 rad to the side but not 1.14, and stops mattering very close by, as at 0.2.
  // That is why a NaN yaw still hits there. Villagers who are down or have a bad key are skipped
  // before the nearest is chosen, so they do not shield one behind them, and of two at equal
  // distance the earlier wins.
  const Case cases[] = {
      {"2.4 ahead", {shown("vil:s1:0", 0, -2.4)}, 0, 2, Strike{"s1", 0, 0, -2.4}},
      {"2.5 ahead", {shown("vil:s1:0", 0, -2.5)}, 0, 2, std::nullopt},
      {"behind", {shown("vil:s1:0", 0, 2)}, 0, 2, std::nullopt},
      {"0.2 behind", {shown("vil:s1:0", 0, 0.2)}, 0, 2, Strike{"s1", 0, 0, 0.2}},
      {"0.2 beside, facing away", {shown("vil:s1:0", 0.2, 0)}, 2, 2, Strike{"s1", 0, 0.2, 0}},
      {"60 degrees off", {shown("vil:s1:0", std::sin(1.05), -std::cos(1.05))}, 0, 2,
       Strike{"s1", 0, std::sin(1.05), -std::cos(1.05)}},
      {"65 degrees off", {shown("vil:s1:0", std::sin(1.14), -std::cos(1.14))}, 0, 2, std::nullopt},
      {"turned toward it", {shown("vil:s1:0", 2, 0)}, -js::math::atan2_v8(1, 0), 2,
       Strike{"s1", 0, 2, 0}},
      {"down", {shown("vil:s1:0", 0, -1, villagers::state::kDown)}, 0, 2, std::nullopt},
      {"down, near one beyond", {shown("vil:s1:0", 0, -0.1, villagers::state::kDown), shown("vil:s1:1", 0, -2)},
       0, 2, Strike{"s1", 1, 0, -2}},
      {"nearest", {shown("vil:s1:0", 0, -2), shown("vil:a:b:7", 0, -1), shown("vil:s1:2", 0, -1.5)}, 0, 2,
       Strike{"a:b", 7, 0, -1}},
      {"first of equals", {shown("vil:s1:3", 0, -1), shown("vil:s1:4", 0, -1)}, 0, 2, Strike{"s1", 3, 0, -1}},
      {"other settlement", {shown("vil:s2:0", 0, -1)}, 0, 2, std::nullopt},
      {"settlement prefix only", {shown("vil:s:0", 0, -1), shown("vil:a:0", 0, -1)}, 0, 2, std::nullopt},
      {"bad key", {shown("vil:s1:x", 0, -1), shown("cit:s1:0", 0, -1), shown("vil:s1:+5", 0, -1.5)}, 0, 2,
       Strike{"s1", 5, 0, -1.5}},
      {"range not a number", {shown("vil:s1:0", 0, -1)}, 0, kNaN, std::nullopt},
      {"yaw not a number, near", {shown("vil:s1:0", 0, 0.2)}, kNaN, 2, Strike{"s1", 0, 0, 0.2}},
      {"yaw not a number, far", {shown("vil:s1:0", 0, -1)}, kNaN, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    VillagersNet v;
    v.shown = c.shown;
    EXPECT_EQ(v.strikeable(0, 0, c.yaw, c.range, mine), c.want) << c.name;
  }
  VillagersNet v;
  v.shown = {shown("vil:s1:0", 0, -1)};
  // A position that is not a number makes no distance usable, so nothing is struck.
  EXPECT_EQ(v.strikeable(kNaN, 0, 0, 2, mine), std::nullopt);
  // Without a settlement to choose from, even a villager straight ahead is no target.
  EXPECT_EQ(v.strikeable(0, 0, 0, 2, {}), std::nullopt);
}

// Swings and draws come first and the villagers' eight lists follow in fixed order, which the
// comparison of the whole key list holds to.
TEST(Snapshot, VillagerKeysFollowSwingsAndDraws) {
  Net n(5);
  n.step();
  const std::vector<std::string> swings = {"p1"}, draws = {"b1", "b2"};
  Put p;
  villagers_net::put_snapshot_tail(swings, draws, n.v, p);
  const std::vector<std::string> want = {"swings",    "draws",     "vil_keys", "vil_xforms", "vil_states",
                                         "vil_items", "vil_loads", "vil_trades", "vil_work",  "vil_hide"};
  EXPECT_EQ(p.keys, want);
  EXPECT_EQ(p.texts["swings"], swings);
  EXPECT_EQ(p.texts["draws"], draws);
  EXPECT_EQ(p.sizes["vil_keys"], 5u);
  // Four numbers for each villager, 20 for five; the lists checked below hold one entry for each,
  // so the same position in them means the same villager.
  EXPECT_EQ(p.sizes["vil_xforms"], 20u);
  for (const char* key : {"vil_states", "vil_items", "vil_loads", "vil_trades"}) EXPECT_EQ(p.sizes[key], 5u) << key;
}

TEST(Place, SessionWorldAnswers) {
  const world::WorldGen& gen = shared_world();
  walker::Rocks rocks{walker::ScatterSource{}};
  // Marks one scatter key as used up, to be asked for below at a spot that is otherwise free.
  rocks.set_depleted("3,4,5", true);
  world::ScatterCache cache;
  villagers_net::Blocked blocked;
  // The rectangle is in metres, but the run starts at a grid position, which doubles to metres.
  blocked.assign({{100, 100, 110, 104}}, {{100, 100, 0, 6}});  // a run from (200, 200) to (206, 200)
  // One hut as a solid, away from the rectangles.
  walker::Building hut;
  // Grid 150 is 300 m, far from both the rectangle and the run, so collide is tested apart from
  // blocked ground.
  hut.gx = 150;
  hut.gz = 150;
  const auto ground = [&](double x, double z) { return gen.height_at(x, z); };
  const walker::Solids solids = walker::Solids::with_bases({{hut, walker::Solids::base_of(hut, ground)}}, ground);
  const villagers_net::World w(gen, solids, &rocks, cache, blocked);

  EXPECT_EQ(w.height(123.5, 456.25), gen.height_at(123.5, 456.25));
  EXPECT_TRUE(w.at(105, 102));
  // Half a metre from the run is within its 0.8 m reach; the next point, a full metre away, is
  // not.
  EXPECT_TRUE(w.at(203, 200.5));
  EXPECT_FALSE(w.at(203, 201));
  EXPECT_FALSE(w.at(99, 102));

  EXPECT_FALSE(w.standing("3,4,5", 20, 20)) << "depleted";
  // The rectangle begins at x = 100 and grows by 0.5 for this question, so its edge lies at 99.5:
  // 99.6 is inside and 99.4 outside.
  EXPECT_FALSE(w.standing("1,1,1", 99.6, 102)) << "within half a metre of a building";
  EXPECT_TRUE(w.standing("1,1,1", 99.4, 102));
  // This point lies on the run itself, where at() would say blocked, yet what stands there
  // remains.
  EXPECT_TRUE(w.standing("1,1,1", 203, 200)) << "a wall run builds nothing over";

  // Pushed out of the hut; the hut's rectangle comes from the solids, not
  // from the blocked ground.
  settlement::Placed p;
  p.gx = 150;
  p.gz = 150;
  const villagers_net::Rect r = settlement::standing_rect(p);
  const double cx = (r.x0 + r.x1) / 2, cz = (r.z0 + r.z1) / 2;
  // Starts from the middle of the hut at ground height, where the solids have to push it out.
  villagers::Vec3 inside{cx, gen.height_at(cx, cz), cz};
  const villagers::Vec3 before = inside;
  w.collide(inside);
  EXPECT_NE(inside, before);
  // The way from (10, 10) leads straight to its goal, with no point in between.
  EXPECT_EQ(w.via(10, 10, 20, 30), (villagers::XZ{20, 30}));

  // Scatter comes through the villagers' own cache.
  const auto chunk = w.scatter(64, 64);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(cache.size(), 1u);
  // Asking again returns the same chunk.
  EXPECT_EQ(w.scatter(64, 64), chunk);

  // Without rocks nothing is depleted.
  const villagers_net::World bare(gen, solids, nullptr, cache, blocked);
  // The key that was depleted above stands here, because a null rocks pointer is allowed and means
  // that nothing is used up.
  EXPECT_TRUE(bare.standing("3,4,5", 20, 20));
}

}  // namespace

}  // namespace villagers_net_test_unit
