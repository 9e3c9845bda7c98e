// ZelkScatter in a game whose resources lack the vegetation model files: the
// first rebuild says once, as a warning, that trees stop the player at a
// fixed circle only, and the scatter itself streams as usual with no
// trunks. A process of its own: the model files are read once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/extension/library.hpp"
#include "tests/host/host.hpp"
#include "tests/extension/scatter/veg_files.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using engine::Variant;
using extension_test::as;
using extension_test::invoke;

constexpr const char* kNoBark =
    "scatter: no trees' bark for the walker in res://models/world/veg.json and veg.bin: "
    "trees stop the player at a fixed circle only";

std::vector<std::string> texts(const host::Capture& c, host::LineKind kind) {
  std::vector<std::string> out;
  for (const host::Line& l : c.lines())
    if (l.kind == kind) out.push_back(l.function + ": " + l.text);
  return out;
}

TEST(ZelkScatterWithoutModelFiles, WarnsOnceAndStreamsWithoutTrunks) {
  const test_support::TempDir empty{"no_veg"};
  host::set_res_root(empty.path());
  const auto world = scatter_test::small_world();
  const auto scatter = scatter_test::scatter_on(world);

  host::Capture captured;
  invoke(scatter, "update", {Variant(scatter_test::kStandX), Variant(scatter_test::kStandZ)});
  // The engine's own complaint about each file, then the consequence, named
  // by the call that read them.
  EXPECT_EQ(texts(captured, host::LineKind::Warning),
            std::vector<std::string>{std::string("ZelkScatter.update: ") + kNoBark});
  EXPECT_EQ(captured.count(host::LineKind::Error), 2u) << captured.text();
  EXPECT_EQ(captured.count(host::LineKind::Print), 0u) << captured.text();

  const engine::Dictionary taken = scatter_test::first_delivery(scatter);
  ASSERT_FALSE(taken.is_empty());
  EXPECT_FALSE(as<engine::Dictionary>(extension_test::at(taken, "pieces")).is_empty());
  EXPECT_EQ(as<int64_t>(extension_test::at(taken, "trunks")), 0);
  EXPECT_FALSE(scene::scatter::trunks()) << "no trunk set for the walker";

  // Read once per process: a second scatter and rebuild say nothing more.
  captured.clear();
  const auto again = scatter_test::scatter_on(world);
  invoke(again, "update", {Variant(100.0), Variant(100.0)});
  EXPECT_TRUE(captured.lines().empty()) << captured.text();
}

}  // namespace
