// A copy of one of the project's scripts in a tree of its own, where every
// program the script would start (set-up, cmake, ctest, node, the built
// tools) is a stand-in that notes its call and does nothing more: the
// script runs as it would in the checkout, in moments, and what it would
// have set up, built and run shows in the notes. A script that took a
// wrong command line after all would still not set anything up or build.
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

namespace script_test {

// 0x80012345, the test server's showcase world, as the session prints it.
inline constexpr const char* kShowcaseSeed = "2147558213";

class ScriptTree {
 public:
  // `script`: the name of a file in scripts/, such as "run.sh".
  explicit ScriptTree(const std::string& script) : dir_("script_tree"), script_(script) {
    std::filesystem::create_directories(root() / "scripts");
    std::filesystem::create_directories(elsewhere());
    std::filesystem::copy_file(std::filesystem::path(ZELK_SOURCE_DIR) / "scripts" / script, root() / "scripts" / script);
    put("scripts/setup.sh", "note setup");
    for (const char* tool : {"cmake", "ctest"}) put(std::string("bin/") + tool, std::string("note ") + tool + " \"$@\"");
    // The test room server: says where it listens, then waits to be stopped.
    put("bin/node", "note node \"$@\"\necho 'listening 4321 -'\nexec sleep 60");
    put("build/release/tools/zelk-summary", "note summary");
    put("build/release/tools/session/zelk-session",
        std::string("note session \"$@\"\necho 'world ") + kShowcaseSeed + " 7'");
    put("build/release/tools/shell/zelk-shell", "note shell \"$(tr -d '\\n')\"");
    put("build/release/tools/worldmap/zelk-worldmap", "note worldmap \"$@\"");
  }

  // Runs scripts/{script} {args} from `elsewhere()`, as a user standing
  // outside the checkout would; the stand-ins come first on the PATH, and
  // a script that never ends is stopped after 60 s. `redirect` is added to
  // the command line (for example "2>&1 >/dev/null" for standard error
  // alone).
  std::pair<std::string, int> run(const std::string& args, const std::string& redirect = "") const {
    const std::string path = test_support::shell_quote((root() / "bin").string()) + ":\"$PATH\"";
    return test_support::run("cd " + test_support::shell_quote(elsewhere().string()) + " && PATH=" + path +
                             " timeout 60 " + test_support::shell_quote((root() / "scripts" / script_).string()) +
                             " " + args + " " + redirect);
  }

  // The calls the stand-ins noted, one a line; "" when none was made.
  std::string calls() const { return dir_.read("calls"); }

  std::filesystem::path root() const { return dir_ / "tree"; }
  std::filesystem::path elsewhere() const { return dir_ / "elsewhere"; }

 private:
  // An executable stand-in at `relative` in the tree, running `body` with
  // `note WORDS...` appending a line to the notes.
  void put(const std::string& relative, const std::string& body) const {
    const std::filesystem::path file = root() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\nnote() { echo \"$*\" >>" << test_support::shell_quote((dir_ / "calls").string())
                        << "; }\n"
                        << body << "\n";
    ::chmod(file.c_str(), 0755);
  }

  // Where a test may run the script as nobody too.
  test_support::NobodysFolder dir_;
  std::string script_;
};

}  // namespace script_test
