// ZelkWorld's height grids and terrain patches: cells equal to the point
// queries, the same result for any number of workers, sizes as the scripts
// may ask for them, the two meshes of a patch, a failing worker that fails
// only its own call, and worker threads the system refuses, whose work the
// calling thread does (also in `generate`, whose river model starts helper
// threads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/processors.hpp"
#include "engine/allocation.hpp"
#include "engine/math_types.hpp"
#include "extension/helpers.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/refuse_threads.hpp"
#include "tests/support/starve_threads.hpp"
#include "world_fixture.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace world_grids_test_unit {

namespace {

using namespace world_test;
using T = engine::VariantType;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

engine::PackedFloat32Array grid_of(const engine::Ref<extension::ZelkWorld>& w, double x0, double z0,
                                   double step, int64_t n, Path path = Path::Variant) {
  return as<engine::PackedFloat32Array>(
      invoke(w, "height_grid", {Variant(x0), Variant(z0), Variant(step), Variant(n)}, path));
}

TEST(WorldGrids, HeightGridCellsAreHeightAtNarrowed) {
  const auto& w = rivers();
  const double x0 = 3000.25, z0 = 5100.5, step = 7.5;
  const int64_t n = 13;
  const auto g = grid_of(w, x0, z0, step, n);
  ASSERT_EQ(g.size(), 169u);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = 0; c < n; ++c)
      ASSERT_EQ(g[static_cast<std::size_t>(r * n + c)],
                engine::to_float32(as<double>(invoke(w, "height_at", {Variant(x0 + c * step), Variant(z0 + r * step)}))))
          << c << " " << r;
  // One cell: the height at the origin.
  const auto one = grid_of(w, x0, z0, step, 1, Path::Pointer);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], g[0]);
}

TEST(WorldGrids, WorkersDoNotChangeTheResult) {
  const auto w = extension::ZelkWorld::holding(rivers()->generator());
  w->set_workers(1);
  const auto alone = grid_of(w, 1200, 6400, 3, 41);
  const auto patch_alone = invoke(w, "terrain_patch", {Variant(1300.0), Variant(6500.0), Variant(2.0), Variant(int64_t{17})});
  for (unsigned k : {2u, 3u, 8u, 64u, 0u}) {
    w->set_workers(k);
    EXPECT_TRUE(grid_of(w, 1200, 6400, 3, 41) == alone) << k;
    EXPECT_TRUE(invoke(w, "terrain_patch", {Variant(1300.0), Variant(6500.0), Variant(2.0), Variant(int64_t{17})}) ==
                patch_alone)
        << k;
  }
}

TEST(WorldGrids, HeightGridRequestsThatGiveNothing) {
  const auto& w = lakes();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x0, z0, step;
    int64_t n;
  };
  const Case cases[] = {{0, 0, 1, 0},    {0, 0, 1, -1},   {0, 0, 1, INT64_MIN}, {kNaN, 0, 1, 4},
                        {0, inf, 1, 4},  {0, 0, kNaN, 4}, {0, 0, -inf, 4}};
  for (const Case& c : cases)
    for (Path path : {Path::Variant, Path::Pointer})
      EXPECT_TRUE(grid_of(w, c.x0, c.z0, c.step, c.n, path).is_empty()) << c.x0 << " " << c.step << " " << c.n;
}

const engine::Array& mesh(const engine::Array& patch, std::size_t i) {
  return *patch[i].get_if<engine::Array>();
}

TEST(WorldGrids, TerrainPatchOfTwoByTwo) {
  const auto& w = rivers();
  for (int64_t n : {0, 1, 2}) {
    const auto patch = as<engine::Array>(invoke(w, "terrain_patch", {Variant(4000.0), Variant(4100.0), Variant(2.0), Variant(n)}));
    ASSERT_EQ(patch.size(), 2u) << n;
    for (std::size_t m = 0; m < 2; ++m) {
      const engine::Array& a = mesh(patch, m);
      ASSERT_EQ(a.size(), 13u);
      const auto v = as<engine::PackedVector3Array>(a[extension::kMeshVertex]);
      ASSERT_EQ(v.size(), 4u);
      EXPECT_EQ(v[0].x, 3999.0f);
      EXPECT_EQ(v[0].z, 4099.0f);
      EXPECT_EQ(v[3].x, 4001.0f);
      EXPECT_EQ(v[3].z, 4101.0f);
      EXPECT_TRUE(as<engine::PackedInt32Array>(a[extension::kMeshIndex]) == (engine::PackedInt32Array{0, 1, 2, 1, 3, 2}));
      EXPECT_EQ(as<engine::PackedVector3Array>(a[extension::kMeshNormal]).size(), 4u);
      EXPECT_EQ(as<engine::PackedColorArray>(a[extension::kMeshColor]).size(), 4u);
    }
  }
}

TEST(WorldGrids, TerrainPatchGroundAndWater) {
  const auto& w = rivers();
  // Around a river: some vertices wet, some dry.
  const auto& s = w->generator()->drainage()->segments()[w->generator()->drainage()->segments().size() / 2];
  const double cx = std::round(s.x0), cz = std::round(s.z0);
  const auto patch = as<engine::Array>(invoke(w, "terrain_patch", {Variant(cx), Variant(cz), Variant(2.0), Variant(int64_t{3})}));
  ASSERT_EQ(patch.size(), 2u);
  const auto ground = as<engine::PackedVector3Array>(mesh(patch, 0)[extension::kMeshVertex]);
  const auto water = as<engine::PackedVector3Array>(mesh(patch, 1)[extension::kMeshVertex]);
  ASSERT_EQ(ground.size(), 9u);
  ASSERT_EQ(water.size(), 9u);
  // Vertices run from cx - 2 to cx + 2.
  EXPECT_EQ(ground[0].x, engine::to_float32(cx - 2));
  EXPECT_EQ(ground[8].x, engine::to_float32(cx + 2));
  EXPECT_EQ(ground[8].z, engine::to_float32(cz + 2));
  for (std::size_t k = 0; k < 9; ++k) {
    const double x = cx - 2 + 2.0 * static_cast<double>(k % 3), z = cz - 2 + 2.0 * static_cast<double>(k / 3);
    const auto sample = w->generator()->sample(x, z);
    const float h = engine::to_float32(sample.height), lv = engine::to_float32(sample.water);
    EXPECT_EQ(ground[k].y, h) << k;
    EXPECT_EQ(water[k].y, lv > h ? lv : h - 0.6f) << k;
  }
  // Ground colours are the biome colours.
  const auto colours = as<engine::PackedColorArray>(mesh(patch, 0)[extension::kMeshColor]);
  const uint32_t c0 = scene::patch_colour(w->generator()->sample(cx - 2, cz - 2).biome);
  EXPECT_EQ(colours[0].r, static_cast<float>((c0 >> 16) & 0xff) / 255.0f);
  EXPECT_EQ(colours[0].a, 1.0f);
}

TEST(WorldGrids, TerrainPatchRequestsThatGiveNothing) {
  const auto& w = lakes();
  for (auto [cx, step, n] : {std::tuple{0.0, 1.0, int64_t{-1}}, {0.0, 1.0, INT64_MIN}, {kNaN, 1.0, int64_t{3}},
                             {0.0, std::numeric_limits<double>::infinity(), int64_t{3}}}) {
    const auto patch = invoke(w, "terrain_patch", {Variant(cx), Variant(0.0), Variant(step), Variant(n)});
    EXPECT_EQ(patch.type(), T::Array);
    EXPECT_TRUE(as<engine::Array>(patch).is_empty()) << cx << " " << n;
  }
}

// A terrain whose height throws somewhere in the grid, as a fault or
// exhausted memory in a worker would: the call fails with what went wrong
// (memory as the method's "out of memory", reported as the engine's own
// allocation failures are; anything else as it was thrown, which the call
// entry reports as a fault) rather than handing back an empty grid that
// reads as "no generator"; the process goes on, and the next grid is whole.
TEST(WorldGrids, AFailingWorkerFailsOnlyItsCall) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* text;  // what the call's exception says
  };
  const std::vector<Case> cases = {
      {"fault", [] { throw std::runtime_error("broken cell"); }, "broken cell"},
      {"memory", [] { throw std::bad_alloc(); }, "out of memory making a grid of 8 x 8 cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::FixtureTerrain::Options o;
    o.ground = [&c](double x, double z) {
      if (x == 30 && z == 40) c.fail();
      return x + 1000 * z;
    };
    const scene::FixtureTerrain broken(o);
    for (unsigned workers : {1u, 4u}) {
      const auto check = [&](const std::function<void()>& call) {
        try {
          call();
          ADD_FAILURE() << "no failure with " << workers << " workers";
        } catch (const engine::AllocationFailure& e) {
          EXPECT_EQ(std::string_view(c.name), "memory");
          EXPECT_STREQ(e.what(), c.text);
        } catch (const std::exception& e) {
          EXPECT_EQ(std::string_view(c.name), "fault");
          EXPECT_STREQ(e.what(), c.text);
        }
      };
      check([&] { extension::height_cells(broken, 0, 0, 10, 8, workers); });
      check([&] { extension::patch_cells(broken, scene::PatchPlan{8, 0, 0}, 10, workers); });
    }
    const auto whole = extension::height_cells(broken, 1, 0, 10, 8, 4);
    ASSERT_EQ(whole.size(), 64u);
    EXPECT_EQ(whole[9], 11 + 1000 * 10);
    const auto cells = extension::patch_cells(broken, scene::PatchPlan{3, 1, 0}, 10, 2);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[4].ground, 11 + 1000 * 10);
    EXPECT_EQ(cells[4].colour, scene::patch_colour(2));
  }
}

// The same result, but for the milliseconds a bake took.
bool same_result(const Variant& a, const Variant& b) {
  const auto* da = a.get_if<engine::Dictionary>();
  const auto* db = b.get_if<engine::Dictionary>();
  if (da == nullptr || db == nullptr) return a == b;
  if (da->size() != db->size()) return false;
  for (std::size_t i = 0; i < da->size(); ++i) {
    if (!(da->key_at(i) == db->key_at(i))) return false;
    if (!(da->key_at(i) == Variant("ms")) && !(da->value_at(i) == db->value_at(i))) return false;
  }
  return true;
}

// Grid worker threads that the system refuses are no failure: the calling
// thread does their blocks, and the call gives what it gives with all of
// them; the bake of ZelkLand's `bake_now` likewise. (The death test's child
// process is left too little address space for another thread's stack.)
TEST(WorldGridsDeathTest, WorkerThreadsTheSystemRefusesLeaveTheirWorkToTheCaller) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "not under the sanitizers";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* cls;
    const char* method;
  };
  for (const Case c : {Case{"ZelkWorld", "height_grid"}, Case{"ZelkWorld", "terrain_patch"},
                       Case{"ZelkLand", "bake_now"}}) {
    SCOPED_TRACE(c.method);
    const auto report = [&c] {
      const auto world = extension::ZelkWorld::holding(lakes()->generator());
      engine::Ref<engine::Object> target = world;
      if (std::string_view(c.cls) == "ZelkLand") {
        target = extension_test::create(c.cls);
        invoke(target, "setup", {Variant(engine::Ref<engine::Object>(world))});
      }
      const std::vector<Variant> args{Variant(1000.0), Variant(1000.0), Variant(2.0), Variant(int64_t{16})};
      const auto want = extension_test::call(target, c.method, args);
      if (!want.ok()) std::_Exit(4);
      harness::ErrorCapture errors;
      if (!test_support::starve_threads()) std::_Exit(3);
      const auto r = extension_test::call(target, c.method, args);
      const bool same = r.ok() && same_result(r.value, want.value);
      std::fprintf(stderr, "[%s] [%s] [%s]\n", r.ok() ? "ok" : "failed", same ? "same" : "other", errors.text().c_str());
      std::_Exit(same ? 0 : 1);
    };
    EXPECT_EXIT(report(), testing::ExitedWithCode(0), "\\[ok\\] \\[same\\] \\[\\]");
  }
}

// A world with rivers samples its terrain on helper threads while it is
// generated: helpers the system refuses leave their rows to the calling
// thread, and `generate` builds the same world.
TEST(WorldGrids, AGenerateWhoseHelpersAreRefusedBuildsTheSameWorld) {
  if (common::usable_processors() < 2) GTEST_SKIP() << "one processor: the river model starts no helper";
  const auto made = [](int allowed) {
    const auto w = extension::ZelkWorld::holding(lakes()->generator());
    const test_support::RefuseThreads refused(allowed);
    harness::ErrorCapture errors;
    const auto r = extension_test::call(w, "generate", {Variant(int64_t{0xC0FFEE11}), Variant(int64_t{7})});
    EXPECT_TRUE(r.ok()) << allowed;
    EXPECT_EQ(errors.text(), "") << allowed;
    EXPECT_GT(refused.refused(), 0) << allowed;
    return w->generator();
  };
  const auto want = world::WorldGen::create(0xC0FFEE11, 7);
  for (const int allowed : {0, 1}) {
    // One helper a processor beyond the calling thread: on two, allowing
    // one refuses nothing.
    if (allowed > 0 && common::usable_processors() < 3) continue;
    const auto got = made(allowed);
    ASSERT_TRUE(got && got->drainage()) << allowed;
    const auto& a = got->drainage()->raw();
    const auto& b = want->drainage()->raw();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size_bytes()), 0) << allowed;
    EXPECT_EQ(got->height_at(4321.5, 1234.25), want->height_at(4321.5, 1234.25)) << allowed;
  }
}

}  // namespace

}  // namespace world_grids_test_unit
