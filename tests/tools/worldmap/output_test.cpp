// The map tool's picture files: a pending file is put in place or removed,
// a terminating signal removes it and ends the process with 128 + the
// signal's number, a FIFO is written into with no file made, and the checks
// before any work refuse a name no file can have, what a name's links lead
// to that takes no picture, and what a write would fail on, without leaving
// anything.
#include "tools/worldmap/output.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "tests/support/file_nodes.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace output_test_unit {
namespace {

namespace fs = std::filesystem;

using worldmap_test::names_in;
using worldmap_test::slurp;

class PictureFiles : public testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_ / "map.png") << "old"; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const test_support::TempFolder folder_{"output"};
  const fs::path dir_ = folder_.path();
};

TEST_F(PictureFiles, APendingFileIsPutInPlaceOrRemoved) {
  {
    auto f = worldmap::PendingFile::create(path("map.png"));
    ASSERT_TRUE(f.has_value()) << f.error();
    // The project's own temporary name for "map.png", beside it.
    const std::string name = fs::path(f->temp_path()).filename().string();
    EXPECT_TRUE(common::is_temp_of(name, "map.png")) << name;
    EXPECT_EQ(fs::path(f->temp_path()).parent_path(), dir_);
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"map.png", name}));
    ASSERT_EQ(::write(f->fd(), "partial", 7), 7);
  }
  // Not put in place: gone, and the old picture as it was.
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
  EXPECT_EQ(slurp(dir_ / "map.png"), "old");

  // The picture it replaces keeps its bits, which no umask gives; a new
  // one has the usual permissions of a new file, not a temporary file's
  // 0600.
  ASSERT_EQ(::chmod(path("map.png").c_str(), 0604), 0);
  const mode_t mask = ::umask(022);
  for (const char* name : {"map.png", "new.png"}) {
    auto f = worldmap::PendingFile::create(path(name));
    ASSERT_TRUE(f.has_value()) << f.error();
    ASSERT_EQ(::write(f->fd(), "new", 3), 3);
    ASSERT_TRUE(f->put_in_place().has_value());
  }
  ::umask(mask);
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"map.png", "new.png"}));
  for (const auto& [name, bits] : {std::pair{"map.png", 0604u}, std::pair{"new.png", 0644u}}) {
    EXPECT_EQ(slurp(dir_ / name), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, bits) << name << ": " << std::oct << (st.st_mode & 07777);
  }
}

// A FIFO checked before the work and then replaced, by a link to another
// FIFO or by anything else, or removed, is not written into: the picture
// is refused, saying that the place changed after it was checked and what
// is there now.
TEST_F(PictureFiles, AFifoReplacedAfterItsCheckIsToldAsAPlaceThatChanged) {
  ASSERT_EQ(::mkfifo(path("other").c_str(), 0600), 0);
  // A reader of the other, so that a writer wrongly led there does not wait.
  test_support::FifoReader reader(dir_ / "other");
  fs::create_directory(dir_ / "via");
  fs::create_symlink("../pipe", dir_ / "via" / "link");
  const struct {
    const char* what;
    std::string output;
    std::string place;  // where its links lead: "pipe"
    std::function<void()> replace;
    std::string now;
  } cases[] = {
      {"by a link", path("pipe"), path("pipe"), [&] { fs::create_symlink("other", dir_ / "pipe"); },
       "a symbolic link"},
      {"by a regular file", path("pipe"), path("pipe"), [&] { std::ofstream(dir_ / "pipe") << "theirs"; },
       "a regular file"},
      {"by a folder", path("pipe"), path("pipe"), [&] { fs::create_directory(dir_ / "pipe"); }, "a folder"},
      {"by nothing", path("pipe"), path("pipe"), [] {}, "gone"},
      {"behind a link", path("via/link"), path("via/../pipe"), [&] { fs::create_symlink("other", dir_ / "pipe"); },
       "a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const auto output = worldmap::checked_output(c.output);
    ASSERT_TRUE(output) << output.error();
    fs::remove(dir_ / "pipe");
    c.replace();
    const auto f = worldmap::PendingFile::create(*output);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "cannot write " + c.output + ": the place changed after it was checked: " + c.place +
                             " was a FIFO and is now " + c.now);
    fs::remove_all(dir_ / "pipe");
  }
  EXPECT_EQ(reader.done(), "");
}

// A new picture on a file system whose rename takes no flags (the seam
// answers EINVAL for it, as NFS does) goes in place by a link; a file made
// at its name just before is kept, and the error reads as the flag's own
// refusal does; where no hard link can be made either, the picture is not
// put in place, and the error says why.
TEST_F(PictureFiles, ANewPictureWhereTheRenameTakesNoFlags) {
  const struct {
    const char* what;
    int link;  // the seam's answer to the link; 0: made
    bool planted;
    std::string error;  // empty: put in place
  } cases[] = {
      {"linked", 0, false, ""},
      {"a file made before the link", 0, true,
       "the place was taken during the run: " + path("new.png") +
           " held nothing when it was checked and is now a regular file"},
      {"no hard links", EPERM, false,
       path("new.png") +
           " is on a file system that could put the picture in place only by a plain rename, which would replace "
           "a file made there during the run (it has no rename that refuses to replace and no hard links: "
           "Operation not permitted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for this case alone, whatever way it ends.
    struct Seam {
      explicit Seam(common::PutFault fault) : was(common::set_put_fault(std::move(fault))) {}
      ~Seam() { common::set_put_fault(std::move(was)); }
      common::PutFault was;
    } const seam([&](common::PutCall call) {
      if (call == common::PutCall::kRenameNoReplace) return EINVAL;
      if (c.planted) std::ofstream(dir_ / "new.png") << "theirs";
      return c.link;
    });
    const auto output = worldmap::checked_output(path("new.png"));
    ASSERT_TRUE(output) << output.error();
    {
      auto f = worldmap::PendingFile::create(*output);
      ASSERT_TRUE(f.has_value()) << f.error();
      ASSERT_EQ(::write(f->fd(), "new", 3), 3);
      const auto done = f->put_in_place();
      EXPECT_EQ(done ? std::string() : worldmap::not_written(output->dest, done.error()), c.error);
    }
    if (c.error.empty()) {
      EXPECT_EQ(slurp(dir_ / "new.png"), "new");
    } else if (c.planted) {
      EXPECT_EQ(slurp(dir_ / "new.png"), "theirs");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "new.png")));
    }
    fs::remove(dir_ / "new.png");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"map.png"});
  }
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

TEST_F(PictureFiles, APendingFileForAFifoIsTheFifoItself) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  test_support::FifoReader reader(dir_ / "pipe");
  {
    auto f = worldmap::PendingFile::create(path("pipe"));
    ASSERT_TRUE(f.has_value()) << f.error();
    EXPECT_EQ(f->temp_path(), "");
    ASSERT_EQ(::write(f->fd(), "picture", 7), 7);
    EXPECT_TRUE(f->put_in_place().has_value());
  }
  EXPECT_EQ(reader.done(), "picture");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir_ / "pipe")));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"map.png", "pipe"}));
}

TEST_F(PictureFiles, TheCheckBeforeWorkRefusesWhatAWriteWouldFailOn) {
  fs::create_directories(dir_ / "taken.png");
  fs::create_symlink(dir_ / "taken.png", dir_ / "link.png");
  fs::create_symlink("map.png", dir_ / "to_map.png");
  fs::create_symlink("missing/x.png", dir_ / "dangling.png");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(test_support::make_socket(dir_ / "sock"));
  const std::set<std::string> all = {"map.png", "taken.png", "link.png", "to_map.png", "dangling.png", "pipe", "sock"};
  const struct {
    std::string path;
    std::string error;  // empty: writable
  } cases[] = {
      {path("map.png"), ""},     // a picture there is replaced
      {path("new.png"), ""},     // or made
      {path("to_map.png"), ""},  // so is the file a link leads to
      {path("pipe"), ""},        // a FIFO is written into: checked, never opened (that would wait)
      {path("missing/map.png"), "cannot write " + path("missing/map.png") + ": No such file or directory"},
      {path("dangling.png"), "cannot write " + path("dangling.png") + ": No such file or directory"},
      {path("taken.png"), "cannot write " + path("taken.png") + ": Is a directory"},
      {path("link.png"), "cannot write " + path("link.png") + ": Is a directory"},
      {path("sock"), "cannot write " + path("sock") + ": Is a socket"},
      {path("map.png/x.png"), "cannot write " + path("map.png/x.png") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worldmap::check_writable(c.path), c.error) << c.path;
    // Nothing made, nothing changed.
    EXPECT_EQ(names_in(dir_), all) << c.path;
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
      // Shown harmless: quoted where a byte would act on the terminal.
      {"a\x1b[2K\r/", "the output name 'a'$'\\033''[2K'$'\\r''/' names a folder, not a file"},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(worldmap::check_output_name(name), error) << "'" << name << "'";
}

// What a name's links lead to takes the picture: a folder, a socket or a
// block device there is a usage error, through a link too; a device or a
// FIFO is a name like any other.
TEST_F(PictureFiles, WhatTheNameLeadsToMustTakeAPicture) {
  fs::create_directories(dir_ / "taken.png");
  fs::create_symlink("taken.png", dir_ / "link.png");
  fs::create_symlink("map.png", dir_ / "to_map.png");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(test_support::make_socket(dir_ / "sock"));
  fs::create_symlink("sock", dir_ / "to_sock");
  std::vector<std::pair<std::string, std::string>> cases = {
      {path("to_map.png"), ""},
      {path("pipe"), ""},
      {path("taken.png"), "the output name " + path("taken.png") + " names a folder, not a file"},
      {path("link.png"), "the output name " + path("link.png") + " names a folder, not a file"},
      {path("sock"), "the output name " + path("sock") + " names a socket, not a file"},
      {path("to_sock"), "the output name " + path("to_sock") + " names a socket, not a file"},
  };
  if (::geteuid() == 0) {
    // Nodes of this test's own (never opened here): /dev/null's numbers and
    // a loop device's.
    ASSERT_TRUE(test_support::make_device(path("null"), test_support::Device::Null));
    ASSERT_TRUE(test_support::make_device(path("disk"), test_support::Device::Disk));
    cases.emplace_back(path("null"), "");
    cases.emplace_back(path("disk"), "the output name " + path("disk") + " names a block device, not a file");
  }
  for (const auto& [name, error] : cases) EXPECT_EQ(worldmap::check_output_name(name), error) << name;
}

}  // namespace
}  // namespace output_test_unit
