// Resource files: "res://" paths read from a configurable folder (the
// project folder of the engine). Only paths inside the folder are served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The folder that "res://" maps to; the current directory by default.
void set_res_root(std::filesystem::path root);
std::filesystem::path res_root();

// Largest file read_res returns (bigger files read as missing).
inline constexpr std::uintmax_t kMaxResFileBytes = std::uintmax_t{1} << 30;

// The bytes of a "res://" file; none when the path does not start with
// "res://", leaves the folder (a ".." part or an absolute path), or the
// file cannot be read.
std::optional<std::string> read_res(std::string_view path);

}  // namespace engine
