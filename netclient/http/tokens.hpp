// Kept sign-in tokens: one JSON object on disk that maps "{server}|{user}"
// (the server address without trailing slashes) to the token of that user
// on that server, so that a player who signed in once is signed in again
// without the password. The network thread reads the file and has a fresh
// token saved beside its joining (`Saving`); other processes of the player
// (a second game window) may save at the same time.
//
// The file is the player's: it is read only when it is a regular file
// (never through a symbolic link, never a FIFO or a device, which could
// block or mislead), and a save never replaces a file whose contents it
// could not read as a token file, so nothing of the player's is lost. Nor
// does a save ever write a file the reader would refuse: one server handing
// out a huge token must not cost every other server its kept sign-in.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tokens {

// Files larger than this are not read.
inline constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

// The longest token a save keeps, and the longest key (server address and
// user name): far above any real token (a few hundred bytes to a few KiB),
// far below kMaxFileBytes, so that one server's answer cannot fill the file.
inline constexpr std::size_t kMaxKeptBytes = 16384;

// The file's members in file order; an empty object when there is no file
// or it holds only white space. Errors (nothing is read or waited for):
// "token file {path} is {a symbolic link|a FIFO|a device|a folder|a
// socket}, not a regular file", "can't read token file {path}: {error}",
// "token file {path} is larger than {n} bytes", "token file {path} does
// not hold a JSON object". No error text holds a token.
std::expected<json::Object, std::string> read_file(const std::filesystem::path& path);

// `read_file`, with every error counted as an empty file. Never fails.
json::Object read(const std::filesystem::path& path);

// "{server without trailing slashes}|{user}".
std::string key(std::string_view server, std::string_view user);

// The kept token of `user` on `server`: the member under the key when it is
// a non-empty JSON string; none when there is none. Errors: `read_file`'s.
std::expected<std::optional<std::string>, std::string> find(const std::filesystem::path& path,
                                                            std::string_view server, std::string_view user);

// `find`, with an error counted as no token.
std::optional<std::string> load(const std::filesystem::path& path, std::string_view server, std::string_view user);

// Whether a save would keep `token` for `user` on `server`: neither the
// token nor the key is longer than kMaxKeptBytes. Errors: "the token is
// longer than {n} bytes", "the server address and user name are longer
// than {n} bytes".
std::expected<void, std::string> check_keepable(std::string_view server, std::string_view user,
                                                std::string_view token);

// How long a save waits for another save of the same file to finish.
inline constexpr std::chrono::milliseconds kLockWait{5000};

// The lock file of the token file at `path`: ".{file name}.lock" beside
// it. Saves lock it (flock) and never remove it; it holds nothing.
std::filesystem::path lock_path(const std::filesystem::path& path);

// Stores the token under the key (an existing member keeps its place, a new
// one goes last), or removes the member when `token` is absent (the last
// member takes its place). Members of other types are kept. A file that
// `read_file` refuses is left as it is, nothing is made beside it, and its
// error is the save's, with "; left as it is" added. Missing parent folders
// are made, owner-only (0700).
//
// What would not be readable again is not written: a token that
// `check_keepable` refuses is refused (with its error) before anything is
// read or made, and a save whose file would pass kMaxFileBytes leaves
// the file as it is ("token file {path} would be larger than {n} bytes;
// left as it is"): the members already kept matter more than a new one.
//
// Saves of one file, from any process or thread, follow one another: the
// file is read, changed and replaced while the save holds an exclusive
// advisory lock on `lock_path` (made owner-only, never through a link), so
// every save's member is kept. A save waits at most `lock_wait` for the
// lock, then fails without touching the file. A stop request ends that wait
// within a few milliseconds, the file untouched ("can't lock {lock}:
// stopped while another save held it"); a save that finds the lock free
// goes through whatever `stop` says, in moments.
//
// The file is written compactly to a temporary file of the library's own
// (common::create_temp: random name, exclusive, owner-only, never through a
// link) in the same folder, synced, then renamed over the file; temporary
// files of the token file left by a process that died mid-save are removed
// first. Errors also: "can't make folder {dir}: {error}", "lock file {lock}
// is {a symbolic link|a folder|...}, not a regular file", "can't lock
// {lock}: held by another save for over {n} ms", "can't lock {lock}:
// {error}", "can't write {path}: {error}" (also when the lock file cannot
// be made; the temporary file is removed), "can't replace {path}: {error}"
// (likewise). No error text holds a token.
std::expected<void, std::string> save(const std::filesystem::path& path, std::string_view server,
                                      std::string_view user, const std::optional<std::string>& token,
                                      std::chrono::milliseconds lock_wait = kLockWait, std::stop_token stop = {});

// A save of a fresh token on a thread of its own ("zelk-tokens"), so that a
// save that has to wait for another's lock holds up nothing: the network
// thread starts one after a sign-in and goes on joining. Owned by the thread
// that started it.
class Saving {
 public:
  // Why a save failed (never with a token): called on the save's thread, or
  // on the starter's where `start` says so.
  using Failed = std::function<void(const std::string& error)>;

  // Starts `save` of the token. A stop request on `stop` (the starter's
  // own: the library unloading) is passed on to the save. A token that
  // `check_keepable` refuses goes to `failed` here and now, and no thread is
  // started; when no thread can be started, saves here and now instead.
  static Saving start(std::filesystem::path path, std::string server, std::string user, std::string token,
                      Failed failed, std::stop_token stop = {});

  // Holds no save.
  Saving() noexcept;
  Saving(Saving&&) noexcept;
  // Ends the save held before, as the destructor does.
  Saving& operator=(Saving&&) noexcept;
  // Asks a save still waiting for the lock to give up (its error goes to
  // `failed`) and waits for the thread: within milliseconds, so the owner
  // may end at any time; a save under way finishes first.
  ~Saving();

  struct State;

 private:
  explicit Saving(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace tokens
