// Nodes that are not regular files, for the tests of what the project's
// writers do with a name that holds one: a socket's node, device nodes, and
// a FIFO's reader.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support {

// Leaves a socket's node at `path`, as a local server that ended without
// removing it does. False when it could not be made.
inline bool make_socket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return made;
}

// Device nodes of a test's own, never the system's: the numbers of
// /dev/null and /dev/full (character devices; the second refuses every
// write as a full disk does) and of a loop device (a block device, which
// the tests never open).
enum class Device { Null, Full, Disk };

// Makes a node of `device` at `path`. Only the superuser may: false
// otherwise, with errno set.
inline bool make_device(const std::filesystem::path& path, Device device) {
  switch (device) {
    case Device::Null:
      return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    case Device::Full:
      return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
    case Device::Disk:
      return ::mknod(path.c_str(), S_IFBLK | 0600, ::makedev(7, 200)) == 0;
  }
  return false;
}

// Reads a FIFO on a thread of its own, as a program reading a named pipe
// does, from the moment it is made: a writer's open does not wait. It holds
// the FIFO itself open, not its name, so that a writer that wrongly puts a
// file in the FIFO's place leaves it reading nothing rather than waiting
// for ever.
class FifoReader {
 public:
  explicit FifoReader(const std::filesystem::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this] { read_all(); }) {}
  ~FifoReader() { done(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  bool opened() const { return fd_ >= 0; }

  // Everything written; call once the writers have ended.
  const std::string& done() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return got_;
  }

 private:
  void read_all() {
    if (fd_ < 0) return;
    char buf[1 << 14];
    for (;;) {
      // One more pass after the writers are known to have ended.
      const bool last = stop_.load();
      ssize_t n = 0;
      while ((n = ::read(fd_, buf, sizeof buf)) > 0) got_.append(buf, static_cast<std::size_t>(n));
      if (last) break;
      // No writer, or nothing yet: a FIFO without a writer reads as ended.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd_);
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

}  // namespace test_support
