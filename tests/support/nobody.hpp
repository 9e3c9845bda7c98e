// For child processes of tests that need a user whom permission bits bind:
// the superuser may write a read-only file or folder, so such a check runs
// as the user nobody. Call become_nobody only in a child: it cannot be
// undone.
//
// Nobody reaches a path only if it may pass through every folder above it,
// and the checkout, its build and the temporary folder may each lie behind
// a folder that only the superuser may enter (a clone in /root or in a
// folder made by mktemp -d, a TMPDIR of pam_tmpdir's). So whatever such a
// child runs or touches lives in a NobodysFolder (a program as a copy made
// there), and run_as_nobody starts the child in a folder it may enter, with
// a temporary folder it may use.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// Becomes the user and group nobody (65534), with no supplementary groups,
// when running as the superuser; any other user stays as it is, already
// bound by the bits. False when the change failed.
inline bool become_nobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

// Whether the user nobody (this user, when not the superuser) may enter the
// folder `dir`, asked of the system itself in a child that became nobody,
// so that every folder above, its group and any access list count.
inline bool nobody_may_enter(const std::filesystem::path& dir) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(become_nobody() && ::access(dir.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where the folders of nobody's children go: the system's temporary folder
// (TMPDIR) when nobody may enter it, else /tmp.
inline std::filesystem::path nobodys_temp_root() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return !ec && nobody_may_enter(tmp) ? tmp : std::filesystem::path("/tmp");
}

// A fresh folder under nobodys_temp_root() that anyone may enter and read
// (0755), removed with everything in it when the object goes.
class NobodysFolder {
 public:
  explicit NobodysFolder(std::string_view tag) {
    std::string pattern = (nobodys_temp_root() / ("zelk_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a folder like " + pattern + " for nobody: " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~NobodysFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  NobodysFolder(const NobodysFolder&) = delete;
  NobodysFolder& operator=(const NobodysFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // The bytes of the file `name` here; empty when there is no such file.
  std::string read(std::string_view name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // A copy of the program file `program` here under its own name, that
  // anyone may read and run (0755), for a program in the build tree, which
  // may lie out of nobody's reach. The built tools need no file beside
  // them (their shared libraries are the system's).
  std::filesystem::path copy_program(const std::filesystem::path& program) const {
    const std::filesystem::path copy = path_ / program.filename();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, static_cast<std::filesystem::perms>(0755));
    return copy;
  }

 private:
  std::filesystem::path path_;
};

// Runs `cmd` with /bin/sh in a child that became nobody (become_nobody),
// started in the folder `dir` and with TMPDIR set to nobodys_temp_root()
// (the test's own folder and temporary folder may be closed to nobody): its
// standard output and its exit status (125 when the change of user or of
// folder failed, -1 when it did not exit).
inline std::pair<std::string, int> run_as_nobody(const std::string& cmd, const std::filesystem::path& dir = "/") {
  // Made before the fork: the child of a process that may have threads
  // calls no allocator.
  const std::string tmpdir = "TMPDIR=" + nobodys_temp_root().string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(tmpdir.c_str()));
  env.push_back(nullptr);
  const char* const argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  int fds[2];
  if (::pipe(fds) != 0) return {"no pipe", -1};
  const pid_t pid = ::fork();
  if (pid < 0) return {"no fork", -1};
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!become_nobody() || ::chdir(dir.c_str()) != 0) ::_exit(125);
    ::execve("/bin/sh", const_cast<char* const*>(argv), env.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {out, -1};
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace test_support
