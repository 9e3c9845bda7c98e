#include "engine/res.hpp"

#include <fstream>
#include <mutex>
#include <system_error>

namespace engine {
namespace {
std::mutex g_mutex;
std::filesystem::path g_root = ".";
}  // namespace

void set_res_root(std::filesystem::path root) {
  std::lock_guard lock(g_mutex);
  g_root = std::move(root);
}

std::filesystem::path res_root() {
  std::lock_guard lock(g_mutex);
  return g_root;
}

std::optional<std::string> read_res(std::string_view path) {
  constexpr std::string_view kPrefix = "res://";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::filesystem::path rel(path.substr(kPrefix.size()));
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::filesystem::path full = res_root() / rel;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(full, ec);
  if (ec || size > kMaxResFileBytes) return std::nullopt;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

}  // namespace engine
