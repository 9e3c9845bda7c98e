// What the ZelkScatter tests share: small trunk model files in a resource
// folder, and a scatter set up on the small world they stream.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/variant.hpp"
#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/profiles.hpp"
#include "tests/extension/library.hpp"
#include "tests/support/node_oracle.hpp"

namespace scatter_test {

// Writes models/world/veg.json and veg.bin into `dir`: every model a single
// triangle of bark reaching 1 unit from its axis, 0.6 wide at its foot and
// `height` high, with parallel normals (so a thin card below 0.091), 30
// floats each in table order; veg.bin keeps only its first `bin_bytes`
// bytes (all by default).
inline void write_veg_files(const test_support::TempDir& dir, std::size_t bin_bytes = std::string::npos,
                            float height = 2) {
  std::string bin, entries;
  for (std::size_t i = 0; i < scene::scatter::kProfileCount; ++i) {
    const float v[30] = {1, 0, -0.3f, 1, 0, 0.3f, 1, height, 0,  // positions
                         1, 0, 0, 1, 0, 0, 1, 0, 0,         // normals
                         0, 0, 0, 0, 0, 0, 0, 0, 0,         // not read
                         0, 0, 0};                          // bark
    for (float f : v) {
      const uint32_t w = std::bit_cast<uint32_t>(f);
      for (int b = 0; b < 4; ++b) bin.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    }
    if (!entries.empty()) entries += ",";
    entries += R"({"key":")" + scene::scatter::model_key(i) + R"(","count":3,"offset":)" + std::to_string(30 * i) + "}";
  }
  std::filesystem::create_directories(dir.path() / "models/world");
  dir.write("models/world/veg.bin", bin.substr(0, bin_bytes));
  dir.write("models/world/veg.json", R"({"models":[)" + entries + "]}");
}

// The small world of these tests (level 1).
inline engine::Ref<extension::ZelkWorld> small_world() {
  const auto world = extension_test::create("ZelkWorld").cast<extension::ZelkWorld>();
  extension_test::invoke(engine::Ref<engine::Object>(world), "generate",
                         {engine::Variant(int64_t{0x00BEEF01}), engine::Variant(int64_t{1})});
  return world;
}

// A ZelkScatter set up on `world`.
inline engine::Ref<extension::ZelkScatter> scatter_on(const engine::Ref<extension::ZelkWorld>& world) {
  const auto scatter = extension_test::create<extension::ZelkScatter>("ZelkScatter");
  extension_test::invoke(scatter, "setup", {engine::Variant(engine::Ref<engine::Object>(world))});
  return scatter;
}

// The first delivery `scatter` hands over, taken every 2 ms until it comes
// (an empty Dictionary when none came within 120 s).
inline engine::Dictionary first_delivery(const engine::Ref<extension::ZelkScatter>& scatter) {
  engine::Dictionary taken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (taken.is_empty() && std::chrono::steady_clock::now() < deadline) {
    taken = extension_test::as<engine::Dictionary>(extension_test::invoke(scatter, "take", {}));
    if (taken.is_empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return taken;
}

// Where the tests stand: a place of that world with trees about.
inline constexpr double kStandX = 20.0 * 64 + 30;
inline constexpr double kStandZ = 56.0 * 64 + 30;

}  // namespace scatter_test
