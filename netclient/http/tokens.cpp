#include "netclient/http/tokens.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/thread.hpp"

namespace tokens {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// How often a save waiting for the lock tries again.
constexpr std::chrono::milliseconds kLockPoll{1};

// What stands at a path that is not a regular file.
const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

std::string not_regular(const fs::path& path, mode_t mode) {
  return fmt::format("token file {} is {}, not a regular file", path.string(), kind_of(mode));
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The whole file, when it is a regular file of at most kMaxFileBytes; none
// when there is no file.
std::expected<std::optional<std::string>, std::string> slurp(const fs::path& path) {
  // Looked at before it is opened: opening a FIFO or a device may block or
  // act on the device.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // No such file, or a file where a folder of the path should be (the
    // save then fails to make the folder).
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(fmt::format("can't read token file {}: {}", path.string(), errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path, st.st_mode));
  // Opened without following a link and without waiting, and checked again:
  // the path may have changed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular(path, S_IFLNK));
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(fmt::format("can't read token file {}: {}", path.string(), errno_text(errno)));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode;
    ::close(fd);
    return std::unexpected(not_regular(path, mode));
  }
  std::string out;
  char buf[16384];
  while (out.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("can't read token file {}: {}", path.string(), errno_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > kMaxFileBytes) {
    return std::unexpected(fmt::format("token file {} is larger than {} bytes", path.string(), kMaxFileBytes));
  }
  return out;
}

// The save's hold on the lock file beside the token file; closing the
// descriptor lets go (flock belongs to the open file, so two saves in one
// process exclude each other as two processes do).
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  Held(Held&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// Takes the lock of the token file at `path`, waiting at most `wait` for
// another save to finish, or until `stop` is requested. The lock file is
// never removed: a save that removed it could leave the next two saves
// locking different files.
std::expected<Held, std::string> lock_beside(const fs::path& path, std::chrono::milliseconds wait,
                                             const std::stop_token& stop) {
  const fs::path lock = lock_path(path);
  // Looked at before it is opened, as the token file is.
  struct stat st {};
  if (::lstat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("lock file {} is {}, not a regular file", lock.string(), kind_of(st.st_mode)));
  }
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      return std::unexpected(fmt::format("lock file {} is {}, not a regular file", lock.string(), kind_of(S_IFLNK)));
    }
    // Mostly a folder that cannot be written, where the save could not
    // write its temporary file either.
    return std::unexpected(fmt::format("can't write {}: {}", path.string(), errno_text(errno)));
  }
  Held held(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("lock file {} is {}, not a regular file", lock.string(), kind_of(st.st_mode)));
  }
  // Polled rather than waited for: a blocking flock cannot be bounded.
  // The pause is short, so that a waiter is not starved by a process that
  // saves again at once.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("can't lock {}: {}", lock.string(), errno_text(errno)));
    // Asked only while the lock is held elsewhere: a free lock is taken at
    // once, and the save it guards takes moments.
    if (stop.stop_requested()) {
      return std::unexpected(fmt::format("can't lock {}: stopped while another save held it", lock.string()));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(
          fmt::format("can't lock {}: held by another save for over {} ms", lock.string(), wait.count()));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kLockPoll, deadline - now));
  }
  return held;
}

}  // namespace

std::expected<json::Object, std::string> read_file(const fs::path& path) {
  auto text = slurp(path);
  if (!text) return std::unexpected(text.error());
  if (!*text || blank(**text)) return json::Object{};
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(fmt::format("token file {} does not hold a JSON object", path.string()));
  }
  return std::move(parsed->as_object());
}

json::Object read(const fs::path& path) {
  auto map = read_file(path);
  return map ? std::move(*map) : json::Object{};
}

std::string key(std::string_view server, std::string_view user) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return fmt::format("{}|{}", server, user);
}

std::expected<std::optional<std::string>, std::string> find(const fs::path& path, std::string_view server,
                                                            std::string_view user) {
  const auto map = read_file(path);
  if (!map) return std::unexpected(map.error());
  const auto it = map->find(key(server, user));
  if (it == map->end() || !it->second.is_string() || it->second.as_string().empty()) return std::nullopt;
  return it->second.as_string();
}

std::optional<std::string> load(const fs::path& path, std::string_view server, std::string_view user) {
  auto found = find(path, server, user);
  return found ? std::move(*found) : std::nullopt;
}

std::expected<void, std::string> check_keepable(std::string_view server, std::string_view user,
                                                std::string_view token) {
  if (token.size() > kMaxKeptBytes) {
    return std::unexpected(fmt::format("the token is longer than {} bytes", kMaxKeptBytes));
  }
  if (key(server, user).size() > kMaxKeptBytes) {
    return std::unexpected(fmt::format("the server address and user name are longer than {} bytes", kMaxKeptBytes));
  }
  return {};
}

fs::path lock_path(const fs::path& path) {
  return path.parent_path() / fmt::format(".{}.lock", path.filename().string());
}

std::expected<void, std::string> save(const fs::path& path, std::string_view server, std::string_view user,
                                      const std::optional<std::string>& token, std::chrono::milliseconds lock_wait,
                                      std::stop_token stop) {
  if (token) {
    if (auto keepable = check_keepable(server, user, *token); !keepable) return keepable;
  }
  // A file that is no token file is refused before anything is made
  // beside it (it is read again under the lock).
  if (auto refused = read_file(path); !refused) return std::unexpected(refused.error() + "; left as it is");
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = common::make_folders(parent); !made) return made;
  }
  // Read, change and replace under the lock: two saves at once would
  // otherwise each replace the file with their own change alone.
  auto held = lock_beside(path, lock_wait, stop);
  if (!held) return std::unexpected(held.error());

  auto read = read_file(path);
  if (!read) return std::unexpected(read.error() + "; left as it is");
  json::Object map = std::move(*read);
  const std::string k = key(server, user);
  if (token) {
    map.insert_or_assign(k, json::Value(*token));
  } else if (auto it = map.find(k); it != map.end()) {
    // The last member takes the removed one's place.
    map.unordered_erase(it);
  }

  // Bounded tokens bound each member, not their number: many servers and
  // users could still outgrow what the reader takes.
  const std::string text = json::write(json::Value(std::move(map)));
  if (text.size() > kMaxFileBytes) {
    return std::unexpected(
        fmt::format("token file {} would be larger than {} bytes; left as it is", path.string(), kMaxFileBytes));
  }

  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  const std::string name = path.filename().string();
  common::remove_stale_temps(dir, name);

  const auto write_error = [&](int err) {
    return std::unexpected(fmt::format("can't write {}: {}", path.string(), errno_text(err)));
  };
  auto tmp = common::create_temp(dir, name);
  if (!tmp) return write_error(tmp.error());
  // The mode is set on the open file too: a restrictive umask may have
  // taken the owner's write bit, and the mask never adds bits.
  if (!common::write_all(tmp->fd, text) || ::fchmod(tmp->fd, 0600) != 0 || ::fsync(tmp->fd) != 0) {
    const int err = errno;
    ::close(tmp->fd);
    ::unlink(tmp->path.c_str());
    return write_error(err);
  }
  if (::close(tmp->fd) != 0) {
    const int err = errno;
    ::unlink(tmp->path.c_str());
    return write_error(err);
  }
  // A link put at the path meanwhile is replaced, never followed.
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->path.c_str());
    return std::unexpected(fmt::format("can't replace {}: {}", path.string(), errno_text(err)));
  }
  // Make the rename itself durable; a failure here loses nothing.
  common::sync_folder(dir);
  return {};
}

// Passes a stop request on to another stop source.
struct RequestStop {
  std::stop_source source;
  void operator()() const noexcept { source.request_stop(); }
};

struct Saving::State {
  std::stop_source stop;
  common::Thread thread;
  // Passes the starter's stop request on; deregistered before `stop` goes.
  std::optional<std::stop_callback<RequestStop>> forward;
};

Saving::Saving() noexcept = default;
Saving::Saving(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Saving::Saving(Saving&&) noexcept = default;

Saving& Saving::operator=(Saving&& other) noexcept {
  if (this != &other) {
    Saving ended(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Saving::~Saving() {
  if (!state_) return;
  state_->forward.reset();
  state_->stop.request_stop();
  state_->thread.join();
}

Saving Saving::start(fs::path path, std::string server, std::string user, std::string token, Failed failed,
                     std::stop_token stop) {
  // Refused at once, without a thread: the answer comes where the sign-in
  // does.
  if (auto keepable = check_keepable(server, user, token); !keepable) {
    if (failed) failed(keepable.error());
    return Saving();
  }
  auto state = std::make_unique<State>();
  // The body owns what it saves and shares only the stop source.
  auto body = [path, server, user, token, failed, source = state->stop](std::stop_token own) {
    // The thread's own stop (should anything ask it directly) counts too.
    std::stop_callback link(own, RequestStop{source});
    auto saved = save(path, server, user, token, kLockWait, source.get_token());
    if (!saved && failed) failed(saved.error());
  };
  auto thread = common::Thread::start("zelk-tokens", body);
  if (!thread) {
    // Better late than not at all: the starter waits for this one save.
    auto saved = save(path, server, user, token, kLockWait, stop);
    if (!saved && failed) failed(saved.error());
    return Saving();
  }
  state->thread = std::move(*thread);
  state->forward.emplace(stop, RequestStop{state->stop});
  return Saving(std::move(state));
}

}  // namespace tokens
