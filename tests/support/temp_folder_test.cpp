// The tests' temporary folders leave nothing behind: a folder goes with its
// object, and else with its process however that ends (a death test's
// child, a child ending by std::exit or _exit, a signal), while a child
// forked from the process that made a folder never removes it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempFolder;

// The entries of `dir` once it holds none, or after 20 s: what is left.
std::string left_in(const fs::path& dir) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (true) {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
    if (names.empty() || std::chrono::steady_clock::now() > until) return names;
    std::this_thread::sleep_for(10ms);
  }
}

// Makes a folder under `root` with a file in it, as a test server's record,
// then ends the process the way `end` says.
[[noreturn]] void make_and_end(const fs::path& root, const std::string& end) {
  static TempFolder* const kept = new TempFolder("ends", root);  // never destroyed
  std::ofstream(*kept / "record.jsonl") << "{}\n";
  const TempFolder local("ends_local", root);  // its destructor never runs
  std::ofstream(local / "record.jsonl") << "{}\n";
  if (end == "exit") std::exit(0);
  if (end == "_exit") ::_exit(0);
  ::raise(SIGKILL);
  ::_exit(1);
}

TEST(TempFolder, GoesWithItsProcessHoweverItEnds) {
  // Each child is a process of its own (the test executable started again),
  // as a death test's child or a test's child program is. It runs this test
  // again up to its death test, and takes the parent's folder from the
  // environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kRoot = "ZELK_TEST_ENDS_ROOT";
  const char* const given = std::getenv(kRoot);
  std::optional<TempFolder> made;
  if (given == nullptr) {
    made.emplace("ends_root");
    ::setenv(kRoot, made->path().c_str(), 1);
  }
  const fs::path root = given != nullptr ? fs::path(given) : made->path();
  const struct {
    const char* end;
    std::function<bool(int)> ended;
  } cases[] = {
      {"exit", testing::ExitedWithCode(0)},
      {"_exit", testing::ExitedWithCode(0)},
      {"kill", testing::KilledBySignal(SIGKILL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EXIT(make_and_end(root, c.end), c.ended, "");
    EXPECT_EQ(left_in(root), "");
  }
  if (made) ::unsetenv(kRoot);
}

// A child forked after the folder was made shares it with the parent: its
// end, and the object's end in it, leave the folder to the parent.
TEST(TempFolder, AForkedChildLeavesItsParentsFolder) {
  std::optional<TempFolder> folder;
  folder.emplace("forked");
  const fs::path path = folder->path();
  std::ofstream(*folder / "mine") << "parent's";
  for (const bool destroyed : {true, false}) {
    SCOPED_TRACE(destroyed ? "destroyed in the child" : "left by the child's std::exit");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (destroyed) folder.reset();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(path / "mine"));
  }
  folder.reset();
  EXPECT_FALSE(fs::exists(path));
}

// The folder made goes where TMPDIR says, and a TMPDIR that is no folder
// is passed over for /tmp, as the system's programs do.
TEST(TempFolder, TakesTheTemporaryFolderFromTmpdir) {
  const TempFolder outer("tmpdir");
  const char* const old = std::getenv("TMPDIR");
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", outer.path().c_str(), 1);
  EXPECT_EQ(TempFolder("inner").path().parent_path(), outer.path());
  ::setenv("TMPDIR", (outer / "missing").c_str(), 1);
  EXPECT_EQ(test_support::temp_root(), "/tmp");
  kept ? ::setenv("TMPDIR", kept->c_str(), 1) : ::unsetenv("TMPDIR");
}

}  // namespace
