// zelk-worldmap end to end: the picture it writes, what it prints, and what
// a failed write leaves behind.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/run_command.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::run;

std::string tool() { return std::string("'") + ZELK_WORLDMAP + "'"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class WorldMap : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk_worldmap_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string in_dir(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
  fs::path dir_;
};

TEST_F(WorldMap, AFailedWriteLeavesTheOldPictureAndNoPartialFile) {
  // A first picture, then a larger one under a file-size limit it exceeds.
  auto [out, status] = run(tool() + " 1 1 " + in_dir("map.png") + " 16 1");
  ASSERT_EQ(status, 0) << out;
  const std::string old = slurp(dir_ / "map.png");
  ASSERT_EQ(old.substr(1, 3), "PNG");
  ASSERT_LT(old.size(), 1024u);

  std::tie(out, status) = run("ulimit -f 2; " + tool() + " 1 1 " + in_dir("map.png") + " 256 1");
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("zelk-worldmap: cannot write " + (dir_ / "map.png").string() + ": File too large"),
            std::string::npos)
      << out;
  EXPECT_EQ(slurp(dir_ / "map.png"), old);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});

  // Without the limit the new picture takes the old one's place.
  std::tie(out, status) = run(tool() + " 1 1 " + in_dir("map.png") + " 256 1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_GT(slurp(dir_ / "map.png").size(), old.size());
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
  EXPECT_EQ(fs::status(dir_ / "map.png").permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(WorldMap, AFolderInThePicturesPlaceIsAnErrorAndLeavesNothing) {
  fs::create_directories(dir_ / "taken.png");
  auto [out, status] = run(tool() + " 1 1 " + in_dir("taken.png") + " 16 1");
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("zelk-worldmap: cannot write " + (dir_ / "taken.png").string() + ": "), std::string::npos) << out;
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"taken.png"});
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
}

TEST_F(WorldMap, PrintsTheThreadsThatWorkAndTheScatterColourKey) {
  // 1024 threads asked for a 16-pixel map: one per row can work.
  auto [out, status] = run(tool() + " 1 1 " + in_dir("m.png") + " 16 1024 --scatter=4000,4000,64");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("16x16 samples on 16 threads\n"), std::string::npos) << out;
  // One key line per kind drawn: name, colour, count; the broadleaf crowns
  // are drawn dark green.
  const std::regex key(R"(\n  ([a-z]+) +#([0-9a-f]{6}) +([0-9]+)(?=\n))");
  int lines = 0;
  bool broadleaf = false;
  for (std::sregex_iterator it(out.begin(), out.end(), key), end; it != end; ++it) {
    ++lines;
    if ((*it)[1] == "broadleaf") broadleaf = (*it)[2] == "1e6e28";
  }
  EXPECT_GE(lines, 3) << out;
  EXPECT_TRUE(broadleaf) << out;
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"m.png", "m-scatter.png"}));
}

TEST_F(WorldMap, PicturesBesideTheMapTakeItsNameWithTheirOwnTag) {
  auto [out, status] =
      run(tool() + " 1 1 " + in_dir("m.png") + " 16 1 --scatter=4000,4000,64 --base=64");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("wrote " + (dir_ / "m-base.png").string() + "\n"), std::string::npos) << out;
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"m.png", "m-scatter.png", "m-base.png"}));

  // A map name without ".png" keeps its whole name before the tag.
  std::tie(out, status) = run(tool() + " 1 1 " + in_dir("plain") + " 16 1 --scatter=4000,4000,64 --base=64");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"m.png", "m-scatter.png", "m-base.png", "plain",
                                                   "plain-scatter.png", "plain-base.png"}));
  EXPECT_EQ(slurp(dir_ / "plain-base.png").substr(1, 3), "PNG");
}

}  // namespace
