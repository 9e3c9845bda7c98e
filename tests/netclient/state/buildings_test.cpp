// The building export: geometry per kind, settlement facts, defaults and
// the entries left out.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "fixture.hpp"
#include "netclient/state/buildings.hpp"
#include "netclient/state/sides.hpp"
#include "sim/settlement/buildings.hpp"

namespace {

using namespace statetest;
using settlement::BuildingType;

// Copies out one record of a flat array that stores N floats per building: slice<4>(v, 2) reads
// elements 8 to 11. at() throws when the export is too short, so the test fails instead of reading
// past the end.
template <size_t N>
std::array<float, N> slice(const std::vector<float>& v, size_t record) {
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = v.at(record * N + i);
  return out;
}

// Casts each corner to float on its own, in the order the export stores them, so that rects can be
// compared for exact equality.
std::array<float, 4> narrow(const settlement::Rect& r) {
  return {static_cast<float>(r.x0), static_cast<float>(r.z0), static_cast<float>(r.x1), static_cast<float>(r.z1)};
}

// Gets the expected footprint from the simulation's own standing_rect() rather than from numbers
// written here, so the export is held to the rules the simulation uses. The length is fixed at 0;
// wall runs are checked through wall_ends() instead.
settlement::Rect stands(BuildingType kind, double gx, double gz, double rot, double angle, uint8_t form = 0) {
  settlement::Placed p;
  p.angle = angle;
  p.len = 0.0;
  p.gx = gx;
  p.gz = gz;
  p.rot = rot;
  p.kind = kind;
  p.form = form;
  return settlement::standing_rect(p);
}

// A missing map and an empty one must stay distinguishable: the first gives no export at all, the
// second an export with count 0.
TEST(BuildingExport, NoneWithoutABuildingsMapAndEmptyArraysForAnEmptyOne) {
  zelk::Rulers rulers;
  State none(state_types(), {"settlements"});
  EXPECT_FALSE(state::export_buildings(none.d, rulers));
  State empty(state_types());
  const auto b = state::export_buildings(empty.d, rulers);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->count(), 0u);
  EXPECT_TRUE(b->xforms.empty() && b->walls.empty() && b->rects.empty() && b->old.empty());
}

TEST(BuildingExport, GeometryByKind) {
  zelk::Rulers rulers;
  State s(state_types());
  s.put("buildings", "w", {{"type", std::string("wall")}, {"gx", 3.0}, {"gz", 4.0}, {"angle", 2.5}, {"len", 3.0},
                           {"y", 1.25}});
  s.put("buildings", "w0", {{"type", std::string("wall")}, {"gx", 3.0}, {"gz", 4.0}, {"angle", 2.5}, {"len", 0.0}});
  s.put("buildings", "fire", {{"type", std::string("campfire")}, {"gx", 10.0}, {"gz", 20.0}, {"rot", 1.0},
                              {"angle", 0.5}});
  s.put("buildings", "hut", {{"type", std::string("hut")}, {"gx", 10.0}, {"gz", 20.0}, {"rot", 1.0},
                             {"angle", 0.5}, {"hp", 0.25}, {"form", 3.0}});
  s.put("buildings", "castle", {{"type", std::string("castle")}, {"gx", 1.0}});
  s.put("buildings", "untyped", {{"gx", 1.0}});
  s.put("buildings", "dock", {{"type", std::string("dock")}, {"gx", 5.0}, {"gz", 6.0}, {"rot", 2.0},
                              {"angle", 0.25}});
  const auto b = state::export_buildings(s.d, rulers);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->count(), 5u) << "unknown and missing types are left out";
  EXPECT_EQ(b->keys, (std::vector<std::string>{"w", "w0", "fire", "hut", "dock"}));
  EXPECT_EQ(b->types, (std::vector<std::string>{"wall", "wall", "campfire", "hut", "dock"}));
  // The arrays run in parallel, record i belonging to keys[i]. With 5 buildings, xforms, cells and
  // rects hold 20 floats each and walls holds 25, so a skipped building must leave no gap in any
  // of them.
  for (auto* v : {&b->xforms, &b->cells, &b->rects}) EXPECT_EQ(v->size(), 4 * b->count());
  EXPECT_EQ(b->walls.size(), 5 * b->count());
  for (auto* v : {&b->levels, &b->banners, &b->barred, &b->old}) EXPECT_EQ(v->size(), b->count());

  // A wall run: at its start, yaw 0, the rect spanning both ends.
  const auto e = settlement::wall_ends(3, 4, 2.5, 3);
  ASSERT_LT(e.ex, e.sx) << "the run goes towards -x, so the rect's corners swap";
  EXPECT_EQ(slice<5>(b->walls, 0), (std::array<float, 5>{static_cast<float>(e.sx), static_cast<float>(e.sz),
                                                        static_cast<float>(e.ex), static_cast<float>(e.ez), 3}));
  // An xforms record is x, z, yaw and height. The yaw stays 0 although the wall has an angle of
  // 2.5, because the run's direction is already given by its two ends in walls.
  EXPECT_EQ(slice<4>(b->xforms, 0), (std::array<float, 4>{static_cast<float>(e.sx), static_cast<float>(e.sz), 0, 1.25f}));
  // Rects put the lower corner first. At 2.5 radians the run goes towards -x but +z, so only the x
  // values trade places: ex comes before sx, while sz still comes before ez.
  EXPECT_EQ(slice<4>(b->rects, 0),
            (std::array<float, 4>{static_cast<float>(e.ex), static_cast<float>(e.sz), static_cast<float>(e.sx),
                                  static_cast<float>(e.ez)}));
  EXPECT_EQ(slice<4>(b->cells, 0), (std::array<float, 4>{3, 4, 0, 2.5f}));

  // A wall of length 0 stands like any building; its walls are zeros.
  const auto w0 = stands(BuildingType::kWall, 3, 4, 0, 2.5);
  EXPECT_EQ(slice<5>(b->walls, 1), (std::array<float, 5>{}));
  EXPECT_EQ(slice<4>(b->rects, 1), narrow(w0));
  // Unlike a run, which is placed at its start, this wall is placed at the centre of its
  // footprint.
  EXPECT_EQ(slice<4>(b->xforms, 1)[0], static_cast<float>((w0.x0 + w0.x1) / 2));

  // Campfires and docks turn by their angle too; huts by quarter turns only.
  const auto fire = stands(BuildingType::kCampfire, 10, 20, 1, 0.5);
  // The yaw is minus a quarter turn per rot, minus the angle: for rot 1 and angle 0.5 that is
  // -1.5708 - 0.5 = -2.0708.
  EXPECT_EQ(slice<4>(b->xforms, 2), (std::array<float, 4>{static_cast<float>((fire.x0 + fire.x1) / 2),
                                                         static_cast<float>((fire.z0 + fire.z1) / 2),
                                                         static_cast<float>(-M_PI / 2 - 0.5), 0}));
  // The hut stores the same angle of 0.5 as the campfire, yet its yaw is the bare quarter turn.
  // The stored angle still reaches cells.
  EXPECT_EQ(slice<4>(b->xforms, 3)[2], static_cast<float>(-M_PI / 2));
  // Two quarter turns and 0.25 give about -3.3916, which is past -pi: the yaw is not wrapped into
  // one turn.
  EXPECT_EQ(slice<4>(b->xforms, 4)[2], static_cast<float>(2 * -1.5707963267948966 - 0.25));
  EXPECT_EQ(slice<4>(b->rects, 3), narrow(stands(BuildingType::kHut, 10, 20, 1, 0.5, 3)));

  // Stored values and defaults.
  EXPECT_EQ(slice<4>(b->cells, 2), (std::array<float, 4>{10, 20, 1, 0.5f}));
  // Only the hut stores hp; the others read as 1, full health, not as 0.
  EXPECT_EQ(b->hp, (std::vector<float>{1, 1, 1, 0.25f, 1}));
  EXPECT_EQ(b->settlements, (std::vector<std::string>(5)));
}

// Numbers beyond the float range narrow to infinities, never by an
// undefined cast.
TEST(BuildingExport, NumbersBeyondTheFloatRangeNarrowToInfinities) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  zelk::Rulers rulers;
  State s(state_types());
  // 1e300 and 1e39 are finite doubles, but the largest float is about 3.4e38. gz stays at 2, so
  // one coordinate out of range must not spoil its neighbour.
  s.put("buildings", "hut", {{"type", std::string("hut")}, {"gx", 1e300}, {"gz", 2.0}, {"y", -1e300}, {"hp", 1e39}});
  const auto b = state::export_buildings(s.d, rulers);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->count(), 1u);
  EXPECT_EQ(b->cells[0], kInf);
  EXPECT_EQ(b->cells[1], 2.0f);
  EXPECT_EQ(b->hp[0], kInf);
  EXPECT_EQ(b->xforms[0], kInf);
}

TEST(BuildingExport, SettlementFacts) {
  zelk::Rulers rulers;
  State s(state_types());
  s.put("settlements", "camp", {{"campsite", true}, {"level", 4.0}, {"owner", std::string("7")}});
  s.put("settlements", "big", {{"level", 1e12}, {"owner", std::string("3")}, {"barred", true}});
  s.put("settlements", "low", {{"level", -2.75}, {"owner", std::string("")}});
  s.put("settlements", "odd", {{"level", 2.5}, {"owner", std::string("xyz")}});
  rulers.update(s.d);  // owners in order: "3", "7", "xyz"
  for (const char* home : {"camp", "big", "low", "odd", "elsewhere"}) {
    s.put("buildings", home, {{"type", std::string("hut")}, {"settlement", std::string(home)}});
  }
  const auto b = state::export_buildings(s.d, rulers);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->settlements, (std::vector<std::string>{"camp", "big", "low", "odd", "elsewhere"}));
  // The camp has level 4 stored but exports 0 because it is a campsite. 1e12 clamps to the largest
  // int32_t, and fractions are cut towards zero: -2.75 gives -2 and 2.5 gives 2. "elsewhere" names
  // no settlement and gets 0.
  EXPECT_EQ(b->levels, (std::vector<int32_t>{0, 2147483647, -2, 2, 0}));
  // Colours follow the owner's place in the ruler order: "7" is second and takes entry 1, "3"
  // takes entry 0, "xyz" entry 2. An empty owner and a missing settlement both give 0, meaning no
  // banner colour.
  EXPECT_EQ(b->banners, (std::vector<int32_t>{static_cast<int32_t>(state::kRulerPalette[1]),
                                              static_cast<int32_t>(state::kRulerPalette[0]), 0,
                                              static_cast<int32_t>(state::kRulerPalette[2]), 0}));
  EXPECT_EQ(b->barred, (std::vector<int32_t>{0, 1, 0, 0, 0}));

  // An explicit side wins, and an id nobody owns takes its numeric colour.
  rulers.set_fixed(state::sides(std::vector<std::string>{"7"}, std::vector<int32_t>{9}));
  // rulers.update() is not called again, so "5" is not among the owners it has seen, and the
  // colour comes from the number itself: 7 * 5 + 3 = 38, and 38 mod 12 = 2.
  s.put("settlements", "low", {{"owner", std::string("5")}});
  const auto again = state::export_buildings(s.d, rulers);
  EXPECT_EQ(again->banners[0], static_cast<int32_t>(state::kRulerPalette[9]));
  EXPECT_EQ(again->banners[2], static_cast<int32_t>(state::kRulerPalette[2])) << "fmod(7 * 5 + 3, 12) = 2";
}

TEST(BuildingExport, OldRanges) {
  zelk::Rulers rulers;
  State s(state_types());
  s.put("buildings", "r", {{"type", std::string("range")}, {"gx", 1.0}});
  s.put("buildings", "r0", {{"type", std::string("range")}, {"form", 0.0}});
  s.put("buildings", "r2", {{"type", std::string("range")}, {"form", 2.0}});
  s.put("buildings", "r-", {{"type", std::string("range")}, {"form", -4.0}});
  s.put("buildings", "h0", {{"type", std::string("hut")}, {"form", 0.0}});
  const auto b = state::export_buildings(s.d, rulers);
  ASSERT_TRUE(b);
  // Only ranges can be old, and only with form 0. The first has no form and counts as 0; the hut
  // shows that form 0 alone is not enough.
  EXPECT_EQ(b->old, (std::vector<int32_t>{1, 1, 0, 1, 0})) << "a negative form clamps to 0";
  // The old range stands on its legacy footprint.
  EXPECT_EQ(slice<4>(b->rects, 0), narrow(stands(BuildingType::kRange, 1, 0, 0, 0, 0)));
  EXPECT_EQ(slice<4>(b->rects, 2), narrow(stands(BuildingType::kRange, 0, 0, 0, 0, 2)));
}

}  // namespace
