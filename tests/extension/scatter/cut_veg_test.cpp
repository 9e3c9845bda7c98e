// ZelkScatter in a game whose vertex file veg.bin was cut in half: the first
// rebuild says in one warning, and in no printed line, that 10 of the 20
// models have trunks and which ones lost theirs; the trees of the models
// still whole keep their trunks. A process of its own: the model files are
// read once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/profiles.hpp"
#include "scene/scatter/trunk_set.hpp"
#include "tests/extension/library.hpp"
#include "tests/host/host.hpp"
#include "tests/extension/scatter/veg_files.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using engine::Variant;
using extension_test::as;
using extension_test::invoke;

TEST(ZelkScatterWithACutVertexFile, OneWarningNamesTheModelsWithoutTrunks) {
  const test_support::TempDir dir{"cut_veg"};
  // The vertex file loses its second half.
  scatter_test::write_veg_files(dir, scene::scatter::kProfileCount * 30 * 4 / 2);
  host::set_res_root(dir.path());
  const auto world = scatter_test::small_world();
  const auto scatter = scatter_test::scatter_on(world);

  host::Capture captured;
  invoke(scatter, "update", {Variant(scatter_test::kStandX), Variant(scatter_test::kStandZ)});
  ASSERT_EQ(captured.lines().size(), 1u) << captured.text();
  const host::Line& said = captured.lines()[0];
  EXPECT_EQ(said.kind, host::LineKind::Warning);
  EXPECT_EQ(said.function, "ZelkScatter.update");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(said.text, m,
                               std::regex("scatter: the trees' bark for the walker, 10 of 20 models in [0-9]+\\.[0-9]"
                                          " ms; (.*)")))
      << said.text;
  EXPECT_EQ(m[1].str(),
            "models without a trunk (their trees stop the player at a fixed circle only): past the end of veg.bin: "
            "broadleaf|0|5, broadleaf|0|6, broadleaf|0|7, broadleaf|0|8, broadleaf|0|9, broadleaf|0|10, fruit|0|0, "
            "cactus|0|0, cactus|0|1, cactus|0|2");

  // The pines and the first five broadleaves keep their trunks.
  const engine::Dictionary taken = scatter_test::first_delivery(scatter);
  ASSERT_FALSE(taken.is_empty());
  const int64_t trunks = as<int64_t>(extension_test::at(taken, "trunks"));
  EXPECT_GT(trunks, 0);
  const auto published = scene::scatter::trunks();
  ASSERT_TRUE(published);
  EXPECT_EQ(static_cast<int64_t>(published->size()), trunks);
  EXPECT_EQ(captured.lines().size(), 1u) << "said once: " << captured.text();
}

}  // namespace
