#include "netclient/http/tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"

namespace tokens {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Reads at most kMaxFileBytes + 1 bytes; none when the file cannot be read.
std::optional<std::string> slurp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  while (out.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > kMaxFileBytes) return std::nullopt;
  return out;
}

// Opens a new temporary file owner-only, never through a symbolic link. A
// leftover of an earlier save (or anything else at that name, a link
// included) is removed first; the link's target is never touched.
int create_temp(const std::filesystem::path& tmp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
    fd = ::open(tmp.c_str(), kFlags, 0600);
  }
  return fd;
}

}  // namespace

json::Object read(const std::filesystem::path& path) {
  const auto text = slurp(path);
  if (!text) return {};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->as_object());
}

std::string key(std::string_view server, std::string_view user) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return fmt::format("{}|{}", server, user);
}

std::optional<std::string> load(const std::filesystem::path& path, std::string_view server, std::string_view user) {
  const json::Object map = read(path);
  const auto it = map.find(key(server, user));
  if (it == map.end() || !it->second.is_string() || it->second.as_string().empty()) return std::nullopt;
  return it->second.as_string();
}

std::filesystem::path temp_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  if (path.extension() == ".tmp") {
    tmp += ".tmp";
  } else {
    tmp.replace_extension(".tmp");
  }
  return tmp;
}

std::expected<void, std::string> save(const std::filesystem::path& path, std::string_view server,
                                      std::string_view user, const std::optional<std::string>& token) {
  json::Object map = read(path);
  const std::string k = key(server, user);
  if (token) {
    map.insert_or_assign(k, json::Value(*token));
  } else if (auto it = map.find(k); it != map.end()) {
    // The last member takes the removed one's place.
    map.unordered_erase(it);
  }

  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = common::make_folders(parent); !made) return made;
  }

  const std::filesystem::path tmp = temp_path(path);
  const auto write_error = [&](int err) {
    return std::unexpected(fmt::format("can't write {}: {}", tmp.string(), errno_text(err)));
  };
  const int fd = create_temp(tmp);
  if (fd < 0) return write_error(errno);
  const std::string text = json::write(json::Value(std::move(map)));
  // The mode is set on the open file too: a restrictive umask may have
  // taken the owner's write bit, and the mask never adds bits.
  if (!common::write_all(fd, text) || ::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return write_error(err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return write_error(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return std::unexpected(fmt::format("can't replace {}: {}", path.string(), errno_text(errno)));
  }
  // Make the rename itself durable; a failure here loses nothing.
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tokens
