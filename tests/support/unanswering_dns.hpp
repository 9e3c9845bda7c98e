// A DNS server that never answers, for a test process of its own: the
// process takes network and mount namespaces of its own (and a user
// namespace when not root), brings up its loopback, binds a UDP socket on
// 127.0.0.1:53 that never reads, and mounts a resolv.conf naming it (and an
// nsswitch.conf asking files, then DNS) over the system's. The system's own
// namespaces are untouched. Call it first thing in `main`, while the process
// has one thread: the kernel refuses a user namespace to a threaded process.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/temp_folder.hpp"

namespace test_support {

// In /etc/hosts nowhere, so only DNS could answer it. glibc's own resolver
// asks the server for a .invalid name like any other.
inline constexpr const char* kUnansweredName = "zelk-test.invalid";

namespace unanswering_dns_detail {

inline std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

inline bool write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace unanswering_dns_detail

// Makes this process's only DNS server a socket on 127.0.0.1:53 that never
// answers; the resolver waits `timeout_s` × `attempts` for it. An empty text
// when done, else why not (the system refuses namespaces: the caller skips).
inline std::string make_unanswering_dns(int timeout_s, int attempts) {
  using unanswering_dns_detail::failed;
  using unanswering_dns_detail::write_file;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (::unshare(flags) != 0) return failed("unshare");
  if (uid != 0) {
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return failed("user namespace maps");
    }
  }
  // Private first: a shared root would carry the mounts below back to the
  // system's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");

  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failed("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return failed("loopback flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return failed("loopback up");
  // Bound and never read: queries wait in its buffer, and no "port
  // unreachable" tells the resolver to give up early. Open until exit.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return failed("bind 127.0.0.1:53");

  std::string dir = (temp_root() / "zelk_dns_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return failed("mkdtemp in " + temp_root().string());
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:" << timeout_s
                                      << " attempts:" << attempts << "\n";
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files dns\n";
  std::string why;
  if (::mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    why = failed("mount over /etc/resolv.conf");
  }
  // A system that asks a local caching service (systemd-resolved) or
  // multicast DNS first could answer a .invalid name at once: hosts come
  // from the file, then from DNS only.
  struct stat st{};
  if (why.empty() && ::stat("/etc/nsswitch.conf", &st) == 0 &&
      ::mount((dir + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    why = failed("mount over /etc/nsswitch.conf");
  }
  // The mounts hold the files; the folder is not needed any more.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return why;
}

}  // namespace test_support
