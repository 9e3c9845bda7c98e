// scripts/run.sh answers --help and refuses a wrong value before it sets
// anything up or builds anything (a mistake told after minutes of set-up,
// build and session is a trap); what its picture's name leads to is the
// map tool's to say, once built and before the session, with a process's
// descriptor (/dev/stdout) refused as the script's own carry its report.
// Every name means to the tool what it means to the user's own shell: the
// script never leaves the folder it is run in. A seed changes the picture
// only, the session and zelk-shell staying on the test server's showcase
// world, and the names the script prints itself reach the terminal
// harmless.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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
using test_support::shell_quote;

class RunScript : public script_test::ScriptTest {};

constexpr const char* kUsage =
    "usage: scripts/run.sh [SEED [VERSION [OUTPUT [SIZE [THREADS]]]]] [--scatter=X,Z,SIDE] [--base=PX]\n"
    "       scripts/run.sh --help\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The map tool's reason for refusing a picture, as its check prints it:
// what comes before its usage.
std::string reason_of(const std::string& said) { return said.substr(0, said.find("usage: zelk-worldmap")); }

TEST_F(RunScript, HelpComesAtOnceWhateverElseIsGiven) {
  const ScriptTree tree("run.sh");
  for (const char* args : {"--help", "-h", "abc --frobnicate --help", "1 7 '' -h"}) {
    SCOPED_TRACE(args);
    const auto [out, status] = tree.run(args, "2>/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.starts_with(kUsage)) << out;
    for (const char* text : {"SEED", "0 to 4294967295", "0 to 255", "16 to 8192", "1 to 1024", "SIDE 16 to 2048",
                             "64 to 4096", "folder the script is run in", "A seed changes the picture only",
                             "by the map tool itself once it\nis built, before the session"}) {
      EXPECT_TRUE(has(out, text)) << text;
    }
  }
  EXPECT_EQ(tree.calls(), "");
}

TEST_F(RunScript, AWrongValueIsRefusedBeforeSetUpAndBuild) {
  const ScriptTree tree("run.sh");
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not 'abc'"},
      {"''", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not ''"},
      {"-5", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '-5'"},
      {"4294967296", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '4294967296'"},
      {"0x100000000", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '0x100000000'"},
      {"99999999999999999999999",
       "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not "
       "'99999999999999999999999'"},
      {"0x", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '0x'"},
      {"1 256", "VERSION is a number from 0 to 255, not '256'"},
      {"1 7x", "VERSION is a number from 0 to 255, not '7x'"},
      {"1 7 ''", "OUTPUT is empty"},
      // No file has a name that ends so, whatever is there: the tool's
      // verdict too, known without it.
      {"1 7 pictures/", "OUTPUT 'pictures/' is a folder's name (it ends in '/', '.' or '..'), not a file's"},
      {"1 7 ..", "OUTPUT '..' is a folder's name (it ends in '/', '.' or '..'), not a file's"},
      {"1 7 file.png/.", "OUTPUT 'file.png/.' is a folder's name (it ends in '/', '.' or '..'), not a file's"},
      {"1 7 m.png 8", "SIZE is a number from 16 to 8192, not '8'"},
      {"1 7 m.png 8193", "SIZE is a number from 16 to 8192, not '8193'"},
      {"1 7 m.png 16 0", "THREADS is a number from 1 to 1024, not '0'"},
      {"1 7 m.png 16 1025", "THREADS is a number from 1 to 1024, not '1025'"},
      {"1 7 m.png 16 1 extra", "too many arguments: at most SEED VERSION OUTPUT SIZE THREADS"},
      // Every value is checked before anything is asked of the file system.
      {"1 7 /nowhere/m.png 8", "SIZE is a number from 16 to 8192, not '8'"},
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
      {"--no-descriptor", "unknown option '--no-descriptor'"},
      // After "--" every word is an argument, as for zelk-worldmap.
      {"-- --help", "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not '--help'"},
      {"-- 1 7 m.png --base=64", "SIZE is a number from 16 to 8192, not '--base=64'"},
      {"1 7 m.png -x", "unknown option '-x'"},
      // A value that holds a byte that could act on a terminal is shown as
      // the GNU tools show such a name; one that holds none, as it is.
      {shell_quote("a\x1b[2K\rb"),
       "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not "
       "'a'$'\\033''[2K'$'\\r''b'"},
      {shell_quote("\nx"), "SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not ''$'\\n''x'"},
      {"1 " + shell_quote("7\n"), "VERSION is a number from 0 to 255, not '7'$'\\n'"},
      {"1 " + shell_quote("it's\t"), "VERSION is a number from 0 to 255, not 'it'\\''s'$'\\t'"},
      {"1 " + shell_quote("it's"), "VERSION is a number from 0 to 255, not 'it's'"},
      // Bytes of no valid UTF-8 sequence and C1 controls (U+0085), beside
      // valid characters (U+00E9, U+00A0, U+1F600).
      {"1 " + shell_quote("\x80\xc3\xa9\xc2\x85\xc2\xa0\xe2\x82"),
       "VERSION is a number from 0 to 255, not ''$'\\200''\xc3\xa9'$'\\302\\205''\xc2\xa0'$'\\342\\202'"},
      // A surrogate, past U+10FFFF, an overlong form, DEL.
      {"1 " + shell_quote("\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf\x7f\xf0\x9f\x98\x80"),
       "VERSION is a number from 0 to 255, not "
       "''$'\\355\\240\\200\\364\\220\\200\\200\\300\\257\\177''\xf0\x9f\x98\x80'"},
      {"1 7 m.png " + shell_quote("1\x1b]0;x\a"), "SIZE is a number from 16 to 8192, not '1'$'\\033'']0;x'$'\\007'"},
      {shell_quote("--\x1bx"), "unknown option '--'$'\\033''x'"},
      {"1 7 " + shell_quote("\x1b/"),
       "OUTPUT ''$'\\033''/' is a folder's name (it ends in '/', '.' or '..'), not a file's"},
      {"--base=" + shell_quote("\x9b"), "--base takes a picture side from 64 to 4096, not ''$'\\233'"},
      {"--scatter=" + shell_quote("1,2,3\r"), "--scatter takes X,Z,SIDE (three numbers), not '1,2,3'$'\\r'"},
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
}

// A wrong value of 120,000 bytes is refused as a short one is, whole and
// quoted by the same rule, with 60,000 runs of harmless and harmful bytes
// or none at all. (The quoting used to take a minute over such a value.)
TEST_F(RunScript, ALongWrongValueIsRefusedWholeAndQuoted) {
  const ScriptTree tree("run.sh");
  std::string runs = "'";
  for (int i = 0; i < 60000; ++i) runs += i == 0 ? "a'$'\\001" : "''a'$'\\001";
  runs += "'";
  const std::pair<std::string, std::string> cases[] = {
      // Made by the shell: the command line stays short.
      {"\"$(printf '%120000s' '' | tr ' ' a)\"", "'" + std::string(120000, 'a') + "'"},
      {"\"$(printf '%60000s' '' | sed 's/ /a\\x01/g')\"", runs},
  };
  for (const auto& [args, shown] : cases) {
    SCOPED_TRACE(args);
    const auto [err, status] = tree.run(args, "2>&1 >/dev/null");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err == "run: SEED is a number from 0 to 4294967295 (decimal or 0x-hex), not " + shown + "\n" + kUsage)
        << err.size() << " bytes: " << err.substr(0, 200);
  }
  EXPECT_EQ(tree.calls(), "");
}

// The whole job with its steps stood in for: what reaches zelk-worldmap
// and zelk-shell. The map tool's check comes before the session, with the
// same options and from the same folder as its run.
TEST_F(RunScript, APictureGoesWhereTheUserStandsAndTheSessionKeepsTheShowcaseWorld) {
  const std::string shown_world = std::string(R"("args": [)") + kShowcaseSeed + ", 7]";
  const std::string showcase = std::string(kShowcaseSeed) + " 7";
  const struct {
    std::string args;
    std::string options;  // those given to zelk-worldmap besides --no-descriptor
    std::string world;    // its SEED and VERSION
    std::string output;   // its OUTPUT ({checkout}: the tree's folder)
    std::string sizes = {};
  } cases[] = {
      {"", "--scatter=4000,4000,256", showcase, "{checkout}/build/world.png"},
      {"0x10", "", "0x10 7", "{checkout}/build/world.png"},
      {"5 3 mine.png", "", "5 3", "mine.png"},
      {"5 3 ./maps/../mine.png 64 2 --base=64 --scatter=-1.5e2,.5,16.", "--scatter=-1.5e2,.5,16. --base=64", "5 3",
       "./maps/../mine.png", " 64 2"},
      {"5 3 /tmp/x.png", "", "5 3", "/tmp/x.png"},
      {"--base=4096", "--base=4096", "0x80012345 7", "{checkout}/build/world.png"},
      // "--" ends the options, as the map tool reads it.
      {"-- 5 3 -mine.png", "", "5 3", "-mine.png"},
      {"--base=64 -- 5 3 mine.png", "--base=64", "5 3", "mine.png"},
      {"--", "--scatter=4000,4000,256", showcase, "{checkout}/build/world.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ScriptTree tree("run.sh");
    // The stand-in notes the folder it runs in, too.
    tree.put("build/release/tools/worldmap/zelk-worldmap", "note worldmap \"$PWD\" \"$@\"");
    const auto [out, status] = tree.run(c.args);
    EXPECT_EQ(status, 0) << out;
    std::string output = c.output;
    if (output.starts_with("{checkout}")) output.replace(0, 10, tree.root().string());
    const std::string options = "--no-descriptor" + (c.options.empty() ? "" : " " + c.options);
    const std::string worldmap = "\nworldmap " + tree.elsewhere().string() + " ";
    const std::string calls = tree.calls();
    // Set up and built, configured as scripts/test.sh configures the tree.
    EXPECT_TRUE(calls.starts_with("setup\ncmake -S " + tree.root().string() + " -B " + tree.root().string() +
                                  "/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON "
                                  "-DZELK_BENCH=ON\ncmake --build "))
        << calls;
    const std::size_t check = calls.find(worldmap + "--check-output " + options + " -- " + output + "\n");
    EXPECT_NE(check, std::string::npos) << calls;
    EXPECT_LT(check, calls.find("\nsession ")) << calls;
    EXPECT_TRUE(has(calls, "\nsession http://127.0.0.1:4321 ana --seconds 5\n")) << calls;
    EXPECT_TRUE(has(calls, shown_world)) << calls;
    EXPECT_TRUE(calls.ends_with(worldmap + options + " -- " + c.world + " " + output + c.sizes + "\n")) << calls;
  }
}

// The checkout is found from the script's own name, whatever bytes the
// folder's name holds (a space, a quote, a final newline that a command
// substitution would drop), and run.sh never leaves the user's folder for
// it: the default picture is the checkout's build/world.png.
TEST_F(RunScript, TheCheckoutMayHaveAnyName) {
  const ScriptTree tree("run.sh", "the 'tree'\x1b\n");
  const std::filesystem::path args = tree.root() / "args";
  tree.put("build/release/tools/worldmap/zelk-worldmap",
           "printf '%s\\0' \"$PWD\" \"$@\" >>" + shell_quote(args.string()) + "\nnote worldmap");
  const auto [out, status] = tree.run("");
  EXPECT_EQ(status, 0) << out;
  const std::string map = (tree.root() / "build/world.png").string();
  const std::string here = tree.elsewhere().string();
  using namespace std::string_literals;
  EXPECT_EQ(slurp(args), here + "\0--check-output\0--no-descriptor\0--scatter=4000,4000,256\0--\0"s + map + "\0"s +
                             here + "\0--no-descriptor\0--scatter=4000,4000,256\0--\0"s + kShowcaseSeed +
                             "\0"
                             "7\0"s +
                             map + "\0"s);
  EXPECT_TRUE(tree.calls().starts_with("setup\n")) << tree.calls();
  EXPECT_TRUE(tree.calls().ends_with("\nworldmap\n")) << tree.calls();
}

// run.sh's verdict on OUTPUT, and on the pictures --scatter and --base put
// beside it, is the map tool's own: the built tool's check with the same
// options and --no-descriptor, from the folder the user stands in, before
// the session; what it refuses ends the script with status 2, told in the
// tool's words and followed by the script's usage. A process's descriptor
// is refused, the script's own carrying its report.
TEST_F(RunScript, TheMapToolsCheckIsItsVerdictOnOutput) {
  const ScriptTree tree("run.sh");
  tree.use_the_map_tool(false);
  const std::filesystem::path here = tree.elsewhere();
  const auto at = [&](const std::string& name) { return (here / name).string(); };
  std::filesystem::create_directory(here / "folder");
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
  std::filesystem::create_directory(here / "b-base.png");
  ASSERT_EQ(::mkfifo(at("p-base.png").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/stderr", here / "to_stderr.png");
  std::filesystem::create_symlink("/dev/stderr", here / "e-base.png");
  // Another process's descriptor, no less one: a child's that waits to be
  // ended with the test.
  struct Waiting {
    Waiting() : pid(::fork()) {
      if (pid == 0) {
        ::pause();
        ::_exit(0);
      }
    }
    ~Waiting() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
  } other;
  ASSERT_GT(other.pid, 0);
  const std::string others = "/proc/" + std::to_string(other.pid) + "/fd/1";
  struct Case {
    std::string output;
    std::string options = {};
    bool taken = false;
  };
  std::vector<Case> cases = {
      {"new.png", "", true},
      {"file.png", "", true},
      {"link.png", "", true},
      {"dangling.png", "", true},
      {"fifo", "", true},
      {"to_fifo", "", true},
      {"m.png", "--scatter=0,0,64 --base=64", true},
      {"p.png", "--base=64", true},  // a FIFO beside a file is written into
      {at("file.png"), "", true},
      {"folder"},
      {"to_folder"},
      {"sock"},
      {"loop_a"},
      {"dangling_far.png"},
      {"missing/m.png"},
      {"file.png/m.png"},
      {"b.png", "--base=64"},
      {"fifo", "--base=64"},
      {"to_fifo", "--scatter=0,0,64"},
      {"/dev/stdout"},
      {"/dev/stderr"},
      {"/dev/stdin"},
      {"/dev/fd/1"},
      {"/dev/fd/9"},  // not open: the tool's "Bad file descriptor"
      {"/proc/self/fd/2"},
      {"/proc/thread-self/fd/1"},
      {"to_stderr.png"},
      {"e.png", "--base=64"},
      {others},
  };
  if (::geteuid() == 0) {
    // Device nodes of the test's own, never opened: /dev/null's numbers and
    // a loop device's.
    ASSERT_TRUE(test_support::make_device(at("null"), test_support::Device::Null));
    ASSERT_TRUE(test_support::make_device(at("disk"), test_support::Device::Disk));
    cases.push_back({"null", "", true});
    cases.push_back({"null", "--base=64"});
    cases.push_back({"disk"});
    // Root may write wherever permission bits allow, yet makes nothing in
    // /proc.
    cases.push_back({"/proc/m.png"});
  } else {
    std::filesystem::create_directory(here / "locked");
    std::filesystem::permissions(here / "locked", static_cast<std::filesystem::perms>(0500));
    std::ofstream(here / "readonly.png") << "kept";
    std::filesystem::permissions(here / "readonly.png", static_cast<std::filesystem::perms>(0400));
    cases.push_back({"locked/m.png"});
    cases.push_back({"readonly.png"});
  }
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(here)) out.insert(e.path().filename().string());
    return out;
  };
  const std::set<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.options);
    const std::string in_here = "cd " + shell_quote(here.string()) + " && ";
    const std::string check = shell_quote(tree.map_tool().string()) + " --check-output --no-descriptor " + c.options +
                              " -- " + shell_quote(c.output);
    const auto [said, tool_status] = test_support::run(in_here + check + " 2>&1 >/dev/null");
    tree.forget_calls();
    const auto [err, status] = tree.run("1 7 " + shell_quote(c.output) + " 16 " + c.options, "2>&1 >/dev/null");
    EXPECT_EQ(status, tool_status) << "run.sh: " << err << "zelk-worldmap: " << said;
    EXPECT_EQ(status, c.taken ? 0 : 2) << err;
    const std::string calls = tree.calls();
    const std::size_t checked = calls.find("\nworldmap --check-output --no-descriptor " + c.options +
                                           (c.options.empty() ? "" : " ") + "-- " + c.output + "\n");
    EXPECT_NE(checked, std::string::npos) << calls;
    if (c.taken) {
      EXPECT_LT(checked, calls.find("\nsession ")) << calls;
      EXPECT_TRUE(calls.ends_with("\nworldmap --no-descriptor " + c.options + (c.options.empty() ? "" : " ") +
                                  "-- 1 7 " + c.output + " 16\n"))
          << calls;
    } else {
      EXPECT_EQ(err, reason_of(said) + kUsage);
      EXPECT_FALSE(has(calls, "\nsession ")) << calls;
    }
    // Neither check leaves anything behind, nor changes what is there.
    EXPECT_EQ(names(), before);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(here / "fifo"));
  EXPECT_TRUE(std::filesystem::is_socket(here / "sock"));
  EXPECT_EQ(slurp(here / "file.png"), "old");
  if (::geteuid() != 0) std::filesystem::permissions(here / "locked", std::filesystem::perms::owner_all);
}

// Who runs a case of the table below.
enum class User { kRoot, kNobody, kRootWithoutFowner };

constexpr uid_t kNobody = 65534;

// Runs the shell command line `cmd` as `user`: its output (standard error
// too) and its status.
std::pair<std::string, int> run_as(User user, const std::string& cmd) {
  switch (user) {
    case User::kNobody:
      return test_support::run_as_nobody("(" + cmd + ") 2>&1");
    case User::kRootWithoutFowner:
      // The superuser that may not act as any file's owner (a container's,
      // say), whatever else it may.
      return test_support::run("setpriv --inh-caps=-fowner --bounding-set=-fowner -- sh -c " + shell_quote(cmd));
    case User::kRoot:
      break;
  }
  return test_support::run(cmd);
}

// The files, folders and links of one case of the table, made afresh for
// each run that sees them, every one with the mode and owner it is given.
class Place {
 public:
  Place() : dir_("run_place") {}

  std::string path() const { return dir_.path().string(); }
  void folder(const std::string& name, mode_t mode = 0755, uid_t owner = 0) const {
    std::filesystem::create_directory(dir_ / name);
    own(name, mode, owner);
  }
  void file(const std::string& name, mode_t mode = 0644, uid_t owner = 0) const {
    std::ofstream(dir_ / name) << "old";
    own(name, mode, owner);
  }
  void link(const std::string& text, const std::string& name, uid_t owner = 0) const {
    std::filesystem::create_symlink(text, dir_ / name);
    if (::geteuid() == 0) {
      EXPECT_EQ(::lchown((dir_ / name).c_str(), owner, owner), 0);
    }
  }

  // Each regular file's bytes, by its name from here.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (auto e = std::filesystem::recursive_directory_iterator(dir_.path());
         e != std::filesystem::recursive_directory_iterator(); ++e) {
      if (e->is_symlink()) e.disable_recursion_pending();
      if (!e->is_symlink() && e->is_regular_file()) {
        out[e->path().lexically_relative(dir_.path()).string()] = slurp(e->path());
      }
    }
    return out;
  }

  // The names of the files that are new or changed since `before`, with
  // what they hold: "picture" for a PNG.
  std::string changed(const std::map<std::string, std::string>& before) const {
    std::string out;
    for (const auto& [name, bytes] : files()) {
      if (const auto was = before.find(name); was != before.end() && was->second == bytes) continue;
      out += (out.empty() ? "" : ", ") + name + (bytes.starts_with("\x89PNG") ? "" : " (" + bytes + ")");
    }
    return out;
  }

 private:
  void own(const std::string& name, mode_t mode, uid_t owner) const {
    EXPECT_EQ(::chmod((dir_ / name).c_str(), mode), 0);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown((dir_ / name).c_str(), owner, owner), 0);
    }
  }

  test_support::NobodysFolder dir_;
};

// Whether the system keeps links in shared sticky folders from being
// followed by others (fs.protected_symlinks), as the map tool always does.
bool links_guarded() { return slurp("/proc/sys/fs/protected_symlinks").starts_with("1"); }

// The table of OUTPUT cases, from a folder of the user's: run.sh's verdict,
// the map tool's (--check-output), where the picture lands and what the
// shell's `>` does there, side by side. The first two are one; a picture
// lands where `>` writes, and nowhere else (never in the checkout). `>`
// alone writes where the tool by its rule writes nothing: through another
// user's link in a shared sticky folder where the system's guard is off,
// and into another user's file the picture could not be renamed over.
TEST_F(RunScript, EveryOutputMeansWhatItMeansToTheUsersShell) {
  const ScriptTree tree("run.sh");
  tree.use_the_map_tool(true);
  std::ofstream(tree.root() / "README.md");
  ::chmod((tree.root() / "README.md").c_str(), 0644);
  const bool guarded = links_guarded();
  const std::string through = guarded ? "" : "d/x.png (x)";  // `>` through another user's link
  struct Case {
    std::string what;
    User user;
    std::function<void(const Place&)> make;
    std::string cwd;     // where the user stands: a `cd` from the place
    std::string output;  // {place}: the place's path
    std::string lands;   // the files changed by run.sh: "" when refused
    std::string shell;   // the files changed by `>`
    std::string redirect = {};
  };
  const auto mine = [](const Place& p) { p.folder("mine"); };
  const auto sticky_link = [](const Place& p) {
    p.folder("s", 01777);
    p.folder("d");
    p.link("../d", "s/lnk", kNobody);
  };
  std::vector<Case> cases = {
      {"a relative name", User::kRoot, mine, "mine", "out.png", "mine/out.png", "mine/out.png (x)"},
      {"/proc/self/cwd/ of the user's folder", User::kRoot, mine, "mine", "/proc/self/cwd/out.png", "mine/out.png",
       "mine/out.png (x)"},
      {"/proc/self/cwd/README.md", User::kRoot, mine, "mine", "/proc/self/cwd/README.md", "mine/README.md",
       "mine/README.md (x)"},
      {"a folder whose name ends in a newline", User::kRoot, [](const Place& p) { p.folder("d\n"); }, ".",
       "d\n/out.png", "d\n/out.png", "d\n/out.png (x)"},
      {"a 256-byte file name", User::kRoot, [](const Place&) {}, ".", std::string(252, 'x') + ".png", "", ""},
      {"a 256-byte folder name", User::kRoot, [](const Place&) {}, ".", std::string(256, 'd') + "/out.png", "", ""},
      {"a chain of 40 links", User::kRoot,
       [](const Place& p) {
         p.file("t.png");
         for (int i = 1; i <= 40; ++i) p.link(i == 40 ? "t.png" : "l" + std::to_string(i + 1), "l" + std::to_string(i));
       },
       ".", "l1", "t.png", "t.png (x)"},
      {"a chain of 41 links", User::kRoot,
       [](const Place& p) {
         p.file("t.png");
         for (int i = 0; i <= 40; ++i) p.link(i == 40 ? "t.png" : "l" + std::to_string(i + 1), "l" + std::to_string(i));
       },
       ".", "l0", "", ""},
  };
  if (::geteuid() == 0) {
    const std::vector<Case> owned = {
        {"the last folder root's link to nobody's sticky folder, as nobody", User::kNobody,
         [](const Place& p) {
           p.folder("pub");
           p.folder("n", 01777, kNobody);
           p.file("n/z.png", 0666);
           p.link("../n", "pub/lnk");
         },
         ".", "pub/lnk/z.png", "n/z.png", "n/z.png (x)"},
        {"nobody's own link to root's sticky folder, as nobody", User::kNobody,
         [](const Place& p) {
           p.folder("r", 01777);
           p.file("r/f.png", 0666);
           p.link("r", "mine", kNobody);
         },
         ".", "mine/f.png", "", "r/f.png (x)"},
        {"another user's link in a sticky folder", User::kRoot,
         [](const Place& p) {
           p.folder("s", 01777);
           p.file("t.png");
           p.link("../t.png", "s/l.png", kNobody);
         },
         ".", "s/l.png", "", guarded ? "" : "t.png (x)"},
        {"/dev/fd/3/ of a sticky folder, then another user's link there", User::kRoot, sticky_link, ".",
         "/dev/fd/3/lnk/x.png", "", through, "3<s"},
        {"/proc/self/root/.../LINK/, another user's link in a sticky folder", User::kRoot, sticky_link, ".",
         "/proc/self/root{place}/s/lnk/x.png", "", through},
        {"a link whose text ends in a newline", User::kRoot,
         [](const Place& p) {
           p.folder("d\n", 01777);
           p.folder("d");
           p.file("t.png");
           p.link("../t.png", "d\n/lnk", kNobody);
           p.link("d\n", "x");
         },
         ".", "x/lnk", "", guarded ? "" : "t.png (x)"},
        {"nobody's file in nobody's sticky folder, as root without CAP_FOWNER", User::kRootWithoutFowner,
         [](const Place& p) {
           p.folder("n", 01777, kNobody);
           p.file("n/theirs.png", 0666, kNobody);
         },
         ".", "n/theirs.png", "", "n/theirs.png (x)"},
        {"a folder nobody may search, as nobody", User::kNobody,
         [](const Place& p) {
           p.folder("locked", 0700);
           p.folder("locked/sub");
         },
         ".", "locked/sub/out.png", "", ""},
    };
    cases.insert(cases.end(), owned.begin(), owned.end());
    // The shell cannot go there where the system guards such links.
    if (!guarded) {
      cases.push_back({"a relative name after cd through another user's link in a sticky folder", User::kRoot,
                       sticky_link, "s/lnk", "out.png", "d/out.png", "d/out.png (x)"});
    }
  }
  const std::string tmp = "TMPDIR=" + shell_quote((tree.root() / "tmp").string()) + " ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto placed = [](std::string text, const Place& p) {
      if (const auto at = text.find("{place}"); at != std::string::npos) text.replace(at, 7, p.path());
      return text;
    };
    const auto from = [&](const Place& p) {
      return "cd " + shell_quote(p.path()) + " && cd " + shell_quote(c.cwd) + " && " + c.redirect + " ";
    };
    // The tool's check, then run.sh, in one place; `>` in another just as
    // it.
    const Place place;
    c.make(place);
    const auto before = place.files();
    const std::string output = shell_quote(placed(c.output, place));
    const auto [said, tool_status] = run_as(
        c.user, from(place) + shell_quote(tree.map_tool().string()) + " --check-output --no-descriptor -- " + output);
    EXPECT_EQ(place.changed(before), "") << "the check";
    tree.forget_calls();
    std::ofstream(tree.root() / "README.md") << "the checkout's own";
    const auto [out, status] = run_as(c.user, from(place) + tmp + tree.command("1 7 " + output + " 16 1"));
    const std::string lands = place.changed(before);

    const Place shell_place;
    c.make(shell_place);
    const auto shell_before = shell_place.files();
    const auto [shell_said, shell_status] =
        run_as(c.user, from(shell_place) + "printf x >" + shell_quote(placed(c.output, shell_place)));
    const std::string shell = shell_place.changed(shell_before);

    const bool built = has(tree.calls(), "cmake --build");
    const bool checkout_kept = slurp(tree.root() / "README.md") == "the checkout's own";
    std::string row = c.what + ": run.sh " + std::to_string(status) +
                      (status == 0 ? ""
                       : built     ? " in the tool's words after the build"
                                   : " in its own words before set-up") +
                      ", tool " + std::to_string(tool_status) + ", picture: " + (lands.empty() ? "none" : lands) +
                      "; >: " + (shell.empty() ? "refused" : shell) +
                      (checkout_kept ? "" : "; the checkout's README.md replaced");
    for (std::size_t at = 0; (at = row.find('\n', at)) != std::string::npos;) row.replace(at, 1, "\\n");
    std::printf("%s\n", row.c_str());
    EXPECT_EQ(status, tool_status) << out << said;
    EXPECT_EQ(status, c.lands.empty() ? 2 : 0) << out;
    EXPECT_EQ(lands, c.lands) << out;
    EXPECT_EQ(shell, c.shell) << shell_said;
    EXPECT_EQ(shell_status == 0, !c.shell.empty()) << shell_said;
    // Refused in the tool's words, after the set-up and build, before the
    // session.
    if (status == 2) {
      EXPECT_TRUE(out.ends_with(reason_of(said) + kUsage)) << out << said;
      EXPECT_FALSE(has(tree.calls(), "\nsession ")) << tree.calls();
    }
    EXPECT_EQ(slurp(tree.root() / "README.md"), "the checkout's own");
  }
}

}  // namespace
