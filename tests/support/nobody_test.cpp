// The helper that runs a test's child as the user nobody, from a checkout,
// a build and a temporary folder closed to others: the superuser's clone in
// /root or in a folder made by mktemp -d, a test started in its build
// folder, a TMPDIR as pam_tmpdir makes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/nobody.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::NobodysFolder;
using test_support::run_as_nobody;
using test_support::shell_quote;

// Sets TMPDIR (unsets it for nullopt) for the object's life, then puts back
// what was there.
class TmpdirAs {
 public:
  explicit TmpdirAs(const std::optional<fs::path>& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    value ? ::setenv("TMPDIR", value->c_str(), 1) : ::unsetenv("TMPDIR");
  }
  ~TmpdirAs() { old_ ? ::setenv("TMPDIR", old_->c_str(), 1) : ::unsetenv("TMPDIR"); }
  TmpdirAs(const TmpdirAs&) = delete;
  TmpdirAs& operator=(const TmpdirAs&) = delete;

 private:
  std::optional<std::string> old_;
};

// Stands in `dir` for the object's life, as CTest starts a test in its
// build folder, then goes back.
class StandIn {
 public:
  explicit StandIn(const fs::path& dir) : back_(::open(".", O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~StandIn() {
    EXPECT_EQ(::fchdir(back_), 0);
    ::close(back_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  int back_;
};

std::string nobodys_uid() { return std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()); }

TEST(Nobody, RunsACopyOfAProgramThatLiesWhereOnlyItsOwnerMayEnter) {
  const NobodysFolder outer("nobody_home");
  const fs::path checkout = outer / "checkout";
  fs::create_directories(checkout / "build");
  fs::create_directories(checkout / "tmp");
  const fs::path program = checkout / "build" / "who";
  // Who runs it and where, and whether it may use the temporary folder.
  std::ofstream(program) << "#!/bin/sh\nf=$(mktemp) && rm \"$f\" && t=temp || t=\"no temp\"\n"
                            "echo \"$(id -u) $(pwd -P) $t\"\n";
  fs::permissions(program, static_cast<fs::perms>(0755));
  ASSERT_EQ(::chmod(checkout.c_str(), 0700), 0);
  const StandIn in_build(checkout / "build");
  const TmpdirAs private_tmp(checkout / "tmp");

  if (::geteuid() == 0) {
    // The fault the copy is for: nobody cannot run the program where it is.
    EXPECT_EQ(run_as_nobody(shell_quote(program.string()) + " 2>/dev/null").second, 126);
  }
  fs::path kept;
  {
    const NobodysFolder tools("nobody_tools");
    kept = tools.path();
    if (::geteuid() == 0) {  // another user may enter its own TMPDIR
      EXPECT_FALSE(tools.path().string().starts_with(checkout.string())) << tools.path();
    }
    EXPECT_TRUE(test_support::nobody_may_enter(tools.path())) << tools.path();
    const fs::path copy = tools.copy_program(program);
    EXPECT_EQ(copy, tools / "who");
    const auto [out, status] = run_as_nobody(shell_quote(copy.string()));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, nobodys_uid() + " / temp\n");
    const auto [in_tools, in_tools_status] = run_as_nobody(shell_quote(copy.string()), tools.path());
    EXPECT_EQ(in_tools_status, 0) << in_tools;
    EXPECT_EQ(in_tools, nobodys_uid() + " " + fs::canonical(tools.path()).string() + " temp\n");
    // A folder the child may not enter is its failure, not a run elsewhere.
    if (::geteuid() == 0) {
      EXPECT_EQ(run_as_nobody(shell_quote(copy.string()), checkout).second, 125);
    }
  }
  EXPECT_FALSE(fs::exists(kept)) << kept;
}

// The folders for nobody go to TMPDIR when nobody may enter it, else to
// /tmp.
TEST(Nobody, FoldersGoToTheTemporaryFolderWhenNobodyMayEnterIt) {
  const NobodysFolder outer("nobody_tmpdirs");
  fs::create_directories(outer / "open");
  fs::create_directories(outer / "closed");
  ASSERT_EQ(::chmod((outer / "closed").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::optional<fs::path> tmpdir;
    fs::path parent;  // of the folder made
  } cases[] = {
      {"no TMPDIR", std::nullopt, "/tmp"},
      {"open to others", outer / "open", outer / "open"},
      {"closed to others", outer / "closed", ::geteuid() == 0 ? fs::path("/tmp") : outer / "closed"},
      {"missing", outer / "missing", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TmpdirAs tmpdir(c.tmpdir);
    const NobodysFolder folder("nobody_where");
    EXPECT_EQ(folder.path().parent_path(), c.parent);
    struct stat st {};
    ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

}  // namespace
