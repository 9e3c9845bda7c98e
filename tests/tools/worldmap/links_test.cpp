// zelk-worldmap and the links on the way to its pictures: another user's
// link in a folder with the sticky bit that others may write (/tmp) is not
// followed, as the system's guard for such folders would not follow it,
// whatever the machine's setting, so that no user can point the
// superuser's picture at a file of the superuser's; and a picture lands in
// the folder that was checked before the work, whatever link or folder is
// put in the way meanwhile.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/shown.hpp"
#include "tests/support/nobody.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/tools/worldmap/folder.hpp"

namespace links_test_unit {
namespace {

namespace fs = std::filesystem;

using test_support::shell_quote;
using worldmap_test::names_in;
using worldmap_test::slurp;
using worldmap_test::whole_png;

// The tool on `args`: its standard error alone and its status.
std::pair<std::string, int> tool_err(const std::string& args) {
  return test_support::run("timeout 60 " + shell_quote(ZELK_WORLDMAP) + " " + args + " 2>&1 >/dev/null");
}

std::string refused(const fs::path& output, const fs::path& link) {
  return "zelk-worldmap: cannot write " + output.string() + ": the link " + link.string() +
         " is another user's, in a folder with the sticky bit that others may write: it is followed only when it "
         "is this user's or the folder owner's\n";
}

// As root: a folder as /tmp (sticky, anyone writes, root's), one the same
// but nobody's own, and a file of root's that only root may read or write.
// Links in them, made by root and given to nobody with lchown: the tool
// runs as root, as an administrator's would.
class SharedFolderLinks : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need the superuser to make";
    folder("sticky", 01777, 0);
    folder("nobodys", 01777, 65534);
    folder("private", 0700, 0);
    std::ofstream(at("secret")) << "root's";
    ASSERT_EQ(::chmod(at("secret").c_str(), 0600), 0);
    std::ofstream(at("private/key.png")) << "root's";
    link("../secret", "sticky/theirs.png", 65534);
    link("../secret", "sticky/mine.png", 0);
    link("../secret", "nobodys/theirs.png", 65534);
    link("theirs.png", "sticky/chain.png", 0);  // root's, to nobody's
    link("../private", "sticky/dir", 65534);    // a folder on the way
    link("../secret", "sticky/m-base.png", 65534);
  }

  fs::path at(const std::string& name) const { return dir_ / name; }
  void folder(const std::string& name, mode_t mode, uid_t owner) const {
    fs::create_directory(at(name));
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(at(name).c_str(), owner, owner), 0);
  }
  void link(const std::string& target, const std::string& name, uid_t owner) const {
    fs::create_symlink(target, at(name));
    ASSERT_EQ(::lchown(at(name).c_str(), owner, owner), 0);
  }

  test_support::TempFolder dir_{"worldmap_links"};
};

// Refused before any work, by --check-output (2) and a run (1), with the
// link named, and nothing written anywhere; root's own link there, and one
// of the folder's owner, are written through.
TEST_F(SharedFolderLinks, AnotherUsersLinkIsNotFollowedAndTheFileBehindItIsUntouched) {
  const struct {
    std::string output;
    std::string options;
    std::string link;  // the link refused; empty: written through to the secret
    std::string picture = {};  // the picture refused, when not the output
  } cases[] = {
      {"sticky/theirs.png", "", "sticky/theirs.png"},
      {"sticky/chain.png", "", "sticky/theirs.png"},
      {"sticky/dir/key.png", "", "sticky/dir"},
      {"sticky/m.png", "--base=64", "sticky/m-base.png", "sticky/m-base.png"},  // beside the map
      {"sticky/mine.png", "", ""},
      {"nobodys/theirs.png", "", ""},
  };
  const std::set<std::string> sticky = names_in(at("sticky"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + c.options);
    const std::string output = shell_quote(at(c.output).string());
    const auto [check_err, check_status] = tool_err("--check-output " + output + " " + c.options);
    const auto [run_err, run_status] = tool_err("1 7 " + output + " 16 1 " + c.options);
    if (c.link.empty()) {
      EXPECT_EQ(check_status, 0) << check_err;
      EXPECT_EQ(run_status, 0) << run_err;
      EXPECT_TRUE(whole_png(slurp(at("secret"))));
      // Still root's alone: the picture took the file's place as it was.
      struct stat st {};
      ASSERT_EQ(::stat(at("secret").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      std::ofstream(at("secret")) << "root's";
    } else {
      const std::string why = refused(at(c.picture.empty() ? c.output : c.picture), at(c.link));
      EXPECT_EQ(check_status, 2);
      EXPECT_EQ(check_err, why);
      EXPECT_EQ(run_status, 1);
      EXPECT_EQ(run_err, why);
      EXPECT_EQ(slurp(at("secret")), "root's");
    }
    EXPECT_EQ(slurp(at("private/key.png")), "root's");
    EXPECT_EQ(names_in(at("sticky")), sticky);
    EXPECT_EQ(names_in(at("private")), std::set<std::string>{"key.png"});
  }
}

// Another user's link whose name holds bytes that would act on a terminal
// (erase the line, return to its start, fake a line of the tool's own):
// the refusal names it, and the output, quoted as the GNU tools quote such
// names, so that none of those bytes reaches the superuser's terminal.
TEST(WorldMapLinks, AnotherUsersLinkNamedToActOnTheTerminalIsShownHarmless) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs the superuser to run as one";
  const test_support::NobodysFolder top("worldmap_links");
  const fs::path sticky = top / "sticky";
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  std::ofstream(top / "secret") << "root's";
  ASSERT_EQ(::chmod((top / "secret").c_str(), 0600), 0);
  const std::string name = "m\x1b[2K\rzelk-worldmap: wrote x.png\nm";
  // Made by nobody, its bytes spelled by printf's escapes (in any /bin/sh).
  const auto [made, made_status] =
      test_support::run_as_nobody("cd " + shell_quote(sticky.string()) +
                                  " && ln -s ../secret \"$(printf 'm\\033[2K\\rzelk-worldmap: wrote x.png\\nm')\"");
  ASSERT_EQ(made_status, 0) << made;
  ASSERT_TRUE(fs::is_symlink(sticky / name));
  const std::string output = (sticky / name).string();
  const std::string shown = common::shown_name(output);
  ASSERT_EQ(shown, "'" + sticky.string() + "/m'$'\\033''[2K'$'\\r''zelk-worldmap: wrote x.png'$'\\n''m'");
  const std::string why = "zelk-worldmap: cannot write " + shown + ": the link " + shown +
                          " is another user's, in a folder with the sticky bit that others may write: it is followed "
                          "only when it is this user's or the folder owner's\n";
  for (const std::string& args : {"--check-output " + shell_quote(output), "1 7 " + shell_quote(output) + " 16 1"}) {
    SCOPED_TRACE(args);
    // Standard output and error both: all that would reach the terminal.
    const auto [out, status] = test_support::run("timeout 60 " + shell_quote(ZELK_WORLDMAP) + " " + args);
    EXPECT_EQ(status, args.starts_with("--check-output") ? 2 : 1);
    EXPECT_EQ(out, why);
    for (const char c : out.substr(0, out.size() - 1)) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && b < 0x7F) << "byte " << int(b) << " in " << out;
    }
  }
  EXPECT_EQ(slurp(top / "secret"), "root's");
}

// The output checked, the tool is held still while the link that led to it
// is re-pointed, or its folder renamed away and a link to another put in
// its place: the picture still lands where the check found it would, and
// the other folder gets nothing.
TEST(WorldMapLinks, APictureLandsWhereItWasCheckedWhateverIsChangedOnTheWay) {
  const struct {
    const char* what;
    bool folder;  // the folder swapped; else the link re-pointed
  } cases[] = {{"the link re-pointed", false}, {"the folder swapped", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::TempFolder top("worldmap_links");
    fs::create_directory(top / "here");
    fs::create_directory(top / "elsewhere");
    fs::create_symlink("here/map.png", top / "link.png");
    const fs::path output = c.folder ? top / "here" / "map.png" : top / "link.png";
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, (top / "here").c_str(), IN_DELETE), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execl(ZELK_WORLDMAP, ZELK_WORLDMAP, "1", "7", output.c_str(), "256", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The trial file that the check makes and removes before the work.
    const bool checked = worldmap_test::wait_for_event(inotify, ".map.png.zelk-");
    ::close(inotify);
    if (checked) {
      ::kill(pid, SIGSTOP);
      if (c.folder) {
        fs::rename(top / "here", top / "checked");
        fs::create_directory_symlink("elsewhere", top / "here");
      } else {
        fs::remove(top / "link.png");
        fs::create_symlink("elsewhere/map.png", top / "link.png");
      }
      ::kill(pid, SIGCONT);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(checked) << "no check was seen in " << (top / "here");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const fs::path landed = top / (c.folder ? "checked" : "here");
    EXPECT_EQ(names_in(landed), std::set<std::string>{"map.png"});
    EXPECT_TRUE(whole_png(slurp(landed / "map.png")));
    EXPECT_EQ(names_in(top / "elsewhere"), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace links_test_unit
