// zelk-worldmap interrupted while it writes its picture, as Ctrl-C or a
// `kill` would: it ends with 130 or 143, leaves the picture that was there,
// and nothing of the one it was writing.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/foreground.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace interrupt_test_unit {
namespace {

namespace fs = std::filesystem;

using worldmap_test::names_in;
using worldmap_test::slurp;

// Starts the tool on `args` as a shell would in the foreground, its output
// discarded.
pid_t start_tool(std::vector<std::string> args) {
  args.insert(args.begin(), ZELK_WORLDMAP);
  return test_support::start_in_foreground(ZELK_WORLDMAP, std::move(args));
}

TEST(WorldMapInterrupted, WhileWritingItLeavesTheOldPictureAndNothingElse) {
  const test_support::TempFolder folder("worldmap_stop");
  const fs::path dir = folder.path();
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    std::ofstream(dir / "map.png") << "old";
    // The signal is sent as soon as the picture's first bytes are written,
    // while the rest is still being compressed. On a loaded machine the
    // tool may have put the picture in place first (and end with status 0,
    // or with the signal's just after); it is started again then. Every
    // run, cut short or not, must leave one picture, the old one or the
    // complete new one, and nothing beside it.
    int interrupted = 0;
    for (int attempt = 0; attempt < 10 && interrupted == 0; ++attempt) {
      const int inotify = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(inotify, 0);
      ASSERT_GE(::inotify_add_watch(inotify, dir.c_str(), IN_MODIFY), 0);
      const pid_t pid = start_tool({"1", "1", (dir / "map.png").string(), "256", "2"});
      ASSERT_GT(pid, 0);
      // The temporary file of "map.png" (common::create_temp's name).
      const bool writing = worldmap_test::wait_for_event(inotify, ".map.png.zelk-");
      ::close(inotify);
      if (writing) ::kill(pid, c.signal);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(writing) << "the tool wrote nothing";
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(names_in(dir), std::set<std::string>{"map.png"});
      const std::string picture = slurp(dir / "map.png");
      if (picture == "old") {
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        ++interrupted;
        continue;
      }
      // It got there first: the new picture, whole.
      EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == c.status) << WEXITSTATUS(status);
      EXPECT_TRUE(picture.starts_with("\x89PNG") && picture.ends_with("IEND\xae\x42\x60\x82"))
          << "a picture of " << picture.size() << " bytes, not a whole PNG";
      std::ofstream(dir / "map.png") << "old";
    }
    EXPECT_EQ(interrupted, 1) << "signal " << c.signal << " never came while the picture was being written";
  }
}

}  // namespace
}  // namespace interrupt_test_unit
