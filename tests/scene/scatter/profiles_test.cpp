// Trunk profiles from small synthetic vegetation files: the model keys in
// any order, duplicates, empty and broken entries, truncated vertex files,
// the bark test and its bound on corners, bark that no tree can use, a
// byte order mark or a broken index, the load-once slot, and the one line
// said about what was read.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scatter/profiles.hpp"
#include "sim/trunks/trunks.hpp"

namespace {

using namespace scene::scatter;

// One model: a single thick triangle standing in the plane x = r (a trunk
// of that reach), its three vertices marked bark or not, its top corner at
// height `top` and its first corner at x = `first_x` (r when unset), its
// normals parallel or (`curved`) turning round the axis. Its two lower
// corners stand at height `base`, 0.4 apart: with parallel normals the
// triangle is a thin card when top - base is below 0.091. With `across`
// set the triangle stands across the axis instead, in the plane z = 0, its
// lower corners at x = ±across: its widest bark is exactly `across`.
struct Model {
  std::string key;
  float r = 0.3f;
  bool bark = true;
  float top = 1;
  bool curved = false;
  std::optional<float> first_x = std::nullopt;
  float base = 0;
  std::optional<float> across = std::nullopt;
};

struct Files {
  std::string index;
  std::string bin;
};

void put_float(std::string& out, float f) {
  const uint32_t w = std::bit_cast<uint32_t>(f);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
}

// The vertex floats of a model (count 3): positions, normals, 9 unused
// floats, bark values.
std::vector<float> model_data(const Model& m) {
  std::vector<float> v = {m.first_x.value_or(m.r), m.base, -0.2f, m.r, m.base, 0.2f, m.r, m.top, 0};
  if (m.across) v = {*m.across, m.base, 0, -*m.across, m.base, 0, 0, m.top, 0};
  if (m.curved) {
    v.insert(v.end(), {1, 0, 0, 0, 0, 1, 0.7f, 0, 0.7f});
  } else {
    for (int i = 0; i < 3; ++i) v.insert(v.end(), {1, 0, 0});
  }
  v.insert(v.end(), 9, 0.0f);
  v.insert(v.end(), 3, m.bark ? 0.0f : 0.75f);
  return v;
}

// Models in the given order; `entries` overrides the index's model list.
Files files(const std::vector<Model>& models, const std::string& extra_entries = "") {
  Files f;
  std::string entries;
  std::size_t offset = 0;
  for (const Model& m : models) {
    for (float x : model_data(m)) put_float(f.bin, x);
    if (!entries.empty()) entries += ",";
    entries += R"({"key":")" + m.key + R"(","count":3,"offset":)" + std::to_string(offset) + "}";
    offset += 30;
  }
  if (!extra_entries.empty()) entries += (entries.empty() ? "" : ",") + extra_entries;
  f.index = R"({"version":2,"models":[)" + entries + "]}";
  return f;
}

// Every model, each reaching beyond its kind's circle (the widest 0.4, a
// broadleaf's) so that some tree of it can get a trunk.
std::vector<Model> all_models() {
  std::vector<Model> out;
  for (std::size_t i = 0; i < kProfileCount; ++i) out.push_back({model_key(i), 0.5f + 0.02f * static_cast<float>(i)});
  return out;
}

TEST(TrunkProfiles, ModelKeysInTableOrder) {
  const char* want[20] = {"pine|0|0",      "pine|0|1",      "pine|0|2",      "pine|0|3",      "pine|0|4",
                          "broadleaf|0|0", "broadleaf|0|1", "broadleaf|0|2", "broadleaf|0|3", "broadleaf|0|4",
                          "broadleaf|0|5", "broadleaf|0|6", "broadleaf|0|7", "broadleaf|0|8", "broadleaf|0|9",
                          "broadleaf|0|10", "fruit|0|0",    "cactus|0|0",    "cactus|0|1",    "cactus|0|2"};
  for (std::size_t i = 0; i < kProfileCount; ++i) EXPECT_EQ(model_key(i), want[i]);
}

TEST(TrunkProfiles, KeysInAnyOrderGiveTheSameProfilesInTableOrder) {
  std::vector<Model> models = all_models();
  const Files ordered = files(models);
  std::vector<Model> shuffled(models.rbegin(), models.rend());
  shuffled.insert(shuffled.begin() + 3, Model{"fern|0|0", 2.0f});
  shuffled.push_back({"pine|1|0", 3.0f});
  const Files reversed = files(shuffled, R"({"key":7,"count":3,"offset":0},"text",{"count":3})");
  const LoadedProfiles a = load_profiles(ordered.index, ordered.bin);
  const LoadedProfiles b = load_profiles(reversed.index, reversed.bin);
  ASSERT_TRUE(a.profiles && b.profiles);
  ASSERT_EQ(a.profiles->size(), 20u);
  ASSERT_EQ(b.profiles->size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const trunks::Profile& p = (*a.profiles)[i];
    EXPECT_EQ(p.slices, 5u);  // the triangle reaches up to 1
    EXPECT_NEAR(p.largest(), std::hypot(models[i].r, 0.2), 0.01);
    EXPECT_EQ(p.radii, (*b.profiles)[i].radii);
  }
}

TEST(TrunkProfiles, TheFirstOfTwoEntriesWithOneKeyWins) {
  std::vector<Model> models = all_models();
  models.push_back({"pine|0|0", 1.5f});  // a later duplicate
  const Files f = files(models);
  const LoadedProfiles p = load_profiles(f.index, f.bin);
  ASSERT_TRUE(p.profiles);
  EXPECT_NEAR((*p.profiles)[0].largest(), std::hypot(0.5, 0.2), 0.01);
}

TEST(TrunkProfiles, EntriesThatDoNotFitGetEmptyProfilesAlone) {
  const Files base = files(all_models());
  const std::size_t floats = base.bin.size() / 4;
  struct Case {
    std::string entry;
    uint32_t slices;  // of the resulting pine|0|0 profile
  };
  const Case cases[] = {
      {R"({"key":"pine|0|0","count":0,"offset":)" + std::to_string(floats) + "}", 1},  // no triangles: one empty slice
      {R"({"key":"pine|0|0","count":3.0,"offset":30})", 5},                           // a whole float is a count
      {R"({"key":"pine|0|0","count":1.5,"offset":0})", 0},
      {R"({"key":"pine|0|0","count":-3,"offset":0})", 0},
      {R"({"key":"pine|0|0","count":"3","offset":0})", 0},
      {R"({"key":"pine|0|0","count":3})", 0},
      {R"({"key":"pine|0|0","count":3,"offset":)" + std::to_string(floats - 29) + "}", 0},  // runs past the end
      {R"({"key":"pine|0|0","count":3,"offset":18446744073709551615})", 0},
      {R"({"key":"pine|0|0","count":1844674407370955161,"offset":10})", 0},             // o + 10 c overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // The broken entry comes first, so it is the one taken.
    std::string index = base.index;
    index.insert(index.find('[') + 1, c.entry + ",");
    const LoadedProfiles p = load_profiles(index, base.bin);
    ASSERT_TRUE(p.profiles);
    EXPECT_EQ((*p.profiles)[0].slices, c.slices);
    if (c.slices == 1) {
      EXPECT_EQ((*p.profiles)[0].largest(), 0);
    }
    EXPECT_EQ((*p.profiles)[1].slices, 5u) << "the other slots are unaffected";
  }
}

TEST(TrunkProfiles, TruncatedVertexFileEmptiesOnlyTheModelsItCuts) {
  const Files f = files(all_models());
  // Cut into the last model (cactus|0|2), leaving a partial float.
  const std::string cut = f.bin.substr(0, f.bin.size() - 4 * 5 - 2);
  const LoadedProfiles p = load_profiles(f.index, cut);
  ASSERT_TRUE(p.profiles);
  EXPECT_EQ((*p.profiles)[19].slices, 0u);
  EXPECT_EQ((*p.profiles)[18].slices, 5u);
  // No vertex file at all: every slot empty, still a list.
  const LoadedProfiles none = load_profiles(f.index, "");
  ASSERT_TRUE(none.profiles);
  for (const trunks::Profile& q : *none.profiles) EXPECT_EQ(q.slices, 0u);
}

TEST(TrunkProfiles, TenBytesAreTwoLittleEndianFloats) {
  std::string bytes;
  put_float(bytes, 1.5f);
  put_float(bytes, -2.25f);
  bytes += "\x01\x02";
  const std::vector<float> v = model_floats(bytes);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[1], -2.25f);
  EXPECT_TRUE(model_floats("abc").empty());
}

TEST(TrunkProfiles, OnlyBarkTrianglesShapeTheTrunk) {
  std::vector<Model> models = all_models();
  models[0].bark = false;
  const Files f = files(models);
  const LoadedProfiles p = load_profiles(f.index, f.bin);
  ASSERT_TRUE(p.profiles);
  EXPECT_EQ((*p.profiles)[0].largest(), 0);
  EXPECT_GT((*p.profiles)[1].largest(), 0);
}

TEST(TrunkProfiles, ABrokenIndexGivesNoProfiles) {
  const Files f = files(all_models());
  for (const std::string& index : {std::string(""), std::string("{\"models\": ["), std::string("[]"),
                                  std::string(R"({"model":[]})"), std::string(R"({"models":{}})")}) {
    EXPECT_FALSE(load_profiles(index, f.bin).profiles) << index;
  }
  // An empty list is a list: twenty empty profiles.
  const LoadedProfiles empty = load_profiles(R"({"models":[]})", f.bin);
  ASSERT_TRUE(empty.profiles);
  EXPECT_EQ(empty.profiles->size(), 20u);
}

TEST(TrunkProfiles, TheSlotLoadsOnceEvenWhenThereIsNothing) {
  ProfileSlot slot;
  int runs = 0;
  EXPECT_FALSE(slot.loaded());
  const auto first = slot.get([&] {
    ++runs;
    return std::shared_ptr<const trunks::Profiles>();
  });
  EXPECT_FALSE(first);
  EXPECT_TRUE(slot.loaded());
  const auto second = slot.get([&] {
    ++runs;
    return std::make_shared<const trunks::Profiles>(20);
  });
  EXPECT_FALSE(second) << "files changed later are not read again";
  EXPECT_EQ(runs, 1);
}

TEST(TrunkProfiles, ReportLine) {
  LoadedProfiles all;
  all.profiles = std::make_shared<const trunks::Profiles>(20);
  all.ms = 3.14159;
  const ProfilesReport r = profiles_report(all);
  EXPECT_TRUE(r.good);
  EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 20 models in 3.1 ms");
}

// The report of a load, its time pinned so that the text is known.
ProfilesReport report(const std::string& index, const std::string& bin) {
  LoadedProfiles p = load_profiles(index, bin);
  p.ms = 2;
  return profiles_report(p);
}

constexpr const char* kFirstEntry = R"({"key":"pine|0|0","count":3,"offset":0})";
const std::string kWithout =
    " ms; models without a trunk (their trees stop the player at a fixed circle only): ";
const std::string kOneShort = "scatter: the trees' bark for the walker, 19 of 20 models in 2.0" + kWithout;

// The keys of profiles first..last, joined by ", ".
std::string keys(std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) out += (i == first ? "" : ", ") + model_key(i);
  return out;
}

TEST(TrunkProfiles, AllModelsWithBarkSayOnlyTheGoodLine) {
  const Files f = files(all_models());
  const ProfilesReport r = report(f.index, f.bin);
  EXPECT_TRUE(r.good);
  EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 20 models in 2.0 ms");
}

TEST(TrunkProfiles, ABrokenEntryIsNamedWithItsReasonInOneWarning) {
  const Files base = files(all_models());
  ASSERT_EQ(base.index.find(kFirstEntry), base.index.find('[') + 1);
  const std::size_t floats = base.bin.size() / 4;
  struct Case {
    std::string entry;  // in place of pine|0|0's own
    std::string said;
  };
  const std::string count = "count not a whole number of 0 or more: pine|0|0";
  const std::string offset = "offset not a whole number of 0 or more: pine|0|0";
  const std::string past = "past the end of veg.bin: pine|0|0";
  const Case cases[] = {
      {R"({"key":"pine|0|00","count":3,"offset":0})", "not in veg.json: pine|0|0"},
      {R"({"key":"Pine|0|0","count":3,"offset":0})", "not in veg.json: pine|0|0"},
      {R"({"key":"pine|0|0","count":2.5,"offset":0})", count},
      {R"({"key":"pine|0|0","count":-3,"offset":0})", count},
      {R"({"key":"pine|0|0","count":"3","offset":0})", count},
      {R"({"key":"pine|0|0","count":null,"offset":0})", count},
      {R"({"key":"pine|0|0","offset":0})", count},
      {R"({"key":"pine|0|0","count":2.5,"offset":-1})", count},  // the count is said first
      {R"({"key":"pine|0|0","count":3,"offset":-30})", offset},
      {R"({"key":"pine|0|0","count":3,"offset":0.5})", offset},
      {R"({"key":"pine|0|0","count":3,"offset":"0"})", offset},
      {R"({"key":"pine|0|0","count":3,"offset":-1e300})", offset},
      {R"({"key":"pine|0|0","count":3})", offset},
      {R"({"key":"pine|0|0","count":3,"offset":)" + std::to_string(floats - 29) + "}", past},
      {R"({"key":"pine|0|0","count":1844674407370955161,"offset":10})", past},  // o + 10 c overflows
      {R"({"key":"pine|0|0","count":61,"offset":0})", past},
      // Whole numbers too large for any vertex file (beyond what a size
      // holds too) run past its end; they are not "not whole".
      {R"({"key":"pine|0|0","count":3,"offset":1e300})", past},
      {R"({"key":"pine|0|0","count":1e300,"offset":0})", past},
      {R"({"key":"pine|0|0","count":3,"offset":18446744073709551616})", past},  // 2^64
      {R"({"key":"pine|0|0","count":18446744073709551616,"offset":0})", past},
      {R"({"key":"pine|0|0","count":3,"offset":1.8446744073709552e19})", past},
      {R"({"key":"pine|0|0","count":9007199254740993,"offset":0})", past},  // 2^53 + 1
      {R"({"key":"pine|0|0","count":1e300,"offset":-1})", offset},  // a bad offset is still said first
      {R"({"key":"pine|0|0","count":-1e300,"offset":0})", count},
      {R"({"key":"pine|0|0","count":0,"offset":0})", "no bark: pine|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string index = base.index;
    index.replace(index.find(kFirstEntry), std::string_view(kFirstEntry).size(), c.entry);
    const ProfilesReport r = report(index, base.bin);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.text, kOneShort + c.said);
  }
}

TEST(TrunkProfiles, AModelWithoutBarkOrWithCornersNotFiniteIsSaidToHaveNoBark) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    bool bark;
    float top;
    bool curved;
    std::optional<float> first_x = std::nullopt;
  };
  const Case cases[] = {
      {"bark values of 0.75", false, 1, false},
      {"a corner at NaN", true, std::nanf(""), false},
      {"a corner at infinity", true, kInf, false},
      {"a corner at minus infinity", true, -kInf, false},
      // A curved triangle passes the shape test whatever its size: only its
      // corners tell it from bark (the last one would reach infinitely far).
      {"a curved triangle with a corner at infinity", true, kInf, true},
      {"a curved triangle with a corner at NaN", true, std::nanf(""), true},
      {"a curved triangle with a corner infinitely far out", true, 1, true, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Model> models = all_models();
    models[16].bark = c.bark;
    models[16].top = c.top;
    models[16].curved = c.curved;
    models[16].first_x = c.first_x;
    const Files f = files(models);
    const LoadedProfiles p = load_profiles(f.index, f.bin);
    ASSERT_TRUE(p.profiles);
    EXPECT_EQ((*p.profiles)[16].largest(), 0) << "no reach, never an infinite one";
    EXPECT_EQ(p.faults[16], ModelFault::NoBark);
    const ProfilesReport r = report(f.index, f.bin);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.text, kOneShort + "no bark: fruit|0|0");
  }
}

// Bark whose every triangle the card test passes over is told apart from no
// bark at all: the model is there, cut too thin or too finely to count.
TEST(TrunkProfiles, BarkThatIsOnlyThinCardsIsSaidSo) {
  struct Case {
    const char* what;
    float base, top;
    bool curved;
    const char* said;  // empty: the model has bark
  };
  const Case cases[] = {
      {"a flat triangle 0.05 high", 0, 0.05f, false, "bark only thin cards: fruit|0|0"},
      {"a flat triangle 0.09 high", 0, 0.09f, false, "bark only thin cards: fruit|0|0"},
      {"a flat triangle 0.092 high", 0, 0.092f, false, ""},
      {"a flat card lifted off the ground", 1, 1.05f, false, "bark only thin cards: fruit|0|0"},
      {"a curved triangle 0.05 high (curvature radii above 0.2)", 0, 0.05f, true, ""},
      // Bark that is thick but entirely below the ground has no reach: not
      // cards, none above the ground.
      {"a thick triangle below the ground", -2, -1, false, "no bark: fruit|0|0"},
      {"a thin card below the ground", -2, -1.95f, false, "bark only thin cards: fruit|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Model> models = all_models();
    models[16].base = c.base;
    models[16].top = c.top;
    models[16].curved = c.curved;
    const Files f = files(models);
    const LoadedProfiles p = load_profiles(f.index, f.bin);
    ASSERT_TRUE(p.profiles);
    const ProfilesReport r = report(f.index, f.bin);
    if (*c.said == '\0') {
      EXPECT_EQ(p.faults[16], ModelFault::None);
      EXPECT_GT((*p.profiles)[16].largest(), 0);
      EXPECT_TRUE(r.good) << r.text;
    } else {
      EXPECT_EQ((*p.profiles)[16].largest(), 0);
      EXPECT_FALSE(r.good);
      EXPECT_EQ(r.text, kOneShort + c.said);
    }
  }
}

// A corner farther than 1,000 from the origin in any coordinate is no
// bark's: finite but huge, it would make a trunk reaching out to it (or,
// near the largest float, an infinitely wide one), and the walker beside it
// would be pushed out that far. Up to the bound the triangle is bark.
TEST(TrunkProfiles, ACornerFartherThanAThousandIsNotBark) {
  const float kJustBeyond = std::nextafter(1000.0f, 2000.0f);
  struct Case {
    const char* what;
    std::optional<float> first_x;
    float top;
    bool bark;
  };
  const Case cases[] = {
      {"a corner at x = 1,000", 1000.0f, 1, true},
      {"a corner at x = -1,000", -1000.0f, 1, true},
      {"the top corner at y = 1,000", std::nullopt, 1000.0f, true},
      {"a corner just beyond x = 1,000", kJustBeyond, 1, false},
      {"a corner just beyond x = -1,000", -kJustBeyond, 1, false},
      {"the top corner just above y = 1,000", std::nullopt, kJustBeyond, false},
      {"a corner at x = 1e30", 1e30f, 1, false},
      {"a corner at x = -1e30", -1e30f, 1, false},
      {"a corner at x = 3e38", 3e38f, 1, false},
      {"the top corner at y = 1e30", std::nullopt, 1e30f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Model> models = all_models();
    models[16].first_x = c.first_x;
    models[16].top = c.top;
    const Files f = files(models);
    const LoadedProfiles p = load_profiles(f.index, f.bin);
    ASSERT_TRUE(p.profiles);
    const trunks::Profile& fruit = (*p.profiles)[16];
    const ProfilesReport r = report(f.index, f.bin);
    if (c.bark) {
      EXPECT_EQ(p.faults[16], ModelFault::None);
      EXPECT_GT(fruit.largest(), 0.8);
      EXPECT_LT(fruit.largest(), 1415) << "within the diagonal of the bound";
      EXPECT_TRUE(r.good) << r.text;
      continue;
    }
    EXPECT_EQ(fruit.largest(), 0);
    EXPECT_EQ(p.faults[16], ModelFault::NoBark);
    EXPECT_EQ(r.text, kOneShort + "no bark: fruit|0|0");
    // A fruit tree of it pushes the walker nowhere beyond the trunk's body.
    const trunks::Trunks set({{0, 0, 0, 1, 1, 0, 16}}, 1, p.profiles);
    for (double x : {0.5, 5.0, 50.0}) {
      trunks::Vec3 at{x, 0.5, 0};
      set.collide(at, 1.7);
      EXPECT_EQ(at.x, x);
      EXPECT_EQ(at.z, 0);
    }
  }
}

// Bark that reaches out no farther than its kind's fixed circle, even on
// the widest tree of the kind (1.15 times its scale for a pine or a
// broadleaf, evenly scaled for a fruit tree or a cactus), can never give a
// trunk: the model is named, and the good line is not said. The fixtures
// are one float either side of the edge: 0.304347813 × 1.15 ≤ 0.35 <
// 0.304347843 × 1.15 for a pine, 0.299999982 ≤ 0.3 < 0.3f for a fruit tree.
TEST(TrunkProfiles, BarkWithinTheFixedCircleIsSaidSo) {
  struct Case {
    const char* what;
    std::size_t model;
    float across;
    bool within;
  };
  const Case cases[] = {
      {"a pine just within", 0, 0.304347813f, true},
      {"a pine just beyond", 0, 0.304347843f, false},
      {"a fruit tree just within", 16, 0.299999982f, true},
      {"a fruit tree just beyond", 16, 0.3f, false},
      {"a broadleaf within", 5, 0.34f, true},
      {"a broadleaf beyond a pine's circle but within its own", 15, 0.32f, true},
      {"a broadleaf beyond", 15, 0.35f, false},
      {"a cactus within", 19, 0.29f, true},
      {"a cactus beyond, though within a pine's stretched circle", 19, 0.301f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Model> models = all_models();
    models[c.model].across = c.across;
    const Files f = files(models);
    const LoadedProfiles p = load_profiles(f.index, f.bin);
    ASSERT_TRUE(p.profiles);
    // The profile is kept either way: its widest bark is the fixture's.
    EXPECT_EQ((*p.profiles)[c.model].largest(), static_cast<double>(c.across));
    const ProfilesReport r = report(f.index, f.bin);
    if (c.within) {
      EXPECT_EQ(p.faults[c.model], ModelFault::WithinCircle);
      EXPECT_FALSE(r.good);
      EXPECT_EQ(r.text, kOneShort + "bark within the fixed circle: " + model_key(c.model));
    } else {
      EXPECT_EQ(p.faults[c.model], ModelFault::None);
      EXPECT_TRUE(r.good) << r.text;
    }
  }
}

// Bark 0.05 from the axis in every model: the files are read whole, yet no
// tree can get a trunk, so every model is named.
TEST(TrunkProfiles, ThinBarkInEveryModelIsNoGoodLine) {
  std::vector<Model> models = all_models();
  for (Model& m : models) m.across = 0.05f;
  const Files f = files(models);
  const ProfilesReport r = report(f.index, f.bin);
  EXPECT_FALSE(r.good);
  EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 0 of 20 models in 2.0" + kWithout +
                        "bark within the fixed circle: " + keys(0, 19));
}

// Editors may save the index with a UTF-8 byte order mark; one is passed
// over, a second is not JSON.
TEST(TrunkProfiles, OneByteOrderMarkBeforeTheIndexIsPassedOver) {
  const Files f = files(all_models());
  const std::string bom = "\xEF\xBB\xBF";
  const ProfilesReport one = report(bom + f.index, f.bin);
  EXPECT_TRUE(one.good) << one.text;
  EXPECT_EQ(one.text, "scatter: the trees' bark for the walker, 20 models in 2.0 ms");
  for (const std::string& index : {bom + bom + f.index, " " + bom + f.index, bom.substr(0, 2) + f.index}) {
    SCOPED_TRACE(index.substr(0, 4));
    EXPECT_FALSE(load_profiles(index, f.bin).profiles);
  }
}

// A smooth-shaded cylinder of radius 1 standing 4 high, its rings `ring`
// tall, cut into `sides` sides, as one model's 10 c floats (the normals
// those of the cylinder at each vertex).
std::vector<float> cylinder(int sides, float ring) {
  std::vector<float> pos, nrm;
  const int rings = static_cast<int>(std::lround(4 / ring));
  for (int b = 0; b < rings; ++b) {
    const float y0 = static_cast<float>(b) * ring, y1 = static_cast<float>(b + 1) * ring;
    for (int k = 0; k < sides; ++k) {
      const double a0 = 2 * std::numbers::pi * k / sides, a1 = 2 * std::numbers::pi * (k + 1) / sides;
      const auto vertex = [&](double a, float y) {
        pos.insert(pos.end(), {static_cast<float>(std::cos(a)), y, static_cast<float>(std::sin(a))});
        nrm.insert(nrm.end(), {static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a))});
      };
      vertex(a0, y0);
      vertex(a1, y0);
      vertex(a1, y1);
      vertex(a0, y0);
      vertex(a1, y1);
      vertex(a0, y1);
    }
  }
  std::vector<float> out = pos;
  out.insert(out.end(), nrm.begin(), nrm.end());
  out.insert(out.end(), pos.size(), 0.0f);      // not read
  out.insert(out.end(), pos.size() / 3, 0.0f);  // bark
  return out;
}

// Every model the same cylinder. With 48 sides neighbouring normals are
// only 0.131 rad apart, so each triangle counts as flat, and rings under
// 0.127 tall make its smallest altitude less than 0.091: all cards.
// Taller rings, or 41 sides or fewer (normals more than 0.15 rad apart:
// curved, with the cylinder's radius as curvature radius), make bark.
TEST(TrunkProfiles, ASmoothCylinderCutFinelyIsOnlyThinCards) {
  struct Case {
    int sides;
    float ring;
    bool bark;
  };
  const Case cases[] = {{48, 0.05f, false}, {48, 0.125f, false}, {48, 0.13f, true}, {41, 0.05f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sides) + " sides, rings " + std::to_string(c.ring));
    const std::vector<float> model = cylinder(c.sides, c.ring);
    std::string bin, entries;
    for (float x : model) put_float(bin, x);
    // Every key names the same floats.
    for (std::size_t i = 0; i < kProfileCount; ++i) {
      entries += std::string(i ? "," : "") + R"({"key":")" + model_key(i) + R"(","count":)" +
                 std::to_string(model.size() / 10) + R"(,"offset":0})";
    }
    const ProfilesReport r = report(R"({"models":[)" + entries + "]}", bin);
    if (c.bark) {
      EXPECT_TRUE(r.good) << r.text;
    } else {
      EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 0 of 20 models in 2.0" + kWithout +
                            "bark only thin cards: " + keys(0, 19));
    }
  }
}

TEST(TrunkProfiles, SeveralFaultsAreGroupedInOneLineInAFixedOrder) {
  std::vector<Model> models = all_models();
  models[1].bark = false;  // pine|0|1
  models[16].bark = false;  // fruit|0|0
  models[3].key = "pine|0|30";
  models[4].top = 0.05f;  // pine|0|4: a thin card
  models[17].across = 0.05f;  // cactus|0|0: bark within its circle
  const Files f = files(models);
  std::string index = f.index;
  const std::string broadleaf1 = R"({"key":"broadleaf|0|1","count":3,"offset":180})";
  ASSERT_NE(index.find(broadleaf1), std::string::npos);
  index.replace(index.find(broadleaf1), broadleaf1.size(), R"({"key":"broadleaf|0|1","count":2.5,"offset":180})");
  // The vertex file ends inside cactus|0|2.
  const ProfilesReport r = report(index, f.bin.substr(0, f.bin.size() - 22));
  EXPECT_FALSE(r.good);
  EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 13 of 20 models in 2.0" + kWithout +
                        "not in veg.json: pine|0|3; count not a whole number of 0 or more: broadleaf|0|1; "
                        "past the end of veg.bin: cactus|0|2; no bark: pine|0|1, fruit|0|0; "
                        "bark only thin cards: pine|0|4; bark within the fixed circle: cactus|0|0");
}

TEST(TrunkProfiles, AVertexFileCutInHalfSaysWhichModelsLostTheirTrunks) {
  const Files f = files(all_models());
  const ProfilesReport half = report(f.index, f.bin.substr(0, f.bin.size() / 2));
  EXPECT_FALSE(half.good);
  EXPECT_EQ(half.text, "scatter: the trees' bark for the walker, 10 of 20 models in 2.0" + kWithout +
                           "past the end of veg.bin: " + keys(10, 19));
  // No vertex file at all: the index alone.
  EXPECT_EQ(report(f.index, "").text,
            "scatter: the trees' bark for the walker, 0 of 20 models in 2.0" + kWithout +
                "past the end of veg.bin: " + keys(0, 19));
}

TEST(TrunkProfiles, AnIndexOfFractionalCountsSaysNoModelHasATrunk) {
  Files f = files(all_models());
  for (std::size_t at = f.index.find(R"("count":3,)"); at != std::string::npos; at = f.index.find(R"("count":3,)"))
    f.index.replace(at, 10, R"("count":2.5,)");
  const ProfilesReport r = report(f.index, f.bin);
  EXPECT_FALSE(r.good);
  EXPECT_EQ(r.text, "scatter: the trees' bark for the walker, 0 of 20 models in 2.0" + kWithout +
                        "count not a whole number of 0 or more: " + keys(0, 19));
}

// No text at all is how the engine hands over a missing index: the line
// names both files, whatever the vertex file holds.
TEST(TrunkProfiles, NoIndexSaysThatTreesStopThePlayerAtAFixedCircleOnly) {
  const Files f = files(all_models());
  for (const std::string& bin : {f.bin, std::string()}) {
    const LoadedProfiles p = load_profiles("", bin);
    EXPECT_FALSE(p.profiles);
    EXPECT_EQ(p.index_fault, "");
    const ProfilesReport r = report("", bin);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.text,
              "scatter: no trees' bark for the walker in res://models/world/veg.json and veg.bin: "
              "trees stop the player at a fixed circle only");
  }
}

// An index that is there but cannot be read, beside a good vertex file,
// says so with the reader's reason and where it met it, in the one line;
// never as a missing file.
TEST(TrunkProfiles, AnIndexThatCannotBeReadSaysWhy) {
  const Files f = files(all_models());
  ASSERT_EQ(f.index.find(kFirstEntry), f.index.find('[') + 1);
  // pine|0|0's entry with its count written as `count`.
  const auto with_count = [&](const std::string& count) {
    std::string index = f.index;
    index.replace(index.find(kFirstEntry), std::string_view(kFirstEntry).size(),
                  R"({"key":"pine|0|0","count":)" + count + R"(,"offset":0})");
    return index;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string index;
    std::string fault;
  };
  const Case cases[] = {
      // Beyond what a double holds: no number the reader could hand over.
      {"a count of 1e400", with_count("1e400"), "is not JSON (number out of range at line 1 column 54)"},
      {"a count of -1e400", with_count("-1e400"), "is not JSON (number out of range at line 1 column 55)"},
      {"a NaN literal", with_count("NaN"), "is not JSON (expected value at line 1 column 50)"},
      {"an Infinity literal", with_count("-Infinity"), "is not JSON (invalid number at line 1 column 51)"},
      {"nesting 100,000 deep", with_count(deep), "is not JSON (recursion limit exceeded at line 1 column 559)"},
      {"nesting 100,000 deep alone", deep, "is not JSON (recursion limit exceeded at line 1 column 513)"},
      {"the place on a later line", "{\n  \"models\": [\n    {\"count\": 3,}\n  ]\n}",
       "is not JSON (trailing comma at line 3 column 17)"},
      {"a cut index", R"({"models": [)", "is not JSON (EOF while parsing a list at line 1 column 12)"},
      {"a byte order mark alone", "\xEF\xBB\xBF", "is not JSON (EOF while parsing a value at line 1 column 1)"},
      {"spaces alone", " \n ", "is not JSON (EOF while parsing a value at line 2 column 1)"},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + f.index, "is not JSON (expected value at line 1 column 1)"},
      {"a list", "[" + f.index + "]", "is not a JSON object"},
      {"a string", R"("models")", "is not a JSON object"},
      {"no models", R"({"model":[]})", R"(has no "models" array)"},
      {"models not a list", R"({"models":{}})", R"(has no "models" array)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadedProfiles p = load_profiles(c.index, f.bin);
    EXPECT_FALSE(p.profiles);
    EXPECT_EQ(p.index_fault, c.fault);
    const ProfilesReport r = report(c.index, f.bin);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.text, "scatter: no trees' bark for the walker: res://models/world/veg.json " + c.fault +
                          "; trees stop the player at a fixed circle only");
  }
}

// Whatever the broken index holds where the reader stops (raw control
// characters, a line break, bytes that are not UTF-8, a number of 100,000
// digits, a long line), the line carries none of it: it stays one short
// line of printable ASCII.
TEST(TrunkProfiles, TheReasonForABrokenIndexHoldsNoneOfItsBytes) {
  const Files f = files(all_models());
  const std::string marker = "XMARKX";
  const std::string cases[] = {
      R"({"models":[{"key":")" + marker + "\x1b[31m\r\n",
      R"({"models":[{"key":")" + marker + "\xff\xfe\"}]}",
      R"({"models":[{"key":")" + marker + "\xe2\x80\xa8\\q\"}]}",  // U+2028, then a bad escape
      R"({"models":[{"count":1)" + std::string(100000, '0') + "}]}",
      R"({"models":[{"count":)" + std::string(100000, '7') + "." + marker + "}]}",
      std::string(100000, ' ') + marker,
      R"({")" + marker + R"(":)" + std::string(100000, '[') + marker,
  };
  for (const std::string& index : cases) {
    SCOPED_TRACE(index.substr(0, 40));
    const ProfilesReport r = report(index, f.bin);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(r.text.find(marker), std::string::npos) << r.text;
    // The reader's longest reason with a line and a column of 20 digits
    // each still fits.
    EXPECT_LE(r.text.size(), 256u) << r.text;
    for (const char ch : r.text) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << static_cast<int>(byte) << " in " << r.text;
    }
  }
}

}  // namespace
