// The people intake: which bodies the crowd takes, the persons it puts
// (riders, mounts, horses of riding bots, animals, the local player,
// villagers), the look cache and its pruning, strikes and the frame time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "crowd/people/looks.hpp"
#include "tests/crowd/crowd/snapshot.hpp"

namespace {

using crowd_test::Snapshot;
using namespace crowd_test;

// Gives null for a key that has no person, and the tests read that null as "not drawn".
const people::Person* person(const crowd::Crowd& c, std::string_view key) { return c.people_state().get(key); }

// Poses are compared with plain float equality, with no tolerance, so a horse has to carry the
// very numbers of its rider.
std::array<float, 4> pose(const people::Person& p) { return {p.x, p.y, p.z, p.yaw}; }

// A key of the given prefix whose people::fnv is (or is not) divisible by 3.
std::string key_with_seed(std::string_view prefix, bool divisible) {
  // The loop has no bound of its own: it ends at the first number whose hash fits, so the same
  // prefix gives the same key on each run.
  for (int i = 0;; ++i) {
    std::string k = std::string(prefix) + std::to_string(i);
    if ((people::fnv(k) % 3 == 0) == divisible) return k;
  }
}

// The number of bodies taken is the smallest of the count, the keys, the names and the whole
// groups of four floats in the transforms. A negative count acts as zero. Both the returned bytes
// and the persons put have to agree with it.
TEST(Intake, TheCountAndTheShortestListBoundTheResult) {
  struct Case {
    const char* what;
    int64_t count;
    std::size_t cut_keys;    // keys kept
    std::size_t cut_names;   // names kept
    std::size_t cut_xforms;  // floats kept
    std::size_t want;
  };
  const Case cases[] = {
      {"all five", 5, 5, 5, 20, 5},
      {"count 5, three keys", 5, 3, 5, 20, 3},
      {"count 5, three names", 5, 5, 3, 20, 3},
      {"count below the lists", 2, 5, 5, 20, 2},
      {"no count", 0, 5, 5, 20, 0},
      {"negative count", -4, 5, 5, 20, 0},
      {"xforms for two and a half bodies", 5, 5, 5, 10, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Snapshot s;
    for (int i = 0; i < 5; ++i) s.body("p" + std::to_string(i), 0, 10.0f * i, 0, 0, "n");
    // The cuts follow the loop because body() appends to these lists. Ten floats hold two bodies
    // of four and half of a third, and the half is dropped: 10 / 4 = 2.
    s.count = k.count;
    s.keys.resize(k.cut_keys);
    s.names.resize(k.cut_names);
    s.xforms.resize(k.cut_xforms);
    crowd::Crowd c;
    const auto taken = feed(c, s);
    EXPECT_EQ(taken.size(), k.want);
    EXPECT_EQ(c.people_state().size(), k.want);
  }
}

// A count of zero stops the bodies only. The local player, the villagers, the draws and the swings
// are handled apart from it, so an early return on an empty body list would break this test.
TEST(Intake, WithoutACountTheOtherPartsStillApply) {
  Snapshot s;
  s.body("bot:1", 1, 0, 0, 0, "Guard", "sword").me(5, 5).villager("vil:7:1", 9, 9, 0);
  s.count = 0;
  s.swings = {"bot:1"};
  s.draws = {"__me"};
  crowd::Crowd c;
  // The delay of 1 is far longer than the frame of 0.05, so the swing is still waiting in the
  // queue when it is counted below.
  EXPECT_TRUE(feed(c, s, 0.05f, /*delay=*/1.0f).empty());
  EXPECT_EQ(person(c, "bot:1"), nullptr);
  ASSERT_NE(person(c, "__me"), nullptr);
  EXPECT_EQ(person(c, "__me")->drawing, 1);
  EXPECT_NE(person(c, "vil:7:1"), nullptr);
  // The swing of a key in "keys" is queued even though the body was not put.
  EXPECT_EQ(c.people_state().queued_strikes(), 1u);
}

// The returned byte says that the crowd has taken charge of a body, not that a person was put.
// Bodies flagged inside and keys in the hide list give 1 and yet have no person.
TEST(Intake, InsideAndHiddenBodiesAreTakenButNotDrawn) {
  Snapshot s;
  s.body("p:in", 0, 0, 0, kInside, "a").body("cit:3:1", 1, 1, 0, 0, "b").body("p:out", 0, 2, 0, 0, "c");
  s.vil_hide = {"cit:3:1"};
  crowd::Crowd c;
  EXPECT_EQ(feed(c, s), (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(person(c, "p:in"), nullptr);
  EXPECT_EQ(person(c, "cit:3:1"), nullptr);
  EXPECT_NE(person(c, "p:out"), nullptr);
}

// The horse is a further person under "ride:" plus the key of the bot, at the same pose. The rider
// is in the riding state while the horse stays in the normal one.
TEST(Intake, ARidingBotGetsAHorseUnlessDead) {
  Snapshot s;
  s.body("bot:r", 1, 4, 6, kRiding, "Rider", "", "", "", 1.5f)
      .body("bot:d", 1, 8, 6, kRiding | kDead, "Dead")
      .body("p:r", 0, 12, 6, kRiding, "Player");
  crowd::Crowd c;
  EXPECT_EQ(feed(c, s), (std::vector<uint8_t>{1, 1, 1}));
  const people::Person* rider = person(c, "bot:r");
  const people::Person* horse = person(c, "ride:bot:r");
  ASSERT_TRUE(rider && horse);
  EXPECT_EQ(rider->state, people::kRiding);
  EXPECT_EQ(horse->kind, 2);
  EXPECT_EQ(horse->state, people::kNormal);
  EXPECT_EQ(pose(*horse), pose(*rider));
  EXPECT_EQ(person(c, "ride:bot:d"), nullptr);
  EXPECT_EQ(person(c, "ride:p:r"), nullptr);  // players bring their own mounts
  // Three riders and one horse: the dead bot is still put as a person, only without a mount.
  EXPECT_EQ(c.people_state().size(), 4u);
}

// A mount with a rider takes the position of that rider, not its own: its own x is 70, but under
// "p:r" it is drawn at 20. If the rider is dead or not riding, the mount is not drawn at all. Only
// a mount without a rider stands at 70.
TEST(Intake, AMountStandsUnderItsRider) {
  struct Case {
    const char* what;
    std::string rider;
    bool me_riding;
    uint8_t byte;
    bool drawn;
    float want_x;
  };
  const Case cases[] = {
      {"a riding player", "p:r", false, 1, true, 20},
      {"the local player riding", "sess1", true, 1, true, 50},
      {"the local player not riding", "sess1", false, 1, false, 0},
      {"a player not riding", "p:walk", false, 1, false, 0},
      {"a dead rider", "p:dead", false, 1, false, 0},
      {"nobody", "", false, 1, true, 70},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Snapshot s;
    s.body("p:r", 0, 20, 0, kRiding, "R")
        .body("p:walk", 0, 30, 0, 0, "W")
        .body("p:dead", 0, 40, 0, kRiding | kDead, "D")
        .body("mount:9", 2, 70, 0, 0, "", "horse", k.rider, "p:r");
    // The rider text "sess1" stands for the local player, whose person has the key "__me", so this
    // rider is not found among the body keys.
    s.me(50, 0, k.me_riding ? kRiding : 0);
    crowd::Crowd c;
    const auto taken = feed(c, s);
    ASSERT_EQ(taken.size(), 4u);
    // The mount comes last in the snapshot, so its byte is the fourth. It is 1 even where no mount
    // is drawn.
    EXPECT_EQ(taken[3], k.byte);
    const people::Person* m = person(c, "mount:9");
    ASSERT_EQ(m != nullptr, k.drawn);
    if (m) {
      EXPECT_EQ(m->x, k.want_x);
      EXPECT_EQ(m->kind, 2);
    }
  }
}

// For kind 2 the details text picks the body. A "deer" becomes body 5, the same as a "stag", when
// the hash of its key is divisible by 3, else body 4. An unknown animal or another kind gives byte
// 0 and no person, so the caller can tell it was not taken.
TEST(Intake, AnimalKindsFromTheirDetails) {
  const std::string stag_deer = key_with_seed("animal:", true);
  const std::string plain_deer = key_with_seed("animal:", false);
  struct Case {
    std::string key;
    int32_t kind;
    const char* details;
    uint8_t byte;
    int body;  // -1: no person
  };
  const Case cases[] = {
      {"a:h", 2, "horse", 1, 2},   {"a:a", 2, "aurochs", 1, 3}, {plain_deer, 2, "deer", 1, 4},
      {stag_deer, 2, "deer", 1, 5}, {"a:s", 2, "stag", 1, 5},    {"a:w", 2, "wolf", 1, 6},
      {"a:c", 2, "cat", 0, -1},    {"a:k", 3, "horse", 0, -1},  {"a:neg", -1, "", 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key + " " + k.details);
    Snapshot s;
    s.body(k.key, k.kind, 0, 0, 0, "", k.details);
    crowd::Crowd c;
    EXPECT_EQ(feed(c, s), std::vector<uint8_t>{k.byte});
    const people::Person* p = person(c, k.key);
    ASSERT_EQ(p != nullptr, k.body >= 0);
    if (p) {
      EXPECT_EQ(p->kind, k.body);
    }
  }
}

TEST(Intake, AMountSeedsItsCoatFromItsOrigin) {
  // Two coats for horses: the coat is number fnv(seed text) mod 2, the seed
  // text being a mount's "from" look, else its key.
  const crowd::Coat a{0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666};
  const crowd::Coat b{0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0x123456};
  // The table is handed over as one flat list, six words for each coat, so the order here decides
  // which coat is number 0 and which is number 1.
  std::vector<int32_t> flat;
  for (const auto* coat : {&a, &b})
    for (uint32_t v : *coat) flat.push_back(static_cast<int32_t>(v));
  // Returns the look the crowd made together with the coat number expected for it. The "from" text
  // counts only for keys that begin with "mount:", so "wild:4" is seeded by its key although it
  // has a "from".
  auto coat_words = [&](const std::string& key, const std::string& from) {
    Snapshot s;
    s.body(key, 2, 0, 0, 0, "", "horse", "", from);
    crowd::Crowd c;
    c.people_coats(2, flat);
    feed(c, s);
    const people::Person* p = person(c, key);
    return std::pair{p->look, (people::fnv(from.empty() || !key.starts_with("mount:") ? key : from) % 2)};
  };
  // With a single coat in the table any seed picks it, since a number mod 1 is 0. This gives the
  // expected look without repeating here how colours are packed.
  auto single = [](const crowd::Coat& coat, const std::string& key) {
    Snapshot s;
    s.body(key, 2, 0, 0, 0, "", "horse");
    crowd::Crowd c;
    std::vector<int32_t> one(coat.begin(), coat.end());
    c.people_coats(2, one);
    feed(c, s);
    return person(c, key)->look;
  };
  for (const auto& [key, from] : std::vector<std::pair<std::string, std::string>>{
           {"mount:1", "p:owner"}, {"mount:2", "p:other"}, {"mount:3", ""}, {"wild:4", "p:owner"}}) {
    SCOPED_TRACE(key);
    const auto [look, which] = coat_words(key, from);
    EXPECT_EQ(look, single(which == 0 ? a : b, key));
    EXPECT_EQ(look[0], 0u);
    EXPECT_EQ(look[1], 0u);
  }
}

// The counter looks_built() shows whether the cached look was used. Flags that change only the
// pose (crouching, guard) must leave it alone, while armour, laden and dead must count as inputs.
// An input left out of the comparison would leave a person in an outdated look.
TEST(Intake, TheLookIsRebuiltOnlyWhenItsInputsChange) {
  struct Case {
    const char* what;
    void (*change)(Snapshot&);
    bool rebuilt;
  };
  const Case cases[] = {
      {"a move", [](Snapshot& s) { s.xforms[0] += 3; }, false},
      {"crouching", [](Snapshot& s) { s.flags[0] |= kCrouch; }, false},
      {"guard", [](Snapshot& s) { s.flags[0] |= kGuard; }, false},
      {"armour", [](Snapshot& s) { s.flags[0] |= kArmor; }, true},
      {"laden", [](Snapshot& s) { s.flags[0] |= kLaden; }, true},
      {"dead", [](Snapshot& s) { s.flags[0] |= kDead; }, true},
      {"realm", [](Snapshot& s) { s.realms[0] = 4; }, true},
      {"rank", [](Snapshot& s) { s.ranks[0] = 2; }, true},
      {"name", [](Snapshot& s) { s.names[0] = "Other"; }, true},
      {"held item", [](Snapshot& s) { s.details[0] = "bow"; }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Snapshot s;
    s.body("unit:5", 1, 0, 0, 0, "Soldier", "spear");
    s.realms = {3};
    s.ranks = {1};
    crowd::Crowd c;
    feed(c, s);
    const auto before = person(c, "unit:5")->look;
    ASSERT_EQ(c.looks_built(), 1u);
    // An unchanged snapshot must not build again. This makes sure that a second build further down
    // is due to the change alone.
    feed(c, s);
    EXPECT_EQ(c.looks_built(), 1u);
    k.change(s);
    feed(c, s);
    EXPECT_EQ(c.looks_built(), k.rebuilt ? 2u : 1u);
    if (!k.rebuilt) {
      EXPECT_EQ(person(c, "unit:5")->look, before);
    }
  }
}

// Realm 13 gives the colours of realm 1, as 13 mod 12 = 1. Negative realms are not wrapped: they
// look like a soldier with no realm entry. Realm 0 is a real realm and differs from having none.
TEST(Intake, SoldierColoursFollowTheRealmModuloTwelve) {
  auto look_of = [](std::vector<int32_t> realms) {
    Snapshot s;
    s.body("unit:1", 1, 0, 0, 0, "Sam", "club");
    s.realms = std::move(realms);
    crowd::Crowd c;
    feed(c, s);
    return person(c, "unit:1")->look;
  };
  EXPECT_EQ(look_of({13}), look_of({1}));
  EXPECT_EQ(look_of({-1}), look_of({}));
  EXPECT_EQ(look_of({-7}), look_of({}));
  EXPECT_NE(look_of({0}), look_of({1}));
  EXPECT_NE(look_of({0}), look_of({}));
}

// "cit:X:3" and "vil:X:3" share the part after the prefix, and look and body kind follow from that
// part. The name "Ann" on the citizen makes no difference.
TEST(Intake, ACitizenLooksLikeItsVillager) {
  Snapshot s;
  s.body("cit:X:3", 1, 0, 0, 0, "Ann");
  s.villager("vil:X:3", 5, 5, 0);
  crowd::Crowd c;
  feed(c, s);
  const people::Person* cit = person(c, "cit:X:3");
  const people::Person* vil = person(c, "vil:X:3");
  ASSERT_TRUE(cit && vil);
  EXPECT_EQ(cit->look, vil->look);
  EXPECT_EQ(cit->kind, vil->kind);
  EXPECT_EQ(cit->scale, 0.92f);
  EXPECT_EQ(vil->scale, 0.92f);
}

// Codes from 10 up mean work, with the code less 10 as the sub state: 12 gives 2 and 17 gives 7.
// Codes without a meaning of their own, such as 4 and -5, fall back to the normal state.
TEST(Intake, VillagerStatesAndWorkStrokes) {
  struct Case {
    int32_t code;
    uint8_t state, sub_state;
  };
  const Case cases[] = {{0, people::kNormal, 0},  {1, people::kSeated, 0},  {2, people::kCarrying, 0},
                        {3, people::kDown, 0},    {4, people::kNormal, 0},  {10, people::kWorking, 0},
                        {12, people::kWorking, 2}, {17, people::kWorking, 7}, {-5, people::kNormal, 0}};
  Snapshot s;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    s.villager("vil:s:" + std::to_string(i), static_cast<float>(i), 0, cases[i].code, "axe", 1, "wood");
  // The key is listed twice on purpose: a repeated entry still leaves an ordinary work stroke with
  // clip 8.
  s.vil_work = {"vil:s:0", "vil:s:0"};
  crowd::Crowd c;
  feed(c, s);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].code);
    const people::Person* p = person(c, "vil:s:" + std::to_string(i));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state, cases[i].state);
    if (cases[i].state == people::kWorking) {
      EXPECT_EQ(p->sub_state, cases[i].sub_state);
    }
    EXPECT_EQ(p->variant, 1);  // holds a tool
  }
  const people::Person* worker = person(c, "vil:s:0");
  EXPECT_EQ(worker->strike_on, 1u);
  EXPECT_EQ(worker->strike_clip, 8);
  EXPECT_EQ(person(c, "vil:s:1")->strike_on, 0u);
}

// A villager also takes four floats, so nine floats give 9 / 4 = 2, which is less than the three
// trades and the four keys.
TEST(Intake, VillagerListsAreCutToTheShortest) {
  Snapshot s;
  for (int i = 0; i < 4; ++i) s.villager("vil:c:" + std::to_string(i), 0, 0, 0);
  s.vil_trades.resize(3);
  s.vil_xforms.resize(9);  // two and a quarter villagers
  crowd::Crowd c;
  feed(c, s);
  EXPECT_EQ(c.people_state().size(), 2u);
}

// The step is held between 0 and 0.1. NaN needs care, because it fails every comparison and would
// pass through a plain clamp; it has to become 0, or the clock would stay NaN from then on.
TEST(Intake, TheFrameTimeIsLimited) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& [dt, want] : std::vector<std::pair<float, float>>{
           {0.05f, 0.05f}, {0.5f, 0.1f}, {-1.0f, 0.0f}, {nan, 0.0f}, {inf, 0.1f}}) {
    SCOPED_TRACE(dt);
    Snapshot s;
    crowd::Crowd c;
    feed(c, s, dt);
    EXPECT_EQ(c.people_state().clock(), want);
  }
}

// With fewer than four pose values the local player is left out entirely: its strike is dropped
// too, not kept for a later frame.
TEST(Intake, TheLocalPersonNeedsFourPoseValues) {
  Snapshot s;
  s.me(1, 2, 0, "", "axe");
  s.me_strike = "axe";
  s.me_draw = true;
  s.me_xform.resize(3);
  crowd::Crowd c;
  feed(c, s, 0.05f);
  EXPECT_EQ(person(c, "__me"), nullptr);
  EXPECT_EQ(c.people_state().queued_strikes(), 0u);

  // The fourth value is the yaw. The next frame then puts the person, and the strike and the draw
  // still set in the snapshot take effect.
  s.me_xform.push_back(0.25f);
  feed(c, s, 0.05f);
  const people::Person* me = person(c, "__me");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(pose(*me), (std::array<float, 4>{1, 3, 2, 0.25f}));
  EXPECT_EQ(me->strike_on, 1u);
  EXPECT_EQ(me->drawing, 1);
  EXPECT_EQ(me->variant, people::item_of("axe").variant);
}

// Two of the four swings are queued: "nobody" is not a key, and "p:c" is a key but has no entry in
// the details.
TEST(Intake, SwingsFindTheirFirstKeyInTheWholeList) {
  Snapshot s;
  s.body("bot:a", 1, 0, 0, 0, "A", "sword").body("p:b", 0, 1, 0, 0, "B", "bow").body("p:c", 0, 2, 0, 0, "C", "axe");
  s.details.resize(2);  // n = 2; "p:c" lies beyond the details
  s.count = 3;
  s.swings = {"bot:a", "p:b", "p:c", "nobody"};
  crowd::Crowd c;
  feed(c, s, 0.05f, /*delay=*/2.0f);
  EXPECT_EQ(c.people_state().queued_strikes(), 2u);
}

TEST(Intake, TheLookCacheIsPrunedAboveTwicePersonsPlus256) {
  // Frame one: `old` bodies; frame two: 10 others. The cache then holds
  // old + 10 entries for 10 persons: the threshold is 2 x 10 + 256 = 276.
  for (const auto& [old, want] : std::vector<std::pair<int, std::size_t>>{{266, 276}, {267, 10}}) {
    SCOPED_TRACE(old);
    crowd::Crowd c;
    Snapshot first;
    for (int i = 0; i < old; ++i) first.body("p:" + std::to_string(i), 0, 0, 0, 0, "x");
    feed(c, first);
    Snapshot second;
    // The new prefix keeps the keys of the two frames apart, so the second frame adds ten entries
    // and reuses none.
    for (int i = 0; i < 10; ++i) second.body("q:" + std::to_string(i), 0, 0, 0, 0, "y");
    feed(c, second);
    EXPECT_EQ(c.people_state().size(), 10u);
    // 266 + 10 = 276 is not above the threshold, so the old entries stay. 267 + 10 = 277 is, and
    // only the ten persons of this frame are kept.
    EXPECT_EQ(c.look_cache_size(), want);
  }
}

}  // namespace
