// The helper that runs a test's child as the user nobody, from a checkout,
// a build and a temporary folder closed to others: the superuser's clone in
// /root or in a folder made by mktemp -d, a test started in its build
// folder, a TMPDIR as pam_tmpdir makes it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Sets the umask for the object's life, then puts back what was there.
class UmaskAs {
 public:
  explicit UmaskAs(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskAs() { ::umask(old_); }
  UmaskAs(const UmaskAs&) = delete;
  UmaskAs& operator=(const UmaskAs&) = delete;

 private:
  mode_t old_;
};

std::string nobodys_uid() { return std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()); }

TEST(Nobody, RunsACopyOfAProgramThatLiesWhereOnlyItsOwnerMayEnter) {
  if (const std::string why = test_support::cannot_run_nobodys_programs(); !why.empty()) FAIL() << why;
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
  // A TMPDIR closed to others, as pam_tmpdir makes it, sends nobody's
  // folders to /tmp; where /tmp runs no program, the TMPDIR given stays.
  std::optional<TmpdirAs> private_tmp;
  if (test_support::cannot_run_programs_in("/tmp").empty()) private_tmp.emplace(checkout / "tmp");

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

// The folders for nobody go to TMPDIR when nobody may write there and run
// programs from it, else to /tmp; whatever the umask, they are open to
// nobody.
TEST(Nobody, FoldersGoToTheTemporaryFolderWhenNobodyMayWriteThere) {
  // The most closing umask a user may have: it takes nothing from them.
  const UmaskAs closing(077);
  const NobodysFolder outer("nobody_tmpdirs");
  const bool root = ::geteuid() == 0;
  const bool runs = test_support::cannot_run_programs_in(outer.path()).empty();
  const struct {
    const char* name;
    std::optional<fs::perms> mode;  // of TMPDIR, made for the case; none: TMPDIR unset
    bool chosen;                    // TMPDIR holds the folder made, else /tmp
  } cases[] = {
      {"no TMPDIR", std::nullopt, false},
      {"open to all, as /tmp is", static_cast<fs::perms>(01777), runs},
      // As mkdir makes a folder: nobody may enter it, but write nothing.
      {"open to others but not to their writes", static_cast<fs::perms>(0755), !root},
      {"closed to others", static_cast<fs::perms>(0700), !root},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<fs::path> tmpdir;
    if (c.mode) tmpdir = outer.make_folder(std::to_string(n++), *c.mode);
    const TmpdirAs as(tmpdir);
    const NobodysFolder folder("nobody_where");
    EXPECT_EQ(folder.path().parent_path(), c.chosen ? *tmpdir : fs::path("/tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  const TmpdirAs missing(outer / "missing");
  EXPECT_EQ(test_support::nobodys_temp_root(), "/tmp");
}

// A TMPDIR that nobody may write but where no program may run (a file
// system mounted noexec) is not nobody's either; where /tmp forbids running
// programs too, a test that runs one of nobody's says so in one line. The
// file systems are mounted in a mount namespace of a child's own, which the
// superuser alone may make.
TEST(Nobody, ATemporaryFolderThatRunsNoProgramIsNotNobodys) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser mounts a file system here";
  const NobodysFolder outer("nobody_noexec");
  const fs::path mounted = outer.make_folder("noexec");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto noexec_tmpfs = [](const fs::path& at) {
      return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
    if (!noexec_tmpfs(mounted)) ::_exit(3);
    ::setenv("TMPDIR", mounted.c_str(), 1);
    if (test_support::nobodys_temp_root() != "/tmp") ::_exit(4);
    // /tmp forbids running programs too: a copy of it that keeps what lies
    // below (TMPDIR may be there), bound over it and made noexec.
    if (::mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_NOEXEC, nullptr) != 0) {
      ::_exit(3);
    }
    const std::string why = test_support::cannot_run_nobodys_programs();
    if (why.find("/tmp, forbids running programs") == std::string::npos ||
        why.find("TMPDIR (" + mounted.string() + ") is not a folder nobody may write") == std::string::npos ||
        why.find('\n') != std::string::npos) {
      ::_exit(5);
    }
    // Once programs may run there, it is nobody's.
    if (::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "mode=1777") != 0) ::_exit(3);
    if (test_support::nobodys_temp_root() != mounted) ::_exit(6);
    ::_exit(test_support::cannot_run_nobodys_programs().empty() ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: a mount failed; 4: the noexec TMPDIR was chosen; 5: the line was not "
                                       "said; 6: the TMPDIR that runs programs was not chosen; 7: it was said to "
                                       "run none";
}

}  // namespace
