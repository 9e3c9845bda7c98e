// The process in which the lookup tests run what needs a process of its
// own, started afresh: glibc's asynchronous lookups do not survive a fork
// (a child forked after its parent's lookups waits for glibc threads it does
// not have), and which threads a lookup starts shows only where none ran
// before.
//
//   http_lookup_child stop|deadline   against a DNS server that never answers
//   http_lookup_child names           the names of glibc's lookup threads
//
// Prints "skip: {why}" when the system refuses the namespaces, else one
// "key: value" line per figure.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "netclient/http/endpoint.hpp"
#include "netclient/http/stream.hpp"
#include "tests/support/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// In /etc/hosts nowhere, so only DNS could answer it. glibc's own resolver
// asks the server for a .invalid name like any other.
constexpr const char* kUnanswered = "zelk-test.invalid";

http::Endpoint endpoint(const std::string& url) {
  auto e = http::Endpoint::parse(url);
  if (!e) {
    std::printf("bad url %s: %s\n", url.c_str(), e.error().c_str());
    std::exit(1);
  }
  return *e;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Makes this process's only DNS server a socket on 127.0.0.1:53 that never
// answers, in network and mount namespaces of its own, so the system's are
// untouched. An empty text when done, else why not.
std::string make_unanswering_dns() {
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

  char tmpl[] = "/tmp/zelk-dns-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return failed("mkdtemp");
  const std::string dir = tmpl;
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n";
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

// A lookup that DNS never answers, stopped 100 ms in; then a name from the
// hosts file while glibc is still busy with the abandoned one.
void stop_mode() {
  std::stop_source stop;
  Clock::time_point asked;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    asked = Clock::now();
    stop.request_stop();
  });
  auto s = http::Stream::connect(endpoint(std::string("http://") + kUnanswered + ":9"), 60s, stop.get_token());
  const auto back = Clock::now();
  stopper.join();
  std::printf("after_stop_ms: %.1f\n", ms_between(asked, back));
  std::printf("error: %s\n", s ? "none" : s.error().c_str());

  const auto listener = test_support::listen_loopback();
  if (listener.fd < 0) {
    std::printf("localhost: %s\n", failed("listen").c_str());
    return;
  }
  auto local = http::Stream::connect(endpoint("http://localhost:" + std::to_string(listener.port)), 10s,
                                     std::stop_source().get_token());
  std::printf("localhost: %s\n", local ? "connected" : local.error().c_str());
}

// The connect's own timeout against a DNS server that never answers.
void deadline_mode() {
  const auto start = Clock::now();
  auto s = http::Stream::connect(endpoint(std::string("http://") + kUnanswered + ":9"), 300ms);
  std::printf("took_ms: %.1f\n", ms_between(start, Clock::now()));
  std::printf("error: %s\n", s ? "none" : s.error().c_str());
}

// The names of this process's threads but `skip`.
std::vector<std::string> thread_names(pid_t skip) {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(skip)) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// A thread named like the library's network thread looks a name up and
// ends. glibc's lookup thread, started by it, idles on for a while: it must
// not carry that name.
void names_mode() {
  const auto listener = test_support::listen_loopback();
  std::string outcome;
  pid_t tid = 0;
  std::thread([&] {
    tid = ::gettid();
    pthread_setname_np(pthread_self(), "zelk-net");
    auto s = http::Stream::connect(endpoint("http://localhost:" + std::to_string(listener.port)), 10s,
                                   std::stop_source().get_token());
    outcome = s ? "connected" : s.error();
  }).join();
  std::printf("localhost: %s\n", outcome.c_str());
  // The joined thread itself may stay listed for a moment.
  std::string left;
  for (const std::string& n : thread_names(tid)) left += (left.empty() ? "" : ", ") + n;
  std::printf("threads: %s\n", left.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stop" || mode == "deadline") {
    if (const std::string why = make_unanswering_dns(); !why.empty()) {
      std::printf("skip: %s\n", why.c_str());
      return 0;
    }
  }
  if (mode == "stop") {
    stop_mode();
  } else if (mode == "deadline") {
    deadline_mode();
  } else if (mode == "names") {
    names_mode();
  } else {
    std::printf("usage: %s stop|deadline|names\n", argv[0]);
    return 2;
  }
  return 0;
}
