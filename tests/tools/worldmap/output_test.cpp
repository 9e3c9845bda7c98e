// The map tool's picture files: a pending file is put in place or removed,
// a terminating signal removes it and ends the process with 128 + the
// signal's number, and the checks before any work refuse a name no file
// can have and what a write would fail on, without leaving anything.
#include "tools/worldmap/output.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/tools/worldmap/folder.hpp"

namespace output_test_unit {
namespace {

namespace fs = std::filesystem;

using worldmap_test::names_in;
using worldmap_test::slurp;

class PictureFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk_output_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "map.png") << "old";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(PictureFiles, APendingFileIsPutInPlaceOrRemoved) {
  {
    auto f = worldmap::PendingFile::create(path("map.png"));
    ASSERT_TRUE(f.has_value()) << f.error();
    // "map.png." and six letters or digits, beside the destination.
    const std::string name = fs::path(f->temp_path()).filename().string();
    EXPECT_EQ(name.substr(0, 8), "map.png.");
    EXPECT_EQ(name.size(), 14u);
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"map.png", name}));
    ASSERT_EQ(::write(f->fd(), "partial", 7), 7);
  }
  // Not put in place: gone, and the old picture as it was.
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
  EXPECT_EQ(slurp(dir_ / "map.png"), "old");

  const mode_t mask = ::umask(022);
  {
    auto f = worldmap::PendingFile::create(path("map.png"));
    ::umask(mask);
    ASSERT_TRUE(f.has_value()) << f.error();
    ASSERT_EQ(::write(f->fd(), "new", 3), 3);
    ASSERT_TRUE(f->put_in_place().has_value());
  }
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
  EXPECT_EQ(slurp(dir_ / "map.png"), "new");
  // The usual permissions of a new file, not a temporary file's 0600.
  EXPECT_EQ(fs::status(dir_ / "map.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(PictureFiles, ATerminatingSignalRemovesThePendingFileAndEndsWithItsStatus) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGPIPE, 141}};
  for (const auto& c : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // As a shell starts a program: the signal's default in force (a test
      // run in the background would have SIGINT ignored).
      ::signal(c.signal, SIG_DFL);
      worldmap::remove_pending_files_on_signals();
      auto a = worldmap::PendingFile::create(path("map.png"));
      auto b = worldmap::PendingFile::create(path("map-base.png"));
      if (!a || !b || ::write(a->fd(), "partial", 7) != 7) ::_exit(3);
      ::raise(c.signal);
      ::_exit(4);  // the signal did not end it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.signal << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << "signal " << c.signal;
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"}) << "signal " << c.signal;
    EXPECT_EQ(slurp(dir_ / "map.png"), "old");
  }
}

TEST_F(PictureFiles, TheCheckBeforeWorkRefusesWhatAWriteWouldFailOn) {
  fs::create_directories(dir_ / "taken.png");
  fs::create_symlink(dir_ / "taken.png", dir_ / "link.png");
  const struct {
    std::string path;
    std::string error;  // empty: writable
  } cases[] = {
      {path("map.png"), ""},   // a picture there is replaced
      {path("new.png"), ""},   // or made
      {path("link.png"), ""},  // a link is replaced itself, wherever it points
      {path("missing/map.png"), "cannot write " + path("missing/map.png") + ": No such file or directory"},
      {path("taken.png"), "cannot write " + path("taken.png") + ": Is a directory"},
      {path("map.png/x.png"), "cannot write " + path("map.png/x.png") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worldmap::check_writable(c.path), c.error) << c.path;
    // Nothing made, nothing changed.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"map.png", "taken.png", "link.png"})) << c.path;
    EXPECT_EQ(slurp(dir_ / "map.png"), "old");
  }
  if (::geteuid() != 0) {
    // A folder that takes no new file (root writes anywhere).
    fs::permissions(dir_ / "taken.png", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(worldmap::check_writable(path("taken.png/x.png")),
              "cannot write " + path("taken.png/x.png") + ": Permission denied");
    fs::permissions(dir_ / "taken.png", fs::perms::owner_all);
  }
}

// What can never be a file: the name alone, or a folder already there.
TEST(PictureNames, AnEmptyNameOrOneOfAFolderIsAUsageError) {
  const std::pair<std::string, std::string> cases[] = {
      {"map.png", ""},
      {"/tmp/map", ""},
      {"a/.png", ""},
      {"..png", ""},
      {"a/...", ""},
      {"", "the output name is empty"},
      {"/", "the output name / names a folder, not a file"},
      {"maps/", "the output name maps/ names a folder, not a file"},
      {".", "the output name . names a folder, not a file"},
      {"..", "the output name .. names a folder, not a file"},
      {"a/.", "the output name a/. names a folder, not a file"},
      {"/tmp/..", "the output name /tmp/.. names a folder, not a file"},
      {"/tmp", "the output name /tmp names a folder, not a file"},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(worldmap::check_output_name(name), error) << "'" << name << "'";
}

}  // namespace
}  // namespace output_test_unit
