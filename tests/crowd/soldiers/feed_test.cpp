// The soldier feed: which entities of a soldier frame it takes, their
// appearance, strikes, the movement-driven clips and the dead flag.
#include "crowd/soldiers/feed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>


namespace {

using soldiers::Figure;
using soldiers::feed::Feed;
using soldiers::feed::Frame;
using soldiers::feed::intake;

// A clip table whose attack lasts 1 s for every body kind and weapon.
soldiers::anim::Clips clips_1s_attack() {
  std::vector<float> v;
  for (float kind = 0; kind < 2; ++kind) {
    for (float weapon = 0; weapon < 3; ++weapon) v.insert(v.end(), {kind, weapon, 3, 0, 10, 0, 1.0f});
  }
  return soldiers::anim::Clips::from_flat(v);
}

// The arrays of one soldier frame, kept alive for the spans of `frame()`.
struct Entities {
  std::optional<int64_t> count;  // none: the number of keys
  std::vector<std::string> keys, names, details, swings, draws;
  std::vector<int32_t> kinds, flags, realms;
  std::vector<float> xforms;

  void add(std::string key, int32_t kind, std::string detail, int32_t flag = 0, float x = 0, float z = 0,
           std::string name = "") {
    keys.push_back(std::move(key));
    kinds.push_back(kind);
    details.push_back(std::move(detail));
    flags.push_back(flag);
    names.push_back(std::move(name));
    xforms.insert(xforms.end(), {x, 1, z, 0.5f});
  }
  Frame frame() const {
    return Frame{count.value_or(static_cast<int64_t>(keys.size())), keys, kinds, xforms, flags, names, details,
                 realms, swings, draws};
  }
};

struct FeedFixture : ::testing::Test {
  Feed feed;
  soldiers::anim::Clips clips = clips_1s_attack();
  std::vector<uint8_t> variants = {0, 1};
  std::vector<uint8_t> taken;

  void run(const Entities& e, float dt = 0.1f, float delay = 0) { intake(feed, e.frame(), clips, variants, dt, delay, taken); }
  const Figure* figure(std::string_view key) const {
    const int64_t i = feed.index_of(key);
    return i < 0 ? nullptr : &feed.figures()[static_cast<std::size_t>(i)];
  }
  const soldiers::feed::Entry& entry(std::string_view key) const {
    return feed.entries()[static_cast<std::size_t>(feed.index_of(key))];
  }
};

TEST_F(FeedFixture, WhichEntitiesAreTaken) {
  struct Case {
    const char* key;
    int32_t kind;
    const char* details;
    int32_t flags;
    bool taken;
    uint8_t weapon;
  };
  const Case cases[] = {
      {"p1", 0, "club", 0, true, soldiers::kClub},
      {"p2", 0, "spear", 0, true, soldiers::kSpear},
      {"p3", 0, "bow", 0, true, soldiers::kBow},
      {"p4", 0, "axe", 0, false, 0},           // a player without a weapon word
      {"p5", 0, "Club", 0, false, 0},          // words are exact
      {"bot:1", 1, "axe", 0, true, soldiers::kBow},  // bots take the bow for other words
      {"unit:2", 1, "spear", 0, true, soldiers::kSpear},
      {"cit:3", 1, "club", 0, false, 0},       // other bots are not soldiers
      {"bot", 1, "club", 0, false, 0},
      {"wolf", 2, "club", 0, false, 0},
      {"p6", 0, "club", 257, false, 0},        // inside (and dead)
      {"bot:4", 1, "club", 256, false, 0},     // inside
      {"p7", 0, "bow", 1, true, soldiers::kBow},   // dead is still taken
      {"bot:5", 1, "club", 512, true, soldiers::kClub},
  };
  Entities e;
  for (const Case& c : cases) e.add(c.key, c.kind, c.details, c.flags);
  run(e);
  ASSERT_EQ(taken.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(taken[i], c.taken ? 1 : 0) << c.key;
    const Figure* f = figure(c.key);
    EXPECT_EQ(f != nullptr, c.taken) << c.key;
    if (f != nullptr) {
      EXPECT_EQ(f->weapon, c.weapon) << c.key;
    }
  }
  EXPECT_EQ(feed.dead(), 1u);
}

TEST_F(FeedFixture, FrameSizeIsTheShortestArray) {
  Entities e;
  for (int i = 0; i < 5; ++i) e.add("bot:" + std::to_string(i), 1, "club");
  e.names.resize(3);
  e.count = 5;
  run(e);
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(feed.size(), 3u);

  e.names.resize(5);
  e.xforms.resize(4 * 4 + 3);  // the fifth pose is incomplete
  run(e);
  EXPECT_EQ(taken.size(), 4u);

  // A count that is missing (0) or negative takes nothing, and every
  // soldier leaves.
  for (int64_t count : {0, -3}) {
    e.count = count;
    run(e);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(feed.size(), 0u);
  }
}

TEST_F(FeedFixture, LookAndVariantFromNameAndRealm) {
  Entities e;
  e.add("bot:a", 1, "club", 0, 0, 0, "");  // no realm: 12
  e.add("bot:b", 1, "club", 0, 0, 0, "");
  e.add("bot:c", 1, "club", 0, 0, 0, "");
  e.realms = {-1, 29};  // negative: 12; 29 & 15 = 13; the third is beyond the array
  run(e);
  // The empty name gives a = 2, b = 5, c = 1 and body kind 1.
  const uint16_t body = 16 * (2 + 6 * 5 + 36 * 1);
  EXPECT_EQ(figure("bot:a")->look, 12 + body);
  EXPECT_EQ(figure("bot:b")->look, 13 + body);
  EXPECT_EQ(figure("bot:c")->look, 12 + body);
  EXPECT_EQ(figure("bot:a")->variant, 1);  // the only variant of body kind 1
  EXPECT_EQ(entry("bot:a").phase, soldiers::feed::phase_of("bot:a"));
  EXPECT_FLOAT_EQ(soldiers::feed::phase_of(""), 6.261f);
}

TEST(SoldierAppearance, VariantChoice) {
  // Names with known numbers: soldier0 k=1 d=3; soldier2 k=1 d=5;
  // soldier1 k=0 e=0; soldier5 k=0 e=1.
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
    uint8_t variant;
  };
  // Entries equal to the body kind count (3 is not body kind 1 here).
  const std::vector<uint8_t> table = {1, 0, 3, 1, 0, 1};
  std::vector<uint8_t> long_table(300, 0);
  long_table[5] = 1;
  long_table[270] = 1;  // beyond the first 256: never a candidate
  const Case cases[] = {
      {"soldier0", table, 3},   // body 1, d < 5: the second candidate
      {"soldier2", table, 0},   // body 1, d >= 5: the first
      {"soldier1", table, 4},   // body 0, e != 1: the second
      {"soldier5", table, 1},   // body 0, e = 1: the first
      {"soldier0", {1}, 0},     // one candidate: capped
      {"soldier1", {1, 1}, 0},  // none: variant 0
      {"soldier1", {}, 0},
      {"soldier0", long_table, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(soldiers::feed::soldier(c.name, 0, c.table).first, c.variant) << c.name << " of " << c.table.size();
  }
  const auto l = soldiers::feed::name_look("");
  EXPECT_EQ((std::vector<uint32_t>{l.a, l.b, l.c, l.d, l.e, l.k}), (std::vector<uint32_t>{2, 5, 1, 7, 0, 1}));
}

TEST_F(FeedFixture, DeadFlagAndComingBack) {
  Entities e;
  e.add("bot:d", 1, "club", 1);
  run(e, 0);
  const Figure* f = figure("bot:d");
  EXPECT_EQ(f->anim.clip, soldiers::kFall);
  EXPECT_EQ(f->anim.prev_clip, soldiers::kFall);
  EXPECT_EQ(f->anim.time, 30.0f);
  EXPECT_TRUE(entry("bot:d").dead);
  EXPECT_EQ(feed.dead(), 1u);

  e.flags[0] = 0;
  run(e, 0);
  f = figure("bot:d");
  EXPECT_EQ(f->anim.clip, soldiers::kIdle);
  EXPECT_EQ(f->anim.time, entry("bot:d").phase);
  EXPECT_EQ(f->anim.fade, 1.0f);
  EXPECT_EQ(feed.dead(), 0u);

  // A frame time that is not a number advances nothing.
  run(e, NAN);
  EXPECT_EQ(figure("bot:d")->anim.time, entry("bot:d").phase);

  e.flags[0] = 1;
  run(e, 0.05f);
  f = figure("bot:d");
  EXPECT_EQ(f->anim.clip, soldiers::kFall);
  EXPECT_FLOAT_EQ(f->anim.time, 0.05f);
  EXPECT_EQ(f->anim.rate, 1.0f);
}

TEST_F(FeedFixture, AbsentKeyLeavesAndReturnsNew) {
  Entities both;
  both.add("bot:x", 1, "club");
  both.add("bot:y", 1, "club");
  Entities one;
  one.add("bot:y", 1, "club");
  run(both, 0.1f);
  const float phase = entry("bot:x").phase;
  EXPECT_FLOAT_EQ(figure("bot:x")->anim.time, phase + 0.1f);
  run(one);
  EXPECT_EQ(figure("bot:x"), nullptr);
  EXPECT_EQ(feed.index_of("bot:y"), 0);  // moved into the freed place
  run(both, 0);
  EXPECT_EQ(figure("bot:x")->anim.time, phase);  // its idle clip restarts
  EXPECT_EQ(feed.index_of("bot:x"), 1);
}

TEST_F(FeedFixture, StrikesWaitForTheirDelayAndRespectTheSixtyPercentRule) {
  Entities e;
  e.add("bot:s", 1, "club");
  run(e);
  e.swings = {"bot:s", "bot:unknown"};
  run(e, 0.1f, 0.25f);  // 0.15 left
  e.swings.clear();
  EXPECT_NE(figure("bot:s")->anim.clip, soldiers::kAttack);
  run(e, 0.5f);  // clamped to 0.1: 0.05 left
  EXPECT_NE(figure("bot:s")->anim.clip, soldiers::kAttack);
  EXPECT_EQ(feed.queued(), 2u);
  run(e, 0.1f);  // due, and the unknown key's strike is discarded
  EXPECT_EQ(figure("bot:s")->anim.clip, soldiers::kAttack);
  EXPECT_FLOAT_EQ(figure("bot:s")->anim.time, 0.1f);
  EXPECT_EQ(feed.queued(), 0u);

  // A second strike within 60 % of the 1 s attack is ignored ...
  e.draws = {"bot:s"};
  for (int i = 0; i < 4; ++i) run(e, 0.1f);
  EXPECT_FLOAT_EQ(figure("bot:s")->anim.time, 0.5f);
  // ... from there on it starts the attack again.
  e.draws.clear();
  run(e, 0.1f);
  run(e, 0.1f);
  EXPECT_FLOAT_EQ(figure("bot:s")->anim.time, 0.7f);
  e.draws = {"bot:s"};
  run(e, 0.1f);
  e.draws.clear();
  EXPECT_EQ(figure("bot:s")->anim.clip, soldiers::kAttack);
  EXPECT_FLOAT_EQ(figure("bot:s")->anim.time, 0.1f);
  // A finished strike of a soldier standing still returns to idle.
  for (int i = 0; i < 12; ++i) run(e, 0.1f);
  EXPECT_EQ(figure("bot:s")->anim.clip, soldiers::kIdle);
}

TEST_F(FeedFixture, DeadSoldiersDoNotStrike) {
  Entities e;
  e.add("bot:dead", 1, "club", 1);
  e.swings = {"bot:dead"};
  run(e, 0.1f);
  EXPECT_EQ(figure("bot:dead")->anim.clip, soldiers::kFall);
}

TEST_F(FeedFixture, MovementChoosesTheGait) {
  Entities e;
  e.add("bot:m", 1, "spear");
  run(e);
  // 0.2 units a frame of 0.1 s: 2 units a second, eased in.
  for (int i = 1; i <= 10; ++i) {
    e.xforms[0] = 0.2f * static_cast<float>(i);
    run(e);
  }
  const float walking = entry("bot:m").speed;
  EXPECT_GT(walking, 1.8f);
  EXPECT_LT(walking, 2.0f);
  EXPECT_EQ(figure("bot:m")->anim.clip, soldiers::kWalk);
  EXPECT_FLOAT_EQ(figure("bot:m")->anim.rate, walking / 1.5f);
  // 0.6 units a frame: 6 a second, running.
  for (int i = 1; i <= 10; ++i) {
    e.xforms[0] = 2 + 0.6f * static_cast<float>(i);
    run(e);
  }
  EXPECT_EQ(figure("bot:m")->anim.clip, soldiers::kRun);
  EXPECT_FLOAT_EQ(figure("bot:m")->anim.rate, entry("bot:m").speed / 5);
  // A jump of 9 units stops the speed at once.
  e.xforms[0] += 9;
  run(e);
  EXPECT_EQ(entry("bot:m").speed, 0);
  EXPECT_EQ(figure("bot:m")->anim.clip, soldiers::kIdle);
  // So does a position that is not a number, and the next real one.
  e.xforms[2] = NAN;
  run(e);
  e.xforms[2] = 0;
  run(e);
  EXPECT_EQ(entry("bot:m").speed, 0);
}

TEST_F(FeedFixture, AFinishedStrikeGivesWayToTheGaitOfTheSpeed) {
  Entities e;
  e.add("bot:w", 1, "club");
  e.add("bot:s", 1, "club");
  run(e);
  e.swings = {"bot:w", "bot:s"};
  run(e, 0.1f);
  e.swings.clear();
  // bot:w walks at 2 units a second through its 1 s strike; bot:s stands.
  for (int i = 1; i <= 9; ++i) {
    e.xforms[0] = 0.2f * static_cast<float>(i);
    run(e, 0.1f);
    ASSERT_EQ(figure("bot:w")->anim.clip, soldiers::kAttack) << i;
    ASSERT_EQ(figure("bot:s")->anim.clip, soldiers::kAttack) << i;
  }
  e.xforms[0] = 2.0f;
  run(e, 0.1f);  // the strikes are over
  const float phase_w = entry("bot:w").phase;
  EXPECT_EQ(figure("bot:w")->anim.clip, soldiers::kWalk);
  EXPECT_FLOAT_EQ(figure("bot:w")->anim.rate, entry("bot:w").speed / 1.5f);
  EXPECT_FLOAT_EQ(figure("bot:w")->anim.time, phase_w + 0.1f * figure("bot:w")->anim.rate);
  EXPECT_EQ(figure("bot:s")->anim.clip, soldiers::kIdle);
  EXPECT_EQ(figure("bot:s")->anim.rate, 1);
}

TEST_F(FeedFixture, StrikesLeftInTheQueueKeepTheirKeysAndDelays) {
  // Queued strikes leave the queue out of order: the slots they free are
  // reused by later strikes, and each waiting one keeps its own key.
  Entities e;
  e.add("bot:a", 1, "club");
  e.add("bot:b", 1, "club");
  e.add("bot:c", 1, "club");
  run(e);
  feed.attack("bot:a", 0.35f);
  feed.attack("bot:b", 0.05f);
  feed.attack("bot:c", 0.15f);
  run(e, 0.1f);  // b is due
  EXPECT_EQ(figure("bot:b")->anim.clip, soldiers::kAttack);
  EXPECT_NE(figure("bot:a")->anim.clip, soldiers::kAttack);
  EXPECT_NE(figure("bot:c")->anim.clip, soldiers::kAttack);
  EXPECT_EQ(feed.queued(), 2u);
  feed.attack("bot:b", 0.05f);  // into a freed slot
  EXPECT_EQ(feed.queued(), 3u);
  run(e, 0.1f);  // c is due; b is within 60 % of its attack and keeps it
  EXPECT_EQ(figure("bot:c")->anim.clip, soldiers::kAttack);
  EXPECT_FLOAT_EQ(figure("bot:c")->anim.time, 0.1f);
  EXPECT_NE(figure("bot:a")->anim.clip, soldiers::kAttack);
  EXPECT_FLOAT_EQ(figure("bot:b")->anim.time, 0.2f);
  EXPECT_EQ(feed.queued(), 1u);
  run(e, 0.1f);
  EXPECT_NE(figure("bot:a")->anim.clip, soldiers::kAttack);
  run(e, 0.1f);  // a is due at last
  EXPECT_EQ(figure("bot:a")->anim.clip, soldiers::kAttack);
  EXPECT_FLOAT_EQ(figure("bot:a")->anim.time, 0.1f);
  EXPECT_EQ(feed.queued(), 0u);
}

TEST_F(FeedFixture, QueueIsBounded) {
  Entities e;
  e.add("bot:q", 1, "club");
  e.swings.assign(6000, "bot:q");
  for (int i = 0; i < 3; ++i) run(e, 0.1f, 1e30f);
  EXPECT_EQ(feed.queued(), Feed::kMaxQueued);
  // A strike whose delay is not a number is due at once.
  Feed f;
  f.attack("k", NAN);
  f.end(clips, variants, 0);
  EXPECT_EQ(f.queued(), 0u);
}

}  // namespace
