// zelk-worldmap under a lasting address-space limit: the pictures it draws
// on one thread under a limit, it draws the same on twelve under that
// limit. Each run is a process of its own, limited from its start.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/sanitized.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace {

namespace fs = std::filesystem;

class WorldMapUnderALimit : public testing::Test {
 protected:
  // A 256 px map of the showcase world with the scatter window around
  // (4000, 4000), as scripts/run.sh draws it, on `threads` threads under
  // `kib` KiB of address space: the tool's status.
  int draw(unsigned long kib, unsigned threads) const {
    const std::string map = test_support::shell_quote((dir_ / "map.png").string());
    const auto [out, status] =
        test_support::run("ulimit -v " + std::to_string(kib) + "; " + test_support::shell_quote(ZELK_WORLDMAP) +
                          " 0x80012345 7 " + map + " 256 " + std::to_string(threads) + " --scatter=4000,4000,256");
    last_out_ = out;
    return status;
  }
  std::string pictures() const {
    return worldmap_test::slurp(dir_ / "map.png") + worldmap_test::slurp(dir_ / "map-scatter.png");
  }

  const test_support::TempFolder folder_{"worldmap-limit"};
  const fs::path dir_ = folder_.path();
  mutable std::string last_out_;
};

// The least limit one thread needs, found to a quarter of a megabyte: the
// helpers of twelve leave nothing there that the pictures after their
// pools need (no arena of the C library's reserved for good, no stack kept
// while libpng writes, no 8 MiB stack in the C library's cache).
TEST_F(WorldMapUnderALimit, PicturesOneThreadDrawsComeTheSameOnTwelve) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  unsigned long fails = 8 << 10;    // KiB: not even the program's own libraries
  unsigned long draws = 512 << 10;  // some ten times what it needs
  ASSERT_EQ(draw(draws, 1), 0) << last_out_;
  std::string reference = pictures();
  ASSERT_NE(draw(fails, 1), 0) << last_out_;
  while (draws - fails > 256) {
    const unsigned long middle = fails + (draws - fails) / 2;
    if (draw(middle, 1) == 0) {
      draws = middle;
      reference = pictures();
    } else {
      fails = middle;
    }
  }
  ASSERT_TRUE(worldmap_test::whole_png(worldmap_test::slurp(dir_ / "map-scatter.png")));
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " under " + std::to_string(draws) + " KiB");
    EXPECT_EQ(draw(draws, 12), 0) << last_out_;
    EXPECT_EQ(pictures(), reference);
  }
}

// The pictures are written one by one: one beside the map that cannot be
// written (a file-size limit the small map keeps within, the scatter
// window's not) says which were written before it.
TEST_F(WorldMapUnderALimit, APictureBesideTheMapThatFailsSaysWhichWereWritten) {
  const std::string map = (dir_ / "m.png").string();
  const auto [out, status] = test_support::run("ulimit -f 64; " + test_support::shell_quote(ZELK_WORLDMAP) +
                                               " 1 1 " + test_support::shell_quote(map) +
                                               " 16 1 --scatter=4000,4000,256");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("zelk-worldmap: cannot write " + (dir_ / "m-scatter.png").string() + ": File too large; " + map +
                     " was written\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(worldmap_test::whole_png(worldmap_test::slurp(dir_ / "m.png")));
  EXPECT_EQ(worldmap_test::names_in(dir_), std::set<std::string>{"m.png"});
}

}  // namespace
