// zelk-worldmap given an output that is not a plain file: a link is written
// through to what it leads to (replaced where it lies, the link kept), a
// character device or a FIFO is written into and stays what it is, and a
// folder, socket or block device is a usage error before any work. The
// pictures drawn beside the map are checked as it is, and made beside a
// file only. And --check-output, which answers as a run would before its
// work.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_nodes.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/nobody.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace destination_test_unit {
namespace {

namespace fs = std::filesystem;

using test_support::shell_quote;
using worldmap_test::kUsage;
using worldmap_test::names_in;
using worldmap_test::slurp;
using worldmap_test::whole_png;

// The tool on `args`, standard error alone; bounded, so that a run that
// waits where it must not ends the test (status 124) rather than hangs it.
std::pair<std::string, int> tool_err(const std::string& args) {
  return test_support::run("timeout 60 " + shell_quote(ZELK_WORLDMAP) + " " + args + " 2>&1 >/dev/null");
}

// As tool_err, run as the user nobody when the test runs as the superuser
// (whom permission bits do not bind); status 125 when that change failed.
// Nobody runs a copy of the tool: the build may lie out of its reach.
class ToolAsNobody {
 public:
  std::pair<std::string, int> operator()(const std::string& args) const {
    return test_support::run_as_nobody("timeout 60 " + shell_quote(tool_.string()) + " " + args + " 2>&1 >/dev/null");
  }
  // Why nobody's copy cannot run where it lies (a temporary folder mounted
  // noexec), for a test to fail with at once; empty when it can.
  std::string cannot_run() const { return test_support::cannot_run_programs_in(folder_.path()); }

 private:
  test_support::NobodysFolder folder_{"worldmap_tool"};
  fs::path tool_ = folder_.copy_program(ZELK_WORLDMAP);
};

// What is at `p` now, not following a link: "fifo", "character device",
// "block device", "socket", "folder", "link to {target}", "PNG" for a whole
// picture, "file '{bytes}'" for another file, "nothing".
std::string what_is(const fs::path& p) {
  const auto st = fs::symlink_status(p);
  if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p).string();
  if (fs::is_fifo(st)) return "fifo";
  if (fs::is_character_file(st)) return "character device";
  if (fs::is_block_file(st)) return "block device";
  if (fs::is_socket(st)) return "socket";
  if (fs::is_directory(st)) return "folder";
  if (!fs::exists(st)) return "nothing";
  const std::string bytes = slurp(p);
  return whole_png(bytes) ? "PNG" : "file '" + bytes + "'";
}

class Destinations : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir() / "other");
    std::ofstream(dir() / "other" / "target.png") << "old";
    fs::create_symlink("other/target.png", dir() / "link.png");
    fs::create_symlink("other/new.png", dir() / "dangling.png");
    fs::create_directories(dir() / "folder");
    fs::create_symlink("folder", dir() / "to_folder");
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir() / "other" / "fifo").c_str(), 0644), 0);
    fs::create_symlink("other/fifo", dir() / "to_fifo");
    ASSERT_TRUE(test_support::make_socket(dir() / "sock"));
  }
  const fs::path& dir() const { return dir_.path(); }
  std::string at(const std::string& name) const { return (dir() / name).string(); }

  // Character and block device nodes of the test's own, made with the
  // numbers of /dev/null (1,3), /dev/full (1,7) and a loop device (7,200).
  // False, with the reason, when they cannot be made or opened here.
  bool make_devices(std::string& why) const {
    if (::geteuid() != 0) {
      why = "making device nodes needs the superuser";
      return false;
    }
    using test_support::Device;
    if (!test_support::make_device(at("null"), Device::Null) || !test_support::make_device(at("full"), Device::Full) ||
        !test_support::make_device(at("disk"), Device::Disk)) {
      why = std::string("cannot make device nodes: ") + std::strerror(errno);
      return false;
    }
    std::ofstream probe(at("null"));
    if (!probe) {
      why = "the temporary folder's file system opens no devices";
      return false;
    }
    return true;
  }

  // Where nobody runs the tool too.
  test_support::NobodysFolder dir_{"worldmap_dest"};
};

TEST_F(Destinations, ALinkIsWrittenThroughAndADeviceOrFifoIntoAndTheyStayWhatTheyAre) {
  const std::set<std::string> all = names_in(dir());
  const std::set<std::string> other = names_in(dir() / "other");
  const struct {
    std::string output;
    std::string fifo;  // the FIFO a reader reads meanwhile; empty: none
    int status;
    std::string error;  // standard error's first line
    std::vector<std::pair<std::string, std::string>> after;  // what_is of each name
  } cases[] = {
      {"fifo", "fifo", 0, "", {{"fifo", "fifo"}}},
      {"link.png", "", 0, "", {{"link.png", "link to other/target.png"}, {"other/target.png", "PNG"}}},
      {"dangling.png", "", 0, "", {{"dangling.png", "link to other/new.png"}, {"other/new.png", "PNG"}}},
      {"to_fifo", "other/fifo", 0, "", {{"to_fifo", "link to other/fifo"}, {"other/fifo", "fifo"}}},
      {"sock", "", 2, "zelk-worldmap: the output name " + at("sock") + " names a socket, not a file",
       {{"sock", "socket"}}},
      {"to_folder", "", 2, "zelk-worldmap: the output name " + at("to_folder") + " names a folder, not a file",
       {{"to_folder", "link to folder"}, {"folder", "folder"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::optional<test_support::FifoReader> reader;
    if (!c.fifo.empty()) reader.emplace(dir() / c.fifo);
    const auto [err, status] = tool_err("0 7 " + shell_quote(at(c.output)) + " 16");
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.error);
    if (reader) {
      EXPECT_TRUE(whole_png(reader->done())) << reader->done().size() << " bytes read";
    }
    for (const auto& [name, what] : c.after) EXPECT_EQ(what_is(dir() / name), what) << name;
  }
  // Nothing made beside any of them: no temporary left, no file in place
  // of a node.
  std::set<std::string> other_after = other;
  other_after.insert("new.png");
  EXPECT_EQ(names_in(dir()), all);
  EXPECT_EQ(names_in(dir() / "other"), other_after);
}

// Device nodes of the test's own: one taking anything (as /dev/null) is
// written into and stays a device; one refusing every write (as /dev/full)
// fails with the reason, status 1, and stays a device; a block device is a
// usage error before any work.
TEST_F(Destinations, ADeviceIsWrittenIntoAndABlockDeviceRefused) {
  std::string why;
  if (!make_devices(why)) GTEST_SKIP() << why;
  const struct {
    std::string output;
    int status;
    std::string error;
    std::string after;
  } cases[] = {
      {"null", 0, "", "character device"},
      {"full", 1, "zelk-worldmap: cannot write " + at("full") + ": No space left on device", "character device"},
      {"disk", 2, "zelk-worldmap: the output name " + at("disk") + " names a block device, not a file",
       "block device"},
  };
  const std::set<std::string> all = names_in(dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto [err, status] = tool_err("0 7 " + shell_quote(at(c.output)) + " 16");
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.error);
    EXPECT_EQ(what_is(dir() / c.output), c.after);
  }
  EXPECT_EQ(names_in(dir()), all);
}

// The pictures that --scatter and --base draw beside the map are checked
// before any work by the map's own rule and with the same texts, in a run
// and in --check-output given the same options (status 2 there for all).
// And none is made beside a character device or a FIFO: it would be a new
// file among device nodes (/dev/null-base.png).
TEST_F(Destinations, PicturesBesideTheMapAreCheckedAsItIsAndMadeBesideAFileOnly) {
  std::string no_devices;
  const bool devices = make_devices(no_devices);
  // A folder anyone may make files in, holding another user's read-only
  // picture, for the case run as nobody.
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir() / "shared");
  fs::permissions(dir() / "shared", fs::perms::all);
  std::ofstream(dir() / "shared" / "r-base.png") << "theirs";
  fs::permissions(dir() / "shared" / "r-base.png",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(dir() / "f-base.png");
  fs::create_symlink("folder", dir() / "lf-scatter.png");
  ASSERT_TRUE(test_support::make_socket(dir() / "s-base.png"));
  fs::create_symlink("missing/d.png", dir() / "d-base.png");
  ASSERT_EQ(::mkfifo((dir() / "p-base.png").c_str(), 0644), 0);
  const auto beside = [&](const std::string& map, const std::string& kind, const std::string& tag) {
    return "the output " + at(map) + " names " + kind + ", not a file: --" + tag + " would make " +
           at(map + "-" + tag + ".png") + " beside it; give a file as the output (m.png puts the picture in m-" + tag +
           ".png)";
  };
  struct Case {
    std::string map;
    std::string options;
    int run_status;  // 0: the check passes (and no run is made)
    std::string error;  // after "zelk-worldmap: ", the first line of both
    bool as_nobody = false;
  };
  std::vector<Case> cases = {
      {"f.png", "--base=64", 2, "the output name " + at("f-base.png") + " names a folder, not a file"},
      {"f.png", "--scatter=0,0,64 --base=64", 2, "the output name " + at("f-base.png") + " names a folder, not a file"},
      {"lf.png", "--scatter=0,0,64", 2, "the output name " + at("lf-scatter.png") + " names a folder, not a file"},
      {"s.png", "--base=64", 2, "the output name " + at("s-base.png") + " names a socket, not a file"},
      {"d.png", "--base=64", 1, "cannot write " + at("d-base.png") + ": No such file or directory"},
      {"shared/r.png", "--base=64", 1, "cannot write " + at("shared/r-base.png") + ": Permission denied", true},
      // No reader is there: a run that opened the FIFO would wait.
      {"fifo", "--base=64", 2, beside("fifo", "a FIFO", "base")},
      {"to_fifo", "--scatter=0,0,64 --base=64", 2, beside("to_fifo", "a FIFO", "scatter")},
      {"link.png", "--scatter=0,0,64 --base=64", 0, ""},
      {"p.png", "--base=64", 0, ""},  // a FIFO beside a file is written into
      {"fifo", "", 0, ""},
  };
  if (devices) {
    cases.push_back({"null", "--base=64", 2, beside("null", "a character device", "base")});
    cases.push_back({"null", "--scatter=0,0,64", 2, beside("null", "a character device", "scatter")});
  }
  const std::set<std::string> all = names_in(dir());
  const std::set<std::string> shared = names_in(dir() / "shared");
  const ToolAsNobody tool_err_as_nobody;
  if (const std::string why = tool_err_as_nobody.cannot_run(); !why.empty()) FAIL() << why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map + " " + c.options + (c.as_nobody ? " as nobody" : ""));
    const auto tool = [&](const std::string& args) { return c.as_nobody ? tool_err_as_nobody(args) : tool_err(args); };
    const auto [err, status] = tool("--check-output " + shell_quote(at(c.map)) + " " + c.options);
    EXPECT_EQ(status, c.run_status == 0 ? 0 : 2) << err;
    EXPECT_EQ(err, c.error.empty() ? "" : "zelk-worldmap: " + c.error + "\n" + (c.run_status == 2 ? kUsage : ""));
    if (c.run_status != 0) {
      // Sampling this would take a minute on one thread: a run refuses
      // first, and draws no map either.
      const auto started = std::chrono::steady_clock::now();
      const auto [run_err, run_status] = tool("1 7 " + shell_quote(at(c.map)) + " 4096 1 " + c.options);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      EXPECT_EQ(run_status, c.run_status);
      EXPECT_EQ(run_err, err);
    }
    EXPECT_EQ(names_in(dir()), all);
    EXPECT_EQ(names_in(dir() / "shared"), shared);
  }
  EXPECT_EQ(what_is(dir() / "fifo"), "fifo");
  EXPECT_EQ(what_is(dir() / "p-base.png"), "fifo");
  EXPECT_EQ(what_is(dir() / "shared" / "r-base.png"), "file 'theirs'");
}

// In a folder with the sticky bit (as /tmp), another user's file cannot be
// renamed over, whatever its permission bits say: as the user nobody, a
// picture there is refused before any work, by a run (status 1) and by
// --check-output (2) alike, where the run used to do all its work and then
// fail at the rename. This user's own file there, and a new one, are
// written.
TEST_F(Destinations, AnotherUsersFileInAStickyFolderIsRefusedBeforeAnyWork) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of two users need the superuser to make";
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const fs::path sticky = dir() / "sticky";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  std::ofstream(sticky / "roots.png") << "root's";
  ASSERT_EQ(::chmod((sticky / "roots.png").c_str(), 0666), 0);
  std::ofstream(sticky / "mine.png") << "nobody's";
  ASSERT_EQ(::chown((sticky / "mine.png").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((sticky / "mine.png").c_str(), 0666), 0);
  const ToolAsNobody tool_err_as_nobody;
  if (const std::string why = tool_err_as_nobody.cannot_run(); !why.empty()) FAIL() << why;
  const struct {
    std::string name;
    int run_status;
    std::string error;  // standard error of both; empty: written
    std::string after;
  } cases[] = {
      {"roots.png", 1, "zelk-worldmap: cannot write " + (sticky / "roots.png").string() + ": Operation not permitted\n",
       "file 'root's'"},
      {"mine.png", 0, "", "PNG"},
      {"new.png", 0, "", "PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shell_quote((sticky / c.name).string());
    const auto [err, status] = tool_err_as_nobody("--check-output " + path);
    EXPECT_EQ(status, c.run_status == 0 ? 0 : 2) << err;
    EXPECT_EQ(err, c.error);
    const auto [run_err, run_status] = tool_err_as_nobody("1 7 " + path + " 16 1");
    EXPECT_EQ(run_status, c.run_status) << run_err;
    EXPECT_EQ(run_err, c.error);
    EXPECT_EQ(what_is(sticky / c.name), c.after);
  }
  EXPECT_EQ(names_in(sticky), (std::set<std::string>{"roots.png", "mine.png", "new.png"}));
}

// A new name in a folder with the sticky bit (as /tmp) that another user
// takes while the tool works, making a folder or a file there after the
// check found nothing: the picture is not put there (the superuser's
// rename would replace another user's file), and the run ends saying that
// the place was taken during the run, where it used to end with "Is a
// directory", or replace the file without a word. Nothing is left beside.
TEST_F(Destinations, ANewNameTakenDuringTheRunIsSaidToBeTaken) {
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const fs::path sticky = dir() / "sticky";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const struct {
    const char* what;
    std::string take;  // a shell command run in `sticky`, as another user where the test is the superuser
    std::string now;
    std::string after;
  } cases[] = {
      {"a folder", "mkdir map.png", "a folder", "folder"},
      {"a file", "echo theirs >map.png", "a regular file", "file 'theirs\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path output = sticky / "map.png";
    const fs::path err = dir() / "err.txt";
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, sticky.c_str(), IN_DELETE), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0 || !::freopen("/dev/null", "w", stdout)) ::_exit(126);
      ::execl(ZELK_WORLDMAP, ZELK_WORLDMAP, "1", "7", output.c_str(), "256", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The trial file that the check makes and removes before the work.
    const bool checked = worldmap_test::wait_for_event(inotify, ".map.png.zelk-");
    ::close(inotify);
    std::pair<std::string, int> taken{"", -1};
    if (checked) {
      ::kill(pid, SIGSTOP);
      const std::string command = "cd " + shell_quote(sticky.string()) + " && " + c.take;
      taken = ::geteuid() == 0 ? test_support::run_as_nobody(command) : test_support::run(command);
      ::kill(pid, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(checked) << "no check was seen in " << sticky;
    ASSERT_EQ(taken.second, 0) << taken.first;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string shown = slurp(err);
    EXPECT_TRUE(shown.ends_with("zelk-worldmap: cannot write " + output.string() +
                                ": the place was taken during the run: " + output.string() +
                                " held nothing when it was checked and is now " + c.now + "\n"))
        << shown;
    EXPECT_EQ(what_is(output), c.after);
    EXPECT_EQ(names_in(sticky), std::set<std::string>{"map.png"});
    fs::remove_all(output);
  }
}

// A FIFO that no reader has opened holds the picture back for as long as
// one takes to come: the progress says what it waits for, not a percentage
// that does not move, and the picture goes through once a reader opens it.
TEST_F(Destinations, AFifoWithoutAReaderIsWaitedForAndTheProgressSaysSo) {
  const fs::path err = dir() / "err.txt";
  int status = -1;
  std::thread run([&] {
    status = test_support::run("timeout 60 " + shell_quote(ZELK_WORLDMAP) + " 0 7 " + shell_quote(at("fifo")) +
                               " 16 1 >/dev/null 2>" + shell_quote(err.string()))
                 .second;
  });
  const std::string waiting = "writing " + at("fifo") + ": waiting for a reader of the FIFO ...\n";
  // Shown once the quiet time of a couple of seconds has passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (slurp(err) != waiting && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(slurp(err), waiting);
  test_support::FifoReader reader(dir() / "fifo");
  run.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(whole_png(reader.done())) << reader.done().size() << " bytes read";
  // Then the writing as ever: its end, and no more waiting.
  const std::string shown = slurp(err);
  ASSERT_TRUE(shown.starts_with(waiting)) << shown;
  EXPECT_TRUE(std::regex_match(shown.substr(waiting.size()),
                               std::regex("(writing .*: 0 % after \\d+ s\n)?writing .*: 100 % after \\d+\\.\\d s\n")))
      << shown;
  EXPECT_EQ(what_is(dir() / "fifo"), "fifo");
}

// --check-output PATH answers at once, draws and makes nothing, and refuses
// with status 2 and the very text a run gives before its work (the run's
// status there is 2 for a usage error, 1 for a picture it cannot write).
TEST_F(Destinations, CheckOutputAnswersAsARunDoesBeforeItsWork) {
  std::string no_devices;
  const bool devices = make_devices(no_devices);
  const std::set<std::string> all = names_in(dir());
  struct Case {
    std::string path;
    int run_status;  // 0: the check passes
    std::string error;  // the first line the run and the check print
  };
  std::vector<Case> cases = {
      {at("new.png"), 0, ""},
      {at("other/target.png"), 0, ""},
      {at("link.png"), 0, ""},
      {at("dangling.png"), 0, ""},
      {at("fifo"), 0, ""},  // never opened by the check: no reader needed
      {at("to_fifo"), 0, ""},
      {at("sock"), 2, "zelk-worldmap: the output name " + at("sock") + " names a socket, not a file"},
      {at("folder"), 2, "zelk-worldmap: the output name " + at("folder") + " names a folder, not a file"},
      {at("to_folder"), 2, "zelk-worldmap: the output name " + at("to_folder") + " names a folder, not a file"},
      {at("folder/"), 2, "zelk-worldmap: the output name " + at("folder/") + " names a folder, not a file"},
      // A file named as a folder is told as such, not as a folder.
      {at("other/target.png/"), 2,
       "zelk-worldmap: the output name " + at("other/target.png/") + " names a file as a folder: Not a directory"},
      {at("link.png/"), 2,
       "zelk-worldmap: the output name " + at("link.png/") + " names a file as a folder: Not a directory"},
      {at("new.png/"), 2, "zelk-worldmap: the output name " + at("new.png/") + " names a folder, not a file"},
      {at("missing/m.png"), 1, "zelk-worldmap: cannot write " + at("missing/m.png") + ": No such file or directory"},
      {at("link.png/m.png"), 1, "zelk-worldmap: cannot write " + at("link.png/m.png") + ": Not a directory"},
      {"", 2, "zelk-worldmap: the output name is empty"},
  };
  if (devices) {
    cases.push_back({at("null"), 0, ""});
    cases.push_back({at("disk"), 2, "zelk-worldmap: the output name " + at("disk") + " names a block device, not a file"});
  }
  // Root may write wherever permission bits allow, yet not in /proc.
  if (::geteuid() == 0 && fs::is_directory("/proc/self")) {
    cases.push_back({"/proc/m.png", 1, "zelk-worldmap: cannot write /proc/m.png: No such file or directory"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [err, status] = tool_err("--check-output " + shell_quote(c.path));
    EXPECT_EQ(status, c.run_status == 0 ? 0 : 2) << err;
    // A usage error comes with the usage, as in a run.
    EXPECT_EQ(err, c.error.empty() ? "" : c.error + "\n" + (c.run_status == 2 ? kUsage : ""));
    EXPECT_EQ(names_in(dir()), all);
    if (c.run_status == 0) continue;
    // Sampling this would take a minute on one thread: a run refuses first.
    const auto [run_err, run_status] = tool_err("1 7 " + shell_quote(c.path) + " 4096 1");
    EXPECT_EQ(run_status, c.run_status);
    EXPECT_EQ(run_err, err);
  }
  EXPECT_EQ(what_is(dir() / "fifo"), "fifo");
  EXPECT_EQ(what_is(dir() / "other/target.png"), "file 'old'");

  // The check takes one PATH and a run's options for pictures beside it,
  // read as a run reads them; a word a run takes for an option is refused
  // as that option.
  const std::string form =
      "--check-output comes first and takes one PATH: --check-output PATH [--scatter=X,Z,SIDE] [--base=PX]"
      " [--no-descriptor]";
  const std::pair<std::string, std::string> wrong[] = {
      {"--check-output", form},
      {"--check-output a.png b.png", form},
      {"--check-output --base=64", form},
      {"--check-output a.png -- b.png", form},
      {"1 7 a.png --check-output", form},
      {"--check-output a.png --check-output b.png", form},
      {"--check-output -x.png", "unknown option -x.png"},
      {"--check-output a.png --base=10", "--base takes a picture side from 64 to 4096"},
      {"--check-output a.png --scatter=1,2", "--scatter takes X,Z,SIDE"},
      {"--check-output a.png --base=64 --base=64", "--base is given once, as --base=PX"},
  };
  for (const auto& [args, why] : wrong) {
    const auto [err, status] = tool_err(args);
    EXPECT_EQ(status, 2) << args;
    EXPECT_EQ(err, "zelk-worldmap: " + why + "\n" + kUsage) << args;
  }
}

}  // namespace
}  // namespace destination_test_unit
