#include "netclient/state/record.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "common/files.hpp"
#include "json/value.hpp"

namespace state {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// Renames `from` to `to` unless something already stands at `to`; EEXIST
// then. Where the system cannot refuse in the rename itself, the check
// before it leaves a short window, in which an empty folder at `to` might be
// replaced: nothing would be lost.
int rename_new(const char* from, const char* to) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#elif defined(__APPLE__)
  if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP) return -1;
#endif
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

// A temporary folder that is removed with its files unless kept.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (kept_) return;
    for (const auto& f : files_) ::unlink(f.c_str());
    ::rmdir(path_.c_str());
  }

  const fs::path& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

  // Creates `name` inside, owner-only, writes it with `fill` (which writes
  // through the descriptor and returns false with errno set on failure) and
  // syncs it.
  template <class Fill>
  std::expected<void, std::string> write(std::string_view name, Fill&& fill) {
    const fs::path file = path_ / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("can't write {}: {}", file.string(), errno_text(errno)));
    files_.push_back(file);
    // The mode is set on the open file too: the creation mask never adds
    // bits, but a restrictive one may have taken the owner's.
    if (!fill(fd) || ::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("can't write {}: {}", file.string(), errno_text(err)));
    }
    if (::close(fd) != 0) return std::unexpected(fmt::format("can't write {}: {}", file.string(), errno_text(errno)));
    return {};
  }

 private:
  fs::path path_;
  std::vector<fs::path> files_;
  bool kept_ = false;
};

// The 4-byte little-endian length of a frame record.
void put_length(std::string& out, size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
}

void sync_folder(const fs::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void append_frame_record(std::string& out, std::span<const uint8_t> frame) {
  put_length(out, frame.size());
  out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
}

std::expected<void, std::string> save_record(std::string_view dir, std::span<const std::vector<uint8_t>> frames,
                                             const schema::Decoder& d) {
  if (dir.empty()) return std::unexpected(std::string("no recording folder name"));
  if (dir.back() == '/') return std::unexpected(fmt::format("recording folder name ends in a separator: {}", dir));
  const fs::path target{std::string(dir)};
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(fmt::format("recording folder {} already exists", dir));
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].size() > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(fmt::format("recording frame {} too large: {} bytes", i, frames[i].size()));
    }
  }
  const json::Value decoded = d.to_json(0);
  // The root is always an object; null means the view was past its limits.
  if (decoded.is_null()) return std::unexpected(std::string("decoded state too large to save"));

  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto made = common::make_folders(parent); !made) return made;
  }
  // mkdtemp makes the folder owner-only (0700).
  std::string pattern = (parent / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("can't make folder {}: {}", pattern, errno_text(errno)));
  }
  Staging staging{fs::path(pattern)};

  auto frames_written = staging.write("frames.bin", [&](int fd) {
    constexpr size_t kChunk = size_t{1} << 20;
    std::string buf;
    for (const auto& frame : frames) {
      if (buf.size() + 4 + frame.size() > kChunk && !buf.empty()) {
        if (!common::write_all(fd, buf)) return false;
        buf.clear();
      }
      if (frame.size() >= kChunk) {
        // A large frame goes out directly after its length.
        put_length(buf, frame.size());
        if (!common::write_all(fd, buf)) return false;
        buf.clear();
        if (!common::write_all(fd, {reinterpret_cast<const char*>(frame.data()), frame.size()})) return false;
        continue;
      }
      append_frame_record(buf, frame);
    }
    return common::write_all(fd, buf);
  });
  if (!frames_written) return frames_written;
  const std::string text = json::write(decoded);
  auto json_written = staging.write("decoded.json", [&](int fd) { return common::write_all(fd, text); });
  if (!json_written) return json_written;

  if (rename_new(staging.path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) {
      return std::unexpected(fmt::format("recording folder {} already exists", dir));
    }
    return std::unexpected(fmt::format("can't put recording in place at {}: {}", dir, errno_text(errno)));
  }
  staging.keep();
  sync_folder(parent.empty() ? fs::path(".") : parent);
  return {};
}

}  // namespace state
