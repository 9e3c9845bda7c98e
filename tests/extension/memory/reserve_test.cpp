// The library's threads while the C library keeps a reserve of static
// thread-local storage for libraries opened later
// (GLIBC_TUNABLES=glibc.rtld.optional_static_tls=T, the setting that lets
// the library open where others used the default reserve up). The C library
// puts that reserve on every thread's stack, out of the stack's size; a
// stack that did not count it left the work a few kilobytes, and a frame of
// the world build ran past the guard into another thread's stack. The map
// tool and a height grid through the test host must end well and come the
// same under every reserve, from none to far more than a job's whole stack.
// The C library reads the setting when a process starts, so each runs in a
// process of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace {

// The reserves tried: none, a page, the sizes at which the map tool used to
// crash (255,000 and 262,000) or end well by chance, and one far larger
// than a job's stack.
constexpr long kReserves[] = {0, 4096, 200000, 255000, 262000, 1000000};

struct Ran {
  std::string how;  // "exit 0", "exit 1", "signal 11", ...
  std::string out;  // standard output and error
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `args` with the C library's reserve set to `reserve` (beside any
// other setting of the environment), its output into `log`.
Ran run_with_reserve(const std::vector<std::string>& args, long reserve, const std::filesystem::path& log) {
  std::vector<std::string> env;
  std::string tunables = "GLIBC_TUNABLES=";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("GLIBC_TUNABLES=")) {
      tunables = std::string(entry) + ":";
    } else {
      env.emplace_back(entry);
    }
  }
  env.push_back(tunables + "glibc.rtld.optional_static_tls=" + std::to_string(reserve));
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> owned(args);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {std::string("not started: ") + std::strerror(rc), ""};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Ran ran;
  ran.how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status));
  ran.out = read_file(log);
  return ran;
}

TEST(Reserve, TheMapToolDrawsTheSamePictureUnderEveryReserve) {
  const test_support::TempFolder folder("reserve map");
  std::string first;
  for (const long reserve : kReserves) {
    SCOPED_TRACE("reserve " + std::to_string(reserve));
    const auto picture = folder / ("world " + std::to_string(reserve) + ".png");
    const Ran ran =
        run_with_reserve({ZELK_WORLDMAP, "0x80012345", "7", picture.string(), "512"}, reserve, folder / "log.txt");
    ASSERT_EQ(ran.how, "exit 0") << ran.out;
    const std::string drawn = read_file(picture);
    ASSERT_FALSE(drawn.empty());
    if (first.empty()) first = drawn;
    EXPECT_TRUE(drawn == first) << "a picture unlike the one without a reserve";
  }
}

TEST(Reserve, AHeightGridThroughTheHostComesTheSameUnderEveryReserve) {
  const test_support::TempFolder folder("reserve grid");
  std::string first;
  for (const long reserve : kReserves) {
    SCOPED_TRACE("reserve " + std::to_string(reserve));
    const Ran ran = run_with_reserve({ZELK_RESERVE_CHILD, ZELK_NATIVE_LIBRARY}, reserve, folder / "log.txt");
    ASSERT_EQ(ran.how, "exit 0") << ran.out;
    const auto at = ran.out.find("grid: ");
    ASSERT_NE(at, std::string::npos) << ran.out;
    const std::string grid = ran.out.substr(at, ran.out.find('\n', at) - at);
    EXPECT_EQ(grid.substr(0, 12), "grid: 66049 ");  // 257 x 257
    if (first.empty()) first = grid;
    EXPECT_EQ(grid, first);
  }
}

}  // namespace
