// zelk-worldmap end to end: the picture it writes, what it prints, what a
// failed write leaves behind, its command line, and the threads it takes.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/starve_threads.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"
#include "tools/worldmap/picture.hpp"
#include "tools/worldmap/progress.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::run;

std::string tool() { return test_support::shell_quote(ZELK_WORLDMAP); }

using worldmap_test::names_in;
using worldmap_test::slurp;

class WorldMap : public testing::Test {
 protected:
  std::string in_dir(const std::string& name) const { return test_support::shell_quote((dir_ / name).string()); }
  // The start of a command line run in the test's folder.
  std::string in_folder() const { return "cd " + test_support::shell_quote(dir_.string()) + " && "; }
  const test_support::TempFolder folder_{"worldmap"};
  const fs::path dir_ = folder_.path();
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

// In a process that the system gives no more threads: the progress shows
// nothing and the sampling runs on the calling thread alone, with the grid
// that any count of threads makes, where a refused thread used to end
// the tool.
void sample_without_threads() {
  // On this thread alone: a thread that ended would leave its stack cached
  // for the next one, which would then need no new memory.
  const auto gen = world::WorldGen::create(1, 1, 1);
  const std::vector<worldmap::MapCell> want = worldmap::sample(*gen, 16, 1);
  if (!test_support::starve_threads()) std::_Exit(3);
  unsigned ran = 0;
  std::vector<worldmap::MapCell> got;
  {
    worldmap::Progress progress("sampling", 16, worldmap::Progress::for_stderr());
    got = worldmap::sample(*gen, 16, 8, &progress, &ran);
  }
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i)
    same = got[i].height == want[i].height && got[i].water == want[i].water && got[i].biome == want[i].biome;
  std::fprintf(stderr, "sampled on %u threads, %s\n", ran, same ? "the same grid" : "another grid");
  std::_Exit(0);
}

TEST(WorldMapDeathTest, WithoutThreadsToSpareTheGridIsSampledOnTheCallingThread) {
  if (!test_support::kCanStarveThreads) GTEST_SKIP() << "the sanitizers need more address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sample_without_threads(), testing::ExitedWithCode(0), "sampled on 1 threads, the same grid");
}

// A picture larger than the memory the process may have: said as such,
// status 1, the old picture kept and nothing partial left, where the tool
// used to end with the C++ runtime's "terminate called" and a core.
TEST_F(WorldMap, APictureThatDoesNotFitInMemoryIsSaidAndLeavesTheOldOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  auto [out, status] = run(tool() + " 1 1 " + in_dir("map.png") + " 16 1");
  ASSERT_EQ(status, 0) << out;
  const std::string old = slurp(dir_ / "map.png");
  // 4096 x 4096 samples take some 330 MB; 100 MB of address space in all.
  std::tie(out, status) = run("ulimit -v 102400; " + tool() + " 1 1 " + in_dir("map.png") + " 4096 2 2>&1");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("zelk-worldmap: out of memory\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("terminate"), std::string::npos) << out;
  EXPECT_EQ(slurp(dir_ / "map.png"), old);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
}

// A folder already there is a name no picture can take: a usage error, as
// a trailing slash is.
TEST_F(WorldMap, AFolderInThePicturesPlaceIsAUsageErrorAndLeavesNothing) {
  fs::create_directories(dir_ / "taken.png");
  auto [out, status] = run(tool() + " 1 1 " + in_dir("taken.png") + " 16 1 2>&1");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "zelk-worldmap: the output name " + (dir_ / "taken.png").string() + " names a folder, not a file");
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

  // A map name without ".png" keeps its whole name before the tag. (The
  // tag's place is one rule for both pictures; the base image alone takes
  // seconds under the sanitizers, so the scatter picture stands for both.)
  std::tie(out, status) = run(tool() + " 1 1 " + in_dir("plain") + " 16 1 --scatter=4000,4000,16");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(names_in(dir_),
            (std::set<std::string>{"m.png", "m-scatter.png", "m-base.png", "plain", "plain-scatter.png"}));
  EXPECT_EQ(slurp(dir_ / "plain-scatter.png").substr(1, 3), "PNG");

  // A file named ".png" has no name before the suffix: the tag follows its
  // whole name, however the path before it is spelled.
  for (const char* map : {".png", "./.png"}) {
    std::tie(out, status) = run(in_folder() + tool() + " 1 1 " + map + " 16 1 --scatter=0,0,16");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("wrote " + std::string(map) + "-scatter.png\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir_ / ".png-scatter.png")) << map;
    EXPECT_FALSE(fs::exists(dir_ / "-scatter.png")) << map;
  }
}

TEST(PictureBesideTheMap, TakesTheTagBeforeTheSuffixOfTheFilesOwnName) {
  const std::pair<std::string, std::string> cases[] = {
      {"world.png", "world-base.png"},
      {"out", "out-base.png"},
      {"/maps/m.png", "/maps/m-base.png"},
      {"..png", ".-base.png"},
      {".png", ".png-base.png"},
      {"./.png", "./.png-base.png"},
      {"/tmp/.png", "/tmp/.png-base.png"},
      {"a.png/b", "a.png/b-base.png"},
  };
  for (const auto& [map, picture] : cases) EXPECT_EQ(worldmap::beside_map(map, "base"), picture) << map;
}

TEST_F(WorldMap, HelpAndUsageErrors) {
  for (const char* help : {"--help", "-h", "1 7 m.png --help"}) {
    auto [out, status] = run(tool() + " " + help + " 2>/dev/null");
    EXPECT_EQ(status, 0) << help;
    EXPECT_TRUE(out.starts_with("usage: zelk-worldmap [seed]")) << out;
    EXPECT_NE(out.find("\nExit status: 0 on success, 1 when a picture cannot be written (or made:\nout of memory), 2 for a usage error"),
              std::string::npos)
        << out;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"--frobnicate", "unknown option --frobnicate"},
      {"1 7 " + in_dir("m.png") + " 16 1 --bogus=3", "unknown option --bogus=3"},
      {"-", "unknown option -"},
      {"\"$(printf '%s\\033[2K' --x)\"", "unknown option '--x'$'\\033''[2K'"},  // shown harmless
      {"-5", "the seed is an unsigned 32-bit number"},
      {"0x100000000", "the seed is an unsigned 32-bit number"},
      {"1 256", "the version is a number from 0 to 255"},
      {"1 1 " + in_dir("m.png") + " 8", "the size is a number from 16 to 8192"},
      {"1 1 " + in_dir("m.png") + " 16 0", "threads is a number from 1 to 1024"},
      {"1 1 " + in_dir("m.png") + " 16 1 extra", "too many arguments"},
      {"--scatter=1,2", "--scatter takes X,Z,SIDE"},
      {"--scatter=1,2,64 --scatter=1,2,64", "--scatter is given once, as --scatter=X,Z,SIDE"},
      {"--scatter", "--scatter is given once, as --scatter=X,Z,SIDE"},
      {"--base=10", "--base takes a picture side from 64 to 4096"},
      // Names that no picture can have, refused before a minute of sampling.
      {"1 7 '' 4096 1", "the output name is empty"},
      {"1 7 '' 16 1 --base=64", "the output name is empty"},
      {"1 7 sub/ 4096 1", "the output name sub/ names a folder, not a file"},
      {"1 7 . 4096 1", "the output name . names a folder, not a file"},
      {"1 7 " + in_dir("..") + " 4096 1", "the output name " + (dir_ / "..").string() + " names a folder, not a file"},
  };
  for (const auto& [args, why] : cases) {
    // Standard error alone: the message and the usage belong there.
    auto [err, status] = run(in_folder() + tool() + " " + args + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 2) << args;
    EXPECT_EQ(err, "zelk-worldmap: " + why + "\n" + worldmap_test::kUsage) << args;
    EXPECT_TRUE(names_in(dir_).empty()) << args;
  }
}

TEST_F(WorldMap, APictureItCannotWriteIsRefusedBeforeAnyWork) {
  // Links that lead where no file can be made: into a missing folder, and
  // through a file as if it were one.
  fs::create_symlink("missing/m.png", dir_ / "m-scatter.png");
  std::ofstream(dir_ / "plain") << "a file";
  fs::create_symlink("plain/n.png", dir_ / "n-base.png");
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      // Sampling this would take a minute on one thread.
      {in_dir("missing/m.png") + " 4096 1", "cannot write " + (dir_ / "missing/m.png").string() + ": No such file or directory"},
      {in_dir("m.png") + " 4096 1 --scatter=0,0,2048",
       "cannot write " + (dir_ / "m-scatter.png").string() + ": No such file or directory"},
      {in_dir("n.png") + " 4096 1 --base=4096", "cannot write " + (dir_ / "n-base.png").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto [out, status] = run(tool() + " 1 7 " + c.args);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status, 1) << c.args;
    EXPECT_EQ(out, "zelk-worldmap: " + c.error + "\n") << c.args;
    EXPECT_LT(took, 10.0) << c.args;
    // The world map beside a picture that cannot be written is not drawn.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"m-scatter.png", "n-base.png", "plain"})) << c.args;
  }
}

// "--" ends the options: a word after it is an argument even when it starts
// with a dash, and options before it still count.
TEST_F(WorldMap, ADoubleDashEndsTheOptions) {
  const struct {
    std::string args;
    std::set<std::string> made;
  } cases[] = {
      {"1 1 -- -map.png 16 1", {"-map.png"}},
      // A small scatter picture: a base image takes seconds under the sanitizers.
      {"1 1 --scatter=0,0,16 -- -m.png 16 1", {"-m.png", "-m-scatter.png"}},
      {"-- 1 1 --base=64 16 1", {"--base=64"}},
      {"1 -- 1 --help 16 1", {"--help"}},
  };
  for (const auto& c : cases) {
    auto [out, status] = run(in_folder() + tool() + " " + c.args);
    EXPECT_EQ(status, 0) << c.args << "\n" << out;
    EXPECT_EQ(names_in(dir_), c.made) << c.args;
    for (const auto& name : c.made) EXPECT_TRUE(slurp(dir_ / name).starts_with("\x89PNG")) << name;
    for (const auto& name : c.made) fs::remove(dir_ / name);
  }
  // And the check answers for such a name as a run would.
  auto [err, status] = run(in_folder() + tool() + " --check-output --base=64 -- -m.png 2>&1");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  std::tie(err, status) = run(in_folder() + tool() + " 1 1 -map.png 16 1 2>&1 >/dev/null");
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(err.starts_with("zelk-worldmap: unknown option -map.png\n")) << err;
  EXPECT_TRUE(names_in(dir_).empty());
  // The help says so.
  std::tie(err, status) = run(tool() + " --help");
  EXPECT_NE(err.find("\n  --            ends the options"), std::string::npos) << err;
}

TEST_F(WorldMap, DefaultThreadsAreTheProcessorsItMayRunOn) {
  // Narrowed to one processor of those this test may use; the tool, started
  // from here, inherits it. Restored when done.
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  auto [out, status] = run(tool() + " 1 1 " + in_dir("m.png") + " 16 2>/dev/null");
  auto [err, err_status] = run(tool() + " 1 1 " + in_dir("m.png") + " 16 2>&1 >/dev/null");
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("16x16 samples on 1 threads\n"), std::string::npos) << out;
  // Work this short shows no progress.
  EXPECT_EQ(err_status, 0);
  EXPECT_EQ(err, "");
}

}  // namespace
