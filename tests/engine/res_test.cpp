// "res://" files come from the configured folder and never from outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/res.hpp"

namespace {

// Writes one file inside a temporary folder and one beside it, points the res root at the folder,
// and checks that the inner path reads back while the other paths give nothing.
TEST(Res, ReadsFilesInsideTheFolderOnly) {
  namespace fs = std::filesystem;
  // The process id keeps the folders of simultaneous runs apart.
  fs::path root = fs::temp_directory_path() / ("zelk_res_" + std::to_string(::getpid()));
  fs::create_directories(root / "models/world");
  std::ofstream(root / "models/world/veg.json") << "{\"a\":1}";
  std::ofstream(root.parent_path() / "zelk_res_outside.txt") << "secret";
  // The root is shared state, so it is put back at the end.
  auto previous = engine::res_root();
  engine::set_res_root(root);

  auto ok = engine::read_res("res://models/world/veg.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "{\"a\":1}");
  for (const char* bad : {"res://missing.bin", "models/world/veg.json", "user://x",
                          "res://../zelk_res_outside.txt", "res:///etc/passwd", "res://",
                          "res://models"}) {
    EXPECT_FALSE(engine::read_res(bad)) << bad;
  }

  engine::set_res_root(previous);
  fs::remove_all(root);
  fs::remove(root.parent_path() / "zelk_res_outside.txt");
}

}  // namespace
