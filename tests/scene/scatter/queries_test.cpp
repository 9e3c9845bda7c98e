// The item queries over hand-made chunk lists: `nearby` selection, flags,
// keys and limits; `felled` key parsing and the same instance the rebuild
// draws; `find_model` rings and crowding; `fall_way` directions and tilts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "scene/scatter/bare.hpp"
#include "scene/scatter/placement.hpp"
#include "scene/scatter/queries.hpp"
#include "scene/scatter/rebuild.hpp"
#include "tests/scene/scatter/fixture.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace queries_test_unit {

namespace {

using namespace scene::scatter;
using scatter_test::list;
using scatter_test::ListSource;
using scatter_test::Rec;

// Sets up hand-written chunk lists and checks what the item queries report about them. Each test
// fills a source, or the cache directly, runs a query through `items()`, and compares the answer,
// often together with the source's build count and the cache size, which show what work the query
// did. Some answers are also held against the output of a real rebuild. `items()` hands out plain
// pointers to the members here, so a World must outlive its Items, and a key added to `depleted`
// counts from the next query on.
struct World {
  std::shared_ptr<ListSource> source;
  std::shared_ptr<ChunkCache> cache = std::make_shared<ChunkCache>();
  KeySet depleted;

  explicit World(scene::FixtureTerrain t = scene::FixtureTerrain::flat(10))
      : source(std::make_shared<ListSource>(std::move(t))) {}
  Items items() const { return {source.get(), cache.get(), &depleted}; }
  Items no_world() const { return {nullptr, cache.get(), &depleted}; }
};

std::pair<float, float> spot(float x, float z, const std::function<bool(double h)>& pred) {
  for (int k = 0; k < 4000; ++k) {
    const float sx = x + 0.25f * static_cast<float>(k % 40);
    const float sz = z + 0.25f * static_cast<float>(k / 40);
    if (pred(tree_hash(sx, sz))) return {sx, sz};
  }
  ADD_FAILURE() << "no spot found";
  return {x, z};
}

std::vector<std::string> names(std::initializer_list<const char*> n) { return {n.begin(), n.end()}; }

TEST(Nearby, SelectsKindsWithinReachInRecordOrder) {
  World w;
  // A record starts with kind code, id, x, y, z and scale. Chunk 65 covers 4160 up to 4224 on each
  // axis, so all five items lie in the chunk they are listed under.
  w.source->put(65, 65,
                list({{0, 1, 4170, 10, 4170},
                      {3, 2, 4180, 11, 4170, 1.5f},
                      {5, 3, 4170, 10, 4180},
                      {11, 100005, 4175, 9, 4170, 0.6f},
                      {12, 400001, 4170, 10, 4172}}));
  // The rock is 10 units off in x and the query takes no height, so its y of 11 adds nothing to
  // the distance.
  const auto rocks = nearby(w.items(), 4170, 4170, 10, names({"rock"}));
  ASSERT_EQ(rocks.size(), 2u);
  EXPECT_EQ(rocks[0].key, "65,65,2") << "a rock exactly at the reach counts";
  EXPECT_EQ(rocks[0].y, 11);
  EXPECT_EQ(rocks[0].scale, 1.5f);
  EXPECT_EQ(rocks[1].kind, 3) << "a loose stone is a rock";
  EXPECT_EQ(rocks[1].key, "65,65,100005");
  // Names must match whole and in the same case. "pine" finds nothing because the list holds no
  // pine.
  EXPECT_TRUE(nearby(w.items(), 4170, 4170, 10, names({"pine", "Rock", "rocks", ""})).empty());
  // Naming a kind twice does not report its items twice: one broadleaf and one flower make 2.
  EXPECT_EQ(nearby(w.items(), 4170, 4170, 100, names({"broadleaf", "flower", "broadleaf"})).size(), 2u);
  // Reach 0: only what stands exactly at the point.
  EXPECT_EQ(nearby(w.items(), 4170, 4170, 0, names({"broadleaf"})).size(), 1u);
  // Half a unit aside is already outside a reach of 0.
  EXPECT_TRUE(nearby(w.items(), 4170.5, 4170, 0, names({"broadleaf"})).empty());
}

TEST(Nearby, HitsComeRowByRowOfChunks) {
  World w;
  w.source->put(65, 66, list({{2, 1, 4170, 10, 4230}}));
  w.source->put(66, 65, list({{2, 2, 4230, 10, 4170}}));
  w.source->put(64, 65, list({{2, 3, 4150, 10, 4170}}));
  // The window runs from 4120 to 4280, which is chunks 64 to 66 on both axes.
  const auto hits = nearby(w.items(), 4200, 4200, 80, names({"bush"}));
  ASSERT_EQ(hits.size(), 3u);
  // Order follows the chunks, not the distance: this bush is about 58 units away, while the two
  // after it are about 42 away. Rows go by z, and by x within a row.
  EXPECT_EQ(hits[0].key, "64,65,3");
  EXPECT_EQ(hits[1].key, "66,65,2");
  EXPECT_EQ(hits[2].key, "65,66,1");
}

TEST(Nearby, ReportsDepletedAndChoppedSeparately) {
  World w;
  w.source->put(65, 65, list({{10, 4, 4170, 10, 4170}}));
  // The "#chop" suffix makes a key of its own, so a chopped tree is not depleted until the plain
  // key is in the set too.
  w.depleted.insert("65,65,4#chop");
  auto hit = nearby(w.items(), 4170, 4170, 5, names({"fruit"}));
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_TRUE(hit[0].chopped);
  EXPECT_FALSE(hit[0].depleted);
  w.depleted.insert("65,65,4");
  hit = nearby(w.items(), 4170, 4170, 5, names({"fruit"}));
  EXPECT_TRUE(hit[0].chopped);
  EXPECT_TRUE(hit[0].depleted);
}

TEST(Nearby, BuildsAndKeepsTheWholeWindowEvenForNoKinds) {
  World w;
  // 4170 - 100 = 4070 falls in chunk 63 and 4270 in chunk 66, hence 4 x 4 chunks, built although
  // no kind could match.
  EXPECT_TRUE(nearby(w.items(), 4170, 4170, 100, {}).empty());
  EXPECT_EQ(w.source->builds.load(), 16);  // chunks 63..66 on both axes
  // Chunks without items are kept as well, which is what lets the next call build nothing.
  EXPECT_EQ(w.cache->size(), 16u);
  EXPECT_TRUE(nearby(w.items(), 4170, 4170, 100, names({"nothing"})).empty());
  EXPECT_EQ(w.source->builds.load(), 16) << "the second call reads the cache";
}

TEST(Nearby, ReachesAreHeldAndWindowsStayInTheWorld) {
  World w;
  // Both bushes are listed under chunk 65 although they stand far east of it, so the chunk is sure
  // to be read and only the distance test can tell 500 from 520.
  w.source->put(65, 65, list({{2, 1, 4170 + 500, 10, 4170}, {2, 2, 4170 + 520, 10, 4170}}));
  // A huge reach acts as 512: a 17 x 17 window of chunks.
  const auto hits = nearby(w.items(), 4170, 4170, 1e12, names({"bush"}));
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(w.source->builds.load(), 17 * 17);
  // Far outside the world: nothing to build, nothing found.
  World far;
  EXPECT_TRUE(nearby(far.items(), 1e9, -1e9, 500, names({"bush"})).empty());
  // x from -500 to -300 covers chunks -8 to -5, all below the lowest chunk, -2.
  EXPECT_TRUE(nearby(far.items(), -400, 100, 100, names({"bush"})).empty());
  EXPECT_EQ(far.source->builds.load(), 0);
  EXPECT_TRUE(nearby(far.items(), -100, 100, 100, names({"bush"})).empty());
  // x from -200 to 0 would be chunks -4 to 0 and is cut at -2; z from 0 to 200 is chunks 0 to 3.
  EXPECT_EQ(far.source->builds.load(), 3 * 4) << "chunks -2..0 by 0..3 only";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int before = far.source->builds.load();
  // A reach that is not a number or is negative is turned away before any chunk is built, as the
  // unchanged count below shows.
  EXPECT_TRUE(nearby(far.items(), 4170, 4170, nan, names({"bush"})).empty());
  EXPECT_TRUE(nearby(far.items(), 4170, 4170, -5, names({"bush"})).empty());
  EXPECT_EQ(far.source->builds.load(), before);
  EXPECT_TRUE(nearby(w.no_world(), 4170, 4170, 5, names({"bush"})).empty());
}

TEST(Felled, KeysReadAsThreeCommaSeparatedIntegers) {
  struct Case {
    const char* key;
    bool ok;
    int32_t cx, cz;
    const char* id;
  };
  // The chunk numbers must fit 32 bits and may carry one sign, but no spaces or fractions. The id
  // stays text and may be empty, and what follows a third comma is dropped.
  const Case cases[] = {
      {"1,2,3", true, 1, 2, "3"},          {"1,2,3,9", true, 1, 2, "3"},   {"+1,-2,3", true, 1, -2, "3"},
      {"-2147483648,2147483647,0", true, INT32_MIN, INT32_MAX, "0"},       {"1,2,", true, 1, 2, ""},
      {"1,2", false, 0, 0, ""},            {"a,2,3", false, 0, 0, ""},     {"2147483648,0,1", false, 0, 0, ""},
      {"1,-2147483649,1", false, 0, 0, ""}, {" 1,2,3", false, 0, 0, ""},   {"1,,3", false, 0, 0, ""},
      {"+,2,3", false, 0, 0, ""},          {"1.0,2,3", false, 0, 0, ""},   {"", false, 0, 0, ""},
      {"++1,2,3", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const auto k = parse_key(c.key);
    ASSERT_EQ(k.has_value(), c.ok) << c.key;
    // A rejected key has no value to read; the zeros in its row are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(k->cx, c.cx) << c.key;
    EXPECT_EQ(k->cz, c.cz) << c.key;
    EXPECT_EQ(k->id, c.id) << c.key;
  }
}

TEST(Felled, FindsTheItemOfAKeyWhateverItsChunk) {
  World w;
  w.source->put(1, 2, list({{5, 3, 100, 10, 150, 1.2f}, {12, 400003, 101, 10, 151}}));
  w.source->put(-1, 0, list({{6, 9, -20, 10, 30}}));
  // The chunk is looked up by number, so a plus sign or a leading zero leads to the same item.
  for (const char* key : {"1,2,3", "1,2,3,9", "+1,+2,3", "01,2,3"}) {
    const auto f = felled(w.items(), key);
    ASSERT_TRUE(f.has_value()) << key;
    EXPECT_EQ(f->kind, "flower");
    EXPECT_FALSE(f->shape.has_value()) << "a flower has no shape and no buffer";
    EXPECT_FALSE(f->buf.has_value());
    EXPECT_EQ(f->x, 100);
    EXPECT_EQ(f->y, 10);
    EXPECT_EQ(f->scale, 1.2f);
  }
  EXPECT_EQ(felled(w.items(), "-1,0,9")->kind, "fern");
  // The last few parse but name nothing that can be felled: id 4 is not in the list, and 400003 is
  // there but is of code 12, which `felled` does not return.
  for (const char* key : {"1,2", "a,2,3", "2147483648,0,1", "1,2,3.0", "1,2,4", "1,2,400003", "1,2, 3"})
    EXPECT_FALSE(felled(w.items(), key).has_value()) << key;
  EXPECT_EQ(w.cache->size(), 0u) << "felled builds for itself";
  EXPECT_FALSE(felled(w.no_world(), "1,2,3").has_value());
}

// The rebuild's instance of the only item of chunk (65, 65).
std::array<float, 16> drawn(World& w, uint8_t kind) {
  // One worker, nothing depleted, no trunk profiles and default settings. The camera at the
  // chunk's corner is close to the test items, so none is culled for distance. The rebuild also
  // fills the World's cache.
  Job job{w.source, w.cache, nullptr, nullptr, 4160, 4160, {}, 1};
  const Built b = *rebuild(job);
  for (const Piece& p : b.pieces)
    if (p.key.kind == kind) {
      // With one item in the world, its piece holds a single instance of 16 floats.
      EXPECT_EQ(p.values.size(), 16u);
      std::array<float, 16> out{};
      std::copy_n(p.values.begin(), 16, out.begin());
      return out;
    }
  ADD_FAILURE() << "nothing drawn of kind " << int(kind);
  return {};
}

TEST(Felled, GivesTheInstanceTheRebuildDraws) {
  // On a slope, so that rocks tilt and sink.
  const auto slope = scatter_test::ground([](double x, double z) { return 0.3 * x - 0.2 * z; });
  struct Case {
    Rec rec;
    std::string_view kind;
  };
  const Case cases[] = {
      {{1, 7, 4170.5f, 12, 4171.25f, 1.3f, 2.1f, 0.9f, 1.1f, 0.8f, 0.4f}, "pine"},
      {{0, 7, 4172.5f, 12, 4171.25f, 0.9f, 5.1f, 1.0f, 0.9f, 0.8f, 2.0f}, "broadleaf"},
      {{3, 7, 4173.5f, 12, 4175.25f, 2.2f, 1.1f, 1.0f, 0.9f, 0.8f, 0.3f}, "rock"},
      {{11, 7, 4174.5f, 12, 4175.25f, 0.7f, 4.1f, 1.1f, 1.0f, 0.9f, 0.2f}, "rock"},
  };
  for (const Case& c : cases) {
    World w(slope);
    w.source->put(65, 65, list({c.rec}));
    const auto f = felled(w.items(), "65,65,7");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, c.kind);
    // Loose stones, code 11, are drawn among the rocks, so their piece is found under kind 3.
    const uint8_t piece_kind = c.rec.code == 11 ? 3 : static_cast<uint8_t>(c.rec.code);
    const std::array<float, 16> want = drawn(w, piece_kind);
    // Compared float by float without tolerance: both paths must do the same arithmetic in the
    // same precision.
    EXPECT_EQ(*f->buf, want) << c.kind;
    // The instance is stored row by row, with the position at 3, 7 and 11. The height reported is
    // therefore the drawn one, with any sinking into the slope included, not the record's 12.
    EXPECT_EQ(static_cast<float>(f->y), want[7]);
    if (c.kind == "rock") {
      EXPECT_EQ(*f->shape, 0);
    }
  }
}

TEST(Felled, ACrowdedLoneBroadleafHasShapeZero) {
  const auto [x, z] = spot(4170, 4170, [](double h) { return broadleaf_kind(h, 0) == kLoneBroadleaf; });
  World alone;
  alone.source->put(65, 65, list({{0, 1, x, 10, z}}));
  EXPECT_EQ(*felled(alone.items(), "65,65,1")->shape, kLoneBroadleaf);
  // The neighbour stands in the next chunk; depleted or not, it crowds.
  std::pair<float, float> edge{};
  for (int k = 0; k < 4000; ++k) {
    // Walks back from the chunk's edge at 4224, so x stays between 4220 and 4223.75 and the
    // neighbour at 4226 is 2.25 to 6 units away in x. `spot` only walks forward and would leave
    // the edge.
    edge = {4223.75f - 0.25f * static_cast<float>(k % 16), 4170 + 0.25f * static_cast<float>(k / 16)};
    if (broadleaf_kind(tree_hash(edge.first, edge.second), 0) == kLoneBroadleaf) break;
  }
  // The loop can also end without a match, and the checks below would then prove nothing.
  ASSERT_EQ(broadleaf_kind(tree_hash(edge.first, edge.second), 0), kLoneBroadleaf);
  World crowded;
  crowded.source->put(65, 65, list({{0, 1, edge.first, 10, edge.second}}));
  crowded.source->put(66, 65, list({{10, 1, 4226, 10, edge.second}}));
  crowded.depleted.insert("66,65,1");
  EXPECT_EQ(*felled(crowded.items(), "65,65,1")->shape, 0);
  World near;
  // A pine 3 units away in the same chunk crowds just as a fruit tree does.
  near.source->put(65, 65, list({{0, 1, x, 10, z}, {1, 2, x + 3, 10, z}}));
  EXPECT_EQ(*felled(near.items(), "65,65,1")->shape, 0);
}

TEST(FindModel, RingsStopAtTheFirstHitAndFindOnlyThatModel) {
  const auto [ax, az] = spot(4200, 4200, [](double h) { return pine_kind(h, 10) == 2; });
  const auto [bx, bz] = spot(4150, 4150, [](double h) { return pine_kind(h, 10) == 2; });
  World w;
  w.source->put(65, 65, list({{1, 1, ax, 10, az}}));  // in the point's own chunk, farther
  w.source->put(64, 64, list({{1, 2, bx, 10, bz}}));  // in the next ring, nearer
  const double px = 4161, pz = 4161;
  const auto hit = find_model(w.items(), px, pz, 200, 2);
  ASSERT_TRUE(hit.has_value());
  // Rings are made of chunks, not distances. The first tree is at least 39 units off on both axes,
  // the second under 18 units in all, yet the first wins because its chunk is searched first.
  EXPECT_EQ(hit->x, ax);
  EXPECT_EQ(hit->model, 2);
  EXPECT_FALSE(find_model(w.items(), px, pz, 200, 3).has_value());
  EXPECT_EQ(w.cache->size(), 0u) << "nothing kept in the shared cache";
  // Without the first, the ring beyond finds the second.
  w.depleted.insert("65,65,1");
  // A depleted tree is passed over, so the search goes on to the next ring.
  EXPECT_EQ(find_model(w.items(), px, pz, 200, 2)->x, bx);
  // Model numbers outside 0..19 find nothing and build nothing.
  const int builds = w.source->builds.load();
  EXPECT_FALSE(find_model(w.items(), px, pz, 200, 20).has_value());
  EXPECT_FALSE(find_model(w.items(), px, pz, 200, -1).has_value());
  EXPECT_EQ(w.source->builds.load(), builds);
  EXPECT_FALSE(find_model(w.no_world(), px, pz, 200, 2).has_value());
}

TEST(FindModel, ReachZeroSearchesTheCentreChunkForAnExactSpot) {
  const auto [x, z] = spot(4170, 4170, [](double h) { return pine_kind(h, 10) == 1; });
  World w;
  w.source->put(65, 65, list({{1, 1, x, 10, z, 1.4f}}));
  const auto hit = find_model(w.items(), x, z, 0, 1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->scale, 1.4f);
  // Reach 0 needs no ring beyond the point's own chunk.
  EXPECT_EQ(w.source->builds.load(), 1);
  EXPECT_FALSE(find_model(w.items(), x + 0.25, z, 0, 1).has_value());
}

TEST(FindModel, TreeKindsMapToTheirModelsAndBareGroundHides) {
  const auto [lx, lz] = spot(4170, 4170, [](double h) { return broadleaf_kind(h, 0) == kLoneBroadleaf; });
  World w;
  w.source->put(65, 65,
                list({{10, 1, 4200, 10, 4200},       // fruit: 16
                      {8, 2, 4190, 10, 4190},        // cactus: 17..19
                      {0, 3, lx, 10, lz},            // a lone broadleaf: 9
                      {1, 4, lx + 4, 10, lz + 1}}));  // crowding it
  EXPECT_TRUE(find_model(w.items(), 4200, 4200, 5, 16).has_value());
  // The cactus model follows from the hash of its place: a draw below 0.45 gives 17, below 0.87
  // gives 18, otherwise 19.
  const double g = tree_draw(tree_hash(4190, 4190));
  EXPECT_TRUE(find_model(w.items(), 4190, 4190, 5, g < 0.45 ? 17 : (g < 0.87 ? 18 : 19)).has_value());
  // The pine stands about 4.1 units away, outside the search reach of 3, but it still counts as a
  // neighbour.
  EXPECT_FALSE(find_model(w.items(), lx, lz, 3, 9).has_value()) << "crowded";
  EXPECT_FALSE(find_model(w.items(), lx, lz, 3, 5).has_value()) << "nor found as model 5";
  auto grid = std::make_shared<roads::Bare>();
  // Marks of 200 and more hide what stands on them, so 217 takes the fruit tree away.
  grid->mark(4200, 4200, 217);
  roads::publish(grid);
  EXPECT_FALSE(find_model(w.items(), 4200, 4200, 5, 16).has_value());
  // The published grid is shared by the whole process; left in place, it would hide items in later
  // tests.
  roads::publish(nullptr);
}

TEST(FallWay, FlatOpenGroundFallsAwayAtEightySevenDegrees) {
  World w;
  // The direction (3, 4) has length 5 and comes back as the unit vector (0.6, 0.8).
  const FallWay f = fall_way(w.items(), 4170, 4170, 3, 4, 12);
  EXPECT_EQ(f.dx, 0.6f);
  EXPECT_EQ(f.dz, 0.8f);
  EXPECT_EQ(f.tilt, static_cast<float>(1.518436449235068));
  // A zero direction has no length to divide by; it stays zero and the tilt is still worked out.
  const FallWay still = fall_way(w.items(), 4170, 4170, 0, 0, 12);
  EXPECT_EQ(still.dx, 0);
  EXPECT_EQ(still.dz, 0);
  EXPECT_EQ(still.tilt, f.tilt);
  // Without a world there is no ground to meet: the direction is still made a unit vector, and the
  // tilt is a full quarter turn.
  const FallWay none = fall_way(w.no_world(), 4170, 4170, 0, -2, 12);
  EXPECT_EQ(none.dx, 0);
  EXPECT_EQ(none.dz, -1);
  EXPECT_EQ(none.tilt, 1.5707964f);
}

TEST(FallWay, TurnsPastObstaclesPlusFifteenDegreesFirst) {
  const double x = 4170, z = 4170;
  // 15 degrees in radians.
  const double turn = 0.2617993877991494;
  World w;
  // A small rock 9 units straight ahead (+x), in a cached chunk.
  w.cache->insert({65, 65}, std::make_shared<const std::vector<float>>(list({{3, 1, 4179, 10, 4170, 0.5f}})));
  FallWay f = fall_way(w.items(), x, z, 1, 0, 10);
  // At 9 units out, a line turned by 15 degrees passes the rock about 2.3 units to the side, which
  // is clear enough for this one.
  EXPECT_FLOAT_EQ(f.dx, std::cos(turn));
  EXPECT_FLOAT_EQ(f.dz, std::sin(turn)) << "+15 degrees is tried before -15";
  // Another on the +15 degree line: -15 degrees it is.
  w.cache->insert({65, 65}, std::make_shared<const std::vector<float>>(list(
                                {{3, 1, 4179, 10, 4170, 0.5f},
                                 {3, 2, static_cast<float>(x + 9 * std::cos(turn)), 10,
                                  static_cast<float>(z + 9 * std::sin(turn)), 0.5f}})));
  // The new list replaces the one cached under the same key, so both rocks now count.
  f = fall_way(w.items(), x, z, 1, 0, 10);
  EXPECT_FLOAT_EQ(f.dx, std::cos(turn));
  EXPECT_FLOAT_EQ(f.dz, -std::sin(turn));
  // Depleted obstacles and loose stones do not count; uncached chunks are not seen.
  w.depleted.insert("65,65,1");
  w.cache->insert({65, 65}, std::make_shared<const std::vector<float>>(
                                list({{3, 1, 4179, 10, 4170, 0.5f}, {11, 2, 4177, 10, 4170, 0.5f}})));
  // Straight ahead is free again: the rock at 4179 is depleted and the item at 4177 is a loose
  // stone.
  f = fall_way(w.items(), x, z, 1, 0, 10);
  EXPECT_EQ(f.dx, 1);
  EXPECT_EQ(f.dz, 0);
  World empty;
  empty.source->put(65, 65, list({{3, 1, 4179, 10, 4170, 0.5f}}));
  // The rock is only in the source, and `fall_way` does not build chunks to look for obstacles.
  EXPECT_EQ(fall_way(empty.items(), x, z, 1, 0, 10).dx, 1);
}

TEST(FallWay, LengthsAreHeldToTwoAndForty) {
  // Flat, with a 30-unit step up 30 units away along +x: only a trunk
  // longer than 30 reaches it.
  const auto wall = scatter_test::ground([](double x, double) { return x >= 4200 ? 40.0 : 10.0; });
  World w(wall);
  const auto tilt = [&](double length) { return fall_way(w.items(), 4170, 4170, 1, 0, length).tilt; };
  // A length of 100 is cut to 40, which still reaches the step 30 units away.
  EXPECT_EQ(tilt(100), tilt(40));
  // The longer trunk comes to rest against the step and so tilts less from upright.
  EXPECT_LT(tilt(40), tilt(20));
  // A trunk of 20 ends before the step and falls as on flat ground.
  EXPECT_EQ(tilt(20), static_cast<float>(1.518436449235068));
  EXPECT_EQ(tilt(1), tilt(2));
  // A length that is not a number is treated as the shortest, 2.
  EXPECT_EQ(tilt(std::numeric_limits<double>::quiet_NaN()), tilt(2));
}

}  // namespace

}  // namespace queries_test_unit
