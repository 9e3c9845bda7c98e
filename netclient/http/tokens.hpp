// Kept sign-in tokens: one JSON object on disk that maps "{server}|{user}"
// (the server address without trailing slashes) to the token of that user
// on that server, so that a player who signed in once is signed in again
// without the password. The network thread reads the file and hands a fresh
// token to the session's `Keeper`, which saves it beside the joining and
// for as long as the session lasts; other processes of the player (a second
// game window) may save at the same time.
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
// not hold a JSON object". No error text holds a token. In every text here
// a path is shown as common::shown_name shows it: the texts are printed.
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
// lock, then fails without touching the file. While the lock is held it
// tries again after pauses that grow from 1 ms to a quarter of a second (a
// few tries a second for a lock held long), so it takes the lock within
// about that of its release. A stop request ends that wait at once, the
// file untouched ("can't lock {lock}: stopped while another save held it");
// a save that finds the lock free goes through whatever `stop` says, in
// moments.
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

class Handoff;

// Saves fresh tokens on a thread of its own ("zelk-tokens", started with the
// first token), so that a save that has to wait for another's lock holds up
// nothing, for as long as its owner lives: the game session owns one, and
// every connection of the session hands its sign-in's token to it, so that
// a room lost while the save waits does not cost the player the sign-in.
//
// A save that finds the lock held waits `lock_wait` for it, as `save` does,
// and then tries again, until the token is written or the keeper ends; a
// token's first wait that runs out is reported, later ones are not (one
// warning however long another process holds the lock). A newer token for
// the same file, server and user takes the place of one still waiting: the
// token is taken once the lock is held, so the older is never written. Any
// other error ends that token's save. Ending the keeper (its destructor) or
// a stop of its thread (the library unloading: common::end_threads) gives
// up what still waits for the lock; a token whose lock is free goes through
// first.
//
// Owned by one thread; `Handoff`s of it may be used from any thread.
class Keeper {
 public:
  // Why a token was not kept (never with a token): `save`'s error, with
  // "; trying again" added when a wait for the lock ran out and the save
  // goes on. Called on the keeper's thread, also while the destructor
  // waits for it, never after.
  using Failed = std::function<void(const std::string& error)>;

  explicit Keeper(Failed failed = {}, std::chrono::milliseconds lock_wait = kLockWait);
  Keeper(Keeper&&) noexcept;
  // Ends the keeper held before, as the destructor does.
  Keeper& operator=(Keeper&&) noexcept;
  // Gives up what still waits for the lock (each one's error goes to
  // `failed`) and waits for the thread: within milliseconds, so the owner may
  // end at any time; a save under way finishes first.
  ~Keeper();

  // Where tokens are handed to this keeper.
  Handoff handoff() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A keeper's side that takes tokens: copied into the settings of every
// connection of the session. Safe to use from any thread, also after its
// keeper has ended.
class Handoff {
 public:
  // Hands to no keeper.
  Handoff() noexcept = default;
  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Has the token saved under `server` and `user` in the file at `path`
  // and returns at once, without waiting for any lock. Refused here and now
  // (nothing is saved): a token that `check_keepable` refuses, with its
  // error. Saved here and now instead, with `save`'s error: once the keeper
  // has ended or its thread has been stopped (a save that finds the lock
  // free goes through, one that finds it held gives up), when no thread can
  // be started (the wait for the lock included), and with no keeper.
  std::expected<void, std::string> keep(std::filesystem::path path, std::string server, std::string user,
                                        std::string token) const;

 private:
  friend class Keeper;
  explicit Handoff(std::shared_ptr<Keeper::State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<Keeper::State> state_;
};

}  // namespace tokens
