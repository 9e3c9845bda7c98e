// Kept sign-in tokens: one JSON object on disk that maps "{server}|{user}"
// (the server address without trailing slashes) to the token of that user
// on that server, so that a player who signed in once is signed in again
// without the password. Only the network thread reads and writes the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tokens {

// Files larger than this are not read (they count as empty).
inline constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

// The file's members in file order; empty when the file is missing,
// unreadable, too large, not JSON or not an object. Never fails.
json::Object read(const std::filesystem::path& path);

// "{server without trailing slashes}|{user}".
std::string key(std::string_view server, std::string_view user);

// The kept token of `user` on `server`: the member under the key when it is
// a non-empty JSON string.
std::optional<std::string> load(const std::filesystem::path& path, std::string_view server, std::string_view user);

// Stores the token under the key (an existing member keeps its place, a new
// one goes last), or removes the member when `token` is absent (the last
// member takes its place). Members of other types are kept. Missing parent
// folders are made, owner-only (0700). The file is written compactly
// through a sibling temporary file (`temp_path`) that is created owner-only
// (0600), exclusively and without following a symbolic link, synced, then
// renamed over the file. A rename failure leaves the temporary file behind;
// the next save replaces it.
// Errors: "can't make folder {dir}: {error}", "can't write {tmp}: {error}",
// "can't replace {path}: {error}"; no error text holds a token.
std::expected<void, std::string> save(const std::filesystem::path& path, std::string_view server,
                                      std::string_view user, const std::optional<std::string>& token);

// The temporary file of a save: the path with its extension replaced by
// "tmp" ("tokens.json" -> "tokens.tmp"), or with ".tmp" added when the
// extension already is "tmp", so that a file is never its own temporary.
std::filesystem::path temp_path(const std::filesystem::path& path);

}  // namespace tokens
