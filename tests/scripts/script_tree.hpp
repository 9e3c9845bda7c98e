// A copy of one of the project's scripts in a tree of its own, where every
// program the script would start (set-up, cmake, ctest, node, the built
// tools) is a stand-in that notes its call and does nothing more: the
// script runs as it would in the checkout, in moments, and what it would
// have set up, built and run shows in the notes. A script that took a
// wrong command line after all would still not set anything up or build.
//
// The tree may be run as the user nobody too: every folder in it is made
// with its mode given (never the umask's), and it lies in nobody's
// temporary folder. The tree's own name holds a space, as a checkout's
// may.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/nobody.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace script_test {

// 0x80012345, the test server's showcase world, as the session prints it.
inline constexpr const char* kShowcaseSeed = "2147558213";

// The tests that run a script copied into nobody's temporary folder: each
// fails at once, in one line, when programs may not run from there.
class ScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::cannot_run_programs_in(test_support::nobodys_temp_root()); !why.empty()) {
      GTEST_FAIL() << why;
    }
  }
};

class ScriptTree {
 public:
  // `script`: the name of a file in scripts/, such as "run.sh"; `checkout`:
  // the name of the tree's folder.
  explicit ScriptTree(const std::string& script, const std::string& checkout = "the tree")
      : dir_("script_tree"), root_(dir_ / checkout), script_(script) {
    for (const char* folder : {"", "scripts", "bin", "tmp"}) make_folder(root_ / folder);
    make_folder(elsewhere());
    // Where the script's own temporary files go when it runs as nobody.
    ::chmod((root_ / "tmp").c_str(), 01777);
    std::filesystem::copy_file(std::filesystem::path(ZELK_SOURCE_DIR) / "scripts" / script, root_ / "scripts" / script);
    ::chmod((root_ / "scripts" / script).c_str(), 0755);
    // The rule the scripts show values by, which each reads from beside it.
    std::filesystem::copy_file(std::filesystem::path(ZELK_SOURCE_DIR) / "scripts/quoted.sh",
                               root_ / "scripts/quoted.sh");
    ::chmod((root_ / "scripts/quoted.sh").c_str(), 0644);
    // The notes, which the stand-ins append to whoever runs them.
    std::ofstream(dir_ / "calls");
    ::chmod((dir_ / "calls").c_str(), 0666);
    if (script != "setup.sh") put("scripts/setup.sh", "note setup");
    for (const char* tool : {"cmake", "ctest"})
      put(std::string("bin/") + tool, std::string("note ") + tool + " \"$@\"");
    // The test room server: says where it listens, then waits to be stopped.
    put("bin/node", "note node \"$@\"\necho 'listening 4321 -'\nexec sleep 60");
    put("build/release/tools/zelk-summary", "note summary");
    put("build/release/tools/session/zelk-session",
        std::string("note session \"$@\"\necho 'world ") + kShowcaseSeed + " 7'");
    put("build/release/tools/shell/zelk-shell", "note shell \"$(tr -d '\\n')\"");
    put("build/release/tools/worldmap/zelk-worldmap", "note worldmap \"$@\"");
  }

  // The command line that runs scripts/{script} {args} with the stand-ins
  // first on the PATH, stopped after 60 s should it never end; from
  // whatever folder the caller stands in.
  std::string command(const std::string& args) const {
    return "PATH=" + test_support::shell_quote((root() / "bin").string()) + ":\"$PATH\" timeout 60 " +
           test_support::shell_quote((root() / "scripts" / script_).string()) + " " + args;
  }

  // Runs scripts/{script} {args} from `elsewhere()`, as a user standing
  // outside the checkout would. `redirect` is added to the command line
  // (for example "2>&1 >/dev/null" for standard error alone).
  std::pair<std::string, int> run(const std::string& args, const std::string& redirect = "") const {
    return test_support::run("cd " + test_support::shell_quote(elsewhere().string()) + " && " + command(args) + " " +
                             redirect);
  }

  // The calls the stand-ins noted, one a line; "" when none was made.
  std::string calls() const { return dir_.read("calls"); }
  void forget_calls() const { std::ofstream(dir_ / "calls", std::ios::trunc); }

  // The built map tool in place of its stand-in: a copy in the tree
  // (map_tool()), which nobody may run too, started by a stand-in that
  // notes its call first; for its checks alone unless `draws`.
  void use_the_map_tool(bool draws) const {
    make_folder(root_ / "real");
    std::filesystem::copy_file(ZELK_WORLDMAP, map_tool(), std::filesystem::copy_options::overwrite_existing);
    ::chmod(map_tool().c_str(), 0755);
    const std::string tool = "exec " + test_support::shell_quote(map_tool().string()) + " \"$@\"";
    put("build/release/tools/worldmap/zelk-worldmap",
        "note worldmap \"$@\"\n" + (draws ? tool : "if [ \"$1\" = --check-output ]; then " + tool + "; fi"));
  }
  std::filesystem::path map_tool() const { return root_ / "real" / "zelk-worldmap"; }

  // An executable stand-in at `relative` in the tree, running `body` with
  // `note WORDS...` appending a line to the notes.
  void put(const std::string& relative, const std::string& body) const {
    const std::filesystem::path file = root_ / relative;
    make_folders(file.parent_path());
    std::ofstream(file, std::ios::trunc) << "#!/bin/sh\nnote() { echo \"$*\" >>"
                                         << test_support::shell_quote((dir_ / "calls").string()) << "; }\n"
                                         << body << "\n";
    ::chmod(file.c_str(), 0755);
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path elsewhere() const { return dir_ / "elsewhere"; }

 private:
  static void make_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
  }
  void make_folders(const std::filesystem::path& folder) const {
    if (std::filesystem::exists(folder)) return;
    make_folders(folder.parent_path());
    make_folder(folder);
  }

  // Where a test may run the script as nobody too.
  test_support::NobodysFolder dir_;
  std::filesystem::path root_;
  std::string script_;
};

}  // namespace script_test
