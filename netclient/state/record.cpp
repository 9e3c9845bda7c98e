#include "netclient/state/record.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <utility>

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

}  // namespace

std::string Recording::kept() const {
  return fmt::format("{} frame{} ({} bytes)", frames_, frames_ == 1 ? "" : "s", bytes_);
}

bool Recording::add(std::span<const uint8_t> frame) {
  if (!stopped_) {
    const std::size_t left = max_bytes_ - std::min(bytes_, max_bytes_);
    const bool fits = left >= 4 && frame.size() <= left - 4 && frame.size() <= std::numeric_limits<uint32_t>::max();
    if (fits) {
      const std::size_t blocks_before = blocks_.size(), last_before = blocks_.empty() ? 0 : blocks_.back().size();
      const std::size_t reserved_before = reserved_;
      try {
        uint8_t length[4];
        for (int i = 0; i < 4; ++i) length[i] = static_cast<uint8_t>(frame.size() >> (8 * i));
        put(length);
        put(frame);
        bytes_ += 4 + frame.size();
        ++frames_;
        return true;
      } catch (const std::bad_alloc&) {
        // Only whole records stay: the part of this one that went in goes.
        blocks_.resize(blocks_before);
        if (!blocks_.empty()) blocks_.back().resize(last_before);
        reserved_ = reserved_before;
      }
    }
    // Here a frame that fits is one whose memory could not be had.
    stopped_ = true;
    try {
      warning_ = fits ? fmt::format("recording stopped after {}: out of memory; later frames are not recorded", kept())
                      : fmt::format(
                            "recording full after {}: it keeps at most {} bytes and the next frame, of {} bytes, "
                            "does not fit; later frames are not recorded",
                            kept(), max_bytes_, frame.size());
    } catch (const std::bad_alloc&) {
      // Stopped all the same; the text is what memory could not hold.
    }
  }
  ++left_out_;
  return false;
}

void Recording::put(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      // Every block but the last is full, and a record is put only when it
      // fits: what is left within the bound is room enough.
      std::vector<uint8_t> block;
      block.reserve(std::min(kBlock, max_bytes_ - reserved_));
      blocks_.push_back(std::move(block));
      reserved_ += blocks_.back().capacity();
    }
    std::vector<uint8_t>& last = blocks_.back();
    const std::size_t n = std::min(bytes.size(), last.capacity() - last.size());
    last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
  }
}

std::optional<std::string> Recording::take_warning() { return std::exchange(warning_, std::nullopt); }

std::expected<void, std::string> save_record(std::string_view dir, const Recording& recording,
                                             const schema::Decoder& d) {
  if (dir.empty()) return std::unexpected(std::string("no recording folder name"));
  const fs::path target{std::string(dir)};
  const json::Value decoded = d.to_json(0);
  // The root is always an object; null means the view was past its limits.
  if (decoded.is_null()) return std::unexpected(std::string("decoded state too large to save"));

  // The folder and its missing parents are made owner-only; an existing
  // folder is used as it is (a recording may be saved again into it).
  if (auto made = common::make_folders(target); !made) return made;
  Staging staging{target};

  // The records are written as they are kept, block by block.
  auto frames_written = staging.write("frames.bin", [&](int fd) {
    for (const std::vector<uint8_t>& block : recording.blocks()) {
      if (!common::write_all(fd, {reinterpret_cast<const char*>(block.data()), block.size()})) return false;
    }
    return true;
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
