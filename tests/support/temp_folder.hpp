// The temporary folder of the tests: TMPDIR where it is set (as every
// program of the system takes it), /tmp otherwise; a fresh folder there that
// goes with everything in it when its test ends, or when its process ends
// however it ends; and whether programs may be run from it, for the tests
// that copy a program there and run it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

extern char** environ;

namespace test_support {

// TMPDIR when it is set to a folder, else /tmp (as
// std::filesystem::temp_directory_path and mktemp take it).
inline std::filesystem::path temp_root() {
  const char* const tmpdir = std::getenv("TMPDIR");
  std::error_code ec;
  if (tmpdir != nullptr && *tmpdir != '\0' && std::filesystem::is_directory(tmpdir, ec)) return tmpdir;
  return "/tmp";
}

// Empty when programs may be run from the folder `dir`; else one line that
// says why not and what to do, for a test to fail with. A folder on a file
// system mounted noexec (a common hardening of /tmp) runs none.
inline std::string cannot_run_programs_in(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
    return "the temporary folder " + dir.string() +
           " forbids running programs (its file system is mounted noexec): set TMPDIR to a folder where "
           "programs may run";
  }
  return "";
}

namespace temp_folder_detail {

// The sweeper: a shell in a session of its own, started once per process,
// that reads the names of folders, one a line, until every copy of the
// socket it reads from is closed, which only happens when this process and
// every child forked from it (that did not run another program) have ended,
// by std::exit, _exit, a signal or a crash alike. Then it removes them. A
// folder a late writer (a server still ending) fills as it goes is tried
// again for a few seconds. It ignores the signals that end a test run from
// the terminal, so that a stopped run leaves nothing either.
inline constexpr const char* kSweeperScript = R"((
  trap '' HUP INT QUIT TERM PIPE
  set --
  while IFS= read -r folder; do set -- "$@" "$folder"; done <&3
  exec 3<&-
  for folder do
    tries=0
    while [ -e "$folder" ] && [ "$tries" -lt 50 ]; do
      rm -rf -- "$folder" 2>/dev/null || sleep 0.1
      tries=$((tries + 1))
    done
  done
) &)";

struct Sweeper {
  std::mutex lock;
  bool tried = false;
  int socket = -1;  // this process's end; -1 when the sweeper could not start
};

// Never destroyed: folders may be made and handed over until the very end.
inline Sweeper& sweeper() {
  static Sweeper* const s = new Sweeper;
  return *s;
}

// Starts the sweeper; this process's end of its socket, or -1.
inline int start_sweeper() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Its own session: a signal to the test's process group leaves it alone.
  // Nothing of the test's: no standard stream that a reader waits on to
  // close, no descriptor but its socket, no hold on the current folder.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  const char* const argv[] = {"sh", "-c", kSweeperScript, "zelk-sweeper", nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    return -1;
  }
  // The shell started leaves the sweeper running in the background and ends
  // at once: it is not left a zombie of this process's.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ends[0];
}

}  // namespace temp_folder_detail

// Has `folder` removed, with everything in it, once this process and the
// children forked from it have all ended, however they end: for folders that
// a test's process may not live to remove itself (a death test's child, a
// child ending by std::exit or _exit). False when that could not be
// arranged (no process could be started, a name holding a line break).
inline bool remove_when_process_ends(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(folder, ec);
  const std::string line = whole.string() + "\n";
  if (ec || line.find('\n') != line.size() - 1) return false;
  temp_folder_detail::Sweeper& s = temp_folder_detail::sweeper();
  const std::lock_guard hold(s.lock);
  if (!s.tried) {
    s.tried = true;
    s.socket = temp_folder_detail::start_sweeper();
  }
  if (s.socket < 0) return false;
  // One send: the lines of processes that share the socket never mix.
  ssize_t sent;
  while ((sent = ::send(s.socket, line.data(), line.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(line.size());
}

// A fresh folder under temp_root() (or `root`), named zelk_TAG_XXXXXX and
// open to its user alone (mkdtemp's 0700), removed with everything in it
// when the object goes, or else when its process ends
// (remove_when_process_ends). A child forked from the process that made it
// never removes it: the parent still uses it.
class TempFolder {
 public:
  explicit TempFolder(std::string_view tag, const std::filesystem::path& root = temp_root()) {
    std::string pattern = (root / ("zelk_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
    remove_when_process_ends(path_);
  }
  ~TempFolder() {
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  pid_t owner_ = ::getpid();
};

}  // namespace test_support
