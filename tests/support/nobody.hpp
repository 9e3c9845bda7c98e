// For child processes of tests that need a user whom permission bits bind:
// the superuser may write a read-only file or folder, so such a check runs
// as the user nobody. Call it only in a child: it cannot be undone.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

namespace test_support {

// Becomes the user and group nobody (65534), with no supplementary groups,
// when running as the superuser; any other user stays as it is, already
// bound by the bits. False when the change failed.
inline bool become_nobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

// Runs `cmd` with /bin/sh in a child that became nobody (become_nobody):
// its standard output and its exit status (125 when the change of user
// failed, -1 when it did not exit).
inline std::pair<std::string, int> run_as_nobody(const std::string& cmd) {
  int fds[2];
  if (::pipe(fds) != 0) return {"no pipe", -1};
  const pid_t pid = ::fork();
  if (pid < 0) return {"no fork", -1};
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!become_nobody()) ::_exit(125);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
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
