// For child processes of tests that need a user whom permission bits bind:
// the superuser may write a read-only file or folder, so such a check runs
// as the user nobody. Call it only in a child: it cannot be undone.
#pragma once

#include <grp.h>
#include <unistd.h>

namespace test_support {

// Becomes the user and group nobody (65534), with no supplementary groups,
// when running as the superuser; any other user stays as it is, already
// bound by the bits. False when the change failed.
inline bool become_nobody() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

}  // namespace test_support
