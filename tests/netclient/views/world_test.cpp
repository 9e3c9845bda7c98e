#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "netclient/views/world.hpp"
#include "state_builder.hpp"

namespace {

using namespace viewtest;
using zelk::Body;
using zelk::Kind;
using zelk::World;
namespace flag = zelk::flag;

const zelk::Instant kStart{std::chrono::seconds(1000)};
zelk::Instant at_ms(double ms) {
  return kStart + std::chrono::duration_cast<zelk::Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

struct Fixture {
  State s;
  World w{kStart};
  std::string me = "me1";

  void sample(double t) { w.sample(s.d, me, at_ms(t)); }
  std::vector<Body> list(double t) const {
    std::vector<Body> out;
    w.bodies(at_ms(t), out);
    return out;
  }
  Body body(double t, std::string_view key) const {
    for (auto& b : list(t))
      if (b.key == key) return b;
    ADD_FAILURE() << "no body " << key;
    return {};
  }
  bool has(double t, std::string_view key) const {
    for (auto& b : list(t))
      if (b.key == key) return true;
    return false;
  }
};

TEST(World, TimesCountFromTheStartAndEarlierInstantsAreZero) {
  World w{kStart};
  EXPECT_EQ(w.ms(kStart), 0);
  EXPECT_EQ(w.ms(kStart - std::chrono::seconds(5)), 0);
  EXPECT_EQ(w.ms(kStart + std::chrono::nanoseconds(2'500'000'123)), 2500.000123);
}

TEST(World, LocalPlayerFillsItsOwnRecordAndIsNeverABody) {
  Fixture f;
  f.s.put("players", "me1",
          {{"x", 1.5}, {"y", 2.0}, {"z", 3.0}, {"yaw", 0.5}, {"name", "Ana"}, {"look", "l1"}, {"weapon", "bow"},
           {"dead", true}, {"gliding", true}, {"health", 77.0}});
  f.s.put("players", "p2", {{"x", 1.0}});
  f.sample(0);
  ASSERT_TRUE(f.w.me_at());
  EXPECT_EQ(*f.w.me_at(), (zelk::Pose{1.5f, 2.0f, 3.0f, 0.5f}));
  EXPECT_EQ(f.w.me().name, "Ana");
  EXPECT_EQ(f.w.me().look, "l1");
  EXPECT_EQ(f.w.me().weapon, "bow");
  EXPECT_EQ(f.w.me().flags, flag::kDead | flag::kGliding);
  EXPECT_EQ(f.w.me().health, 77.0f);
  const auto l = f.list(0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].key, "p2");
  EXPECT_EQ(f.w.track(Kind::Player, "me1"), nullptr);

  // A pass without the entry keeps the last values.
  f.s.remove("players", "me1");
  f.sample(50);
  ASSERT_TRUE(f.w.me_at());
  EXPECT_EQ(f.w.me_at()->x, 1.5f);
  EXPECT_EQ(f.w.me().name, "Ana");
}

// Positions and health beyond the float range narrow as a float store
// would (to an infinity), never by an undefined cast.
TEST(World, NumbersBeyondTheFloatRangeNarrowToInfinities) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Fixture f;
  f.s.put("players", "me1", {{"x", 1e300}, {"y", -1e300}, {"z", 1e39}, {"yaw", 2.0}, {"health", 1e300}});
  f.s.put("players", "p2", {{"x", -1e300}, {"health", -1e300}});
  f.sample(0);
  ASSERT_TRUE(f.w.me_at());
  EXPECT_EQ(*f.w.me_at(), (zelk::Pose{kInf, -kInf, kInf, 2.0f}));
  EXPECT_EQ(f.w.me().health, kInf);
  const zelk::Track* other = f.w.track(Kind::Player, "p2");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->health, -kInf);
}

TEST(World, TextsFlagsAndKeysFollowTheirMap) {
  Fixture f;
  f.s.put("players", "p", {{"name", "P"}, {"weapon", "axe"}, {"realm", "r1"}, {"look", "lk"}, {"cls", "scout"},
                           {"side", "ignored"}, {"health", 55.0}, {"guard", true}, {"supporter", true}});
  f.s.put("bots", "b", {{"name", "B"}, {"weapon", "spear"}, {"side", "s1"}, {"realm", "ignored"},
                        {"look", "ignored"}, {"armor", true}, {"health", 10.0}});
  f.s.put("animals", "a", {{"name", "A"}, {"kind", "deer"}, {"realm", "r2"}, {"laden", true}});
  f.s.put("mounts", "a", {{"name", "M"}, {"horse", "bay"}, {"rider", "p"}, {"from", "stable"}, {"health", 3.0},
                          {"riding", true}, {"boating", true}, {"inside", true}});
  f.sample(0);
  const auto l = f.list(0);
  ASSERT_EQ(l.size(), 4u);
  // By kind, then key: the mount's prefix keeps it apart from the animal.
  EXPECT_EQ(l[0].key, "p");
  EXPECT_EQ(l[1].key, "b");
  EXPECT_EQ(l[2].key, "a");
  EXPECT_EQ(l[3].key, "mount:a");
  struct Want {
    const char *name, *detail, *side, *look, *cls;
    uint32_t flags;
    float health;
    Kind kind;
  };
  const Want want[] = {
      {"P", "axe", "r1", "lk", "scout", flag::kGuard | flag::kSupporter, 55, Kind::Player},
      {"B", "spear", "s1", "", "", flag::kArmor, 10, Kind::Bot},
      {"A", "deer", "r2", "", "", flag::kLaden, 0, Kind::Animal},
      // A mount's health is always 100, its detail its "horse" text.
      {"M", "bay", "p", "stable", "", flag::kRiding | flag::kBoating | flag::kInside, 100, Kind::Animal},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(l[i].key);
    EXPECT_EQ(l[i].name, want[i].name);
    EXPECT_EQ(l[i].detail, want[i].detail);
    EXPECT_EQ(l[i].side, want[i].side);
    EXPECT_EQ(l[i].look, want[i].look);
    EXPECT_EQ(l[i].cls, want[i].cls);
    EXPECT_EQ(l[i].flags, want[i].flags);
    EXPECT_EQ(l[i].health, want[i].health);
    EXPECT_EQ(l[i].kind, want[i].kind);
  }

  // A body keeps its first name; the other texts follow the state.
  f.s.put("players", "p", {{"name", "Renamed"}, {"weapon", Unset{}}, {"x", 4.0}});
  f.sample(100);
  const Body p = f.body(100, "p");
  EXPECT_EQ(p.name, "P");
  EXPECT_EQ(p.detail, "");
}

TEST(World, KeysSortByteByByteWithinEachKind) {
  Fixture f;
  for (const char* k : {"b", "a", "ab", "B", "\xc3\xa9", "a\x01"}) f.s.put("players", k, {{"x", 1.0}});
  f.s.put("bots", "0", {});
  f.sample(0);
  std::vector<std::string> keys;
  for (auto& b : f.list(0)) keys.push_back(b.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "a\x01", "ab", "b", "\xc3\xa9", "0"}));
}

TEST(World, EmptyOrForeignStateYieldsNoBodies) {
  {
    // No root maps at all.
    State s(game_types(), {});
    World w{kStart};
    w.sample(s.d, "me", at_ms(0));
    std::vector<Body> out(3);
    w.bodies(at_ms(0), out);
    EXPECT_TRUE(out.empty());
  }
  {
    // "players" as a map of texts: no entry is a reference, none is a body.
    schema::Types t = game_types();
    t[kRoot].fields[1].kind = FieldKind::map(ChildKind::primitive(Prim::String));
    State s(t, {"players"});
    testwire::Stream st;
    st.to(1).byte(128).num(0).str("p").str("text");
    s.apply(st);
    World w{kStart};
    w.sample(s.d, "me", at_ms(0));
    std::vector<Body> out;
    w.bodies(at_ms(0), out);
    EXPECT_TRUE(out.empty());
  }
  {
    // Fields of another form take their defaults.
    schema::Types t = game_types();
    for (auto& fd : t[kPlayer].fields) {
      if (fd.name == "x") fd.kind = text_kind();
      if (fd.name == "dead") fd.kind = num_kind();
      if (fd.name == "name") fd.kind = bool_kind();
    }
    State s(t, {"players"});
    s.put("players", "p", {{"x", "12"}, {"dead", 1.0}, {"name", true}, {"z", 5.0}});
    World w{kStart};
    w.sample(s.d, "me", at_ms(0));
    std::vector<Body> out;
    w.bodies(at_ms(0), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, 0.0f);
    EXPECT_EQ(out[0].z, 5.0f);
    EXPECT_EQ(out[0].flags, 0u);
    EXPECT_EQ(out[0].name, "");
  }
}

// The arrival-spacing table: each row is the gap to a new sample after a
// first one at 0 (delay 250), and the delay that follows.
TEST(World, DelayMovesAFifthOfTheWayToTheClampedGap) {
  struct Row {
    double gap, delay;
  };
  const Row rows[] = {
      {100, 250 + 0.2 * (100 - 250)},
      {10, 250 + 0.2 * (30 - 250)},  // gaps count as at least 30
      {0, 250 + 0.2 * (30 - 250)},
      {600, 250 + 0.2 * (500 - 250)},  // and at most 500
      {625, 250 + 0.2 * (500 - 250)},  // exactly 2.5 x delay is no silence yet
      {626, 250},                      // a silence: hold sample, delay kept
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.gap);
    Fixture f;
    f.s.put("players", "p", {{"x", 0.0}});
    f.sample(0);
    f.s.put("players", "p", {{"x", 1.0}});
    f.sample(r.gap);
    const auto* tr = f.w.track(Kind::Player, "p");
    ASSERT_NE(tr, nullptr);
    EXPECT_DOUBLE_EQ(tr->delay, r.delay);
    EXPECT_EQ(tr->samples.size(), r.gap > 625 ? 3u : 2u);
  }
}

TEST(World, BotsKeepEveryPassAndNeverAdaptTheirDelay) {
  Fixture f;
  f.s.put("bots", "b", {{"x", 1.0}});
  f.s.put("players", "p", {{"x", 1.0}});
  for (int i = 0; i < 5; ++i) f.sample(i * 50.0);
  EXPECT_EQ(f.w.track(Kind::Bot, "b")->samples.size(), 5u);
  EXPECT_EQ(f.w.track(Kind::Bot, "b")->delay, 250);
  // A repeated position is not sampled again.
  EXPECT_EQ(f.w.track(Kind::Player, "p")->samples.size(), 1u);
}

// Samples at (0, x=0) and (200, x=10), then the drawn x at several instants
// tells the drawing delay.
TEST(World, DrawingDelayByKindAndItsClamps) {
  struct Row {
    const char* map;
    double gap;   // of the second sample, sets the adapted delay
    double wait;  // expected drawing delay
  };
  const double d200 = 250 + 0.2 * (200 - 250);  // 240
  const double d30 = 250 + 0.2 * (30 - 250);    // 206
  const Row rows[] = {
      {"bots", 200, 100},
      {"players", 200, 1.4 * d200},
      {"animals", 200, 1.4 * d200},
      {"players", 10, 1.4 * d30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.map) + " " + std::to_string(r.gap));
    Fixture f;
    f.s.put(r.map, "k", {{"x", 0.0}});
    f.sample(0);
    f.s.put(r.map, "k", {{"x", 10.0}});
    f.sample(r.gap);
    const double mid = r.gap / 2 + r.wait;  // T halfway between the samples
    EXPECT_NEAR(f.body(mid, "k").x, 5.0f, 1e-4);
  }

  // The adaptive delay is clamped to 120..450 when drawn.
  struct Clamp {
    double delay, wait;
  };
  const Clamp clamps[] = {{30, 120}, {80, 120}, {300, 420}, {500, 450}};
  for (const Clamp& c : clamps) {
    for (auto [map, kind] : {std::pair{"animals", Kind::Animal}, std::pair{"players", Kind::Player}}) {
      SCOPED_TRACE(std::string(map) + " " + std::to_string(c.delay));
      Fixture f;
      f.s.put(map, "k", {{"x", 0.0}});
      f.sample(0);
      // Drive the delay to c.delay with steady gaps of that size.
      double t = 0;
      for (int i = 1; i <= 60; ++i) {
        t += c.delay;
        f.s.put(map, "k", {{"x", static_cast<double>(i)}});
        f.sample(t);
      }
      ASSERT_NEAR(f.w.track(kind, "k")->delay, c.delay, 1e-3);
      // T lands a quarter of the way into the newest interval.
      EXPECT_NEAR(f.body(t - 0.75 * c.delay + c.wait, "k").x, 59.25f, 2e-3);
    }
  }
}

TEST(World, AfterASilenceTheBodyHoldsThenMovesWithinOneDelay) {
  Fixture f;
  f.s.put("players", "p", {{"x", 0.0}});
  f.sample(0);
  f.s.put("players", "p", {{"x", 10.0}});
  f.sample(100);  // delay 220
  f.s.put("players", "p", {{"x", 20.0}});
  f.sample(2000);  // silence of 1900 > 2.5 x 220: hold sample at 1780
  const auto* tr = f.w.track(Kind::Player, "p");
  ASSERT_EQ(tr->samples.size(), 3u) << "the sample at 0 aged out";
  EXPECT_DOUBLE_EQ(tr->samples[1].t, 2000 - 220.0);
  EXPECT_EQ(tr->samples[1].x, 10.0f);
  const double wait = 1.4 * 220;  // 308
  // Held still until T reaches 1780, then moving, and there by 2000.
  EXPECT_EQ(f.body(1500 + wait, "p").x, 10.0f);
  EXPECT_EQ(f.body(1780 + wait, "p").x, 10.0f);
  EXPECT_NEAR(f.body(1890 + wait, "p").x, 15.0f, 1e-4);
  EXPECT_EQ(f.body(2000 + wait, "p").x, 20.0f);
  EXPECT_EQ(f.body(5000, "p").x, 20.0f) << "past the newest sample";
  EXPECT_EQ(f.body(0, "p").x, 10.0f) << "before the oldest";
}

TEST(World, RingsKeepTenAndAgeOutButTwoAlwaysRemain) {
  Fixture f;
  for (int i = 0; i < 11; ++i) {
    f.s.put("players", "p", {{"x", static_cast<double>(i)}});
    f.s.put("animals", "a", {{"x", static_cast<double>(i)}});
    f.s.put("bots", "b", {{"x", static_cast<double>(i)}});
    f.sample(i * 50.0);
  }
  for (auto [kind, key] : {std::pair{Kind::Player, "p"}, std::pair{Kind::Animal, "a"}}) {
    const auto* tr = f.w.track(kind, key);
    ASSERT_EQ(tr->samples.size(), 10u) << key;
    EXPECT_EQ(tr->samples.front().x, 1.0f) << "the eleventh sample dropped the oldest";
  }
  EXPECT_EQ(f.w.track(Kind::Bot, "b")->samples.size(), 11u) << "bot rings have no cap";

  // Age: a sample is dropped only when the one after it is also older than
  // a second.
  Fixture g;
  const double times[] = {0, 100, 1150};
  for (int i = 0; i < 3; ++i) {
    g.s.put("bots", "b", {{"x", static_cast<double>(i)}});
    g.sample(times[i]);
  }
  // At 1150 the second-oldest (100) is 1050 old: the oldest goes.
  EXPECT_EQ(g.w.track(Kind::Bot, "b")->samples.size(), 2u);
  g.s.put("bots", "b", {{"x", 9.0}});
  g.sample(5000);
  g.sample(9000);
  // However old, two remain.
  EXPECT_EQ(g.w.track(Kind::Bot, "b")->samples.size(), 2u);
  EXPECT_EQ(g.w.track(Kind::Bot, "b")->samples.front().t, 5000);
}

TEST(World, HeadingTurnsTheShortWayAcrossTheWrap) {
  struct Row {
    double from, to, mid;
  };
  const Row rows[] = {
      {3.1, -3.1, 3.1 + 0.5 * (2 * std::numbers::pi - 6.2)},  // through pi, past it
      {-3.1, 3.1, -3.1 - 0.5 * (2 * std::numbers::pi - 6.2)},
      {0.5, 1.5, 1.0},
      {0.0, 9.0, 0.5 * (9.0 - 2 * std::numbers::pi)},  // more than a turn apart
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.from);
    Fixture f;
    f.s.put("bots", "b", {{"yaw", r.from}});
    f.sample(0);
    f.s.put("bots", "b", {{"yaw", r.to}});
    f.sample(100);
    EXPECT_NEAR(f.body(150, "b").yaw, r.mid, 1e-5);
  }
}

TEST(World, VanishedBodiesGoAtOnceButDropsAndDeadAnimalsFade) {
  Fixture f;
  f.s.put("players", "p", {{"y", 5.0}});
  f.s.put("animals", "alive", {{"y", 5.0}});
  f.s.put("animals", "dead", {{"y", 5.0}, {"dead", true}});
  f.s.put("drops", "d1", {{"y", 5.0}, {"kind", "loot"}});
  f.sample(0);
  f.s.remove("players", "p").remove("animals", "alive").remove("animals", "dead").remove("drops", "d1");
  f.sample(1000);
  EXPECT_FALSE(f.has(1000, "p"));
  EXPECT_FALSE(f.has(1000, "alive"));
  for (const char* key : {"dead", "body:d1"}) {
    SCOPED_TRACE(key);
    struct Row {
      double now, sink;
    };
    for (const Row& r : {Row{1000, 0}, Row{1750, 0.3f}, Row{2500, 0.6f}, Row{9000, 0.6f}}) {
      const Body b = f.body(r.now, key);
      EXPECT_NEAR(b.y, 5.0f - r.sink, 1e-6) << r.now;
      EXPECT_EQ(b.flags, flag::kDead | flag::kFading);
    }
  }
  f.sample(2499);
  EXPECT_TRUE(f.has(2499, "dead"));
  f.sample(2500);
  EXPECT_FALSE(f.has(2500, "dead"));
  EXPECT_FALSE(f.has(2500, "body:d1"));
  EXPECT_EQ(f.w.track_count(), 0u);
}

TEST(World, ABodyBackInTheStateNoLongerFades) {
  Fixture f;
  f.s.put("animals", "a", {{"y", 5.0}, {"dead", true}});
  f.sample(0);
  f.s.remove("animals", "a");
  f.sample(500);
  EXPECT_EQ(f.body(500, "a").flags & flag::kFading, flag::kFading);
  f.s.put("animals", "a", {{"y", 5.0}, {"dead", true}});
  f.sample(700);
  const Body b = f.body(700, "a");
  EXPECT_EQ(b.flags, flag::kDead);
  EXPECT_EQ(b.y, 5.0f);
  // Leaving again starts a fresh fade rather than vanishing at once.
  f.s.remove("animals", "a");
  f.sample(3000);
  EXPECT_TRUE(f.has(3000, "a"));
}

TEST(World, ASoldierDropTakesOverItsBotOnceTheBotIsGone) {
  Fixture f;
  f.s.put("bots", "s7", {{"x", 1.0}, {"dead", true}, {"name", "Bob"}, {"side", "2"}});
  f.s.put("drops", "d", {{"x", 9.0}, {"kind", "soldier"}, {"of", "s7"}, {"owner", "Owner"}, {"side", "3"},
                         {"weapon", "sword"}, {"look", "lk"}});
  f.sample(0);
  auto l = f.list(0);
  ASSERT_EQ(l.size(), 1u) << "the dead bot itself is drawn, not its drop";
  EXPECT_EQ(l[0].x, 1.0f);
  EXPECT_EQ(l[0].name, "Bob");
  EXPECT_FALSE(f.w.track(Kind::Bot, "s7")->is_drop);

  f.s.remove("bots", "s7");
  f.sample(100);
  l = f.list(100);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].key, "s7");
  EXPECT_EQ(l[0].kind, Kind::Bot);
  EXPECT_EQ(l[0].x, 9.0f);
  EXPECT_EQ(l[0].flags, flag::kDead);
  EXPECT_EQ(l[0].health, 0.0f);
  EXPECT_EQ(l[0].name, "Owner");
  EXPECT_EQ(l[0].detail, "sword");
  EXPECT_EQ(l[0].side, "3");
  EXPECT_EQ(l[0].look, "lk");
  EXPECT_TRUE(f.w.track(Kind::Bot, "s7")->is_drop);

  // A live bot does not hide its drop: the drop takes its track at once.
  Fixture g;
  g.s.put("bots", "s8", {{"x", 1.0}});
  g.s.put("drops", "d", {{"x", 9.0}, {"kind", "shade"}, {"of", "s8"}});
  g.sample(0);
  ASSERT_EQ(g.list(0).size(), 1u);
  EXPECT_EQ(g.list(0)[0].x, 9.0f);
}

TEST(World, DropsThatNameNoBody) {
  Fixture f;
  f.s.put("players", "me1", {{"dead", true}});
  f.s.put("players", "p2", {{"dead", true}, {"x", 1.0}});
  f.s.put("players", "p3", {{"x", 1.0}});
  f.s.put("drops", "mine", {{"kind", "loot"}, {"of", "me1"}});       // the dead local player's: hidden
  f.s.put("drops", "his", {{"kind", "loot"}, {"of", "p2"}});         // a dead player drawn himself: hidden
  f.s.put("drops", "alive", {{"kind", "loot"}, {"of", "p3"}, {"x", 4.0}});  // drawn
  f.s.put("drops", "free", {{"kind", "bones"}, {"x", 6.0}});                // no "of": drawn
  f.s.put("drops", "shade", {{"kind", "shade"}, {"x", 7.0}});              // shade naming nobody
  f.sample(0);
  std::vector<std::string> keys;
  for (auto& b : f.list(0)) keys.push_back(b.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"body:alive", "body:free", "body:shade", "p2", "p3"}));
  EXPECT_EQ(f.body(0, "body:free").kind, Kind::Player);
  EXPECT_EQ(f.body(0, "body:free").x, 6.0f);

  // Once the local player lives again, his drop shows.
  f.s.put("players", "me1", {{"dead", false}});
  f.sample(100);
  EXPECT_TRUE(f.has(100, "body:mine"));
}

TEST(World, ListReusesTheCallersBodiesAndChangesNothing) {
  Fixture f;
  f.s.put("players", "p", {{"x", 1.0}, {"name", "N"}});
  f.sample(0);
  std::vector<Body> out(5);
  out[0].key = "stale";
  f.w.bodies(at_ms(10), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "p");
  EXPECT_EQ(f.w.passes(), 1u);

  // A World moved into place (as on reconnecting) keeps a sound list.
  World moved = std::move(f.w);
  moved.bodies(at_ms(10), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "N");
  World fresh{at_ms(5)};
  fresh = std::move(moved);
  fresh.bodies(at_ms(10), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "p");
}

}  // namespace
