// FileAccess for "res://" paths, served from a folder the test sets. Only
// paths inside the folder are served: no ".." part, no absolute part, regular
// files only, at most 1 GiB. A file that cannot be read gives an empty result
// and an error line, as the engine reports a file it cannot open.
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "tests/host/services.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;

std::filesystem::path& root() {
  static auto* r = new std::filesystem::path(".");
  return *r;
}

std::optional<std::string> read_res(std::string_view path) {
  constexpr std::string_view kPrefix = "res://";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::filesystem::path rel(path.substr(kPrefix.size()));
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  const std::filesystem::path full = root() / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(full, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

std::string read_or_report(const void* const* args, const char* where) {
  const std::string path = static_cast<const String*>(args[0])->utf8();
  std::optional<std::string> bytes = read_res(path);
  if (!bytes) {
    error(fmt::format("{}: cannot open file from path '{}'", where, path));
    return {};
  }
  return std::move(*bytes);
}

}  // namespace

void file_get_as_bytes(const void* const* args, void* r_bytes) {
  const std::string bytes = read_or_report(args, "FileAccess.get_file_as_bytes");
  *static_cast<PackedByte*>(r_bytes) = PackedByte(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void file_get_as_string(const void* const* args, void* r_string) {
  *static_cast<String*>(r_string) =
      String::from_utf8(read_or_report(args, "FileAccess.get_file_as_string"));
}

}  // namespace host::detail

namespace host {

void set_res_root(std::filesystem::path root) {
  detail::require_main_thread();
  detail::root() = std::move(root);
}

}  // namespace host
