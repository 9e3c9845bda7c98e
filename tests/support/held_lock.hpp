// Another process's hold on a kept-token file's lock (flock on the lock file
// beside it), for as long as the object lives or until `release`: an open
// of its own in this process, which flock treats as another process.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"

namespace test_support {

class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& token_file) {
    std::filesystem::create_directories(token_file.parent_path());
    fd_ = ::open(tokens::lock_path(token_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace test_support
