// ZelkWorld as a script sees it: its registration, the neutral answers
// without a generator, generate's seed and version rules, the point queries,
// weather, ambience, mist and portage over real generated worlds, and the
// shared generator that other classes take.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/math_types.hpp"
#include "scene/world/mist.hpp"
#include "sim/world/drainage.hpp"
#include "world_fixture.hpp"

namespace {

using namespace world_test;
using T = engine::VariantType;
using engine::ArgMeta;

// Stands in for a coordinate or direction that is no number. The tests below want a definite
// answer even then: `hash01` stays in [0, 1) and `portage_to` gives nil.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ZelkWorld, RegistersTwentyThreeMethodsAsTheClassTableLists) {
  // Has to come first, since the class view is looked up in what the library registered.
  extension_test::load_library();
  const auto info = harness::class_view("ZelkWorld");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->base, "RefCounted");
  // 'f' float64, 'i' int, 'x' a typed container given in `type`.
  struct Want {
    // Names in the table are distinct, so equal counts together with a successful `find` for each
    // row mean that the two lists match exactly: an extra method fails the count, a renamed one
    // fails the lookup.
    const char* name;
    std::vector<std::pair<const char*, char>> args;
    // For `portage_to` this is Nil, because its answer is either a Vector3 or nil; the `any` mark
    // checked below tells that apart from a plain Nil result, and no other method may carry it.
    T result;
  };
  const Want want[] = {
      {"generate", {{"seed", 'i'}, {"version", 'i'}}, T::Float},
      {"ready", {}, T::Bool},
      {"height_at", {{"x", 'f'}, {"z", 'f'}}, T::Float},
      {"river_mask", {{"size", 'i'}}, T::PackedByteArray},
      {"sample_at", {{"x", 'f'}, {"z", 'f'}}, T::Dictionary},
      {"snow_at", {{"x", 'f'}, {"z", 'f'}}, T::Float},
      {"water_at", {{"x", 'f'}, {"z", 'f'}}, T::Float},
      {"standing_at", {{"x", 'f'}, {"z", 'f'}}, T::Float},
      {"shallows_rule", {}, T::Dictionary},
      {"dock_ends", {{"gx", 'f'}, {"gz", 'f'}, {"rot", 'f'}, {"angle", 'f'}}, T::PackedFloat32Array},
      {"portage_to", {{"x", 'f'}, {"z", 'f'}, {"dx", 'f'}, {"dz", 'f'}}, T::Nil},
      {"shoals_near", {{"x", 'f'}, {"z", 'f'}, {"radius", 'f'}}, T::PackedFloat32Array},
      {"height_grid", {{"x0", 'f'}, {"z0", 'f'}, {"step", 'f'}, {"n", 'i'}}, T::PackedFloat32Array},
      {"terrain_patch", {{"cx", 'f'}, {"cz", 'f'}, {"step", 'f'}, {"n", 'i'}}, T::Array},
      {"seed_height_at", {{"x", 'f'}, {"z", 'f'}}, T::Float},
      {"heights_at", {{"xz", 'p'}}, T::PackedFloat32Array},
      {"ambience_at", {{"x", 'f'}, {"z", 'f'}, {"y", 'f'}}, T::Dictionary},
      {"biome_at", {{"x", 'f'}, {"z", 'f'}}, T::Int},
      {"mist_cell", {{"cx", 'i'}, {"cz", 'i'}}, T::PackedFloat32Array},
      {"hash01", {{"seed", 'f'}, {"x", 'f'}, {"z", 'f'}, {"salt", 'f'}}, T::Float},
      {"weather_at", {{"seed", 'i'}, {"x", 'f'}, {"z", 'f'}, {"clock", 'f'}}, T::Dictionary},
      {"recent_rain", {{"seed", 'i'}, {"x", 'f'}, {"z", 'f'}, {"clock", 'f'}}, T::Float},
      {"humidity_at", {{"x", 'f'}, {"y", 'f'}, {"z", 'f'}}, T::Float},
  };
  EXPECT_EQ(info->methods.size(), std::size(want));
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    const harness::MethodView* found = info->find(w.name);
    // Stops the test here on a missing method, before the pointer is followed.
    ASSERT_NE(found, nullptr);
    const harness::MethodView& m = *found;
    // `generate`, the method that replaces the object's generator, has flags 1; the other 22 have
    // 5, which is the same bit plus 4. A new method needs its flags considered here as well as its
    // row in the table.
    EXPECT_EQ(m.flags(), std::string(w.name) == "generate" ? 1u : 5u);
    EXPECT_EQ(m.result().type, w.result);
    EXPECT_EQ(m.result().any, std::string(w.name) == "portage_to");
    // An assertion rather than an expectation, since the loop below indexes the registered
    // arguments by the table's count.
    ASSERT_EQ(m.args().size(), w.args.size());
    for (std::size_t k = 0; k < w.args.size(); ++k) {
      const engine::ArgInfo& a = m.args()[k];
      EXPECT_EQ(a.name, w.args[k].first);
      switch (w.args[k].second) {
        case 'f': EXPECT_EQ(a.type, T::Float); EXPECT_EQ(a.meta, ArgMeta::RealIsDouble); break;
        case 'i': EXPECT_EQ(a.type, T::Int); EXPECT_EQ(a.meta, ArgMeta::IntIsInt64); break;
        // Reached by 'p', the letter of `heights_at`. Any other letter would land here too and be
        // checked as a packed float array, so a new kind of argument needs its own case.
        default: EXPECT_EQ(a.type, T::PackedFloat32Array); break;
      }
    }
  }
}

// Every answer of an object that holds no generator, through both call paths.
TEST(ZelkWorld, NeutralAnswersWithoutAGenerator) {
  const auto w = fresh();
  // The precondition of the whole table: `fresh` must give an object without a generator.
  ASSERT_FALSE(w->generator());
  const Variant f0(0.0), f1(1.0), i3(int64_t{3});
  // Two pairs and one float left over. Without a generator the answer is an empty array, not a
  // zero for each pair.
  const engine::PackedFloat32Array xz{1, 2, 3, 4, 5};
  struct Case {
    const char* method;
    std::vector<Variant> args;
    Variant want;
  };
  // Nineteen of the 23 methods. `generate` is left out because it would make a generator, and
  // `hash01`, `dock_ends` and `shallows_rule` because they answer without one and have the next
  // test. The neutral answer is not always zero: `biome_at` gives -1, and `humidity_at` gives 1.0,
  // the middle of the 0.7 to 1.3 that a real world is held to further down.
  const Case cases[] = {
      {"ready", {}, Variant(false)},
      {"height_at", {f1, f1}, Variant(0.0)},
      {"river_mask", {Variant(int64_t{64})}, Variant(engine::PackedByteArray())},
      {"sample_at", {f1, f1}, Variant(engine::Dictionary())},
      {"snow_at", {f1, f1}, Variant(0.0)},
      {"water_at", {f1, f1}, Variant(0.0)},
      {"standing_at", {f1, f1}, Variant(0.0)},
      {"portage_to", {f1, f1, f1, f0}, Variant()},
      {"shoals_near", {f1, f1, Variant(500.0)}, Variant(engine::PackedFloat32Array())},
      {"height_grid", {f0, f0, f1, i3}, Variant(engine::PackedFloat32Array())},
      {"terrain_patch", {f0, f0, f1, i3}, Variant(engine::Array())},
      {"seed_height_at", {f1, f1}, Variant(0.0)},
      {"heights_at", {Variant(xz)}, Variant(engine::PackedFloat32Array())},
      {"ambience_at", {f1, f1, f1}, Variant(engine::Dictionary())},
      {"biome_at", {f1, f1}, Variant(int64_t{-1})},
      {"mist_cell", {i3, i3}, Variant(engine::PackedFloat32Array())},
      {"weather_at", {i3, f1, f1, f1}, Variant(engine::Dictionary())},
      {"recent_rain", {i3, f1, f1, f1}, Variant(0.0)},
      {"humidity_at", {f1, f1, f1}, Variant(1.0)},
  };
  for (const Case& c : cases) {
    for (Path path : {Path::Variant, Path::Pointer}) {
      const Variant got = invoke(w, c.method, c.args, path);
      // The type is compared apart from the value, so that an int 0 in place of a float 0.0 is
      // caught whatever `==` makes of the two.
      EXPECT_EQ(got.type(), c.want.type()) << c.method;
      EXPECT_TRUE(got == c.want) << c.method;
    }
  }
  // No query may build a generator on demand; only `generate` gives the object one.
  EXPECT_FALSE(w->generator());
}

// The methods that need no generator answer alike with and without one.
TEST(ZelkWorld, GeneratorFreeMethodsAnswerAlike) {
  const auto none = fresh();
  const auto& some = lakes();
  // The first row is ordinary input with a known hash. The second takes the largest 32-bit seed, a
  // coordinate far beyond 32 bits, a NaN and a negative salt, where only the range and the
  // agreement of the two objects are checked.
  const std::vector<std::vector<Variant>> hashes = {
      {Variant(12345.0), Variant(10.0), Variant(-20.0), Variant(41.0)},
      {Variant(4294967295.0), Variant(1e12), Variant(kNaN), Variant(-1.0)},
  };
  for (const auto& args : hashes) {
    const double h = as<double>(invoke(none, "hash01", args));
    // A NaN result would fail here, since NaN is not equal to itself.
    EXPECT_EQ(h, as<double>(invoke(some, "hash01", args)));
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 1);
  }
  // hash_int(12345, 10, -20, 41) / 2^32.
  EXPECT_EQ(as<double>(invoke(none, "hash01", hashes[0])),
            world::random::hash_int(12345, 10, -20, 41) * 0x1p-32);

  const std::vector<Variant> dock = {Variant(10.0), Variant(12.0), Variant(1.0), Variant(0.25)};
  const auto ends = as<engine::PackedFloat32Array>(invoke(none, "dock_ends", dock));
  // Six floats: x and z of one end, x and z of the other, then x and z of the centre.
  ASSERT_EQ(ends.size(), 6u);
  EXPECT_TRUE(ends == as<engine::PackedFloat32Array>(invoke(some, "dock_ends", dock)));
  // The ends lie 11 apart (half a dock's length, 5.5, either side of the
  // centre), the centre midway between them.
  EXPECT_NEAR(std::hypot(ends[2] - ends[0], ends[3] - ends[1]), 11, 1e-3);
  // The tolerance allows for the ends and the centre each being rounded to float32 on their own.
  EXPECT_NEAR(ends[4], (ends[0] + ends[2]) / 2, 1e-3);
  EXPECT_NEAR(ends[5], (ends[1] + ends[3]) / 2, 1e-3);

  for (const auto& w : {none, some}) {
    const auto d = as<engine::Dictionary>(invoke(w, "shallows_rule", {}));
    // Key order is part of what is checked, and the values below are read by position: 0 is "wet",
    // 1 "wade", 2 "pace".
    EXPECT_EQ(keys(d), (std::vector<std::string>{"wet", "wade", "pace"}));
    EXPECT_EQ(as<double>(d.value_at(0)), 0.05);
    EXPECT_EQ(as<double>(d.value_at(1)), 0.3);
    EXPECT_EQ(as<double>(d.value_at(2)), 0.6);
  }
}

// Samples of a world at a spread of points, for comparing two worlds.
std::vector<double> fingerprint(const engine::Ref<extension::ZelkWorld>& w) {
  // Eleven values of x by seven of z, three numbers a point, so 231 in all. Callers compare them
  // exactly, with no tolerance: two worlds count as the same only if every number is identical.
  std::vector<double> out;
  for (double x = 37.5; x < 8192; x += 811)
    for (double z = 91.25; z < 8192; z += 1307) {
      out.push_back(as<double>(invoke(w, "height_at", {Variant(x), Variant(z)})));
      out.push_back(as<double>(invoke(w, "water_at", {Variant(x), Variant(z)})));
      out.push_back(static_cast<double>(as<int64_t>(invoke(w, "biome_at", {Variant(x), Variant(z)}))));
    }
  return out;
}

TEST(ZelkWorld, GenerateTakesTheLow32BitsOfTheSeedAndTheLow8OfTheVersion) {
  // The low 32 bits of -1 are all ones, which is 4294967295, and 259 is 256 + 3, so both calls
  // should build the same world.
  const auto a = made(-1, 259);
  const auto b = made(4294967295, 3);
  EXPECT_EQ(a->generator()->seed, 4294967295u);
  EXPECT_EQ(a->generator()->level, 3);
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  // 2^32 + s builds s; 256 + v builds v.
  const int64_t s = 0x80000321;
  const auto c = made(s + (int64_t{1} << 32), 256 + 4);
  EXPECT_EQ(c->generator()->seed, lakes()->generator()->seed);
  EXPECT_EQ(c->generator()->level, 4);
  EXPECT_EQ(fingerprint(c), fingerprint(lakes()));
  // A seed with bit 31 clear is a level 1 world whatever the version.
  EXPECT_EQ(made(12345, 7)->generator()->level, 1);
}

TEST(ZelkWorld, GenerateReplacesTheGeneratorButHoldersKeepTheirs) {
  // Starts at version 2, so that the next call replaces an existing generator rather than filling
  // an empty object.
  const auto w = made(0x80000005, 2);
  const double ms = as<double>(invoke(w, "generate", {Variant(int64_t{0x80000005}), Variant(int64_t{3})}));
  EXPECT_GT(ms, 0);
  EXPECT_TRUE(as<bool>(invoke(w, "ready", {})));
  // A scene class keeps the generator it took in its setup.
  const extension::ZelkWorld::Generator kept = w->generator();
  const auto before = fingerprint(w);
  invoke(w, "generate", {Variant(int64_t{0x80000777}), Variant(int64_t{3})});
  EXPECT_NE(w->generator(), kept);
  EXPECT_EQ(kept->seed, 0x80000005u);
  // Checked before `holding(kept)` below, which adds an owner again. A count of 2 here would mean
  // that the object still held the world it had replaced.
  EXPECT_EQ(kept.use_count(), 1);  // the object released it
  EXPECT_NE(fingerprint(w), before);
  // Generating the same world again gives the same answers.
  invoke(w, "generate", {Variant(int64_t{0x80000005}), Variant(int64_t{3})});
  // The object now has a newly built generator, not `kept`, so equal fingerprints show that seed
  // and version alone decide the world.
  EXPECT_EQ(fingerprint(w), before);
  // An object made for native code around a shared generator.
  const auto held = extension::ZelkWorld::holding(kept);
  // The same pointer: `holding` shares the generator and does not copy it.
  EXPECT_EQ(held->generator(), kept);
  EXPECT_EQ(fingerprint(held), before);
}

TEST(ZelkWorld, SampleAtKeysAndTheQueriesThatAgreeWithIt) {
  const auto& w = rivers();
  for (double x = 100.5; x < 8192; x += 977) {
    for (double z = 50.25; z < 8192; z += 1231) {
      const std::vector<Variant> at = {Variant(x), Variant(z)};
      const auto d = as<engine::Dictionary>(invoke(w, "sample_at", at));
      // Asserted first because the checks below read the values by position, for example 0 for
      // "s_height", 1 for "s_water" and 4 for "biome". A reordered dictionary would otherwise
      // compare the wrong fields.
      ASSERT_EQ(keys(d), (std::vector<std::string>{"s_height", "s_water", "river", "bank", "biome",
                                                   "moisture", "temperature"}));
      EXPECT_EQ(d.value_at(4).type(), T::Int);
      EXPECT_EQ(as<int64_t>(d.value_at(4)), as<int64_t>(invoke(w, "biome_at", at)));
      const double h = as<double>(invoke(w, "height_at", at));
      // Exact equality: the sample and the point queries must give the same double, not merely
      // close ones.
      EXPECT_EQ(as<double>(d.value_at(0)), h);
      EXPECT_EQ(as<double>(d.value_at(1)), as<double>(invoke(w, "water_at", at)));
      // No building pads: the seed height is the height.
      EXPECT_EQ(as<double>(invoke(w, "seed_height_at", at)), h);
      EXPECT_GE(as<double>(invoke(w, "standing_at", at)), 0);
      const double snow = as<double>(invoke(w, "snow_at", at));
      EXPECT_GE(snow, 0);
      EXPECT_LE(snow, 1);
      // Where there is water at the point, there is no snow.
      if (as<double>(d.value_at(1)) > 0) {
        EXPECT_EQ(snow, 0);
      }
    }
  }
}

TEST(ZelkWorld, HeightsAtReadsPairs) {
  const auto& w = lakes();
  // The four paired values are exact in float32, so the direct calls to `height_at` below get the
  // very coordinates the method reads. The fifth, 77, has no partner and is dropped, which leaves
  // two heights.
  const engine::PackedFloat32Array five{100.25f, 200.5f, 3000.75f, 4000.125f, 77.0f};
  const auto h = as<engine::PackedFloat32Array>(invoke(w, "heights_at", {Variant(five)}));
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], engine::to_float32(w->generator()->height_at(100.25f, 200.5f)));
  EXPECT_EQ(h[1], engine::to_float32(w->generator()->height_at(3000.75f, 4000.125f)));
  // Less than one pair gives an empty array.
  for (const engine::PackedFloat32Array& short_ : {engine::PackedFloat32Array{1.0f}, engine::PackedFloat32Array{}})
    EXPECT_EQ(as<engine::PackedFloat32Array>(invoke(w, "heights_at", {Variant(short_)})).size(), 0u);
}

TEST(ZelkWorld, ShoalsNearComeInPairs) {
  const auto& w = lakes();
  // Summed over all 25 points, because a single point may well have no shoal within reach.
  std::size_t found = 0;
  for (double x = 200; x < 8192; x += 1900) {
    for (double z = 300; z < 8192; z += 1900) {
      const auto s = as<engine::PackedFloat32Array>(invoke(w, "shoals_near", {Variant(x), Variant(z), Variant(400.0)}));
      ASSERT_EQ(s.size() % 2, 0u);
      // The slack of 0.01 covers rounding: the positions come back as float32, whose steps near
      // 8000 are about 0.0005.
      for (std::size_t i = 0; i + 1 < s.size(); i += 2) EXPECT_LE(std::hypot(s[i] - x, s[i + 1] - z), 400.01);
      found += s.size() / 2;
    }
  }
  EXPECT_GT(found, 0u);  // the coasts have shoals
  EXPECT_TRUE(as<engine::PackedFloat32Array>(
                  invoke(w, "shoals_near", {Variant(4000.0), Variant(4000.0), Variant(-1.0)}))
                  .is_empty());
}

TEST(ZelkWorld, RiverMaskNeedsADrainageModel) {
  const auto& w = rivers();
  // A size of 8 is raised to 16, so both requests give 16 x 16 = 256 bytes.
  for (int64_t size : {8, 16}) EXPECT_EQ(as<engine::PackedByteArray>(invoke(w, "river_mask", {Variant(size)})).size(), 256u);
  // Rivers are at most about 18 units wide: faint in 16-unit cells, full
  // channels in 4-unit cells.
  for (int64_t size : {512, 2048}) {
    const auto m = as<engine::PackedByteArray>(invoke(w, "river_mask", {Variant(size)}));
    ASSERT_EQ(m.size(), static_cast<std::size_t>(size * size));
    int some = 0, full = 0;
    for (uint8_t v : m) {
      some += v > 0;
      full += v == 255;
    }
    EXPECT_GT(some, 0) << size;
    // Full cells are asked for only at 2048, where a cell of 4 units fits inside a channel; at 512
    // a cell is 16 units, nearly as wide as the widest river.
    if (size == 2048) {
      EXPECT_GT(full, 0);
    }
  }
  // Zero and negative sizes give 16 x 16 too.
  const auto sixteen = as<engine::PackedByteArray>(invoke(w, "river_mask", {Variant(int64_t{16})}));
  // INT64_MIN is the case that negating or squaring the size would overflow.
  for (int64_t size : {int64_t{0}, int64_t{-5}, INT64_MIN}) {
    const auto m = as<engine::PackedByteArray>(invoke(w, "river_mask", {Variant(size)}));
    EXPECT_EQ(m.size(), 256u) << size;
    EXPECT_EQ(m, sixteen) << size;
  }
  // `lakes()` has a generator but gives an empty mask, not a blank one of the requested size.
  EXPECT_TRUE(as<engine::PackedByteArray>(invoke(lakes(), "river_mask", {Variant(int64_t{64})})).is_empty());
}

TEST(ZelkWorld, WeatherAtKeysKindAndSeedBits) {
  const auto& w = rivers();
  const std::set<std::string> kinds = {"dust", "storm", "snow", "rain", "cloudy", "clear"};
  // Seven clocks, 0 to 18600.
  for (double clock = 0; clock < 20000; clock += 3100) {
    const std::vector<Variant> args = {Variant(int64_t{99}), Variant(2100.5), Variant(5300.0), Variant(clock)};
    const auto d = as<engine::Dictionary>(invoke(w, "weather_at", args));
    ASSERT_EQ(keys(d), (std::vector<std::string>{"cloud", "precip", "storm", "snow", "dust", "wind", "kind"}));
    EXPECT_EQ(d.value_at(3).type(), T::Bool);
    EXPECT_TRUE(kinds.contains(as<engine::String>(d.value_at(6)).utf8()));
    // Seeds that differ only above bit 31 give the same weather.
    const std::vector<Variant> high = {Variant(int64_t{99} + (int64_t{5} << 32)), args[1], args[2], args[3]};
    EXPECT_TRUE(invoke(w, "weather_at", high) == Variant(d));
    // Asking again with the same arguments gives the same weather, so an earlier query leaves no
    // trace in the answer.
    EXPECT_TRUE(invoke(w, "weather_at", args) == Variant(d));
    const double rain = as<double>(invoke(w, "recent_rain", args));
    EXPECT_GE(rain, 0);
    EXPECT_LE(rain, 1);
    // The height is the middle argument here, while `ambience_at` takes it last. It rises with the
    // clock, from 0 to 372, so the loop covers several heights.
    const double hum = as<double>(invoke(w, "humidity_at", {Variant(2100.5), Variant(clock / 50), Variant(5300.0)}));
    EXPECT_GE(hum, 0.7);
    EXPECT_LE(hum, 1.3);
  }
}

TEST(ZelkWorld, AmbienceKeysAndGroupWeights) {
  const auto& w = rivers();
  for (double x = 300; x < 8192; x += 1500) {
    const auto d = as<engine::Dictionary>(invoke(w, "ambience_at", {Variant(x), Variant(4000.0), Variant(200.0)}));
    ASSERT_EQ(keys(d), (std::vector<std::string>{"forest", "open", "water", "ocean", "dry", "falls", "high"}));
    double groups = 0;
    // Only "forest", "open", "ocean" and "dry" share a total of at most 1. "water", "falls" and
    // "high" are separate measures, held just to the range 0 to 1 below.
    for (std::size_t i : {0u, 1u, 3u, 4u}) groups += as<double>(d.value_at(i));
    EXPECT_LE(groups, 1 + 1e-12);
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_GE(as<double>(d.value_at(i)), 0);
      EXPECT_LE(as<double>(d.value_at(i)), 1);
    }
  }
}

// Mist along the steepest rivers of a level 7 world: nine floats per
// emitter, never both a fall and rapids, at most two rapids per cell, the
// same floats when asked again; nothing on a level 3 world.
TEST(ZelkWorld, MistCellsAlongRivers) {
  const auto& w = rivers();
  const auto segs = w->generator()->drainage()->segments();
  std::vector<std::size_t> steep;
  // `steepness()` runs parallel to `segments()`, so one index serves both, and `steep` stores
  // indices rather than segments.
  for (std::size_t i = 0; i < segs.size(); ++i)
    if (w->generator()->steepness()[i] > 0.5) steep.push_back(i);
  ASSERT_FALSE(steep.empty());
  std::set<std::pair<int64_t, int64_t>> cells;
  // Thins the steep segments evenly: 250 of them give a step of 2 and 125 visits. Below 100 the
  // division gives 0, and without the `max` the loop would never advance. The limit of 400 cells
  // keeps the test short.
  for (std::size_t n = 0; n < steep.size() && cells.size() < 400; n += std::max<std::size_t>(1, steep.size() / 100)) {
    const auto& s = segs[steep[n]];
    for (double t : {0.0, 0.5, 1.0})
      cells.insert({static_cast<int64_t>(std::floor((s.x0 + (s.x1 - s.x0) * t) / 16)),
                    static_cast<int64_t>(std::floor((s.z0 + (s.z1 - s.z0) * t) / 16))});
  }
  std::size_t emitters = 0;
  for (auto [cx, cz] : cells) {
    const std::vector<Variant> at = {Variant(cx), Variant(cz)};
    const auto m = as<engine::PackedFloat32Array>(invoke(w, "mist_cell", at));
    ASSERT_EQ(m.size() % 9, 0u);
    EXPECT_TRUE(invoke(w, "mist_cell", at) == Variant(m));
    int rapids = 0;
    for (std::size_t i = 0; i < m.size(); i += 9) {
      // Of an emitter's nine floats, 3 and 4 are a direction of length 1, 5 is the strength of a
      // fall and 6 that of rapids.
      const float fall = m[i + 5], rush = m[i + 6];
      EXPECT_FALSE(fall > 0 && rush > 0);
      if (fall > 0) {
        EXPECT_GT(fall, 0.25f);
        EXPECT_LE(fall, 1.0f);
      } else {
        // Whatever is not a fall counts as rapids, so the limit of two per cell covers all other
        // emitters.
        ++rapids;
        EXPECT_LE(rush, 1.2f);
      }
      EXPECT_GE(m[i + 7], 0.5f);
      EXPECT_LE(m[i + 7], 14.0f);
      EXPECT_GE(m[i + 8], 0.0f);
      EXPECT_LT(m[i + 8], 1.0f);
      EXPECT_NEAR(std::hypot(m[i + 3], m[i + 4]), 1, 1e-5);
    }
    EXPECT_LE(rapids, 2);
    emitters += m.size() / 9;
  }
  // Without this the checks in the loop could pass on cells that are all empty.
  EXPECT_GT(emitters, 0u);
  // Level 3: no water surfaces, no mist even where the level 7 world has some.
  const auto dry = made(0x80000005, 3);
  for (auto [cx, cz] : cells)
    EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(dry, "mist_cell", {Variant(cx), Variant(cz)})).is_empty());
}

TEST(ZelkWorld, PortageToIsAVector3OrNil) {
  const auto& w = rivers();
  // No direction, a NaN one and one too short to point anywhere: each gives nil.
  for (const auto& dir : {std::pair{0.0, 0.0}, {kNaN, 1.0}, {1e-7, 0.0}})
    EXPECT_TRUE(invoke(w, "portage_to", {Variant(4000.0), Variant(4000.0), Variant(dir.first), Variant(dir.second)}).is_nil());
  // From the upper end of steep segments, in the flow's direction; most
  // rivers are too shallow to land in (1.3 units of water are needed).
  const auto segs = w->generator()->drainage()->segments();
  int landed = 0;
  // Stops after five landings, which is enough to check the answer without walking every segment.
  for (std::size_t i = 0; i < segs.size() && landed < 5; ++i) {
    if (w->generator()->steepness()[i] < 0.3) continue;
    const auto& s = segs[i];
    const double w0 = w->generator()->water_at(s.x0, s.z0);
    // The direction is the plain difference of the segment's ends, not scaled to length 1.
    const Variant r = invoke(w, "portage_to", {Variant(s.x0), Variant(s.z0), Variant(s.x1 - s.x0), Variant(s.z1 - s.z0)});
    if (r.is_nil()) continue;
    ASSERT_EQ(r.type(), T::Vector3);
    const auto v = as<engine::Vector3>(r);
    // The landing must lie at least 1 unit above or below the starting water; 1e-4 allows for the
    // float32 in the Vector3.
    EXPECT_GE(std::fabs(v.y - w0), 1 - 1e-4);  // a level other than the start's
    EXPECT_GT(v.y, 0);
    ++landed;
  }
  // Nil answers are skipped above, so this makes sure that at least one landing was checked.
  EXPECT_GT(landed, 0);
}

TEST(ZelkWorld, WrongCallsFailNamingTheParameterAndDoNotRun) {
  const auto w = fresh();
  // Must exist before the calls, since it gathers the messages they report.
  harness::ErrorCapture errors;
  auto r = extension_test::call(engine::Ref<engine::Object>(w), "generate", {Variant(int64_t{1})});
  EXPECT_EQ(r.error.code, engine::CallError::Code::TooFewArguments);
  r = extension_test::call(engine::Ref<engine::Object>(w), "height_grid",
                            {Variant(0.0), Variant(0.0), Variant(1.0), Variant("four")});
  EXPECT_EQ(r.error.code, engine::CallError::Code::InvalidArgument);
  // The error counts arguments from 0 and the message from 1, so index 3 here is "argument 4 (n)"
  // in the text.
  EXPECT_EQ(r.error.argument, 3);
  EXPECT_NE(errors.text().find("argument 4 (n)"), std::string::npos) << errors.text();
  // A string of digits is refused as well, not converted to a number.
  r = extension_test::call(engine::Ref<engine::Object>(w), "generate", {Variant("1"), Variant(int64_t{3})});
  EXPECT_EQ(r.error.code, engine::CallError::Code::InvalidArgument);
  // Two of the calls above were to `generate`; still having no generator shows that neither ran.
  EXPECT_FALSE(w->generator());
}

}  // namespace
