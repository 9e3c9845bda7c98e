// put, grid and surface.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "extension/grid.hpp"
#include "extension/helpers.hpp"
#include "tests/extension/library.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using engine::Variant;
using engine::VariantType;

// Dictionaries, arrays and packed arrays live in the engine: the library is
// loaded before a test makes one, whichever test runs first.
class EngineValues : public testing::Test {
 protected:
  void SetUp() override { extension_test::load_library(); }
};
using Put = EngineValues;
using Surface = EngineValues;

TEST_F(Put, StoresEachTypeUnderAStringKeyInCallOrder) {
  engine::Dictionary d;
  std::string owned = "owned";
  extension::put(d, "f32", 0.1f);
  extension::put(d, "f64", 0.1);
  extension::put(d, "i", int64_t{-3});
  extension::put(d, "u", 7u);
  extension::put(d, "b", true);
  extension::put(d, "s", owned);
  extension::put(d, "v", std::string_view("view"));
  extension::put(d, "e", engine::String("engine"));
  extension::put(d, "r", engine::Rect2{{1, 2}, {3, 4}});
  extension::put(d, "p", engine::PackedFloat32Array{1.5f});
  extension::put(d, "a", engine::Array());
  extension::put(d, "d", engine::Dictionary());
  const std::pair<const char*, VariantType> want[] = {
      {"f32", VariantType::Float},  {"f64", VariantType::Float},
      {"i", VariantType::Int},      {"u", VariantType::Int},
      {"b", VariantType::Bool},     {"s", VariantType::String},
      {"v", VariantType::String},   {"e", VariantType::String},
      {"r", VariantType::Rect2},    {"p", VariantType::PackedFloat32Array},
      {"a", VariantType::Array},    {"d", VariantType::Dictionary},
  };
  ASSERT_EQ(d.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(d.key_at(i).type(), VariantType::String);  // never a StringName
    EXPECT_TRUE(d.key_at(i) == Variant(want[i].first));
    EXPECT_EQ(d.value_at(i).type(), want[i].second) << want[i].first;
  }
  EXPECT_EQ(*d.get("f32").get_if<double>(), 0.10000000149011612);
  EXPECT_EQ(*d.get("f64").get_if<double>(), 0.1);
  // Overwriting keeps the position.
  extension::put(d, "i", 9);
  EXPECT_TRUE(d.key_at(2) == Variant("i"));
  EXPECT_TRUE(d.value_at(2) == Variant(9));
}

TEST(Grid, BlockSplit) {
  struct Case {
    std::size_t n;
    unsigned workers, rows, blocks;
  };
  const Case cases[] = {{100, 8, 13, 8}, {3, 8, 1, 3}, {10, 4, 3, 4}, {1, 8, 1, 1},
                        {0, 8, 0, 0},    {8, 8, 1, 8}, {9, 8, 2, 5}, {5, 1, 5, 1}};
  for (const auto& c : cases) {
    auto plan = extension::grid_plan(c.n, c.workers);
    EXPECT_EQ(plan.rows_per_block, c.rows) << c.n << "/" << c.workers;
    EXPECT_EQ(plan.blocks, c.blocks) << c.n << "/" << c.workers;
  }
  EXPECT_GE(extension::available_workers(), 1u);
}

TEST(Grid, EdgeSizesAndOneThreadPerBlock) {
  std::atomic<int> calls{0};
  auto none = extension::grid<int>(0, [&](std::size_t, std::size_t) { return ++calls; });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(calls, 0);

  std::vector<std::pair<std::size_t, std::size_t>> seen;
  auto one = extension::grid<int>(1, [&](std::size_t x, std::size_t z) {
    seen.emplace_back(x, z);
    return 5;
  });
  EXPECT_EQ(one, std::vector<int>{5});
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));

  // The cells of the calling thread, and of each helper, by block of rows.
  const auto threads_of = [](std::size_t n, unsigned workers) {
    std::mutex m;
    std::set<std::thread::id> threads;
    auto cells = extension::grid<std::thread::id>(
        n,
        [&](std::size_t, std::size_t) {
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
          return std::this_thread::get_id();
        },
        workers);
    return std::pair{cells, threads};
  };
  // Too few cells to pay for a helper's start (8 x 8, or 22 x 22 below two
  // helpers' worth): the calling thread alone, and no thread asked for.
  for (const std::size_t n : {std::size_t{3}, std::size_t{8}, std::size_t{22}}) {
    SCOPED_TRACE(n);
    const test_support::RefuseThreads counted(0, "zelk-cells");
    const auto [cells, threads] = threads_of(n, 8);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(counted.refused(), 0) << "no helper was asked for";
  }
  // 64 x 64 cells are worth 16 helpers: one block of 8 rows for each of 8
  // workers, the caller among them, each block on one thread.
  const auto [cells, threads] = threads_of(64, 8);
  EXPECT_EQ(threads.size(), 8u);
  EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
  for (std::size_t z = 0; z < 64; ++z)
    for (std::size_t x = 1; x < 64; ++x) EXPECT_EQ(cells[z * 64 + x], cells[(z / 8 * 8) * 64]) << x << ", " << z;
  // 40 x 40 cells (1,600) are worth 6 threads, whatever more are offered.
  EXPECT_EQ(threads_of(40, 12).second.size(), 6u);
}

TEST(Grid, SameResultWhateverTheWorkerCount) {
  auto cell = [](std::size_t x, std::size_t z) {
    return static_cast<float>(std::sin(static_cast<double>(x) * 0.37) * std::cos(z * 0.11) + x);
  };
  const auto one = extension::grid<float>(101, cell, 1);
  ASSERT_EQ(one.size(), 101u * 101u);
  for (std::size_t z = 0; z < 101; z += 17)
    for (std::size_t x = 0; x < 101; x += 13) EXPECT_EQ(one[z * 101 + x], cell(x, z));
  for (unsigned w : {2u, 3u, 8u, 200u}) EXPECT_EQ(extension::grid<float>(101, cell, w), one) << w;
}

// Workers the system refuses leave their blocks to the calling thread: the
// same cells, on the workers it gives and the caller.
TEST(Grid, RefusedWorkersLeaveTheirBlocksToTheCaller) {
  auto cell = [](std::size_t x, std::size_t z) {
    return static_cast<float>(std::sin(static_cast<double>(x) * 0.37) * std::cos(z * 0.11) + x);
  };
  const auto one = extension::grid<float>(40, cell, 1);
  for (const int allowed : {0, 2}) {
    SCOPED_TRACE(allowed);
    {
      const test_support::RefuseThreads refused(allowed, "zelk-cells");
      EXPECT_EQ(extension::grid<float>(40, cell, 4), one);
    }
    const test_support::RefuseThreads refused(allowed, "zelk-cells");
    std::mutex m;
    std::set<std::thread::id> threads;
    (void)extension::grid<int>(
        40,
        [&](std::size_t, std::size_t) {
          std::lock_guard lock(m);
          threads.insert(std::this_thread::get_id());
          return 0;
        },
        4);
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(allowed) + 1);
    EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
  }
}

TEST(Grid, CellFaultFailsTheWholeCall) {
  std::atomic<int> done{0};
  auto bad = [&](std::size_t x, std::size_t z) -> int {
    if (x == 2 && z == 5) throw std::runtime_error("bad cell");
    ++done;
    return 1;
  };
  EXPECT_THROW(extension::grid<int>(64, bad, 4), std::runtime_error);
  // Every other worker finished its block (16 rows) before the call
  // returned.
  EXPECT_GE(done.load(), 64 * 48);
  EXPECT_THROW(extension::grid<int>(std::size_t{1} << 40, bad, 4), std::length_error);
}

// Handed a stop token, the grid gives up as soon as it is asked: every
// worker at its next cell, and before any cell when asked already.
TEST(Grid, AStopRequestEndsEveryWorkerAtItsNextCell) {
  std::stop_source stop;
  std::atomic<int> calls{0};
  std::atomic<int> at_stop{0};
  auto cell = [&](std::size_t, std::size_t) {
    if (++calls == 100) {
      stop.request_stop();
      // Until the request is made, the other workers go on freely.
      at_stop = calls.load();
    }
    return 1;
  };
  EXPECT_THROW(extension::grid<int>(200, cell, 4, stop.get_token()), common::Stopped);
  EXPECT_LE(calls.load(), at_stop.load() + 3) << "each other worker at most finishes the cell it was in";
  calls = 0;
  EXPECT_THROW(extension::grid<int>(200, cell, 4, stop.get_token()), common::Stopped);
  EXPECT_EQ(calls.load(), 0);
}

std::vector<extension::PatchCell> flat(std::size_t n, float ground, float water) {
  return std::vector<extension::PatchCell>(n * n, {ground, water, 0x804020});
}

TEST_F(Surface, TwoByTwoLayout) {
  auto cells = flat(2, 1.0f, 0.0f);
  cells[3].colour = 0xff00ff;
  engine::Array mesh = extension::surface(cells, 2, false, 10.0, 20.0, 0.5);
  ASSERT_EQ(mesh.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    if (i == 0 || i == 1 || i == 3 || i == 12) continue;
    EXPECT_TRUE(mesh[i].is_nil()) << i;
  }
  auto* v = mesh[0].get_if<engine::PackedVector3Array>();
  auto* n = mesh[1].get_if<engine::PackedVector3Array>();
  auto* c = mesh[3].get_if<engine::PackedColorArray>();
  auto* idx = mesh[12].get_if<engine::PackedInt32Array>();
  ASSERT_TRUE(v && n && c && idx);
  EXPECT_EQ(v->size(), 4u);
  EXPECT_EQ(n->size(), 4u);
  EXPECT_EQ(c->size(), 4u);
  EXPECT_TRUE(*idx == (engine::PackedInt32Array{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ((*v)[0], (engine::Vector3{10, 1, 20}));
  EXPECT_EQ((*v)[3], (engine::Vector3{10.5f, 1, 20.5f}));
  for (const auto& nv : *n) EXPECT_EQ(nv, (engine::Vector3{0, 1, 0}));
  EXPECT_EQ((*c)[0], (engine::Color{128 / 255.0f, 64 / 255.0f, 32 / 255.0f, 1}));
  EXPECT_EQ((*c)[3], (engine::Color{1, 0, 1, 1}));
}

TEST_F(Surface, NormalsUseCentralDifferencesInsideAndOneSidedOnTheBorder) {
  // Heights rise by 2 per column: slope 2 / step.
  const std::size_t n = 3;
  std::vector<extension::PatchCell> cells(n * n);
  for (std::size_t z = 0; z < n; ++z)
    for (std::size_t x = 0; x < n; ++x) cells[z * n + x].ground = static_cast<float>(x * 2);
  // A bump on the middle right cell makes border and centre differ.
  cells[1 * n + 2].ground = 10;
  engine::Array mesh = extension::surface(cells, n, false, 0, 0, 1.0);
  auto* normals = mesh[1].get_if<engine::PackedVector3Array>();
  auto expect = [](float gx, float gz) {
    float l = std::sqrt((gx * gx + 1.0f) + gz * gz);
    return engine::Vector3{gx / l, 1.0f / l, gz / l};
  };
  // Centre (1,1): central over two spacings in x: -(10 - 0) / 2; z: -(2 - 2) / 2.
  EXPECT_EQ((*normals)[4], expect(-5.0f, 0.0f));
  // Left border (0,1): one-sided in x: -(2 - 0) / 1.
  EXPECT_EQ((*normals)[3], expect(-2.0f, 0.0f));
  // Right border (2,1): one-sided in x: -(10 - 2) / 1; central in z: -(4 - 4) / 2.
  EXPECT_EQ((*normals)[5], expect(-8.0f, 0.0f));
  // Top border (2,0): x one-sided -(4-2)/1, z one-sided -(10-4)/1.
  EXPECT_EQ((*normals)[2], expect(-2.0f, -6.0f));
}

TEST_F(Surface, WaterSheetHeightsAndColours) {
  std::vector<extension::PatchCell> cells = {
      {5.0f, 5.0f, 0},   // flush: just under the ground
      {1.0f, 0.0f, 0},   // dry: just under the ground
      {-10.0f, 0.0f, 0}, // 10 deep: clamps at 6
      {0.0f, 3.0f, 0},   // half depth
  };
  engine::Array mesh = extension::surface(cells, 2, true, 0, 0, 1);
  auto* v = mesh[0].get_if<engine::PackedVector3Array>();
  auto* c = mesh[3].get_if<engine::PackedColorArray>();
  EXPECT_EQ((*v)[0].y, 5.0f - 0.6f);
  EXPECT_EQ((*v)[1].y, 1.0f - 0.6f);
  EXPECT_EQ((*v)[2].y, 0.0f);
  EXPECT_EQ((*v)[3].y, 3.0f);
  EXPECT_EQ((*c)[0], (engine::Color{0.16f, 0.36f, 0.42f, 0.55f}));
  EXPECT_EQ((*c)[1], (engine::Color{0.16f, 0.36f, 0.42f, 0.55f}));
  EXPECT_EQ((*c)[2], (engine::Color{0.16f, 0.36f - 0.12f, 0.42f - 0.08f, 0.55f + 0.35f}));
  EXPECT_NEAR((*c)[2].g, 0.24f, 1e-6);
  EXPECT_EQ((*c)[3], (engine::Color{0.16f, 0.36f - 0.12f * 0.5f, 0.42f - 0.08f * 0.5f,
                                    0.55f + 0.35f * 0.5f}));
}

TEST_F(Surface, RefusesMismatchedSizes) {
  EXPECT_TRUE(extension::surface(flat(2, 0, 0), 3, false, 0, 0, 1).is_empty());
  EXPECT_TRUE(extension::surface(flat(1, 0, 0), 1, false, 0, 0, 1).is_empty());
}

}  // namespace
