#include "netclient/http/tokens.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/shown.hpp"
#include "common/stop.hpp"
#include "common/thread.hpp"

namespace tokens {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// How a save waiting for the lock tries again: after the first pause, each
// pause twice the last, up to the longest. A lock taken for a moment (another
// save) is had within milliseconds; one held for long (another process that
// hangs on to it) costs a few tries a second, and is had within the longest
// pause of its release.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{250};

// A path as the texts below show it: bytes that would act on a terminal
// where the text is printed quoted (common::shown_name).
std::string shown(const fs::path& path) { return common::shown_name(path.string()); }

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
  return fmt::format("token file {} is {}, not a regular file", shown(path), kind_of(mode));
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
    return std::unexpected(fmt::format("can't read token file {}: {}", shown(path), errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path, st.st_mode));
  // Opened without following a link and without waiting, and checked again:
  // the path may have changed in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular(path, S_IFLNK));
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(fmt::format("can't read token file {}: {}", shown(path), errno_text(errno)));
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
      return std::unexpected(fmt::format("can't read token file {}: {}", shown(path), errno_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > kMaxFileBytes) {
    return std::unexpected(fmt::format("token file {} is larger than {} bytes", shown(path), kMaxFileBytes));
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

// Why a save did not write the file: its error text, and whether another
// save held the lock for all of the wait (trying again may do).
struct Refusal {
  std::string text;
  bool busy = false;

  Refusal(std::string t, bool b = false) : text(std::move(t)), busy(b) {}
};

// Takes the lock of the token file at `path`, waiting at most `wait` for
// another save to finish, or until `stop` is requested. The lock file is
// never removed: a save that removed it could leave the next two saves
// locking different files.
std::expected<Held, Refusal> lock_beside(const fs::path& path, std::chrono::milliseconds wait,
                                         const std::stop_token& stop) {
  const fs::path lock = lock_path(path);
  // Looked at before it is opened, as the token file is.
  struct stat st {};
  if (::lstat(lock.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("lock file {} is {}, not a regular file", shown(lock), kind_of(st.st_mode)));
  }
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      return std::unexpected(fmt::format("lock file {} is {}, not a regular file", shown(lock), kind_of(S_IFLNK)));
    }
    // Mostly a folder that cannot be written, where the save could not
    // write its temporary file either.
    return std::unexpected(fmt::format("can't write {}: {}", shown(path), errno_text(errno)));
  }
  Held held(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("lock file {} is {}, not a regular file", shown(lock), kind_of(st.st_mode)));
  }
  // Tried again after growing pauses rather than waited for: a blocking
  // flock can be bounded neither by a deadline nor by a stop (and a thread
  // left in one could outlive the library). A stop ends a pause at once.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  Clock::duration pause = kFirstLockPause;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("can't lock {}: {}", shown(lock), errno_text(errno)));
    // Asked only while the lock is held elsewhere: a free lock is taken at
    // once, and the save it guards takes moments.
    if (stop.stop_requested()) {
      return std::unexpected(fmt::format("can't lock {}: stopped while another save held it", shown(lock)));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(Refusal(
          fmt::format("can't lock {}: held by another save for over {} ms", shown(lock), wait.count()), true));
    }
    common::sleep_unless_stopped(std::min<Clock::duration>(pause, deadline - now), stop);
    pause = std::min<Clock::duration>(pause * 2, kLongestLockPause);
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
    return std::unexpected(fmt::format("token file {} does not hold a JSON object", shown(path)));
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

namespace {

// The token a save stores (none: the member goes), asked for once the save
// holds the lock.
using TokenNow = std::function<std::optional<std::string>()>;

// `save` of a token that `check_keepable` took, telling a lock held by
// another for the whole wait apart. The token is asked for under the lock,
// so that one that came while the save waited is the one written.
std::expected<void, Refusal> save_once(const fs::path& path, std::string_view server, std::string_view user,
                                       const TokenNow& token_now, std::chrono::milliseconds lock_wait,
                                       const std::stop_token& stop) {
  // A file that is no token file is refused before anything is made
  // beside it (it is read again under the lock).
  if (auto refused = read_file(path); !refused) return std::unexpected(Refusal(refused.error() + "; left as it is"));
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = common::make_folders(parent); !made) return std::unexpected(Refusal(std::move(made.error())));
  }
  // Read, change and replace under the lock: two saves at once would
  // otherwise each replace the file with their own change alone.
  auto held = lock_beside(path, lock_wait, stop);
  if (!held) return std::unexpected(held.error());

  auto read = read_file(path);
  if (!read) return std::unexpected(Refusal(read.error() + "; left as it is"));
  json::Object map = std::move(*read);
  const std::string k = key(server, user);
  if (const std::optional<std::string> token = token_now()) {
    map.insert_or_assign(k, json::Value(*token));
  } else if (auto it = map.find(k); it != map.end()) {
    // The last member takes the removed one's place.
    map.unordered_erase(it);
  }

  // Bounded tokens bound each member, not their number: many servers and
  // users could still outgrow what the reader takes.
  const std::string text = json::write(json::Value(std::move(map)));
  if (text.size() > kMaxFileBytes) {
    return std::unexpected(Refusal(
        fmt::format("token file {} would be larger than {} bytes; left as it is", shown(path), kMaxFileBytes)));
  }

  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  const std::string name = path.filename().string();
  common::remove_stale_temps(dir, name);

  const auto write_error = [&](int err) {
    return std::unexpected(Refusal(fmt::format("can't write {}: {}", shown(path), errno_text(err))));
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
    return std::unexpected(Refusal(fmt::format("can't replace {}: {}", shown(path), errno_text(err))));
  }
  // Make the rename itself durable; a failure here loses nothing.
  common::sync_folder(dir);
  return {};
}

}  // namespace

std::expected<void, std::string> save(const fs::path& path, std::string_view server, std::string_view user,
                                      const std::optional<std::string>& token, std::chrono::milliseconds lock_wait,
                                      std::stop_token stop) {
  if (token) {
    if (auto keepable = check_keepable(server, user, *token); !keepable) return keepable;
  }
  auto saved = save_once(path, server, user, [&] { return token; }, lock_wait, stop);
  if (!saved) return std::unexpected(std::move(saved.error().text));
  return {};
}

// --- Keeper ------------------------------------------------------------------

namespace {

// Passes a stop request on to another stop source.
struct RequestStop {
  std::stop_source source;
  void operator()() const noexcept { source.request_stop(); }
};

}  // namespace

struct Keeper::State {
  // A token waiting to be written.
  struct Pending {
    fs::path path;
    std::string key;  // tokens::key of the server and user
    std::string server;
    std::string user;
    std::string token;
    // Raised when a newer token takes this one's place, so that a save under
    // way does not count as the newer one's.
    uint64_t generation = 0;
    // A wait for the lock ran out and was reported.
    bool warned = false;
  };

  Failed failed;
  std::chrono::milliseconds lock_wait{};
  // Requested when the keeper ends; the thread's own stop (the library
  // unloading) is passed on to it.
  std::stop_source stop;

  std::mutex mutex;
  std::condition_variable_any wake;
  // Guarded by `mutex`: the tokens not written yet, the next to try first;
  // the thread, once started; whether the thread has ended (nothing
  // handed over now would be saved by it).
  std::deque<Pending> pending;
  uint64_t generations = 0;
  common::Thread thread;
  bool ended = false;

  void run(const std::stop_token& own);
};

// Tries the waiting tokens in turn, each for one wait of the lock, until
// none waits and a stop is requested.
void Keeper::State::run(const std::stop_token& own) {
  std::stop_callback link(own, RequestStop{stop});
  const std::stop_token stopping = stop.get_token();
  std::unique_lock lock(mutex);
  // However the thread ends, nothing handed over later waits for it.
  struct Ended {
    State& state;
    std::unique_lock<std::mutex>& lock;
    ~Ended() {
      if (!lock.owns_lock()) lock.lock();
      state.ended = true;
      state.pending.clear();
    }
  } closing{*this, lock};
  // Memory that runs out while a token is tried (its texts, the save, the
  // report) keeps the token to try again after a pause, told once: a
  // moment's shortage costs the save a moment, never the token.
  constexpr auto kShortPause = std::chrono::milliseconds(200);
  bool told_short = false;
  while (true) {
    wake.wait(lock, stopping, [&] { return !pending.empty(); });
    if (pending.empty()) return;  // stopped, nothing left
    try {
      const Pending& front = pending.front();
      const fs::path path = front.path;
      const std::string k = front.key, server = front.server, user = front.user;
      const auto entry = [&] {
        return std::find_if(pending.begin(), pending.end(),
                            [&](const Pending& p) { return p.path == path && p.key == k; });
      };
      // The generation the save stands for: the one it started with, then
      // the one it wrote.
      uint64_t tried = front.generation;
      lock.unlock();
      // Locked again however the save ends, a throw among the ways.
      struct Relock {
        std::unique_lock<std::mutex>& held;
        ~Relock() {
          if (!held.owns_lock()) held.lock();
        }
      } relock{lock};
      auto saved = save_once(
          path, server, user,
          [&] {
            // The newest token of the key, as it stands now.
            std::lock_guard again(mutex);
            const auto it = entry();
            tried = it->generation;
            return std::optional<std::string>(it->token);
          },
          lock_wait, stopping);
      lock.lock();
      // Only this thread takes tokens off the list: the entry is still there,
      // maybe with a newer token.
      const auto it = entry();
      std::optional<std::string> report;
      if (saved || !saved.error().busy || stopping.stop_requested()) {
        // Written, or not to be written: done, unless a newer token came
        // meanwhile, which is tried in its turn.
        if (!saved) report = std::move(saved.error().text);
        if (it->generation == tried) {
          pending.erase(it);
        } else if (saved) {
          it->warned = false;
        }
      } else {
        // The lock stayed held: once more, after the others (moved to the
        // back in place, which takes no memory).
        if (!it->warned) report = saved.error().text + "; trying again";
        it->warned = true;
        std::rotate(it, std::next(it), pending.end());
      }
      told_short = false;
      if (report && failed) {
        lock.unlock();
        try {
          failed(*report);
        } catch (...) {
          // What could not be told is what memory could not hold.
        }
        lock.lock();
      }
    } catch (const std::bad_alloc&) {
      if (!told_short && failed) {
        told_short = true;
        lock.unlock();
        try {
          failed("out of memory; trying again");
        } catch (...) {
        }
        lock.lock();
      }
      lock.unlock();
      common::sleep_unless_stopped(kShortPause, stopping);
      lock.lock();
    }
  }
}

Keeper::Keeper(Failed failed, std::chrono::milliseconds lock_wait) : state_(std::make_shared<State>()) {
  state_->failed = std::move(failed);
  state_->lock_wait = lock_wait;
}

Keeper::Keeper(Keeper&&) noexcept = default;

Keeper& Keeper::operator=(Keeper&& other) noexcept {
  if (this != &other) {
    Keeper ended(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Keeper::~Keeper() {
  if (!state_) return;
  common::Thread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop.request_stop();
    thread = std::move(state_->thread);
  }
  thread.join();
}

Handoff Keeper::handoff() const { return Handoff(state_); }

std::expected<void, std::string> Handoff::keep(fs::path path, std::string server, std::string user,
                                               std::string token) const {
  // Refused at once, without a thread: the answer comes where the sign-in
  // does.
  if (auto keepable = check_keepable(server, user, token); !keepable) return keepable;
  if (!state_) return save(path, server, user, token);
  Keeper::State& st = *state_;
  std::unique_lock lock(st.mutex);
  const bool stopped = st.ended || st.stop.stop_requested();
  if (!stopped && !st.thread) {
    // Started here rather than with the keeper: most sessions use a kept
    // token and never save one.
    auto thread = common::Thread::start("zelk-tokens", [state = state_](std::stop_token own) { state->run(own); });
    if (thread) st.thread = std::move(*thread);
  }
  if (stopped || !st.thread) {
    // Better late than not at all; a stopped keeper's save goes through
    // only when the lock is free.
    const std::stop_token stop = st.stop.get_token();
    lock.unlock();
    return save(path, server, user, token, st.lock_wait, stop);
  }
  std::string k = key(server, user);
  const auto it = std::find_if(st.pending.begin(), st.pending.end(),
                               [&](const Keeper::State::Pending& p) { return p.path == path && p.key == k; });
  if (it != st.pending.end()) {
    it->server = std::move(server);
    it->user = std::move(user);
    it->token = std::move(token);
    it->generation = ++st.generations;
  } else {
    st.pending.push_back(Keeper::State::Pending{std::move(path), std::move(k), std::move(server), std::move(user),
                                                std::move(token), ++st.generations});
  }
  lock.unlock();
  st.wake.notify_all();
  return {};
}

}  // namespace tokens
