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

// Temporary files inside the recording folder, removed unless put in place.
class Staging {
 public:
  explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    for (const common::Staged& f : files_) ::unlink(f.temp.c_str());
  }

  // Creates a temporary file for `name` inside, owner-only, writes it with
  // `fill` (which writes through the descriptor and returns false with errno
  // set on failure) and syncs it.
  template <class Fill>
  std::expected<void, std::string> write(std::string_view name, Fill&& fill) {
    // Left by a process that died mid-save, they may hold a token.
    common::remove_stale_temps(dir_, name);
    const fs::path file = dir_ / name;
    auto tmp = common::create_temp(dir_, name);
    if (!tmp) return std::unexpected(fmt::format("can't write {}: {}", file.string(), errno_text(tmp.error())));
    const int fd = tmp->fd;
    files_.push_back({std::move(tmp->path), std::string(name)});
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

  // Puts every file written in its place, all or nothing
  // (common::replace_together).
  std::expected<void, std::string> put_in_place() {
    auto placed = common::replace_together(dir_, files_);
    // They are temporaries no more. After a failure, those put in place
    // were undone (their names are free), and the destructor removes the
    // others.
    if (placed) files_.clear();
    return placed;
  }

 private:
  fs::path dir_;
  std::vector<common::Staged> files_;
};

// The 4-byte little-endian length of a frame record.
void put_length(std::string& out, size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
}

}  // namespace

void append_frame_record(std::string& out, std::span<const uint8_t> frame) {
  put_length(out, frame.size());
  out.append(reinterpret_cast<const char*>(frame.data()), frame.size());
}

std::expected<void, std::string> save_record(std::string_view dir, std::span<const std::vector<uint8_t>> frames,
                                             const schema::Decoder& d) {
  if (dir.empty()) return std::unexpected(std::string("no recording folder name"));
  const fs::path target{std::string(dir)};
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].size() > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(fmt::format("recording frame {} too large: {} bytes", i, frames[i].size()));
    }
  }
  const json::Value decoded = d.to_json(0);
  // The root is always an object; null means the view was past its limits.
  if (decoded.is_null()) return std::unexpected(std::string("decoded state too large to save"));

  // The folder and its missing parents are made owner-only; an existing
  // folder is used as it is (a recording may be saved again into it).
  if (auto made = common::make_folders(target); !made) return made;
  Staging staging{target};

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

  // Both files are complete, and both destinations replaceable, before
  // either replaces its predecessor; a failure in between undoes the first.
  if (auto placed = staging.put_in_place(); !placed) return placed;
  common::sync_folder(target);
  return {};
}

}  // namespace state
