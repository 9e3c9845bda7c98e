// scripts/setup.sh installs the Debian packages that are missing as root:
// as root itself, or through sudo; a user without sudo is told what to
// install, in one apt-get line, and how, and nothing is run. The system's
// programs stand in as the tree's stand-ins say: which packages are there,
// who runs it, and whether there is a sudo at all (the PATH holds only the
// tree's programs and the few the script needs).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/scripts/script_tree.hpp"

namespace {

using script_test::ScriptTree;
using test_support::shell_quote;

class SetupScript : public script_test::ScriptTest {};

// A tree for setup.sh where libgtest-dev and lld are missing, the npm
// packages are in place, and the PATH lacks every program but those the
// script needs: no sudo unless a case puts one in.
struct SetupTree {
  SetupTree() : tree("setup.sh") {
    tree.put("bin/dpkg-query", "case $3 in libgtest-dev | lld) exit 1 ;; esac\necho 'install ok installed'");
    for (const char* tool : {"apt-get", "npm"})
      tree.put(std::string("bin/") + tool, std::string("note ") + tool + " \"$@\"");
    std::filesystem::create_directory(tree.root() / "sys");
    ::chmod((tree.root() / "sys").c_str(), 0755);
    for (const char* program : {"bash", "grep", "cmp", "cp", "mkdir", "timeout"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (std::filesystem::exists(std::string(dir) + program)) {
          std::filesystem::create_symlink(std::string(dir) + program, tree.root() / "sys" / program);
          break;
        }
      }
    }
    // The pinned npm packages, already there.
    std::ofstream(tree.root() / "package-lock.json") << "{}";
    std::filesystem::create_directory(tree.root() / "node_modules");
    std::ofstream(tree.root() / "node_modules" / ".zelk-lock") << "{}";
  }

  // Runs scripts/setup.sh as a user whose id is `uid`: its standard output
  // and error, and its status.
  std::pair<std::string, int> run(int uid) const {
    tree.put("bin/id", "echo " + std::to_string(uid));
    return test_support::run(
        "PATH=" + shell_quote((tree.root() / "bin").string() + ":" + (tree.root() / "sys").string()) + " timeout 60 " +
        shell_quote((tree.root() / "scripts" / "setup.sh").string()));
  }

  ScriptTree tree;
};

constexpr const char* kInstall = "apt-get install -y -qq --no-install-recommends libgtest-dev lld\n";

TEST_F(SetupScript, AUserWithoutSudoIsToldWhatToInstallAndHow) {
  const SetupTree setup;
  const auto [out, status] = setup.run(1000);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out,
            "setup: these Debian packages are missing: libgtest-dev lld\n"
            "setup: there is no sudo here to install them with; as root, run\n"
            "  apt-get update && apt-get install --no-install-recommends libgtest-dev lld\n"
            "setup: or run scripts/setup.sh itself as root, then this again\n");
  EXPECT_EQ(setup.tree.calls(), "");
}

TEST_F(SetupScript, RootInstallsAndAnotherUserThroughSudo) {
  const SetupTree setup;
  const auto [out, status] = setup.run(0);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(setup.tree.calls(), std::string("apt-get update -qq\n") + kInstall);

  setup.tree.forget_calls();
  setup.tree.put("bin/sudo", "note sudo \"$@\"");
  const auto [sudo_out, sudo_status] = setup.run(1000);
  EXPECT_EQ(sudo_status, 0) << sudo_out;
  EXPECT_EQ(setup.tree.calls(), std::string("sudo apt-get update -qq\nsudo ") + kInstall);
}

TEST_F(SetupScript, NothingMissingIsQuickAndAsksNoOne) {
  const SetupTree setup;
  setup.tree.put("bin/dpkg-query", "echo 'install ok installed'");
  const auto [out, status] = setup.run(1000);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(setup.tree.calls(), "");
}

}  // namespace
