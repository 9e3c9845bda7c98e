#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/random.hpp"
#include "common/shown.hpp"
#include "common/test_hook.hpp"

namespace common {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMarker = ".zelk-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempDigits = 32;

TestHook<PutFault> g_put_fault;

// 128 random bits as 32 lowercase hexadecimal digits. Where the system
// cannot answer, the name is guessable, but the exclusive creation still
// never opens a file that exists.
std::string random_digits() {
  std::string out;
  out.reserve(kTempDigits);
  for (std::size_t i = 0; i < kTempDigits / 16; ++i) fmt::format_to(std::back_inserter(out), "{:016x}", random_word());
  return out;
}

// How much of a destination's name its temporary files carry: all of it,
// or as much as keeps their names within the longest name a folder takes
// (255 bytes on Linux's file systems), so that a destination whose own
// name is near that length can still be written.
std::string_view temp_stem(std::string_view name) {
  constexpr std::size_t kLongestName = 255;
  constexpr std::size_t kAdded = 1 + kTempMarker.size() + kTempDigits + kTempEnd.size();
  return name.size() + kAdded <= kLongestName ? name : name.substr(0, kLongestName - kAdded);
}

std::string temp_name(std::string_view name) {
  return fmt::format(".{}{}{}{}", temp_stem(name), kTempMarker, random_digits(), kTempEnd);
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int call(const std::function<int(const char*, const char*)>& op, int (*system)(const char*, const char*),
         const fs::path& from, const fs::path& to) {
  return op ? op(from.c_str(), to.c_str()) : system(from.c_str(), to.c_str());
}

// The folder a file at `path` lies in, "." for a bare name.
fs::path folder_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool is_stream(mode_t type) { return type == S_IFCHR || type == S_IFIFO; }

// Whether this process may act as the owner of any file (CAP_FOWNER in
// its effective set), as removing another user's file from a folder with
// the sticky bit needs.
bool may_act_as_owner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// The errno of an existing file or stream this user may not write, as
// opening it for writing would be refused (its owner made it read-only to
// keep it), or of this process's descriptor not open for writing; 0
// otherwise.
int not_writable(const Destination& dest) {
  if (dest.descriptor >= 0) {
    const int flags = ::fcntl(dest.descriptor, F_GETFL);
    if (flags < 0) return EBADF;
    // A folder takes no file, however it was opened: the shell's
    // `> /dev/fd/N` there is refused as "Is a directory" (the system's
    // reopening of it), and so it is here.
    struct stat st {};
    if (::fstat(dest.descriptor, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    // O_PATH descriptors read as O_RDONLY here, and write nothing either.
    const int mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR ? 0 : EBADF;
  }
  if (dest.kind != Destination::Kind::kFile && dest.kind != Destination::Kind::kStream) return 0;
  if (!dest.folder) return ENOENT;
  return ::faccessat(dest.folder->fd(), dest.name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// EPERM for an existing file that the rename over it would be refused: in
// a folder with the sticky bit (/tmp), only the file's owner, the folder's
// owner or a process that may act as any file's owner removes or replaces
// a file, whatever the permission bits say. 0 otherwise.
int kept_by_sticky_folder(const Destination& dest) {
  if (dest.kind != Destination::Kind::kFile || !dest.folder) return 0;
  struct stat folder {};
  struct stat file {};
  if (::fstat(dest.folder->fd(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return 0;
  if (::fstatat(dest.folder->fd(), dest.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return 0;  // gone
  const uid_t me = ::geteuid();
  if (file.st_uid == me || folder.st_uid == me || may_act_as_owner()) return 0;
  return EPERM;
}

// Whether a link whose own stat is `link`, lying in the folder `dir`, may
// be followed: not another user's in a folder with the sticky bit that
// others may write, unless the folder is that user's too. The system's
// guard for such folders holds links to the same rule when it is on; it
// is applied here whatever the machine's setting, as this process reads
// links itself.
bool may_follow(int dir, const struct stat& link) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return false;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & kShared) != kShared) return true;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The number a file name of an fd folder spells (decimal digits alone, as
// procfs names them); none for another name.
std::optional<int> descriptor_number(std::string_view name) {
  int fd = -1;
  if (name.empty() || name.front() < '0' || name.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return fd;
}

// The process that a procfs folder of a process or thread (/proc/<pid>,
// /proc/<pid>/task/<tid>) belongs to, opened as `dir`: the "Tgid" its
// status gives; -1 when it cannot be read.
pid_t thread_group_of(int dir) {
  const int fd = ::openat(dir, "status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return -1;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kKey = "\nTgid:";
  const std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) return -1;
  std::size_t from = at + kKey.size();
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  pid_t pid = -1;
  const auto [end, ec] = std::from_chars(text.data() + from, text.data() + text.size(), pid);
  return ec == std::errc() ? pid : -1;
}

// What a name in a folder of procfs is to this process.
struct ProcName {
  bool on_procfs = false;
  int own = -1;  // the name's number when the folder is an fd folder of this process
};

bool on_procfs(int dir) {
  struct statfs where {};
  return ::fstatfs(dir, &where) == 0 && where.f_type == PROC_SUPER_MAGIC;
}

// Whether the folder `dir` lies on procfs, and whether it is one of this
// process's fd folders and `name` a number in it: its own, a thread's,
// through whichever name (/dev/fd, /proc/self/fd,
// /proc/<pid>/task/<tid>/fd). Its process is known by the status file
// beside it, not by spelling: procfs may be mounted elsewhere, and
// /proc/self is another process in a shell's `$(...)`.
ProcName proc_name(int dir, std::string_view name) {
  ProcName out;
  out.on_procfs = on_procfs(dir);
  const auto number = descriptor_number(name);
  if (out.on_procfs && number) {
    // Only an fd folder holds links named by numbers; its parent is the
    // process (or thread) it belongs to.
    if (const int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC); parent >= 0) {
      if (thread_group_of(parent) == ::getpid()) out.own = *number;
      ::close(parent);
    }
  }
  return out;
}

// Whether two stats are of the same file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The errno of a destination that takes no file; 0 for one that does.
int refusal(Destination::Kind kind) {
  switch (kind) {
    case Destination::Kind::kFolder:
      return EISDIR;
    case Destination::Kind::kOther:
      return ENXIO;
    default:
      return 0;
  }
}

// A new temporary file of `name` (create_temp) in the folder `dirfd`, or in
// `dir` itself for AT_FDCWD; its path is spelled as `dir` spells the folder.
std::expected<TempFile, int> temp_in(int dirfd, const fs::path& dir, std::string_view name, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int err = EEXIST;
  // A clash with a name that exists is all but impossible; a few tries.
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    const std::string file = temp_name(name);
    const fs::path path = dir / file;
    const int fd = dirfd == AT_FDCWD ? ::open(path.c_str(), kFlags, mode) : ::openat(dirfd, file.c_str(), kFlags, mode);
    if (fd >= 0) return TempFile{fd, path};
    err = errno;
  }
  return std::unexpected(err);
}

// How putting a file in place went: 0, or the errno of the step that
// failed, and whether the file system had no call that guards a name
// that held nothing (WriteError::unguarded).
struct Put {
  int error = 0;
  bool unguarded = false;
};

// The seam's answer for `call`, or 0 where none is set.
int put_fault(const PutFault& fault, PutCall call) { return fault ? fault(call) : 0; }

// Renames `from` over `to` in the folder `dir`; with `fresh` only where
// `to` holds nothing (EEXIST otherwise), so that nothing another process
// put there since it was found empty is replaced: where the rename takes
// no flags, `from` is linked at `to`, which fails the same way at the
// same moment, and then removed; where neither can be had, nothing is
// put in place (`unguarded`).
Put put_in_place(int dir, const std::string& from, const std::string& to, bool fresh) {
  if (!fresh) return Put{::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno};
  const PutFault fault = g_put_fault.get();
  int err = put_fault(fault, PutCall::kRenameNoReplace);
  if (err == 0) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
  }
  if (err != EINVAL && err != ENOSYS) return Put{err};
  err = put_fault(fault, PutCall::kLink);
  if (err == 0) {
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
      // The file is in place under both names: the temporary one goes.
      // Should that fail, the file is still whole where it belongs.
      ::unlinkat(dir, from.c_str(), 0);
      return {};
    }
    err = errno;
  }
  // No hard links on this file system (EPERM for most, EOPNOTSUPP).
  return Put{err, err == EPERM || err == EOPNOTSUPP};
}

// Syncs the entries of the folder `dir` (an O_PATH descriptor, which
// syncs nothing itself).
void sync_folder_at(int dir) {
  if (const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The parts of a name as a walk takes them, last first (a stack): empty
// parts and "." dropped, but a name that ends in a slash or in "." ends in
// "." here, so that it must be a folder ("file.png/" is no file), as the
// system reads it.
void push_parts(std::vector<std::string>& todo, std::string_view name) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= name.size()) {
    const std::size_t slash = std::min(name.find('/', from), name.size());
    const std::string_view part = name.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    from = slash + 1;
  }
  if (name.ends_with('/') || name == "." || name.ends_with("/.")) parts.emplace_back(".");
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

std::expected<std::shared_ptr<HeldFolder>, int> hold(int fd) {
  if (fd < 0) return std::unexpected(errno);
  return std::make_shared<HeldFolder>(fd);
}

// A link's text, read in the folder `dir`; sized by the link's own stat,
// read again with a larger buffer when it grew meanwhile.
std::expected<std::string, int> link_text(int dir, const std::string& name, const struct stat& st) {
  std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
  ssize_t n = 0;
  while ((n = ::readlinkat(dir, name.c_str(), target.data(), target.size())) >= static_cast<ssize_t>(target.size())) {
    if (target.size() > 1u << 16) return std::unexpected(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
  if (n < 0) return std::unexpected(errno);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Destination::Kind kind_of(mode_t type) {
  if (type == S_IFREG) return Destination::Kind::kFile;
  if (is_stream(type)) return Destination::Kind::kStream;
  if (type == S_IFDIR) return Destination::Kind::kFolder;
  return Destination::Kind::kOther;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> make_folders(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(fmt::format("can't make folder {}: {}", shown_name(built.string()), std::strerror(errno)));
  }
  // An existing non-folder in the way shows up here.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("can't make folder {}: {}", shown_name(dir.string()), std::strerror(ENOTDIR)));
  }
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const fs::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::expected<TempFile, int> create_temp(const fs::path& dir, std::string_view name, mode_t mode) {
  return temp_in(AT_FDCWD, dir, name, mode);
}

bool is_temp_of(std::string_view file_name, std::string_view name) {
  name = temp_stem(name);
  if (file_name.size() != 1 + name.size() + kTempMarker.size() + kTempDigits + kTempEnd.size()) return false;
  if (!file_name.starts_with('.')) return false;
  file_name.remove_prefix(1);
  if (!file_name.starts_with(name)) return false;
  file_name.remove_prefix(name.size());
  if (!file_name.starts_with(kTempMarker) || !file_name.ends_with(kTempEnd)) return false;
  const std::string_view digits = file_name.substr(kTempMarker.size(), kTempDigits);
  for (char c : digits) {
    if (!lower_hex(c)) return false;
  }
  return true;
}

std::size_t remove_stale_temps(const fs::path& dir, std::string_view name) {
  const fs::path where = dir.empty() ? fs::path(".") : dir;
  DIR* d = ::opendir(where.c_str());
  if (d == nullptr) return 0;
  const int dfd = ::dirfd(d);
  const time_t now = ::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_of(e->d_name, name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < kStaleTemp.count()) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::expected<void, std::string> replace_together(const fs::path& dir, std::span<const Staged> files,
                                                  const FileOps& ops) {
  struct Slot {
    fs::path dest;
    fs::path kept;       // the earlier file under a temporary name; empty when none is kept
    bool had = false;    // the destination held something before
    bool aside = false;  // the earlier file was renamed away (not linked): the destination is empty
    bool placed = false;
    dev_t dev = 0;  // the staged file's identity, to know it again at the destination
    ino_t ino = 0;
  };
  std::vector<Slot> slots(files.size());
  const auto cant = [](const fs::path& p, std::string_view why) {
    return fmt::format("can't replace {}: {}", shown_name(p.string()), why);
  };

  // Every destination is looked at before anything changes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    Slot& s = slots[i];
    s.dest = dir / files[i].name;
    struct stat st {};
    if (::lstat(s.dest.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::unexpected(cant(s.dest, std::strerror(EISDIR)));
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return std::unexpected(cant(s.dest, "not a regular file"));
      s.had = true;
    } else if (errno != ENOENT) {
      return std::unexpected(cant(s.dest, std::strerror(errno)));
    }
    if (::lstat(files[i].temp.c_str(), &st) != 0) return std::unexpected(cant(s.dest, std::strerror(errno)));
    s.dev = st.st_dev;
    s.ino = st.st_ino;
  }

  // Undoes slots [0, upto] and returns the error `first` with what could
  // not be undone.
  const auto undo = [&](std::size_t upto, std::string first) {
    for (std::size_t k = upto + 1; k-- > 0;) {
      Slot& s = slots[k];
      int failed = 0;
      if (!s.kept.empty() && (s.placed || s.aside)) {
        // Over the new file (or into the empty place): the earlier one is back.
        if (call(ops.rename, ::rename, s.kept, s.dest) != 0) failed = errno;
      } else if (!s.kept.empty()) {
        ::unlink(s.kept.c_str());  // a link: the destination never changed
      } else if (s.placed) {
        // There was nothing before: the new file goes, if it is still ours.
        struct stat st {};
        if (::lstat(s.dest.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino &&
            ::unlink(s.dest.c_str()) != 0) {
          failed = errno;
        }
      }
      if (failed != 0) {
        first += fmt::format("; {} not restored: {}", shown_name(s.dest.string()), std::strerror(failed));
        if (!s.kept.empty()) first += fmt::format(" (the earlier file is {})", shown_name(s.kept.string()));
      }
    }
    return std::unexpected(std::move(first));
  };

  for (std::size_t i = 0; i < files.size(); ++i) {
    Slot& s = slots[i];
    if (s.had) {
      int err = EEXIST;
      for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        const fs::path kept = dir / temp_name(files[i].name);
        if (call(ops.link, ::link, s.dest, kept) == 0) {
          s.kept = kept;
          err = 0;
        } else {
          err = errno;
        }
      }
      if (err == ENOENT) {
        s.had = false;  // gone since it was looked at: nothing to keep
      } else if (err != 0) {
        // No hard links here (or none allowed): the earlier file moves aside,
        // leaving the destination empty until the new one arrives.
        const fs::path kept = dir / temp_name(files[i].name);
        if (call(ops.rename, ::rename, s.dest, kept) == 0) {
          s.kept = kept;
          s.aside = true;
        } else if (errno != ENOENT) {
          return undo(i, cant(s.dest, std::strerror(errno)));
        }
      }
    }
    if (call(ops.rename, ::rename, files[i].temp, s.dest) != 0) return undo(i, cant(s.dest, std::strerror(errno)));
    s.placed = true;
  }
  for (const Slot& s : slots) {
    if (!s.kept.empty()) ::unlink(s.kept.c_str());
  }
  return {};
}

std::expected<Destination, NoDestination> find_destination(const fs::path& name) {
  // As the system itself follows them, at most 40 links.
  constexpr int kMaxLinks = 40;
  const std::string& text = name.native();
  if (text.empty()) return std::unexpected(NoDestination{ENOENT});
  const auto root = [] { return hold(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
  auto start = text.front() == '/' ? root() : hold(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start) return std::unexpected(NoDestination{start.error()});
  // The folder reached so far, held, and its spelling: the name with the
  // links on the way followed.
  std::shared_ptr<HeldFolder> dir = std::move(*start);
  fs::path at = text.front() == '/' ? fs::path("/") : fs::path();
  std::vector<std::string> todo;
  push_parts(todo, text);
  int links = 0;
  const auto fail = [](int err, fs::path link = {}) {
    return std::unexpected(NoDestination{err, std::move(link)});
  };
  const auto folder_here = [&] {
    return Destination{at.empty() ? fs::path(".") : at, Destination::Kind::kFolder, S_IFDIR};
  };
  for (;;) {
    if (todo.empty()) return folder_here();  // "/" itself
    const std::string part = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (part == "." || part == "..") {
      if (part == "..") {
        auto up = hold(::openat(dir->fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up) return fail(up.error());
        dir = std::move(*up);
        at /= "..";
      }
      if (last) return folder_here();
      continue;
    }
    struct stat st {};
    if (::fstatat(dir->fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err != ENOENT) return fail(err);
      // A number of this process's fd folder that names no open descriptor.
      if (last && proc_name(dir->fd(), part).own >= 0) return fail(EBADF);
      // Nothing there, or a folder on the way missing: nothing to hold.
      fs::path path = at / part;
      for (auto rest = todo.rbegin(); rest != todo.rend(); ++rest) path /= *rest;
      if (!last) return Destination{std::move(path), Destination::Kind::kNothing, 0};
      return Destination{std::move(path), Destination::Kind::kNothing, 0, -1, std::move(dir), part};
    }
    const mode_t type = st.st_mode & S_IFMT;
    if (type != S_IFLNK) {
      if (last) return Destination{at / part, kind_of(type), type, -1, std::move(dir), part};
      if (type != S_IFDIR) return fail(ENOTDIR);
      // Never through a link put in its place since it was looked at.
      auto next = hold(::openat(dir->fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return fail(next.error() == ELOOP ? ENOTDIR : next.error());
      dir = std::move(*next);
      at /= part;
      continue;
    }
    if (++links > kMaxLinks) return fail(ELOOP);
    if (!may_follow(dir->fd(), st)) return fail(EACCES, at / part);
    const ProcName proc = proc_name(dir->fd(), part);
    if (proc.on_procfs && !last) {
      // A procfs link to a folder (/proc/self, a process's cwd) is followed
      // as the system follows it: to the folder it names, which its text
      // may not spell.
      auto next = hold(::openat(dir->fd(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next) return fail(next.error());
      dir = std::move(*next);
      at /= part;
      continue;
    }
    struct stat named {};
    if (proc.own >= 0) {
      // The descriptor itself, whatever it is open on. A descriptor closed
      // meanwhile is EBADF.
      if (::fstat(proc.own, &named) != 0) return fail(EBADF);
      return Destination{at / part, Destination::Kind::kStream, named.st_mode & S_IFMT, proc.own};
    }
    // A link on procfs names a file by what it is open on: stat follows it
    // to that very file, which its text may not lead to.
    const bool named_ok = proc.on_procfs && ::fstatat(dir->fd(), part.c_str(), &named, 0) == 0;
    auto target = link_text(dir->fd(), part, st);
    if (!target) {
      if (target.error() == ENOENT && last) {  // gone meanwhile
        return Destination{at / part, Destination::Kind::kNothing, 0, -1, std::move(dir), part};
      }
      return fail(target.error());
    }
    // An empty link leads nowhere, as the system reads it.
    if (target->empty()) return fail(ENOENT);
    if (named_ok) {
      // A relative text is taken from the link's own folder.
      const fs::path followed = target->front() == '/' ? fs::path(*target) : at / *target;
      struct stat there {};
      const bool text_leads_there = ::stat(followed.c_str(), &there) == 0 && same_file(there, named);
      if (!text_leads_there) {
        // "pipe:[N]", "socket:[N]", "/tmp/x (deleted)": a device or FIFO is
        // written into through the link; nothing else has a name to take a
        // file.
        const mode_t what = named.st_mode & S_IFMT;
        if (is_stream(what)) return Destination{at / part, Destination::Kind::kStream, what, -1, std::move(dir), part};
        const mode_t told = what == S_IFSOCK || what == S_IFBLK || what == S_IFREG ? what : 0;
        return Destination{at / part, Destination::Kind::kOther, told};
      }
    }
    if (target->front() == '/') {
      auto top = root();
      if (!top) return fail(top.error());
      dir = std::move(*top);
      at = "/";
    }
    push_parts(todo, *target);
  }
}

std::expected<void, int> check_whole_file(const Destination& dest) {
  if (const int err = refusal(dest.kind); err != 0) return std::unexpected(err);
  if (const int err = not_writable(dest); err != 0) return std::unexpected(err);
  if (dest.kind == Destination::Kind::kStream) return {};
  if (!dest.folder) return std::unexpected(ENOENT);
  if (const int err = kept_by_sticky_folder(dest); err != 0) return std::unexpected(err);
  auto probe = temp_in(dest.folder->fd(), folder_of(dest.path), dest.name, 0600);
  if (!probe) return std::unexpected(probe.error());
  ::close(probe->fd);
  ::unlinkat(dest.folder->fd(), probe->path.filename().c_str(), 0);
  return {};
}

std::expected<WholeFile, WriteError> WholeFile::open(const Destination& dest, mode_t mode) {
  const auto failed = [](int err) { return std::unexpected(WriteError{err}); };
  if (const int err = refusal(dest.kind); err != 0) return failed(err);
  if (dest.descriptor >= 0) {
    // Written as the shell set it up: from its offset, appending when it
    // appends, and never waited for. The duplicate goes at finish.
    if (const int err = not_writable(dest); err != 0) return failed(err);
    const int fd = ::fcntl(dest.descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    return WholeFile(fd, nullptr, {}, {}, {}, false);
  }
  if (!dest.folder) return failed(ENOENT);
  const int dir = dest.folder->fd();
  if (dest.kind == Destination::Kind::kStream) {
    // Never made here, and never a terminal taken as this process's own.
    // Never through a link put in its place since, either: only a procfs
    // link that names a stream (another process's pipe) is opened through.
    const bool procfs = on_procfs(dir);
    const int fd = ::openat(dir, dest.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (procfs ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      const int err = errno;
      // Whatever took the stream's place (a link, a folder) or its going
      // is told as such, not by the refusal it met.
      struct stat now {};
      if (::fstatat(dir, dest.name.c_str(), &now, procfs ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(WriteError{err, errno == ENOENT, 0});
      }
      const mode_t type = now.st_mode & S_IFMT;
      return std::unexpected(WriteError{err, !is_stream(type), is_stream(type) ? 0 : type});
    }
    // Something else put in its place since it was looked at is not
    // written into: a regular file would keep the rest of its bytes.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !is_stream(st.st_mode & S_IFMT)) {
      ::close(fd);
      return std::unexpected(WriteError{0, true, st.st_mode & S_IFMT});
    }
    return WholeFile(fd, nullptr, {}, {}, {}, false);
  }
  if (const int err = not_writable(dest); err != 0) return failed(err);
  if (const int err = kept_by_sticky_folder(dest); err != 0) return failed(err);
  struct stat was {};
  if (dest.kind == Destination::Kind::kFile &&
      (::fstatat(dir, dest.name.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(was.st_mode))) {
    was = {};
  }
  const bool replaces = S_ISREG(was.st_mode);
  // Owner-only until it has the old file's bits: those may be narrower.
  auto temp = temp_in(dir, folder_of(dest.path), dest.name, replaces ? 0600 : mode);
  if (!temp) return failed(temp.error());
  if (replaces) {
    // The new file takes the place of the old one as its owner set it up:
    // the same owner where this process may give it (the superuser writing
    // into a user's folder), then the same permission bits, never the
    // set-user or set-group bits. Either failing leaves the new file this
    // process's own and owner-only, which loses nothing.
    [[maybe_unused]] const int owner = ::fchown(temp->fd, was.st_uid, was.st_gid);
    [[maybe_unused]] const int bits = ::fchmod(temp->fd, was.st_mode & 0777);
  }
  std::string temp_name = temp->path.filename().string();
  return WholeFile(temp->fd, dest.folder, std::move(temp_name), dest.name, std::move(temp->path),
                   dest.kind == Destination::Kind::kNothing);
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})),
      fresh_(other.fresh_) {}

WholeFile::~WholeFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_name_.empty()) ::unlinkat(folder_->fd(), temp_name_.c_str(), 0);
}

std::expected<void, WriteError> WholeFile::finish() {
  if (fd_ < 0) return std::unexpected(WriteError{EBADF});
  const bool in_place = temp_name_.empty();
  // A device or FIFO has nothing to sync (and most refuse to).
  int err = !in_place && ::fsync(fd_) != 0 ? errno : 0;
  if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(WriteError{err});
  if (in_place) return {};
  const int dir = folder_->fd();
  if (const Put put = put_in_place(dir, temp_name_, name_, fresh_); put.error != 0) {
    err = put.error;
    // A name made by someone else since (in /tmp, another user's folder or
    // file where there was nothing), or a file's place now a folder, is
    // told as taken, not by the rename's errno alone.
    struct stat now {};
    const bool there = ::fstatat(dir, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t type = there ? now.st_mode & S_IFMT : 0;
    const bool taken = fresh_ ? err == EEXIST : there && type != S_IFREG && type != S_IFLNK;
    return std::unexpected(WriteError{err, taken, taken ? type : 0, put.unguarded});
  }
  temp_name_.clear();
  temp_.clear();
  sync_folder_at(dir);
  return {};
}

PutFault set_put_fault(PutFault fault) { return g_put_fault.set(std::move(fault)); }

}  // namespace common
