// ZelkNet's villagers_net, map and settle blocks without a session, called by
// name through both call paths as a script would: every method answers its
// neutral value, the session-free ones (hex grid, wall cost, economy
// preview) answer in full, and hostile arguments never bring anything down.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/extension/net_blocks/support.hpp"

namespace {

using namespace blocks_test;

// Exercises the villager, map and settlement methods of a ZelkNet that has no session. A table of
// calls with expected answers covers the methods that need one and is run through both call paths.
// The hex grid, wall cost and economy methods work from their arguments alone, so they are checked
// against worked numbers and, for the economy, against the settle functions called directly. The
// remaining tests push extreme numbers through the same methods, where returning at all is most of
// the check, and confirm that arguments which do not convert stop a call before its body runs.
// Each test makes its own object, so no state passes between them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The two ends of the 64-bit range, where adding to, subtracting from or negating a hex coordinate
// would overflow; signed overflow is undefined in C++.
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();

// One call and its expected answer. A want built as Variant() is nil, which is what the rows for
// methods without a result expect. The arguments are built once and reused for both paths.
struct Neutral {
  const char* method;
  std::vector<Variant> args;
  Variant want;
};

TEST(NetBlocksIdle, EveryMethodNeedingASessionAnswersItsNeutralValue) {
  const auto net = fresh_net();
  const engine::PackedStringArray settlements{engine::String("s1")};
  // The rows run in order on one object, so villagers_off(true) stays in force for the rows after
  // it and for the whole pointer pass. villagers_step is thereby tried both before and after the
  // switch and has to answer 0 each time.
  const std::vector<Neutral> rows = {
      {"villagers_step", {Variant(0.016), Variant(engine::Vector3{1, 2, 3})}, Variant(int64_t{0})},
      {"villagers_off", {Variant(true)}, Variant()},
      {"villagers_count", {}, Variant(engine::Vector2i{0, 0})},
      {"villager_strikeable", {Variant(0.0), Variant(0.0), Variant(0.0), Variant(2.0), Variant(settlements)},
       Variant(engine::Dictionary())},
      {"map_tile", {Variant(int64_t{0}), Variant(int64_t{0})}, Variant(engine::Dictionary())},
      {"map_claimable", {}, Variant(engine::Array())},
      {"map_attack_problem", {Variant(int64_t{1}), Variant(int64_t{2})}, Variant("none")},
      {"map_realm", {}, Variant("")},
      {"map_homes", {}, Variant(engine::Dictionary())},
      {"map_roads", {}, Variant(engine::Array())},
      {"map_all_hexes", {}, Variant(engine::PackedVector3Array())},
      {"map_trips", {Variant(0.0), Variant(0.0)}, Variant(engine::Array())},
      {"map_base_start",
       {Variant(int64_t{64}), Variant(engine::PackedColorArray()), Variant(engine::PackedFloat32Array()),
        Variant(engine::Color{})},
       Variant(false)},
      {"map_base_take", {Variant(int64_t{64})}, Variant()},
      {"settle_found", {Variant(100.0), Variant(100.0)}, Variant(engine::Dictionary())},
      {"settle_ghost", {Variant("hut"), Variant(10.0), Variant(10.0), Variant(int64_t{0}), Variant(0.0)},
       Variant(engine::Dictionary())},
      {"settle_dock_snap",
       {Variant(10.0), Variant(10.0), Variant(int64_t{0}), Variant(0.0), Variant(int64_t{3})},
       Variant(engine::Dictionary())},
      {"settle_wall", {Variant(1.0), Variant(1.0), Variant(0.0), Variant(8.0)}, Variant("")},
      {"settle_owns", {Variant(1.0), Variant(1.0)}, Variant(false)},
      {"settle_at", {Variant(1.0), Variant(1.0)}, Variant(engine::Dictionary())},
      {"settle_border", {}, Variant(engine::PackedVector3Array())},
      {"settle_tile", {Variant(1.0), Variant(1.0)}, Variant(engine::Dictionary())},
      {"settle_income", {Variant("s1")}, Variant(engine::Vector3{0, 0, 0})},
  };
  for (Path path : {Path::Variant, Path::Pointer}) {
    SCOPED_TRACE(path == Path::Variant ? "variant call" : "pointer call");
    for (const Neutral& row : rows) {
      SCOPED_TRACE(row.method);
      const Variant got = call(net, row.method, row.args, path);
      // The type is checked apart from the value, so an answer of another type fails even if the
      // equality below would accept it, and the failure prints type names.
      EXPECT_EQ(engine::type_name(got.type()), engine::type_name(row.want.type()));
      EXPECT_TRUE(got == row.want);
    }
  }
  // The villagers switched off without a session stay off, and nothing else
  // changed.
  EXPECT_TRUE(net->core().villagers.off);
  // villagers_step ran on both paths, yet no villager was put on show.
  EXPECT_TRUE(net->core().villagers.shown.empty());
}

TEST(NetBlocksIdle, TheHexGridNeedsNoSession) {
  const auto net = fresh_net();
  EXPECT_EQ(as<engine::Vector2i>(call(net, "map_world_to_hex", {Variant(0.0), Variant(0.0)})),
            (engine::Vector2i{0, 0}));
  // The spacing follows from a centre-to-corner distance of 128: one step in the first coordinate
  // moves x by 128 * sqrt(3) = 221.70, and one in the second moves x by half of that, 110.85, and
  // y by 128 * 1.5 = 192.
  EXPECT_EQ(as<engine::Vector2>(call(net, "map_hex_to_world", {Variant(int64_t{1}), Variant(int64_t{0})})),
            (engine::Vector2{221.70250336881628f, 0}));
  EXPECT_EQ(as<engine::Vector2>(call(net, "map_hex_to_world", {Variant(int64_t{0}), Variant(int64_t{1})})),
            (engine::Vector2{110.85125168440814f, 192}));
  // A hex's centre goes back to the hex.
  const auto centre = as<engine::Vector2>(call(net, "map_hex_to_world", {Variant(int64_t{-7}), Variant(int64_t{12})}));
  // Worked through: x is 221.70 * (-7 + 12 / 2) = -221.70 and y is 192 * 12 = 2304. A negative
  // coordinate is used on purpose of coverage, since rounding towards zero would pick a wrong hex
  // on that side.
  EXPECT_EQ(as<engine::Vector2i>(call(net, "map_world_to_hex", {Variant(double{centre.x}), Variant(double{centre.y})})),
            (engine::Vector2i{-7, 12}));

  const auto ring = as<engine::PackedVector2Array>(
      call(net, "map_hex_corners", {Variant(int64_t{3}), Variant(int64_t{4}), Variant(0.0)}));
  const auto centre34 = as<engine::Vector2>(call(net, "map_hex_to_world", {Variant(int64_t{3}), Variant(int64_t{4})}));
  ASSERT_EQ(ring.size(), 6u);
  // Exact equality holds because a scale of 0 leaves no offset to add to the centre.
  for (const engine::Vector2& c : ring) EXPECT_EQ(c, centre34) << "scale 0: six copies of the centre";
  const auto corners = as<engine::PackedVector2Array>(
      call(net, "map_hex_corners", {Variant(int64_t{0}), Variant(int64_t{0}), Variant(1.0)}));
  ASSERT_EQ(corners.size(), 6u);
  EXPECT_NEAR(corners[0].x, 0.0f, 1e-9f) << "the first corner straight up in -z";
  // The distance from centre to corner at scale 1, the same 128 the spacing above comes from. The
  // y of these vectors is the world's z.
  EXPECT_EQ(corners[0].y, -128.0f);

  const auto near = as<engine::Array>(call(net, "map_hex_neighbors", {Variant(int64_t{5}), Variant(int64_t{-2})}));
  std::vector<engine::Vector2i> got;
  for (std::size_t i = 0; i < near.size(); ++i) got.push_back(as<engine::Vector2i>(near[i]));
  // The order is part of the answer. It goes round the hex by the offsets (1, 0), (1, -1), (0,
  // -1), (-1, 0), (-1, 1), (0, 1), so from (5, -2) the first is (6, -2) and the last (5, -1).
  EXPECT_EQ(got, (std::vector<engine::Vector2i>{{6, -2}, {6, -3}, {5, -3}, {4, -2}, {4, -1}, {5, -1}}));
}

TEST(NetBlocksIdle, WallCostsAndTheEconomyPreviewNeedNoSession) {
  const auto net = fresh_net();
  // A length below one step costs the one step's stone, however negative;
  // the cost of a length that is not a number is not a number either, as in
  // the server's arithmetic.
  for (const auto& [len, cost] : std::vector<std::pair<double, double>>{
           {0, 2}, {2.01, 2}, {2.03, 4}, {16, 16}, {-5, 2}, {-kInf, 2}, {kInf, kInf}}) {
    // Stone rises by 2 for each step begun: 2.01 still fits in one step, 2.03 starts a second and
    // costs 4, and 16 takes eight steps and costs 16.
    EXPECT_EQ(as<double>(call(net, "settle_wall_cost", {Variant(len)})), cost) << len;
  }
  // NaN is unequal even to itself, so this case cannot sit in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(as<double>(call(net, "settle_wall_cost", {Variant(kNaN)}))));

  // Counts as floats, integers or anything else (counting 0).
  engine::Dictionary counts;
  // Three value types on purpose: an integer, a float and a text that is no number. The calls
  // below have to accept the mix and still give a full answer.
  counts.set(Variant("hut"), Variant(int64_t{2}));
  counts.set(Variant("storage"), Variant(1.0));
  counts.set(Variant("farm"), Variant("three"));
  const auto sim = as<engine::Dictionary>(call(net, "settle_simulate",
                                               {Variant(engine::Vector3{50, 40, 30}), Variant(4.0), Variant(counts),
                                                Variant(1.0), Variant(0.0), Variant(true)}));
  EXPECT_EQ(keys(sim), (std::vector<std::string>{"food", "wood", "stone", "citizens", "cap", "housing", "farmers",
                                                 "gatherers"}));
  // Headcounts such as citizens and farmers come out as Float too; turning one into an integer
  // would change what a script receives and fail here.
  for (std::size_t i = 0; i < sim.size(); ++i) EXPECT_EQ(sim.value_at(i).type(), engine::VariantType::Float);

  // A level the table does not hold has no economy step: an empty answer.
  for (double level : {-1.0, 0.5, 99.0, kNaN, kInf}) {
    // The level is the fifth argument. 0.5 is not rounded to a neighbouring level, and NaN and
    // infinity have no integer value: converting them is undefined in C++, so they have to be
    // caught while still a double.
    EXPECT_TRUE(as<engine::Dictionary>(call(net, "settle_simulate",
                                            {Variant(engine::Vector3{}), Variant(1.0), Variant(counts), Variant(1.0),
                                             Variant(level), Variant(false)}))
                    .is_empty())
        << level;
  }

  const auto levels = as<engine::Dictionary>(
      call(net, "settle_levels", {Variant(0.0), Variant(2.0), Variant(counts), Variant(10.0)}));
  EXPECT_EQ(keys(levels), (std::vector<std::string>{"checklist", "needs", "housing", "storage"}));
  const auto checklist = as<engine::Array>(levels.get(Variant("checklist")));
  // An ASSERT, since the next line reads element 0 and must not run on an empty list.
  ASSERT_FALSE(checklist.is_empty());
  const auto first = as<engine::Dictionary>(checklist[0]);
  EXPECT_EQ(keys(first), (std::vector<std::string>{"label", "have", "need", "done"}));
  EXPECT_EQ(text(first.get(Variant("label"))), "Citizens");
  // The 2.0 is the second argument of the settle_levels call above, passed through as what the
  // settlement has.
  EXPECT_EQ(as<double>(first.get(Variant("have"))), 2.0);
  EXPECT_FALSE(as<engine::PackedStringArray>(levels.get(Variant("needs"))).is_empty());

  // Beyond the table: empty lists, housing 0, and still a storage figure.
  const auto beyond = as<engine::Dictionary>(
      call(net, "settle_levels", {Variant(99.0), Variant(2.0), Variant(engine::Dictionary()), Variant(0.0)}));
  EXPECT_TRUE(as<engine::Array>(beyond.get(Variant("checklist"))).is_empty());
  EXPECT_TRUE(as<engine::PackedStringArray>(beyond.get(Variant("needs"))).is_empty());
  EXPECT_EQ(as<double>(beyond.get(Variant("housing"))), 0.0);
  // Only the type is pinned here, not the figure.
  EXPECT_EQ(beyond.get(Variant("storage")).type(), engine::VariantType::Float);

  // With zeros throughout and no buildings something is bound to be short, so the text that names
  // it is not empty.
  EXPECT_FALSE(text(call(net, "settle_level_short", {Variant(1.0), Variant(0.0), Variant(0.0),
                                                      Variant(engine::Dictionary()), Variant(0.0)}))
                   .empty());
}

// The economy preview through the class agrees with the core on the same
// numbers: the counts dictionary reaches the rules as the kind table says.
TEST(NetBlocksIdle, TheCountsDictionaryReachesTheRulesByKindName) {
  const auto net = fresh_net();
  engine::Dictionary counts;
  settlement::Counts want{};
  for (std::size_t i = 0; i < settle::kKindNames.size(); ++i) {
    // Gives 1, 2, 3, 1, 2, 3 and so on. Neighbouring kinds get different counts, so a shift by one
    // place between the names and the counts changes the input; kinds three apart share a count
    // and could be swapped unnoticed.
    const auto n = static_cast<int64_t>(i % 3 + 1);
    counts.set(Variant(engine::String(settle::kKindNames[i])), Variant(n));
    // The same number goes in by name for the call and by position for the direct check, which
    // ties the order of kKindNames to that of settlement::Counts.
    want[i] = static_cast<double>(n);
  }
  const std::string got = text(call(
      net, "settle_level_short", {Variant(2.0), Variant(0.0), Variant(3.0), Variant(counts), Variant(20.0)}));
  EXPECT_EQ(got, settle::level_short(2.0, 0.0, 3.0, want, 20.0));
  const auto levels = as<engine::Dictionary>(
      call(net, "settle_levels", {Variant(1.0), Variant(3.0), Variant(counts), Variant(20.0)}));
  // Compared exactly, with no tolerance: the method has to pass its numbers on unchanged.
  EXPECT_EQ(as<double>(levels.get(Variant("storage"))), settle::levels(1.0, 3.0, want, 20.0).storage);
}

TEST(NetBlocksIdle, HostileArgumentsNeverCrash) {
  const auto net = fresh_net();
  // 1e308 is finite as a double but far beyond a 32-bit float, and multiplying it can overflow to
  // infinity, so it takes other routes than the infinities do. Most results below are dropped:
  // coming back is the check.
  const std::vector<double> floats = {kNaN, kInf, -kInf, 1e308, -1e308, 0.0, -0.0};
  const std::vector<int64_t> ints = {kIntMin, kIntMax, -1, 0};
  for (double f : floats) {
    SCOPED_TRACE(f);
    const auto hex = as<engine::Vector2i>(call(net, "map_world_to_hex", {Variant(f), Variant(f)}));
    // NaN has one settled answer, the hex at the origin. For the infinite and huge values no
    // particular hex is promised.
    if (std::isnan(f)) {
      EXPECT_EQ(hex, (engine::Vector2i{0, 0}));
    }
    call(net, "map_trips", {Variant(f), Variant(f)});
    call(net, "settle_found", {Variant(f), Variant(f)});
    call(net, "settle_wall", {Variant(f), Variant(f), Variant(f), Variant(f)});
    call(net, "settle_wall_cost", {Variant(f)});
    call(net, "settle_levels", {Variant(f), Variant(f), Variant(engine::Dictionary()), Variant(f)});
    call(net, "settle_level_short", {Variant(f), Variant(f), Variant(f), Variant(engine::Dictionary()), Variant(f)});
    call(net, "settle_simulate", {Variant(engine::Vector3{}), Variant(f), Variant(engine::Dictionary()), Variant(f),
                                  Variant(0.0), Variant(true)});
    call(net, "villagers_step", {Variant(f), Variant(engine::Vector3{})});
    call(net, "villager_strikeable",
         {Variant(f), Variant(f), Variant(f), Variant(f), Variant(engine::PackedStringArray{engine::String("")})});
  }
  for (int64_t i : ints) {
    SCOPED_TRACE(i);
    call(net, "map_hex_to_world", {Variant(i), Variant(i)});
    call(net, "map_hex_corners", {Variant(i), Variant(i), Variant(kNaN)});
    const auto near = as<engine::Array>(call(net, "map_hex_neighbors", {Variant(i), Variant(i)}));
    // Six neighbours even at the ends of the integer range, where one of them lies past the last
    // value: none is left out.
    EXPECT_EQ(near.size(), 6u);
    call(net, "map_attack_problem", {Variant(i), Variant(i)});
    // Nothing was started before this take, and the size runs from the lowest integer to the
    // highest.
    call(net, "map_base_take", {Variant(i)});
    call(net, "settle_ghost", {Variant(""), Variant(0.0), Variant(0.0), Variant(i), Variant(kNaN)});
    call(net, "settle_dock_snap", {Variant(0.0), Variant(0.0), Variant(i), Variant(kNaN), Variant(i)});
  }
  // A huge corner ring stays finite arithmetic: no crash, six points.
  EXPECT_EQ(as<engine::PackedVector2Array>(
                call(net, "map_hex_corners", {Variant(kIntMax), Variant(kIntMin), Variant(1e308)}))
                .size(),
            6u);
}

TEST(NetBlocksIdle, ArgumentsThatDoNotConvertStopTheCall) {
  const auto net = fresh_net();
  // Goes through extension_test::call because it hands back the outcome with its error, where the
  // call helper used above gives just the answer.
  const auto bad = extension_test::call(engine::Ref<engine::Object>(net), "villagers_step",
                                         {Variant("fast"), Variant(engine::Vector3{})}, Path::Variant);
  EXPECT_FALSE(bad.ok());
  // One argument of the five that settle_ghost takes.
  const auto few = extension_test::call(engine::Ref<engine::Object>(net), "settle_ghost", {Variant("hut")},
                                         Path::Variant);
  EXPECT_FALSE(few.ok());
  // A timer still at 0 is the sign that the body of villagers_step did not run.
  EXPECT_EQ(net->core().villagers.read_timer, 0.0) << "the refused step ran";
}

}  // namespace
