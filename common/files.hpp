// Small POSIX file helpers for the files the library writes on request
// (kept tokens, session recordings): making owner-only folders and writing
// whole buffers to a descriptor. Any thread; no state.
#pragma once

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

}  // namespace common
