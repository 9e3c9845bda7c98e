// Small POSIX file helpers for the files the library writes on request
// (kept tokens, session recordings): making owner-only folders, writing
// whole buffers to a descriptor, and the library's own temporary files.
// Any thread; no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

// Makes every missing folder of `dir` (parents first) with permission bits
// 0700; folders that exist are kept as they are. Fails when one cannot be
// made or when something other than a folder stands in the way:
// "can't make folder {path}: {error}".
std::expected<void, std::string> make_folders(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, retrying after interruptions. False with
// errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// A new temporary file that will replace `name` in a folder once written.
// Its name is ".{name}.tmp-" and 12 random lowercase hexadecimal digits:
// unguessable, and never the name of a file the library did not make. It
// is created exclusively, owner-only (0600) and never through a link
// (O_CREAT | O_EXCL | O_NOFOLLOW), open for writing.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
// The error is the errno of the failed creation.
std::expected<TempFile, int> create_temp(const std::filesystem::path& dir, std::string_view name);

// Whether `file_name` is a temporary file of `name` as this library names
// them (the 12 digits above, or the 6 letters and digits that an earlier
// version of it used).
bool is_temp_of(std::string_view file_name, std::string_view name);

// A temporary file not changed for this long is a leftover of a process
// that died mid-save (a save in progress changes it within moments).
inline constexpr std::chrono::seconds kStaleTemp{60};

// Removes from `dir` the temporary files of `name` that an earlier process
// left: regular files (never links) of this user, named as `is_temp_of`
// says, unchanged for kStaleTemp. Anything else is left alone. Returns how
// many were removed.
std::size_t remove_stale_temps(const std::filesystem::path& dir, std::string_view name);

}  // namespace common
