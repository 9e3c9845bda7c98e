// scripts/run.sh answers --help and refuses a wrong command line before it
// sets anything up or builds anything (a mistake told after minutes of
// set-up, build and session is a trap), its picture's name by the map
// tool's own rule, the pictures beside it too (and has the built tool check
// them again before the session), a process's descriptor (/dev/stdout)
// always, its own carrying its report; a relative picture path is taken
// from where the user stands;
// and a seed changes the picture only, the session and zelk-shell staying
// on the test server's showcase world.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scripts/script_tree.hpp"
#include "tests/support/file_nodes.hpp"
#include "tests/support/nobody.hpp"

namespace {

using script_test::kShowcaseSeed;
using script_test::ScriptTree;

constexpr const char* kUsage =
    "usage: scripts/run.sh [SEED [VERSION [OUTPUT [SIZE [THREADS]]]]] [--scatter=X,Z,SIDE] [--base=PX]\n"
    "       scripts/run.sh --help\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunScript, HelpComesAtOnceWhateverElseIsGiven) {
  const ScriptTree tree("run.sh");
  for (const char* args : {"--help", "-h", "abc --frobnicate --help", "1 7 '' -h"}) {
    SCOPED_TRACE(args);
    const auto [out, status] = tree.run(args, "2>/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with(kUsage)) << out;
    for (const char* text : {"SEED", "0 to 4294967295", "0 to 255", "16 to 8192", "1 to 1024", "SIDE 16 to 2048",
                             "64 to 4096", "folder the script is run in", "A seed changes the picture only"}) {
      EXPECT_TRUE(has(out, text)) << text;
    }
  }
  EXPECT_EQ(tree.calls(), "");
}

TEST(RunScript, AWrongCommandLineIsRefusedBeforeSetUpAndBuild) {
  const ScriptTree tree("run.sh");
  std::filesystem::create_directories(tree.elsewhere() / "taken.png");
  std::filesystem::create_symlink("/dev/stderr", tree.elsewhere() / "to_stderr.png");
  std::ofstream(tree.elsewhere() / "file.png") << "a file";
  const std::string here = tree.elsewhere().string();
  // The script's own standard output and error carry its report: no place
  // for a picture, by any name (the link's text, "pipe:[N]", is no path).
  const auto own = [](const std::string& output) {
    return "OUTPUT '" + output +
           "' is one of the script's own descriptors, which carry its report: give a file, a "
           "device or a FIFO";
  };
  // Another process's descriptor, which the script cannot know better.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string others = "/proc/" + std::to_string(other) + "/fd/1";
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not 'abc'"},
      {"''", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not ''"},
      {"-5", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '-5'"},
      {"4294967296", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '4294967296'"},
      {"0x100000000", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '0x100000000'"},
      {"99999999999999999999999", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not "
                                  "'99999999999999999999999'"},
      {"0x", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '0x'"},
      {"1 256", "VERSION is a number from 0 to 255, not '256'"},
      {"1 7x", "VERSION is a number from 0 to 255, not '7x'"},
      {"1 7 ''", "OUTPUT is empty"},
      {"1 7 pictures/", "OUTPUT 'pictures/' names a folder, not a file"},
      {"1 7 ..", "OUTPUT '..' names a folder, not a file"},
      {"1 7 file.png/", "OUTPUT 'file.png/' names a file as a folder: Not a directory"},
      {"1 7 file.png/.", "OUTPUT 'file.png/.' names a file as a folder: Not a directory"},
      {"1 7 pictures/x/", "OUTPUT 'pictures/x/' names a folder, not a file"},
      {"1 7 taken.png", "OUTPUT '" + here + "/taken.png' is a folder"},
      {"1 7 missing/m.png", "the folder of OUTPUT, '" + here + "/missing', does not exist"},
      {"1 7 /dev/stdout", own("/dev/stdout")},
      {"1 7 /dev/stdin", own("/dev/stdin")},
      {"1 7 /dev/fd/1", own("/dev/fd/1")},
      {"1 7 /dev/fd/9", own("/dev/fd/9")},  // not open: no less the script's
      {"1 7 /proc/self/fd/2", own("/proc/self/fd/2")},
      {"1 7 /proc/thread-self/fd/1", own("/proc/thread-self/fd/1")},
      {"1 7 to_stderr.png", own(here + "/to_stderr.png")},
      {"1 7 " + others, "OUTPUT '" + others + "' is a descriptor of another process (" + std::to_string(other) +
                            "): give a file, a device or a FIFO"},
      {"1 7 m.png 8", "SIZE is a number from 16 to 8192, not '8'"},
      {"1 7 m.png 8193", "SIZE is a number from 16 to 8192, not '8193'"},
      {"1 7 m.png 16 0", "THREADS is a number from 1 to 1024, not '0'"},
      {"1 7 m.png 16 1025", "THREADS is a number from 1 to 1024, not '1025'"},
      {"1 7 m.png 16 1 extra", "too many arguments: at most SEED VERSION OUTPUT SIZE THREADS"},
      {"--scatter=1,2", "--scatter takes X,Z,SIDE (three numbers), not '1,2'"},
      {"--scatter=1,2,x", "--scatter takes X,Z,SIDE (three numbers), not '1,2,x'"},
      {"--scatter=1,2,15", "the scatter window's SIDE is 16 to 2048, not '15'"},
      {"--scatter=1,2,2048.5", "the scatter window's SIDE is 16 to 2048, not '2048.5'"},
      {"--scatter=-1000001,0,64", "the scatter window is off the world: X and Z are -1000000 to 1000000"},
      {"--scatter=0,2e6,64", "the scatter window is off the world: X and Z are -1000000 to 1000000"},
      {"--scatter=1,2,64 --scatter=1,2,64", "--scatter is given once"},
      {"--scatter", "--scatter takes its value after an equals sign (--scatter=...)"},
      {"--base=63", "--base takes a picture side from 64 to 4096, not '63'"},
      {"--base=4097", "--base takes a picture side from 64 to 4096, not '4097'"},
      {"--base=0x100", "--base takes a picture side from 64 to 4096, not '0x100'"},
      {"--base=64 --base=64", "--base is given once"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      // After "--" every word is an argument, as for zelk-worldmap.
      {"-- --help", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '--help'"},
      {"-- 1 7 m.png --base=64", "SIZE is a number from 16 to 8192, not '--base=64'"},
      {"1 7 m.png -x", "unknown option '-x'"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(args);
    // Standard error alone: the message and the usage belong there.
    const auto [err, status] = tree.run(args, "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "run: " + why + "\n" + kUsage);
    // Nothing was set up, built or started.
    EXPECT_EQ(tree.calls(), "");
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  if (::geteuid() != 0) {
    // A folder that takes no new file (root writes anywhere).
    std::filesystem::permissions(tree.elsewhere() / "taken.png", std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_exec);
    const auto [err, status] = tree.run("1 7 taken.png/m.png", "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err.starts_with("run: the folder of OUTPUT, '" + here + "/taken.png', is not writable\n")) << err;
    EXPECT_EQ(tree.calls(), "");
  }
}

// The whole job with its steps stood in for: what reaches zelk-worldmap
// and zelk-shell.
TEST(RunScript, APictureGoesWhereTheUserStandsAndTheSessionKeepsTheShowcaseWorld) {
  const std::string shown_world = std::string(R"("args": [)") + kShowcaseSeed + ", 7]";
  const struct {
    std::string args;
    std::string map;  // the line zelk-worldmap's stand-in noted
    std::string checked = {};  // the OUTPUT given, as the built tool checks it before the session
  } cases[] = {
      {"", std::string("worldmap ") + kShowcaseSeed + " 7 build/world.png --scatter=4000,4000,256"},
      {"0x10", "worldmap 0x10 7 build/world.png"},
      {"5 3 mine.png", "worldmap 5 3 {here}/mine.png", "{here}/mine.png"},
      {"5 3 ./maps/../mine.png 64 2 --base=64 --scatter=-1.5e2,.5,16.",
       "worldmap 5 3 {here}/./maps/../mine.png 64 2 --scatter=-1.5e2,.5,16. --base=64",
       "{here}/./maps/../mine.png --scatter=-1.5e2,.5,16. --base=64"},
      {"5 3 /tmp/x.png", "worldmap 5 3 /tmp/x.png", "/tmp/x.png"},
      {"--base=4096", std::string("worldmap 0x80012345 7 build/world.png --base=4096")},
      // "--" ends the options, as the map tool reads it.
      {"-- 5 3 -mine.png", "worldmap 5 3 {here}/-mine.png", "{here}/-mine.png"},
      {"--base=64 -- 5 3 mine.png", "worldmap 5 3 {here}/mine.png --base=64", "{here}/mine.png --base=64"},
      {"--", std::string("worldmap ") + kShowcaseSeed + " 7 build/world.png --scatter=4000,4000,256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ScriptTree tree("run.sh");
    std::filesystem::create_directories(tree.elsewhere() / "maps");
    const auto [out, status] = tree.run(c.args);
    EXPECT_EQ(status, 0) << out;
    const auto placed = [&](std::string text) {
      if (const auto at = text.find("{here}"); at != std::string::npos) text.replace(at, 6, tree.elsewhere().string());
      return text;
    };
    const std::string map = placed(c.map);
    const std::string calls = tree.calls();
    // Set up, built, the session and the shell as ever, then the picture.
    EXPECT_TRUE(calls.starts_with("setup\ncmake ")) << calls;
    // A picture the user named is checked again by the built tool itself,
    // with those beside it, before the session.
    const std::size_t check = calls.find("\nworldmap --check-output ");
    if (c.checked.empty()) {
      EXPECT_EQ(check, std::string::npos) << calls;
    } else {
      EXPECT_TRUE(has(calls, "\nworldmap --check-output " + placed(c.checked) + "\n")) << calls;
      EXPECT_LT(check, calls.find("\nsession ")) << calls;
    }
    EXPECT_TRUE(has(calls, "\nsession http://127.0.0.1:4321 ana --seconds 5\n")) << calls;
    EXPECT_TRUE(has(calls, shown_world)) << calls;
    EXPECT_TRUE(calls.ends_with("\n" + map + "\n")) << calls;
  }
}

// run.sh cannot ask the map tool before it is built, so it checks its
// OUTPUT by the same rule in the shell: a link is followed to what it leads
// to; a folder, socket or block device is refused; a device or FIFO must
// be writable; else a new file must be possible in its folder (tried, not
// read off permission bits, which root passes even in /proc). For every
// kind of output, run.sh refuses exactly where zelk-worldmap --check-output
// does, and then before it sets anything up.
TEST(RunScript, ItsOutputCheckAgreesWithTheMapToolsOwn) {
  const ScriptTree tree("run.sh");
  const std::filesystem::path here = tree.elsewhere();
  const auto at = [&](const std::string& name) { return (here / name).string(); };
  std::filesystem::create_directories(here / "folder");
  std::ofstream(here / "file.png") << "old";
  std::filesystem::create_symlink("file.png", here / "link.png");
  std::filesystem::create_symlink("missing.png", here / "dangling.png");
  std::filesystem::create_symlink("nowhere/missing.png", here / "dangling_far.png");
  std::filesystem::create_symlink("folder", here / "to_folder");
  std::filesystem::create_symlink("loop_b", here / "loop_a");
  std::filesystem::create_symlink("loop_a", here / "loop_b");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("fifo", here / "to_fifo");
  ASSERT_TRUE(test_support::make_socket(here / "sock"));
  struct Case {
    std::string output;
    std::string refusal;  // run.sh's, after "run: "; empty: taken
  };
  std::vector<Case> cases = {
      {at("new.png"), ""},
      {at("file.png"), ""},
      {at("link.png"), ""},
      {at("dangling.png"), ""},
      {at("fifo"), ""},
      {at("to_fifo"), ""},
      {at("folder"), "OUTPUT '" + at("folder") + "' is a folder"},
      {at("to_folder"), "OUTPUT '" + at("to_folder") + "' is a folder"},
      {at("sock"), "OUTPUT '" + at("sock") + "' is a socket, not a file"},
      {at("loop_a"), "OUTPUT '" + at("loop_a") + "' is a loop of links"},
      {at("dangling_far.png"), "the folder of OUTPUT, '" + at("nowhere") + "', does not exist"},
      {at("missing/m.png"), "the folder of OUTPUT, '" + at("missing") + "', does not exist"},
      {at("file.png/m.png"), "the folder of OUTPUT, '" + at("file.png") + "', does not exist"},
  };
  if (::geteuid() == 0) {
    // Device nodes of the test's own, never opened: /dev/null's numbers and
    // a loop device's.
    ASSERT_TRUE(test_support::make_device(at("null"), test_support::Device::Null));
    ASSERT_TRUE(test_support::make_device(at("disk"), test_support::Device::Disk));
    cases.push_back({at("null"), ""});
    cases.push_back({at("disk"), "OUTPUT '" + at("disk") + "' is a block device, not a file"});
    // Root may write wherever permission bits allow, yet makes nothing in
    // /proc.
    if (std::filesystem::is_directory("/proc/self")) {
      cases.push_back({"/proc/m.png", "the folder of OUTPUT, '/proc', is not writable"});
    }
  } else {
    std::filesystem::create_directories(here / "locked");
    std::filesystem::permissions(here / "locked", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
    cases.push_back({at("locked/m.png"), "the folder of OUTPUT, '" + at("locked") + "', is not writable"});
    // A file its owner made read-only is kept, as opening it would be
    // refused (the superuser may write it, so only here).
    std::ofstream(here / "readonly.png") << "kept";
    std::filesystem::permissions(here / "readonly.png", std::filesystem::perms::owner_read);
    cases.push_back({at("readonly.png"), "OUTPUT '" + at("readonly.png") + "' is not writable"});
  }
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(here)) names.insert(e.path().filename().string());
    return names;
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto [tool_out, tool_status] =
        test_support::run("timeout 60 " + test_support::shell_quote(ZELK_WORLDMAP) + " --check-output " +
                          test_support::shell_quote(c.output));
    const ScriptTree job("run.sh");
    const auto [err, status] = job.run("1 7 " + test_support::shell_quote(c.output), "2>&1 >/dev/null");
    EXPECT_EQ(status, tool_status) << "run.sh: " << err << "zelk-worldmap: " << tool_out;
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_TRUE(has(job.calls(), "worldmap --check-output " + c.output + "\n")) << job.calls();
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "run: " + c.refusal + "\n" + kUsage);
      EXPECT_EQ(job.calls(), "");
    }
    // Neither check leaves anything behind, nor changes what is there.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(here)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, before);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(here / "fifo"));
  EXPECT_TRUE(std::filesystem::is_socket(here / "sock"));
  if (::geteuid() != 0) {
    std::filesystem::permissions(here / "locked", std::filesystem::perms::owner_all);
  }
}

// Runs scripts/run.sh {args} of `tree` as the user nobody, as ScriptTree
// runs it (from elsewhere, the stand-ins first on the PATH); its standard
// error alone and its status (125 when the change of user failed).
std::pair<std::string, int> run_as_nobody(const ScriptTree& tree, const std::string& args) {
  const std::string cmd =
      "cd " + test_support::shell_quote(tree.elsewhere().string()) +
      " && PATH=" + test_support::shell_quote((tree.root() / "bin").string()) + ":\"$PATH\" timeout 60 " +
      test_support::shell_quote((tree.root() / "scripts" / "run.sh").string()) + " " + args + " 2>&1 >/dev/null";
  return test_support::run_as_nobody(cmd);
}

// In a folder with the sticky bit (as /tmp), another user's file cannot be
// renamed over, whatever its permission bits say: run.sh refuses it as
// OUTPUT before setting anything up, where the map tool would do all its
// work and then fail, and zelk-worldmap --check-output refuses it too, as
// nobody both; nobody's own file there is taken.
TEST(RunScript, AnotherUsersFileInAStickyFolderIsRefusedAsTheToolRefusesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of two users need the superuser to make";
  const ScriptTree tree("run.sh");
  // Nobody runs the tree's script and stand-ins, and they note their calls.
  std::filesystem::permissions(tree.root().parent_path(), std::filesystem::perms::all);
  const std::filesystem::path sticky = tree.elsewhere() / "sticky";
  std::filesystem::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  std::ofstream(sticky / "roots.png") << "root's";
  ASSERT_EQ(::chmod((sticky / "roots.png").c_str(), 0666), 0);
  std::ofstream(sticky / "mine.png") << "nobody's";
  ASSERT_EQ(::chown((sticky / "mine.png").c_str(), 65534, 65534), 0);
  const std::string roots = (sticky / "roots.png").string();
  const auto [err, status] = run_as_nobody(tree, "1 7 " + test_support::shell_quote(roots));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "run: OUTPUT '" + roots + "' is another user's file in '" + sticky.string() +
                     "', a folder with the sticky bit: it cannot be replaced\n" + kUsage);
  EXPECT_EQ(tree.calls(), "");

  const std::string mine = (sticky / "mine.png").string();
  const auto [mine_err, mine_status] = run_as_nobody(tree, "1 7 " + test_support::shell_quote(mine));
  EXPECT_EQ(mine_status, 0) << mine_err;
  EXPECT_TRUE(has(tree.calls(), "\nworldmap --check-output " + mine + "\n")) << tree.calls();

  // The tool, run as nobody, answers the same; nobody runs a copy of it,
  // the build may lie out of its reach.
  const test_support::NobodysFolder tool_folder("worldmap_tool");
  const std::string tool = test_support::shell_quote(tool_folder.copy_program(ZELK_WORLDMAP).string());
  const auto tool_status = [&](const std::string& path) {
    const auto [out, status] =
        test_support::run_as_nobody(tool + " --check-output " + test_support::shell_quote(path) + " 2>/dev/null");
    return status;
  };
  EXPECT_EQ(tool_status(roots), 2);
  EXPECT_EQ(tool_status(mine), 0);
  std::ifstream in(sticky / "roots.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's");
}

// The pictures that --scatter and --base put beside OUTPUT, named as the
// map tool names them, are checked as OUTPUT is before anything is set up,
// and are refused beside a character device or FIFO; run.sh refuses
// exactly where zelk-worldmap --check-output with the same options does,
// and passes those options to the built tool's check.
TEST(RunScript, PicturesBesideOutputAreCheckedAsItIsBeforeSetUp) {
  const ScriptTree tree("run.sh");
  const std::filesystem::path here = tree.elsewhere();
  const auto at = [&](const std::string& name) { return (here / name).string(); };
  std::filesystem::create_directories(here / "b-base.png");
  std::filesystem::create_directories(here / "plain-base.png");
  std::filesystem::create_directories(here / ".png-base.png");  // beside ".png": the name has nothing before ".png"
  std::filesystem::create_directories(here / "folder");
  std::filesystem::create_symlink("folder", here / "lf-scatter.png");
  ASSERT_TRUE(test_support::make_socket(here / "s-base.png"));
  std::filesystem::create_symlink("nowhere/d.png", here / "d-base.png");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("fifo", here / "to_fifo");
  ASSERT_EQ(::mkfifo(at("p-base.png").c_str(), 0644), 0);
  std::ofstream(here / "file.png") << "old";
  std::filesystem::create_symlink("file.png", here / "link.png");
  const auto beside = [&](const std::string& output, const std::string& kind, const std::string& tag) {
    return "OUTPUT '" + at(output) + "' is " + kind + ", not a file: --" + tag + " would make '" +
           at(output + "-" + tag + ".png") + "' beside it; give a file as OUTPUT (m.png puts the picture in m-" + tag +
           ".png)";
  };
  struct Case {
    std::string output;
    std::string options;
    std::string refusal;  // run.sh's, after "run: "; empty: taken
  };
  std::vector<Case> cases = {
      {"b.png", "--base=64", "the --base picture '" + at("b-base.png") + "' is a folder"},
      {"b.png", "--scatter=0,0,64 --base=64", "the --base picture '" + at("b-base.png") + "' is a folder"},
      {"plain", "--base=64", "the --base picture '" + at("plain-base.png") + "' is a folder"},
      {".png", "--base=64", "the --base picture '" + at(".png-base.png") + "' is a folder"},
      {"lf.png", "--scatter=0,0,64", "the --scatter picture '" + at("lf-scatter.png") + "' is a folder"},
      {"s.png", "--base=64", "the --base picture '" + at("s-base.png") + "' is a socket, not a file"},
      {"d.png", "--base=64", "the folder of the --base picture, '" + at("nowhere") + "', does not exist"},
      {"fifo", "--base=64", beside("fifo", "a FIFO", "base")},
      {"to_fifo", "--scatter=0,0,64 --base=64", beside("to_fifo", "a FIFO", "scatter")},
      {"m.png", "--scatter=0,0,64 --base=64", ""},
      {"link.png", "--base=64", ""},
      {"p.png", "--base=64", ""},  // a FIFO beside a file is written into
      {"fifo", "", ""},
  };
  if (::geteuid() == 0) {
    ASSERT_TRUE(test_support::make_device(at("null"), test_support::Device::Null));
    cases.push_back({"null", "--base=64", beside("null", "a character device", "base")});
  } else {
    // A file its owner made read-only (the superuser may write it).
    std::ofstream(here / "r-base.png") << "kept";
    std::filesystem::permissions(here / "r-base.png", std::filesystem::perms::owner_read);
    cases.push_back({"r.png", "--base=64", "the --base picture '" + at("r-base.png") + "' is not writable"});
  }
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(here)) out.insert(e.path().filename().string());
    return out;
  };
  const std::set<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + c.options);
    const std::string output = test_support::shell_quote(at(c.output));
    const auto [tool_err, tool_status] = test_support::run(
        "timeout 60 " + test_support::shell_quote(ZELK_WORLDMAP) + " --check-output " + output + " " + c.options);
    const ScriptTree job("run.sh");
    const auto [err, status] = job.run("1 7 " + output + " 16 " + c.options, "2>&1 >/dev/null");
    EXPECT_EQ(status, tool_status) << "run.sh: " << err << "zelk-worldmap: " << tool_err;
    if (c.refusal.empty()) {
      EXPECT_EQ(status, 0) << err;
      const std::string check = "\nworldmap --check-output " + at(c.output) + (c.options.empty() ? "" : " ") +
                                c.options + "\n";
      EXPECT_TRUE(has(job.calls(), check)) << job.calls();
      EXPECT_LT(job.calls().find(check), job.calls().find("\nsession ")) << job.calls();
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "run: " + c.refusal + "\n" + kUsage);
      // Nothing was set up, built or started.
      EXPECT_EQ(job.calls(), "");
    }
    EXPECT_EQ(names(), before);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(here / "fifo"));
  EXPECT_TRUE(std::filesystem::is_fifo(here / "p-base.png"));
}

// run.sh follows OUTPUT's links in the shell as the map tool follows them:
// another user's link in a folder with the sticky bit that others may
// write (/tmp), among its folders or its own, is refused before anything
// is set up (where the built tool would refuse it only after the set-up
// and build), as zelk-worldmap --check-output refuses it; this user's own
// link there, and the folder owner's, are followed. Run as root, the
// links nobody's by lchown, pointing at a file only root may write.
TEST(RunScript, AnotherUsersLinkInAStickyFolderIsRefusedAsTheToolRefusesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need the superuser to make";
  const ScriptTree tree("run.sh");
  const std::filesystem::path here = tree.elsewhere();
  const auto at = [&](const std::string& name) { return (here / name).string(); };
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    std::filesystem::create_directory(here / name);
    EXPECT_EQ(::chmod(at(name).c_str(), mode), 0);
    EXPECT_EQ(::chown(at(name).c_str(), owner, owner), 0);
  };
  const auto link = [&](const std::string& target, const std::string& name, uid_t owner) {
    std::filesystem::create_symlink(target, here / name);
    EXPECT_EQ(::lchown(at(name).c_str(), owner, owner), 0);
  };
  folder("sticky", 01777, 0);
  folder("nobodys", 01777, 65534);
  folder("private", 0700, 0);
  std::ofstream(here / "secret") << "root's";
  ASSERT_EQ(::chmod(at("secret").c_str(), 0600), 0);
  link("../secret", "sticky/theirs.png", 65534);
  link("../secret", "sticky/mine.png", 0);
  link("../secret", "nobodys/theirs.png", 65534);
  link("theirs.png", "sticky/chain.png", 0);
  link("../private", "sticky/dir", 65534);
  link("../secret", "sticky/m-base.png", 65534);
  const struct {
    std::string output;
    std::string options;
    std::string link;  // the link refused; empty: taken
    std::string picture = "OUTPUT";
    std::string named = {};  // the picture refused, when not OUTPUT
  } cases[] = {
      {"sticky/theirs.png", "", "sticky/theirs.png"},
      {"sticky/chain.png", "", "sticky/theirs.png"},
      {"sticky/dir/key.png", "", "sticky/dir"},
      {"sticky/m.png", "--base=64", "sticky/m-base.png", "the --base picture", "sticky/m-base.png"},
      {"sticky/mine.png", "", ""},
      {"nobodys/theirs.png", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + c.options);
    const std::string output = test_support::shell_quote(at(c.output));
    const auto [tool_err, tool_status] = test_support::run("timeout 60 " + test_support::shell_quote(ZELK_WORLDMAP) +
                                                           " --check-output " + output + " " + c.options + " 2>&1");
    const ScriptTree job("run.sh");
    const auto [err, status] = job.run("1 7 " + output + " 16 " + c.options, "2>&1 >/dev/null");
    EXPECT_EQ(status, tool_status) << "run.sh: " << err << "zelk-worldmap: " << tool_err;
    if (c.link.empty()) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_TRUE(has(job.calls(), "\nworldmap --check-output " + at(c.output))) << job.calls();
    } else {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "run: " + c.picture + " '" + at(c.named.empty() ? c.output : c.named) +
                         "' leads through the link '" + at(c.link) +
                         "', another user's in a folder with the sticky bit that others may write: it is followed "
                         "only when it is this user's or the folder owner's\n" +
                         kUsage);
      EXPECT_EQ(job.calls(), "");
    }
    std::ifstream in(here / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root's");
  }
}

}  // namespace
