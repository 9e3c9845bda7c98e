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
// a temporary folder it may write and run programs from.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

#include "tests/support/temp_folder.hpp"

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

// Whether the user nobody (this user, when not the superuser) may make a
// file in the folder `dir` and run it, asked of the system itself in a
// child that became nobody: a file of nobody's is made there and asked
// whether it may be run, so that every folder above, the folder's bits,
// its owner, a sticky bit and a file system mounted noexec all count.
inline bool nobody_may_write_and_run_in(const std::filesystem::path& dir) {
  static std::atomic<unsigned> probes{0};
  // Named before the fork: the child of a process that may have threads
  // calls no allocator.
  const std::string probe =
      (dir / (".zelk_nobody_probe_" + std::to_string(::getpid()) + "_" + std::to_string(probes++))).string();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!become_nobody()) ::_exit(1);
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) ::_exit(1);
    // The umask's bits never decide it.
    const bool runs = ::fchmod(fd, 0700) == 0 && ::access(probe.c_str(), X_OK) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    ::_exit(runs ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where the folders of nobody's children go: the temporary folder
// (temp_root(), TMPDIR) when nobody may write there and run programs from
// it, else /tmp.
inline std::filesystem::path nobodys_temp_root() {
  const std::filesystem::path tmp = temp_root();
  return tmp == "/tmp" || nobody_may_write_and_run_in(tmp) ? tmp : std::filesystem::path("/tmp");
}

// Empty when nobody's programs may run from nobodys_temp_root(); else one
// line that says why not and what to do, for a test that runs one to fail
// with.
inline std::string cannot_run_nobodys_programs() {
  const std::filesystem::path root = nobodys_temp_root();
  if (cannot_run_programs_in(root).empty()) return "";
  std::string why = "the temporary folder for the user nobody's programs, " + root.string() +
                    ", forbids running programs (its file system is mounted noexec)";
  if (root != temp_root()) why += ", and TMPDIR (" + temp_root().string() + ") is not a folder nobody may write";
  return why + ": set TMPDIR to a folder where programs may run and that nobody may write (mode 1777, as /tmp's)";
}

// A fresh folder under nobodys_temp_root() that anyone may enter and read
// (0755, whatever the umask), removed with everything in it when the object
// goes (as a TempFolder is).
class NobodysFolder : public TempFolder {
 public:
  explicit NobodysFolder(std::string_view tag) : TempFolder(tag, nobodys_temp_root()) {
    if (::chmod(path().c_str(), 0755) != 0) {
      throw std::runtime_error("cannot open " + path().string() + " to nobody: " + std::strerror(errno));
    }
  }

  // The bytes of the file `name` here; empty when there is no such file.
  std::string read(std::string_view name) const {
    std::ifstream f(path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // A new folder `name` here (its parents made too) with the bits `mode`,
  // set after it is made so that the umask takes none away: a folder for
  // nobody that the umask closed would fail only under some umasks.
  std::filesystem::path make_folder(std::string_view name,
                                    std::filesystem::perms mode = static_cast<std::filesystem::perms>(0755)) const {
    const std::filesystem::path folder = path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, mode);
    return folder;
  }

  // A copy of the program file `program` here under its own name, that
  // anyone may read and run (0755), for a program in the build tree, which
  // may lie out of nobody's reach. The built tools need no file beside
  // them (their shared libraries are the system's).
  std::filesystem::path copy_program(const std::filesystem::path& program) const {
    const std::filesystem::path copy = path() / program.filename();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, static_cast<std::filesystem::perms>(0755));
    return copy;
  }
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
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"no pipe", -1};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {"no fork", -1};
  }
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
