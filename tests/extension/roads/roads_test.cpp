// ZelkRoads as a script sees it: its registration, the neutral answers
// without a world, a build from a decoded state collected by `take`, the
// bare window (also one the engine has no room for), the deck queries and
// the preview, through both call paths;
// and the native update that the ZelkNet bridge forwards to, with a worker
// that cannot start.
#include "extension/roads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extension/world.hpp"
#include "scene/roads/bare.hpp"
#include "tests/extension/library.hpp"
#include "tests/host/host.hpp"
#include "tests/scene/roads/fixtures.hpp"
#include "tests/scene/roads/road_state.hpp"
#include "tests/support/starve_threads.hpp"

namespace {

using engine::Variant;
using harness::Path;
using T = engine::VariantType;
using namespace std::chrono_literals;
using extension_test::as;
using extension_test::at;
using extension_test::invoke;
using extension_test::keys;

// Typed as the extension class, so that a test can also reach service() and update_from(), which
// are no part of the method table below.
engine::Ref<extension::ZelkRoads> fresh() { return extension_test::create<extension::ZelkRoads>("ZelkRoads"); }

TEST(ZelkRoads, RegistersItsMethods) {
  const std::vector<extension_test::MethodRow> rows = {
      {"setup", {{"world", T::Object}}, T::Nil, 1},
      {"update", {{"net", T::Object}}, T::Nil, 1},
      {"take", {}, T::Dictionary, 1},
      {"bare_window", {{"x", T::Float}, {"z", T::Float}, {"n", T::Int}, {"force", T::Bool}}, T::Dictionary, 1},
      {"floor_at", {{"x", T::Float}, {"z", T::Float}}, T::Float, 5},
      {"decks", {}, T::PackedFloat64Array, 5},
      {"bare_at", {{"x", T::Float}, {"z", T::Float}}, T::Float, 5},
      {"preview", {{"pts", T::PackedVector2Array}}, T::Dictionary, 1},
      {"bridge_list", {}, T::PackedFloat32Array, 5},
  };
  extension_test::expect_methods("ZelkRoads", rows);
  const auto info = harness::class_view("ZelkRoads");
  ASSERT_TRUE(info);
  // T::Object in the table says only that an object is expected, so the class each argument asks
  // for is checked apart. The indices hold because setup and update come first in the registered
  // order.
  EXPECT_EQ(info->methods[0].args()[0].class_name, "ZelkWorld");
  EXPECT_EQ(info->methods[1].args()[0].class_name, "ZelkNet");
}

TEST(ZelkRoads, NeutralAnswersWithoutAWorld) {
  roads::publish(nullptr);  // the process-wide bare-ground grid as before any build
  const auto r = fresh();
  const Variant f1(1.0);
  // Each method goes through both call paths, as the two hand arguments and results over
  // differently and could disagree.
  for (Path path : {Path::Variant, Path::Pointer}) {
    EXPECT_TRUE(as<engine::Dictionary>(invoke(r, "take", {}, path)).is_empty());
    EXPECT_TRUE(as<engine::Dictionary>(invoke(r, "bare_window", {f1, f1, Variant(int64_t{32}), Variant(true)}, path)).is_empty());
    // NaN stands for "no deck here": 0 could be mistaken for a floor at height 0. bare_at does
    // answer 0, which holds because the published grid was cleared above.
    EXPECT_TRUE(std::isnan(as<double>(invoke(r, "floor_at", {f1, f1}, path))));
    EXPECT_TRUE(as<engine::PackedFloat64Array>(invoke(r, "decks", {}, path)).is_empty());
    EXPECT_EQ(as<double>(invoke(r, "bare_at", {f1, f1}, path)), 0);
    const engine::PackedVector2Array line{{0, 0}, {10, 0}};
    EXPECT_TRUE(as<engine::Dictionary>(invoke(r, "preview", {Variant(line)}, path)).is_empty());
    EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(r, "bridge_list", {}, path)).is_empty());
  }
  // A world without a generator changes nothing.
  const auto w = extension_test::create("ZelkWorld");
  invoke(r, "setup", {Variant(w)});
  EXPECT_FALSE(r->service().shared());
  // Without a world, update reads nothing.
  auto s = road_state_test::road_state();
  s.put("settlements", "1", {{"x", 5.0}});
  // The settlement gives update something to build from, so staying idle is due to the absent
  // world and not to an empty state.
  r->update_from(&s.d);
  EXPECT_FALSE(r->service().busy());
}

TEST(ZelkRoads, SetupNeedsAZelkWorld) {
  const auto r = fresh();
  harness::ErrorCapture errors;
  // Two kinds of wrong argument: no object at all, and a live object of another class. The second
  // passes a check for T::Object alone, so setup has to look at the class too.
  for (const Variant& bad : {Variant(), Variant(extension_test::create("ZelkRoads"))}) {
    const auto out = extension_test::call(engine::Ref<engine::Object>(r), "setup", {bad});
    EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument);
  }
  EXPECT_NE(errors.text().find("(world)"), std::string::npos) << errors.text();
}

// An object set up over a generated world, with the test's clock and jobs.
struct Rig {
  engine::Ref<extension::ZelkRoads> roads = fresh();
  roads_test::ManualClock clock;
  roads_test::HeldJobs jobs;
  viewtest::State state = road_state_test::road_state();

  // The clock and the spawn function are in place before any update, so that even the first build
  // is timed by the test and held until jobs.run(). A constructor cannot use gtest's fatal
  // assertions, so a failed generate is recorded and construction goes on. The local reference to
  // the world ends here: later calls work with what setup kept.
  Rig() {
    roads->service().set_clock(clock.fn());
    roads->service().set_spawn(jobs.fn());
    const auto world = extension_test::create("ZelkWorld");
    EXPECT_TRUE(extension_test::call(world, "generate", {Variant(int64_t{12345}), Variant(int64_t{1})}).ok());
    invoke(roads, "setup", {Variant(world)});
  }
};

TEST(ZelkRoads, ABuildFromTheDecodedStateIsTakenOnce) {
  Rig rig;
  ASSERT_TRUE(rig.roads->service().shared());
  rig.roads->update_from(nullptr);  // no decoded state yet: nothing read
  EXPECT_EQ(rig.jobs.started, 0);
  // The manual clock stands still unless told to move, so time passes between two updates just
  // where the test says so.
  rig.clock.advance(1s);
  rig.state.put("settlements", "1", {{"owner", std::string("a")}, {"x", 1000.0}, {"z", 1000.0}, {"level", 3.0}});
  rig.state.put("settlements", "2", {{"owner", std::string("a")}, {"x", 1200.0}, {"z", 1000.0}});
  rig.state.put("buildings", "b1", {{"type", std::string("hut")}, {"settlement", std::string("1")}, {"gx", 505.0},
                                    {"gz", 505.0}});
  rig.roads->update_from(&rig.state.d);
  // The job is counted as started but does no work until jobs.run(), which makes the "still
  // building" answer certain instead of a matter of timing.
  ASSERT_EQ(rig.jobs.started, 1);
  EXPECT_TRUE(as<engine::Dictionary>(invoke(rig.roads, "take", {})).is_empty());  // still building
  rig.jobs.run();
  const auto d = as<engine::Dictionary>(invoke(rig.roads, "take", {}));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"items", "drop", "villages", "roads", "bridges", "ms",
                                               "villages_ms", "read_ms"}));
  EXPECT_EQ(as<int64_t>(at(d, "villages")), 2);
  EXPECT_EQ(as<int64_t>(at(d, "roads")), 1);
  EXPECT_EQ(as<int64_t>(at(d, "bridges")), 0);
  // The time for the villages is a part of the whole, so it can equal the total but not exceed it.
  EXPECT_GE(as<double>(at(d, "ms")), as<double>(at(d, "villages_ms")));
  EXPECT_EQ(as<double>(at(d, "read_ms")), 0);  // the test's clock stood still
  EXPECT_TRUE(as<engine::PackedStringArray>(at(d, "drop")).is_empty());
  const auto items = as<engine::Array>(at(d, "items"));
  // One item for each village and each road: 2 + 1 = 3.
  ASSERT_EQ(items.size(), 3u);
  const std::vector<std::string> item_keys = {"id",      "road",          "vertices",        "colors",
                                              "uvs",     "indices",       "bridge_vertices", "bridge_colors"};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto item = as<engine::Dictionary>(items[i]);
    EXPECT_EQ(keys(item), item_keys);
    ids.push_back(as<engine::String>(at(item, "id")).utf8());
    const auto vertices = as<engine::PackedVector3Array>(at(item, "vertices"));
    EXPECT_EQ(as<engine::PackedColorArray>(at(item, "colors")).size(), vertices.size());
    EXPECT_EQ(as<engine::PackedVector2Array>(at(item, "uvs")).size(), vertices.size());
    // The cast also catches negative indices: -1 becomes the largest std::size_t and fails the
    // comparison.
    for (int32_t k : as<engine::PackedInt32Array>(at(item, "indices"))) EXPECT_LT(static_cast<std::size_t>(k), vertices.size());
    // The first letter of the id tells the kind, 'r' for a road and 'v' for a village, and has to
    // agree with the flag.
    EXPECT_EQ(as<bool>(at(item, "road")), ids.back()[0] == 'r');
  }
  // The order counts too: the villages come before the road. The road's id is r2, and it goes
  // together with settlement "2" further down.
  EXPECT_EQ(ids, (std::vector<std::string>{"v1", "v2", "r2"}));
  EXPECT_TRUE(as<engine::Dictionary>(invoke(rig.roads, "take", {})).is_empty());

  // The bare ground under the hut, as a window and as a point value.
  const auto w = as<engine::Dictionary>(invoke(rig.roads, "bare_window", {Variant(1012.0), Variant(1012.0), Variant(int64_t{32}), Variant(false)}));
  // The origin is not simply the point asked for less half the window, 1012 - 16 = 996, but 992. A
  // caller must therefore place the data by the x0 and z0 it gets back.
  EXPECT_EQ(keys(w), (std::vector<std::string>{"data", "x0", "z0", "n"}));
  EXPECT_EQ(as<int64_t>(at(w, "n")), 32);
  EXPECT_EQ(as<int64_t>(at(w, "x0")), 992);
  EXPECT_EQ(as<engine::PackedByteArray>(at(w, "data")).size(), 32u * 32);
  // The same window again, with no new grid and without `force`, is answered with an empty
  // dictionary: the caller already has it. The point query below does not depend on what was
  // handed out.
  EXPECT_TRUE(as<engine::Dictionary>(invoke(rig.roads, "bare_window", {Variant(1012.0), Variant(1012.0), Variant(int64_t{32}), Variant(false)})).is_empty());
  EXPECT_EQ(as<double>(invoke(rig.roads, "bare_at", {Variant(1012.5), Variant(1012.5)})), 1.0);

  // Settlement "2" goes: its village and road are dropped.
  rig.state.remove("settlements", "2");
  rig.clock.advance(1s);
  rig.roads->update_from(&rig.state.d);
  rig.jobs.run();
  const auto d2 = as<engine::Dictionary>(invoke(rig.roads, "take", {}, Path::Pointer));
  // Village v1 did not change, so it is not sent again: a result carries what is new and what is
  // gone, not the whole scene.
  EXPECT_TRUE(as<engine::Array>(at(d2, "items")).is_empty());
  const auto drop = as<engine::PackedStringArray>(at(d2, "drop"));
  ASSERT_EQ(drop.size(), 2u);
  EXPECT_EQ(drop[0].utf8(), "r2");
  EXPECT_EQ(drop[1].utf8(), "v2");
}

// A window the engine has no room for fails its call, and the next call
// without `force` answers it, though no grid was published since.
TEST(ZelkRoads, AWindowTheEngineCouldNotMakeComesWithTheNextCall) {
  // The grid is published for the process, so the object needs neither a world nor a build to
  // answer from it. It is filled before it is published, as it is shared as const from then on.
  roads::Bare grid;
  grid.mark(1012, 1012, 255);
  roads::publish(std::make_shared<const roads::Bare>(std::move(grid)));
  const auto r = fresh();
  const std::vector<Variant> args = {Variant(1012.0), Variant(1012.0), Variant(int64_t{32}), Variant(false)};
  {
    // The limit ends with this block, so the second call has its memory back.
    const host::MemoryLimit limit(64);
    harness::ErrorCapture errors;
    EXPECT_FALSE(extension_test::call(r, "bare_window", args).ok());
    ASSERT_FALSE(errors.lines().empty());
    // The engine may report lines of its own first, so the last one is compared. 1024 elements are
    // the window's 32 * 32 bytes.
    EXPECT_EQ(errors.lines().back(), "ZelkRoads.bare_window: out of memory making a PackedByteArray of 1024 elements");
  }
  // The failed call must not count the window as handed out. If it did, this call would get an
  // empty dictionary and the caller would keep stale ground.
  const auto w = as<engine::Dictionary>(invoke(r, "bare_window", args));
  ASSERT_FALSE(w.is_empty());
  EXPECT_EQ(as<engine::PackedByteArray>(at(w, "data")).size(), 32u * 32);
  EXPECT_TRUE(as<engine::Dictionary>(invoke(r, "bare_window", args)).is_empty()) << "once";
}

TEST(ZelkRoads, UpdateReadsOnlyWhileTheStateOwnerCanBeBound) {
  Rig rig;
  rig.state.put("settlements", "1", {{"x", 1000.0}, {"z", 1000.0}});
  const auto owner = extension_test::create("ZelkWorld");
  ASSERT_TRUE(owner->bind_exclusive());  // another call holds it
  // With the owner held elsewhere the update gives up quietly: it neither throws nor starts a job,
  // and a later call picks the state up.
  rig.roads->update_from(&rig.state.d, owner.get());
  EXPECT_EQ(rig.jobs.started, 0);
  owner->release_exclusive();
  rig.clock.advance(1s);
  rig.roads->update_from(&rig.state.d, owner.get());
  EXPECT_EQ(rig.jobs.started, 1);
  // The owner is free again after the read.
  EXPECT_TRUE(owner->bind_exclusive());
  // Undoes the binding that the check above took.
  owner->release_exclusive();
}

TEST(ZelkRoads, AWorkerThatCannotStartFailsTheUpdate) {
  Rig rig;
  rig.state.put("settlements", "1", {{"x", 1000.0}, {"z", 1000.0}});
  rig.jobs.fail = true;
  try {
    rig.roads->update_from(&rig.state.d);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to spawn thread");
  }
  // A failed start must not leave the service marked as building, with no job that could ever
  // finish.
  EXPECT_FALSE(rig.roads->service().busy());
}

// A worker thread the system refuses fails the update with the system's own
// text after the short one, as the other classes' do, and starts no build
// (in a child process whose address space is too small for another thread).
TEST(ZelkRoadsDeathTest, AWorkerTheSystemRefusesFailsTheUpdateWithItsText) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child alone. No spawn function is set here, unlike in Rig, so the update asks the
  // system for a real thread. The object and the state are made before the address space is cut,
  // since allocations may fail afterwards.
  const auto report = [] {
    const auto r = fresh();
    r->service().setup(roads::Shared::over(roads_test::flat()));
    auto state = road_state_test::road_state();
    state.put("settlements", "1", {{"x", 1000.0}, {"z", 1000.0}});
    // A status of its own, so that a child that could not be starved is not taken for a pass.
    if (!test_support::starve_threads()) std::_Exit(3);
    std::string what = "no error";
    try {
      r->update_from(&state.d);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    // EXPECT_EXIT matches its pattern against standard error, so the outcome is reported there.
    std::fprintf(stderr, "[%s] busy %d\n", what.c_str(), r->service().busy() ? 1 : 0);
    std::_Exit(0);
  };
  // The pattern asks for text after the colon, so the short message alone does not pass, nor does
  // "no error".
  EXPECT_EXIT(report(), testing::ExitedWithCode(0), "\\[failed to spawn thread: [A-Za-z].+\\] busy 0");
}

TEST(ZelkRoads, PreviewDecksAndFloors) {
  const auto r = fresh();
  r->service().setup(roads::Shared::over(roads_test::river(roads_test::channel(100))));
  // From z 80 to 120 at x 50 the line crosses the channel and needs a bridge, unlike the dry line
  // from z 0 to 40 at the end.
  const engine::PackedVector2Array across{{50, 80}, {50, 120}};
  const auto item = as<engine::Dictionary>(invoke(r, "preview", {Variant(across)}));
  EXPECT_EQ(as<engine::String>(at(item, "id")).utf8(), "preview");
  EXPECT_TRUE(as<bool>(at(item, "road")));
  EXPECT_EQ(as<engine::PackedVector3Array>(at(item, "vertices")).size(), 14u);
  const auto bridge = as<engine::PackedVector3Array>(at(item, "bridge_vertices"));
  EXPECT_FALSE(bridge.is_empty());
  EXPECT_EQ(as<engine::PackedColorArray>(at(item, "bridge_colors")).size(), bridge.size());

  const auto decks = as<engine::PackedFloat64Array>(invoke(r, "decks", {}));
  // One deck takes seven numbers. bridge_list gives the first four of them as floats, hence the
  // cast before comparing, and the fifth, decks[4], is the floor height at the point (decks[0],
  // decks[1]).
  ASSERT_EQ(decks.size(), 7u);
  const auto list = as<engine::PackedFloat32Array>(invoke(r, "bridge_list", {}, Path::Pointer));
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list[i], static_cast<float>(decks[i]));
  EXPECT_EQ(as<double>(invoke(r, "floor_at", {Variant(decks[0]), Variant(decks[1])})), decks[4]);
  EXPECT_TRUE(std::isnan(as<double>(invoke(r, "floor_at", {Variant(0.0), Variant(0.0)}, Path::Pointer))));

  // A line of one point changes nothing; a dry line clears the preview's decks.
  EXPECT_TRUE(as<engine::Dictionary>(invoke(r, "preview", {Variant(engine::PackedVector2Array{{1, 1}})})).is_empty());
  // The refused line leaves the earlier preview's deck standing, all seven numbers of it.
  EXPECT_EQ(as<engine::PackedFloat64Array>(invoke(r, "decks", {})).size(), 7u);
  invoke(r, "preview", {Variant(engine::PackedVector2Array{{0, 0}, {0, 40}})});
  EXPECT_TRUE(as<engine::PackedFloat64Array>(invoke(r, "decks", {})).is_empty());
}

}  // namespace
