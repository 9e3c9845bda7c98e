#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace common {

namespace {

// 48 random bits; the kernel's, or (should it fail) a mix of the time, the
// process and a counter: the name is then guessable, but the exclusive
// creation still never opens a file that exists.
uint64_t random_bits() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v & 0xffffffffffffULL;
  static std::atomic<uint64_t> counter{0};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  v = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
      (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15ULL);
  return v & 0xffffffffffffULL;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::expected<void, std::string> make_folders(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(fmt::format("can't make folder {}: {}", built.string(), std::strerror(errno)));
  }
  // An existing non-folder in the way shows up here.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("can't make folder {}: {}", dir.string(), std::strerror(ENOTDIR)));
  }
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<TempFile, int> create_temp(const std::filesystem::path& dir, std::string_view name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int err = EEXIST;
  // A clash with a name that exists is all but impossible; a few tries.
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    const std::filesystem::path path = dir / fmt::format(".{}.tmp-{:012x}", name, random_bits());
    const int fd = ::open(path.c_str(), kFlags, 0600);
    if (fd >= 0) return TempFile{fd, path};
    err = errno;
  }
  return std::unexpected(err);
}

bool is_temp_of(std::string_view file_name, std::string_view name) {
  const std::string prefix = fmt::format(".{}.tmp-", name);
  if (!file_name.starts_with(prefix)) return false;
  const std::string_view suffix = file_name.substr(prefix.size());
  if (suffix.size() != 6 && suffix.size() != 12) return false;
  for (char c : suffix) {
    if (!alnum(c)) return false;
  }
  return true;
}

std::size_t remove_stale_temps(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) return 0;
  const int dfd = ::dirfd(d);
  const time_t now = ::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_of(e->d_name, name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < kStaleTemp.count()) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace common
