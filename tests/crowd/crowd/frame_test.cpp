// The frame step over recorded buckets: growth and upload rules of both
// crowds, the counts it reports, the battle step and which soldiers are
// drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "tests/crowd/crowd/snapshot.hpp"

namespace {

// Buckets that record what the frame step asks of the engine.
class Recorded final : public crowd::Buckets {
 public:
  // One request as it arrived. The defaulted comparison lets a test match a whole frame's log at
  // once, order included, so a send before its grow would fail.
  struct Call {
    char op;  // 'g' grow, 's' send, 'v' visible
    std::size_t bucket;
    // The new capacity in instances for 'g', the buffer's length in floats for 's', the number of
    // instances to draw for 'v'.
    uint32_t value;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Buckets start with no capacity and empty buffers, so the first frame that has something to
  // draw must grow them before it writes.
  explicit Recorded(std::size_t n) : buffers(n), capacities(n, 0) {}

  std::size_t size() const override { return buffers.size(); }
  uint32_t capacity(std::size_t i) const override { return capacities[i]; }
  // Keeps capacity and buffer in step at 16 floats an instance: a capacity of 64 gives 1024
  // floats. The buffer must have its new size before the frame step asks for it to write into.
  void grow(std::size_t i, uint32_t capacity) override {
    capacities[i] = capacity;
    buffers[i].resize(std::size_t{capacity} * 16);
    calls.push_back({'g', i, capacity});
  }
  std::span<float> buffer(std::size_t i) override { return buffers[i]; }
  // Logs the length of the whole buffer, not of the part in use: with room for 150 instances it
  // records 2400 even when 60 are drawn.
  void send(std::size_t i) override { calls.push_back({'s', i, static_cast<uint32_t>(buffers[i].size())}); }
  void show(std::size_t i, uint32_t count) override { calls.push_back({'v', i, count}); }

  std::vector<std::vector<float>> buffers;
  std::vector<uint32_t> capacities;
  std::vector<Call> calls;
};

using Call = Recorded::Call;

// A crowd drawing every human within 1000 at one mesh level, without
// shadows or impostors: bucket 0 holds the male players.
crowd::Crowd people_crowd() {
  crowd::Crowd c;
  c.people_setup({}, 1);
  c.people_ends(std::vector<float>{1000}, std::vector<float>{1000}, 1'000'000, 0, false);
  return c;
}

// Feeds a complete snapshot of n players, so a smaller n than last time also makes the rest leave.
// Positions repeat after twenty, all at distance 10 along z and well inside the 1000 limit.
void feed_players(crowd::Crowd& c, int n) {
  crowd_test::Snapshot s;
  for (int i = 0; i < n; ++i) s.body("p:" + std::to_string(i), 0, static_cast<float>(i % 20), 10, 0, "n", "", "", "{\"body\":0}");
  crowd_test::feed(c, s);
}

// A soldier crowd of one variant at one level, every figure at level 0.
crowd::Crowd soldier_crowd() {
  crowd::Crowd c;
  c.set_variants(std::vector<int32_t>{0}, 1);
  c.set_lod_ends(std::vector<float>{1000});
  return c;
}

// Feeds n soldiers as parallel lists, where entry i of each list describes the same soldier; the
// same flags go to all of them. An n of zero feeds an empty frame, which empties the feed.
void feed_soldiers(crowd::Crowd& c, int n, int32_t flags = 0) {
  std::vector<std::string> keys, names, details;
  std::vector<int32_t> kinds, flag_list;
  std::vector<float> xforms;
  for (int i = 0; i < n; ++i) {
    keys.push_back("unit:" + std::to_string(i));
    names.push_back("s");
    details.push_back("spear");
    kinds.push_back(1);
    flag_list.push_back(flags);
    // Four floats a soldier, of which the first is x and the third is z; x runs from 0 to 29 and
    // then starts over.
    xforms.insert(xforms.end(), {static_cast<float>(i % 30), 0, 10, 0});
  }
  soldiers::feed::Frame f;
  f.count = n;
  f.keys = keys;
  f.names = names;
  f.details = details;
  f.kinds = kinds;
  f.flags = flag_list;
  f.xforms = xforms;
  std::vector<uint8_t> taken;
  c.feed(f, 0.05f, 0, taken);
}

// Runs one frame and leaves just that frame's requests in the logs, while capacities and buffers
// carry over from earlier frames. Without planes nobody is culled.
crowd::FrameStats step(crowd::Crowd& c, Recorded& people, Recorded& soldiers, std::vector<float> planes = {},
                       float dt = 0.016f) {
  people.calls.clear();
  soldiers.calls.clear();
  return c.frame(dt, {0, 1.7f, 0}, planes, people, soldiers);
}

TEST(Frame, PeopleBucketsGrowByHalfWithAFloorOf64AndNeverShrink) {
  crowd::Crowd c = people_crowd();
  Recorded people(1), soldiers(0);
  struct Stage {
    int persons;
    std::vector<Call> calls;
    uint32_t capacity;
  };
  // The stages share one crowd and one set of buckets, so their order matters. Ten players take
  // the floor of 64; 100 do not fit and get 100 + 50 = 150, or 2400 floats; 60 fit in what is
  // there. With nobody left nothing is sent, but the visible count must still drop to 0, or the
  // last 60 would stay on screen.
  const Stage stages[] = {
      {10, {{'g', 0, 64}, {'s', 0, 1024}, {'v', 0, 10}}, 64},
      {100, {{'g', 0, 150}, {'s', 0, 2400}, {'v', 0, 100}}, 150},
      {60, {{'s', 0, 2400}, {'v', 0, 60}}, 150},
      {0, {{'v', 0, 0}}, 150},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.persons);
    feed_players(c, s.persons);
    const crowd::FrameStats st = step(c, people, soldiers);
    EXPECT_EQ(people.calls, s.calls);
    EXPECT_EQ(people.capacities[0], s.capacity);
    EXPECT_EQ(st.people_n, static_cast<uint64_t>(s.persons));
    EXPECT_EQ(st.people_drawn, static_cast<uint64_t>(s.persons));
  }
}

TEST(Frame, SoldierBucketsGrowWithAFloorOf256) {
  crowd::Crowd c = soldier_crowd();
  Recorded people(0), soldiers(1);
  struct Stage {
    int figures;
    std::vector<Call> calls;
  };
  // Ten figures take the floor: 256 * 16 = 4096 floats. 300 exceed it and get 300 + 150 = 450, or
  // 7200 floats.
  const Stage stages[] = {
      {10, {{'g', 0, 256}, {'s', 0, 4096}, {'v', 0, 10}}},
      {300, {{'g', 0, 450}, {'s', 0, 7200}, {'v', 0, 300}}},
      {0, {{'v', 0, 0}}},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.figures);
    feed_soldiers(c, s.figures);
    const crowd::FrameStats st = step(c, people, soldiers);
    EXPECT_EQ(soldiers.calls, s.calls);
    EXPECT_EQ(st.soldiers, static_cast<uint64_t>(s.figures));
    EXPECT_EQ(st.drawn, static_cast<uint64_t>(s.figures));
  }
}

TEST(Frame, GrownCapacities) {
  // Half is added and the fraction dropped: 43 gives 64.5, so the floor of 64 holds, 44 gives 66
  // and 101 gives 151. Four thousand million would need six, more than 32 bits hold, so the result
  // stops at the largest value instead of wrapping to a small one.
  for (const auto& [need, floor, want] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
           {0, 64, 64}, {10, 64, 64}, {43, 64, 64}, {44, 64, 66}, {100, 64, 150}, {300, 256, 450},
           {101, 64, 151}, {4'000'000'000u, 64, 4'294'967'295u}}) {
    EXPECT_EQ(crowd::grown_capacity(need, floor), want) << need;
  }
}

TEST(Frame, ANewCrowdReportsZeros) {
  crowd::Crowd c;
  Recorded people(2), soldiers(2);
  const crowd::FrameStats st = step(c, people, soldiers);
  EXPECT_TRUE(people.calls.empty());
  EXPECT_TRUE(soldiers.calls.empty());
  EXPECT_EQ(st.people_n + st.people_drawn + st.people_casters + st.people_bent, 0u);
  EXPECT_TRUE(st.people_per_lod.empty());
  EXPECT_EQ(st.soldiers + st.drawn + st.casters + st.marching + st.holding + st.fallen, 0u);
  for (uint32_t n : st.per_lod) EXPECT_EQ(n, 0u);
  EXPECT_GE(st.sim_us, 0);
  EXPECT_GE(st.cull_us, 0);
  EXPECT_GE(st.write_us, 0);
  EXPECT_GE(st.upload_us, 0);
  // The times depend on the machine, so they are checked for sign and for the whole not being less
  // than a part.
  EXPECT_GE(st.total_us, st.sim_us);
}

// Either one missing leaves the people out of the count too, not just undrawn, though five players
// were fed both times.
TEST(Frame, PeopleNeedBucketsAndASetup) {
  crowd::Crowd c;
  feed_players(c, 5);
  Recorded people(3), soldiers(0);
  EXPECT_EQ(step(c, people, soldiers).people_n, 0u);  // no setup
  EXPECT_TRUE(people.calls.empty());

  crowd::Crowd d = people_crowd();
  feed_players(d, 5);
  Recorded none(0);
  EXPECT_EQ(step(d, none, soldiers).people_n, 0u);  // no buckets
  EXPECT_EQ(d.people_renderer()->bent(), 0u);
}

TEST(Frame, OnlyBucketsBothSidesKnowAreTouched) {
  // One mesh level: the renderer counts 16 buckets. Twenty added: the last
  // four are left alone. One added: the rest is not drawn.
  crowd::Crowd c = people_crowd();
  feed_players(c, 3);
  Recorded many(20), soldiers(0);
  step(c, many, soldiers);
  for (const Call& call : many.calls) EXPECT_LT(call.bucket, 16u);
  EXPECT_EQ(many.capacities[16], 0u);

  // The same crowd has already drawn into other buckets, yet this one grows from nothing: growth
  // follows the capacity the bucket reports, not anything the crowd remembers. All three players
  // land in bucket 0, so one bucket is enough to draw them.
  Recorded one(1);
  const crowd::FrameStats st = step(c, one, soldiers);
  EXPECT_EQ(one.calls, (std::vector<Call>{{'g', 0, 64}, {'s', 0, 1024}, {'v', 0, 3}}));
  EXPECT_EQ(st.people_drawn, 3u);
}

TEST(Frame, PlanesAreReadInGroupsOfFour) {
  // A plane is a, b, c, d, and a point is inside where ax + by + cz + d is not negative. Here that
  // is y + 1000000 for the open plane and -1000000 at any point for the shut one.
  const std::vector<float> open = {0, 1, 0, 1e6f};    // everyone inside
  const std::vector<float> shut = {0, 0, 0, -1e6f};   // everyone outside
  struct Case {
    const char* what;
    std::vector<std::vector<float>> groups;
    std::size_t extra;  // trailing floats that make no group
    uint64_t drawn;
  };
  // One shut plane is enough to hide everyone. Leftover floats must be ignored: if the three from
  // a shut plane were completed from beyond the end of the list, the outcome would depend on stray
  // memory.
  const Case cases[] = {
      {"none", {}, 0, 4},
      {"two open", {open, open}, 2, 4},
      {"open then shut", {open, shut}, 0, 0},
      {"open then three floats of a shut plane", {open}, 3, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> planes;
    for (const auto& g : k.groups) planes.insert(planes.end(), g.begin(), g.end());
    planes.insert(planes.end(), shut.begin(), shut.begin() + static_cast<long>(k.extra));
    crowd::Crowd c = people_crowd();
    feed_players(c, 4);
    Recorded people(1), soldiers(0);
    EXPECT_EQ(step(c, people, soldiers, planes).people_drawn, k.drawn);
  }
}

TEST(Frame, TheBattleStepsAtMostATenthOfASecond) {
  crowd::Crowd c;
  c.spawn_battle(400, 10, 20, 0.5f, 3);
  // The same battle built directly, to compare with. The seed 3 comes second here but last in
  // spawn_battle.
  auto reference = soldiers::battle::Battle::make(400, 3, 0, soldiers::Ground{}, 10, 20, 0.5f);
  ASSERT_TRUE(reference);
  Recorded people(0), soldiers(0);
  step(c, people, soldiers, {}, 0.5f);
  // The crowd was given 0.5 seconds; the reference takes the 0.1 it should have been cut to.
  reference->step(soldiers::anim::Clips{}, {}, 0.1f);
  const auto got = c.battle()->figures();
  const auto want = reference->figures();
  ASSERT_EQ(got.size(), want.size());
  // Exact comparison of floats is meant: both battles start alike and go through the same
  // arithmetic, so any difference shows another step length or seed.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << i;
    EXPECT_EQ(got[i].z, want[i].z) << i;
    EXPECT_EQ(got[i].anim.time, want[i].anim.time) << i;
  }
}

// Bodies that the scripts hand to both crowds: the people crowd takes them
// from the bodies snapshot, the soldier feed from the soldier frame. Every
// soldier is fed, and a dead one counts as fallen, whichever feed runs
// first in the frame.
TEST(Frame, ASoldierThePeopleCrowdAlsoHoldsIsFedAndCountedWhicheverFeedRunsFirst) {
  const std::vector<std::string> keys = {"bot:1", "unit:2", "p3"};
  const std::vector<std::string> names = {"Grim", "Ada", "Bo"};
  const std::vector<std::string> details = {"club", "spear", "bow"};
  const std::vector<int32_t> kinds = {1, 1, 0};
  const std::vector<int32_t> flags = {crowd_test::kDead, 0, crowd_test::kDead};
  const std::vector<float> xforms = {5, 0, 10, 0, 6, 0, 10, 0, 7, 0, 10, 0};
  // Each order gets a fresh crowd, so nothing carries over from the other.
  for (const bool people_first : {true, false}) {
    SCOPED_TRACE(people_first ? "people fed first" : "soldiers fed first");
    crowd::Crowd c = soldier_crowd();
    crowd_test::Snapshot bodies;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bodies.body(keys[i], kinds[i], xforms[4 * i], xforms[4 * i + 2], flags[i], names[i], details[i]);
    }
    soldiers::feed::Frame f;
    f.count = static_cast<int64_t>(keys.size());
    f.keys = keys;
    f.names = names;
    f.details = details;
    f.kinds = kinds;
    f.flags = flags;
    f.xforms = xforms;
    std::vector<uint8_t> taken;
    // Several frames, because in the first one the feed that runs first finds the other side still
    // empty. From the second frame on, both meet what the other left behind.
    for (int frame = 0; frame < 3; ++frame) {
      if (people_first) crowd_test::feed(c, bodies);
      c.feed(f, 0.05f, 0, taken);
      if (!people_first) crowd_test::feed(c, bodies);
    }
    // One mark an entry, set for the player p3 as well as for the two of kind 1.
    EXPECT_EQ(taken, (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(c.soldier_feed().size(), 3u);
    for (const std::string& k : keys) {
      EXPECT_GE(c.soldier_feed().index_of(k), 0) << k;
      EXPECT_NE(c.people_state().get(k), nullptr) << k;
    }
    // The dead are bot:1 and p3; unit:2 lives.
    EXPECT_EQ(c.soldier_feed().dead(), 2u);
    Recorded people(0), soldiers(1);
    const crowd::FrameStats st = step(c, people, soldiers);
    EXPECT_EQ(st.soldiers, 3u);
    EXPECT_EQ(st.fallen, 2u);
  }
}

TEST(Frame, ABattleHidesTheFedSoldiers) {
  crowd::Crowd c = soldier_crowd();
  feed_soldiers(c, 5, /*flags=*/1);  // five dead soldiers
  Recorded people(0), soldiers(1);
  crowd::FrameStats st = step(c, people, soldiers);
  EXPECT_EQ(st.soldiers, 5u);
  EXPECT_EQ(st.fallen, 5u);

  c.spawn_battle(400, 0, 0, 0, 9);
  // The battle's 400 replace the five fed soldiers in the counts rather than adding to them, which
  // would give 405.
  st = step(c, people, soldiers);
  EXPECT_EQ(st.soldiers, 400u);
  EXPECT_EQ(st.drawn, 400u);
  // The three counts come in the order marching, holding, fallen. Their sum below shows that each
  // figure is in exactly one state and that the five fed dead are not among the fallen.
  const auto states = c.battle()->states();
  EXPECT_EQ(st.marching, states[0]);
  EXPECT_EQ(st.holding, states[1]);
  EXPECT_EQ(st.fallen, states[2]);
  EXPECT_EQ(st.marching + st.holding + st.fallen, 400u);

  feed_soldiers(c, 5, 1);  // the feed goes on, unseen
  EXPECT_EQ(c.soldier_feed().size(), 5u);
  EXPECT_EQ(step(c, people, soldiers).soldiers, 400u);
}

}  // namespace
