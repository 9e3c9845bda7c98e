// What the held item makes of a person, through the people intake as the
// scripts feed it: the look's item code, the clip variant, the overlay clip
// each strike plays (and the back swing of every other blow), the work
// stroke of villagers, the strike fallbacks of a table without clips 9 and
// 10, a table whose base clips are given for variant 0 only, and the human
// body kind. The expectations are the tables of the class reference
// (ZelkCrowd), so a change of either shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "crowd/crowd/crowd.hpp"
#include "tests/crowd/crowd/snapshot.hpp"
#include "tests/crowd/people/clip_table.hpp"

namespace {

using crowd_test::Snapshot;
using people_test::FlatClips;

constexpr float kDt = 0.05f;

// Overlay clips 0 to 10 of variant 0 of both human bodies but `missing`,
// one held frame each at row 1000 x (clip + 1), so an overlay row names its
// clip.
FlatClips overlays(std::initializer_list<int> missing = {}) {
  FlatClips f;
  for (float kind : {0.0f, 1.0f}) {
    for (int c = 0; c < 11; ++c) {
      if (std::find(missing.begin(), missing.end(), c) == missing.end())
        f.overlay(kind, 0, static_cast<float>(c), 1000.0f * static_cast<float>(c + 1), 1);
    }
  }
  return f;
}

// The overlay clip a person shows, from its overlay row; -1 for none.
int overlay_clip(const people::Person& p) {
  if (p.overlay_weight <= 0) return -1;
  return static_cast<int>(p.overlay_row / 1000.0f) - 1;
}

const people::Person& who(const crowd::Crowd& c, std::string_view key) {
  const people::Person* p = c.people_state().get(key);
  if (p == nullptr) ADD_FAILURE() << "no person " << key;
  static const people::Person kNone{};
  return p != nullptr ? *p : kNone;
}

uint32_t item_code(const people::Person& p) { return (p.look[0] >> 8) & 15u; }

// The class reference's table of held items.
struct HeldItem {
  const char* text;
  uint32_t code;
  uint8_t variant;
  uint8_t clip;     // the overlay clip of its strikes
  bool back_swing;  // every other blow plays clip 9 instead
};
constexpr HeldItem kHeldItems[] = {
    {"", 0, 0, 0, false},          {"fists", 0, 0, 0, false},     {"club", 1, 1, 1, true},
    {"axe", 2, 1, 2, true},        {"spear", 3, 2, 4, false},     {"rocks", 4, 1, 3, false},
    {"bow", 5, 3, 6, false},       {"pole", 6, 1, 2, true},       {"obsidian", 7, 1, 10, false},
    {"telescope", 8, 1, 4, false}, {"flute", 9, 1, 4, false},     {"torch", 10, 1, 2, true},
    {"pick", 11, 1, 2, true},      {"pot", 12, 1, 2, true},       {"sword", 0, 0, 2, true},  // unknown text
};

TEST(HeldItems, EachGivesItsCodeVariantAndStrikeClips) {
  for (const HeldItem& item : kHeldItems) {
    SCOPED_TRACE(std::string("\"") + item.text + "\"");
    crowd::Crowd c;
    c.people_setup(overlays().values, 1);
    // A player body that swings, and the local player striking with it.
    Snapshot s;
    s.body("p:1", 0, 0, 0, 0, "Ada", item.text).me(5, 5, 0, "", item.text);
    feed(c, s, kDt);
    EXPECT_EQ(item_code(who(c, "p:1")), item.code);
    EXPECT_EQ(who(c, "p:1").variant, item.variant);
    EXPECT_EQ(item_code(who(c, "__me")), item.code);
    EXPECT_EQ(who(c, "__me").variant, item.variant);

    for (const std::string_view key : {"p:1", "__me"}) {
      SCOPED_TRACE(key);
      std::vector<int> shown;
      for (int blow = 0; blow < 3; ++blow) {
        s.swings = {"p:1"};
        s.me_strike = item.text[0] != '\0' ? item.text : "fists";
        feed(c, s, kDt);
        const people::Person& p = who(c, key);
        ASSERT_EQ(p.strike_on, 1u);
        EXPECT_EQ(overlay_clip(p), p.strike_clip);
        shown.push_back(p.strike_clip);
      }
      if (item.back_swing) {
        // Alternating; which comes first depends on the key.
        EXPECT_NE(shown[0], shown[1]);
        EXPECT_EQ(shown[0], shown[2]);
        EXPECT_TRUE((shown[0] == item.clip && shown[1] == 9) || (shown[0] == 9 && shown[1] == item.clip));
      } else {
        EXPECT_EQ(shown, (std::vector<int>(3, item.clip)));
      }
    }
  }
}

TEST(HeldItems, VillagersHoldVariantOneForAnyItemAndStrokeWithClipEight) {
  crowd::Crowd c;
  c.people_setup(overlays().values, 1);
  Snapshot s;
  s.villager("vil:s:1", 0, 0, 0, "axe").villager("vil:s:2", 1, 0, 0, "spear").villager("vil:s:3", 2, 0, 0, "");
  feed(c, s, kDt);
  EXPECT_EQ(who(c, "vil:s:1").variant, 1);
  EXPECT_EQ(who(c, "vil:s:2").variant, 1);  // not the spear's 2
  EXPECT_EQ(who(c, "vil:s:3").variant, 0);
  s.vil_work = {"vil:s:1"};
  feed(c, s, kDt);
  EXPECT_EQ(who(c, "vil:s:1").strike_clip, 8);
  EXPECT_EQ(overlay_clip(who(c, "vil:s:1")), 8);
  EXPECT_EQ(overlay_clip(who(c, "vil:s:2")), -1);
}

TEST(HeldItems, MissingBackSwingAndObsidianClipsFallBack) {
  crowd::Crowd c;
  c.people_setup(overlays({9, 10}).values, 1);
  Snapshot s;
  s.body("p:1", 0, 0, 0, 0, "Ada", "axe").body("p:2", 0, 9, 0, 0, "Bo", "obsidian").body("p:3", 0, 0, 9, 0, "Ada",
                                                                                         "rocks");
  feed(c, s, kDt);
  std::vector<int> axe;
  for (int blow = 0; blow < 2; ++blow) {
    s.swings = {"p:1", "p:2", "p:3"};
    feed(c, s, kDt);
    axe.push_back(overlay_clip(who(c, "p:1")));
    EXPECT_EQ(who(c, "p:2").strike_clip, 10);
    EXPECT_EQ(overlay_clip(who(c, "p:2")), 2);  // obsidian plays the axe's swing
  }
  // The back swing (9) shows the club's swing, clip 1.
  std::sort(axe.begin(), axe.end());
  EXPECT_EQ(axe, (std::vector<int>{1, 2}));
  // Any other missing strike shows no overlay.
  crowd::Crowd bare;
  bare.people_setup(overlays({3}).values, 1);
  s.swings.clear();
  feed(bare, s, kDt);
  s.swings = {"p:3"};
  feed(bare, s, kDt);
  EXPECT_EQ(who(bare, "p:3").strike_on, 1u);
  EXPECT_EQ(who(bare, "p:3").overlay_row, 0.0f);
  EXPECT_EQ(who(bare, "p:3").overlay_weight, 0.0f);
}

TEST(HeldItems, BaseClipsOfVariantZeroOnlyLeaveItemHoldersAtRowZeroInTheReadyStance) {
  // Every base clip of variant 0 at row 100 + clip, but the ready stance.
  auto table = [](bool ready) {
    FlatClips f;
    for (float kind : {0.0f, 1.0f}) {
      for (int clip = 0; clip < 37; ++clip) {
        if (clip != 28 || ready) f.base(kind, 0, static_cast<float>(clip), 100.0f + static_cast<float>(clip), 1, false);
      }
    }
    return f;
  };
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "with clip 28" : "without clip 28");
    crowd::Crowd c;
    c.people_setup(table(ready).values, 1);
    Snapshot s;
    s.body("p:club", 0, 0, 0, 0, "Ada", "club").body("p:hand", 0, 9, 0, 0, "Ada", "");
    feed(c, s, kDt);
    EXPECT_EQ(who(c, "p:club").row_a, 100.0f);  // variant 0's idle stands in
    s.swings = {"p:club", "p:hand"};
    feed(c, s, kDt);
    s.swings.clear();
    // The stance comes in: idle (0) blends toward the ready stance (28).
    EXPECT_EQ(who(c, "p:club").row_a, 100.0f);
    EXPECT_NEAR(who(c, "p:club").weight, 265.0f / 1023.0f, 0.5f / 1023.0f);
    // Without clip 28 the club holder's falls back to its own variant's
    // idle, which is not given: row 0. Empty hands fall back to variant
    // 0's idle.
    EXPECT_EQ(who(c, "p:club").row_b, ready ? 128.0f : 0.0f);
    EXPECT_EQ(who(c, "p:hand").row_b, ready ? 128.0f : 100.0f);
    // Once the stance is held, the ready stance is the idle pose itself.
    for (int frame = 0; frame < 20; ++frame) feed(c, s, kDt);
    EXPECT_EQ(who(c, "p:club").row_a, ready ? 128.0f : 0.0f);
    EXPECT_EQ(who(c, "p:club").weight, 0.0f);
    EXPECT_EQ(who(c, "p:hand").row_a, ready ? 128.0f : 100.0f);
    // Six seconds after the strike the stance goes, in about three more.
    for (int frame = 0; frame < 180; ++frame) feed(c, s, kDt);
    EXPECT_EQ(who(c, "p:club").row_a, 100.0f);
    EXPECT_EQ(who(c, "p:club").weight, 0.0f);
  }
}

TEST(HeldItems, TheHumanBodyKindComesFromTheLookElseFromTheName) {
  // Bit 24 of the key hash: "Ada" 0, "Bo" 1, "" 1; the keys are chosen so
  // that a kind drawn from the key would differ.
  struct Case {
    const char* what;
    std::string key;
    int32_t kind;
    std::string name, look;
    uint8_t want;
  };
  const Case cases[] = {
      {"blank look: the name", "p2", 0, "Ada", "", 0},
      {"blank look: the name", "p1", 0, "Bo", "  ", 1},
      {"look body 1", "p2", 0, "Ada", R"({"body": 1})", 1},
      {"look body 0", "p2", 0, "Bo", R"({"body":0,"skin":5})", 0},
      {"empty look object", "p2", 0, "Bo", "{}", 0},
      {"a value out of range", "p2", 0, "Ada", R"( {"body":1, "skin": 6})", 0},
      {"body 2", "p1", 0, "Bo", R"({"body":2})", 1},
      {"not an object", "p1", 0, "Bo", "body 0", 1},
      {"soldier: the name", "bot:2", 1, "Bo", R"({"body":0})", 1},
      {"soldier: the name", "bot:1", 1, "Ada", "", 0},
      {"citizen: the key after cit:", "cit:s:1", 1, "Bo", "", 0},
      {"citizen: the key after cit:", "cit:s:2", 1, "Ada", "", 1},
      {"shade: the whole key", "shade:10", 1, "Bo", "", 0},
      {"shade: the whole key", "shade:11", 1, "Ada", "", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + " " + k.key + " " + k.look);
    crowd::Crowd c;
    Snapshot s;
    s.body(k.key, k.kind, 0, 0, 0, k.name, "", "", k.look);
    feed(c, s, kDt);
    EXPECT_EQ(who(c, k.key).kind, k.want);
  }
  // Villagers: the key after "vil:"; the local player as a player, where an
  // empty name with a blank look gives 1.
  crowd::Crowd c;
  Snapshot s;
  s.villager("vil:s:1", 0, 0, 0).villager("vil:s:2", 1, 0, 0).me(0, 0);
  s.me_name = "";
  feed(c, s, kDt);
  EXPECT_EQ(who(c, "vil:s:1").kind, 0);
  EXPECT_EQ(who(c, "vil:s:2").kind, 1);
  EXPECT_EQ(who(c, "__me").kind, 1);
  s.me_name = "Ada";
  feed(c, s, kDt);
  EXPECT_EQ(who(c, "__me").kind, 0);
  s.me_look = R"({"body":1})";
  feed(c, s, kDt);
  EXPECT_EQ(who(c, "__me").kind, 1);
}

}  // namespace
