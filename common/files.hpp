// Small POSIX file helpers for the files the library writes on request
// (kept tokens, session recordings): making owner-only folders, writing
// whole buffers to a descriptor, the library's own temporary files, and
// putting several written files in place together. Any thread; no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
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

// Syncs a folder's entries (after a rename in it). A failure loses nothing
// that the rename did not already risk, so it is not reported.
void sync_folder(const std::filesystem::path& dir);

// A new temporary file that will replace `name` in a folder once written.
// Its name is ".{name}.zelk-", 32 random lowercase hexadecimal digits (128
// bits from OpenSSL's generator) and ".tmp": unguessable, and a shape no
// user gives a file of their own, so that the clean-up below never takes a
// file the library did not make. It is created exclusively, owner-only
// (0600) and never through a link (O_CREAT | O_EXCL | O_NOFOLLOW), open for
// writing.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
// The error is the errno of the failed creation.
std::expected<TempFile, int> create_temp(const std::filesystem::path& dir, std::string_view name);

// Whether `file_name` is a temporary file of `name` as `create_temp` names
// them: exactly that shape, nothing looser (names of earlier versions of
// the library, such as ".{name}.tmp-" and six letters, are not matched:
// users pick names like ".tokens.json.tmp-backup").
bool is_temp_of(std::string_view file_name, std::string_view name);

// A temporary file not changed for this long is a leftover of a process
// that died mid-save (a save in progress changes it within moments).
inline constexpr std::chrono::seconds kStaleTemp{60};

// Removes from `dir` the temporary files of `name` that an earlier process
// left: regular files (never links) of this user, named as `is_temp_of`
// says, unchanged for kStaleTemp. Anything else is left alone. Returns how
// many were removed.
std::size_t remove_stale_temps(const std::filesystem::path& dir, std::string_view name);

// A file written in full (and closed) under a temporary name in a folder,
// waiting to be put in place under its destination name there.
struct Staged {
  std::filesystem::path temp;
  std::string name;
};

// The two calls `replace_together` makes to change the folder, as a seam
// for tests that make one of them fail; both take (from, to) and return
// 0 or -1 with errno set, like the system calls of the same names, which
// are used where a member is empty.
struct FileOps {
  std::function<int(const char*, const char*)> link = {};
  std::function<int(const char*, const char*)> rename = {};
};

// Puts every staged file of `dir` in its place, all or nothing.
//
// First every destination is checked: nothing there, a regular file or a
// symbolic link (the link itself is replaced, never followed) can be
// replaced; a folder or any other kind of file cannot, and then nothing is
// renamed: "can't replace {path}: Is a directory" or "can't replace {path}:
// not a regular file" (or the error of looking at it).
//
// Then, in order, each destination's earlier file is kept under a temporary
// name of its own (a hard link, so the destination never goes missing; where
// the file system has none, the earlier file is renamed aside) and the
// staged file is renamed over it. When a step fails the files already put
// in place are undone: each destination again holds the very file it held
// before (restored from what was kept), or nothing when it held nothing,
// and the error is "can't replace {path}: {error}". Should undoing itself
// fail, the error adds "; {path} not restored: {error}" and the earlier file
// stays under its temporary name. On success the kept files are removed.
// Staged files that were not put in place are left to the caller.
//
// Another process changing the destinations at the same moment is not
// guarded against; only the library's own failures are undone.
std::expected<void, std::string> replace_together(const std::filesystem::path& dir, std::span<const Staged> files,
                                                  const FileOps& ops = {});

}  // namespace common
