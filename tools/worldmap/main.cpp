// zelk-worldmap: renders the whole world of a seed and generation version to
// a PNG (with rivers, lakes and, from level 5 on, waterfalls), and prints how
// long the generator and the sampling took, the mix of biomes and, from
// level 5 on, the size of the river model. kHelp below is its manual.
//
// Every picture it will write, the map and those drawn beside it, is
// checked before any work (a name that can be a file, its folder there and
// writable, no link followed that another user put in a shared folder),
// so that a wrong path is refused at once rather than after
// minutes of sampling; --check-output makes that check alone, for scripts
// that run the tool later. A picture file is complete or not written: it is
// written beside what its name leads to and renamed over it, and a failure
// or a terminating signal removes what was written; a device or FIFO, or
// one of the tool's own descriptors (/dev/stdout), is written into
// (output.hpp), and no picture is made beside one. The lines it prints
// move out of the way of a picture that goes to its own standard output.
#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/processors.hpp"
#include "common/shown.hpp"
#include "common/thread.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/grid.hpp"
#include "tables/tables.hpp"
#include "tools/out_of_memory.hpp"
#include "tools/worldmap/base_map.hpp"
#include "tools/worldmap/output.hpp"
#include "tools/worldmap/picture.hpp"
#include "tools/worldmap/progress.hpp"
#include "tools/worldmap/scatter_overlay.hpp"

namespace {

constexpr const char* kUsage =
    "usage: zelk-worldmap [seed] [version] [output.png] [size] [threads] [--scatter=X,Z,SIDE] [--base=PX]\n"
    "                     [--no-descriptor]\n"
    "       zelk-worldmap --check-output PATH [--scatter=X,Z,SIDE] [--base=PX] [--no-descriptor]\n"
    "       zelk-worldmap --help\n";

constexpr const char* kHelp = R"(
Draws the whole world of a seed and generation version to a PNG: the ground
of each biome shaded by slope, the sea by depth, rivers and lakes, and from
level 5 on waterfalls. Prints how long the generator and the sampling took,
the mix of biomes and, from level 5 on, the size of the river model.

  seed          decimal or 0x-hex, 0 to 0xffffffff (default 0x80012345)
  version       the generation version, 0 to 255 (default 7)
  output.png    the picture (default world.png); see below
  size          pixels a side, 16 to 8192 (default 1024)
  threads       1 to 1024 (default: one per processor this process may run
                on); fewer when the system refuses threads (the line
                printed gives the count that sampled); the picture is the
                same for any count
  --scatter=X,Z,SIDE
                also draws the scattered objects of the square of the world
                at corner (X, Z), SIDE 16 to 2048 a side, beside the map
                (m-scatter.png for m.png, out-scatter.png for out), and
                prints their colour key
  --base=PX     also draws the territory map's base image, PX (64 to 4096)
                pixels a side, beside the map (m-base.png for m.png)
  --            ends the options: every word after it is an argument,
                such as an output named -map.png
  --no-descriptor
                refuses, as a usage error, a picture whose name leads to a
                process's open descriptor (/dev/stdout, /dev/fd/N,
                /proc/PID/fd/N, through links too), whatever it is open
                on, for a caller whose own descriptors carry its report
                (scripts/run.sh gives it to the check and to the run)
  --check-output PATH [--scatter=X,Z,SIDE] [--base=PX] [--no-descriptor]
                only checks, as a run with the same options does before
                any work, that the picture PATH and those beside it can be
                written, and draws nothing: status 0, or 2 with the reason
                a run would give

Every picture is checked to be writable before any work (an empty output
name, or one that names a folder, socket or block device, is a usage
error, for the pictures beside the map too; a file this user may not write
is refused). A picture beside the map is made only beside a file: with an
output that is a character device, a FIFO or one of the tool's own
descriptors, --scatter and --base are a usage error. A picture file is written beside its place and renamed over
it once complete: a failure or an interrupt leaves the file that was there
and nothing partial, and the new file keeps the old one's permission bits.
A link is written through: the file it leads to is replaced where it lies,
and the link stays; the folder the picture goes to is the one found by the
check before any work, whatever is re-linked or renamed meanwhile. A link
in a folder with the sticky bit that others may write (such as /tmp) is
followed only when it is this user's or the folder owner's, as the
system's guard for such folders would, whatever the machine's setting:
another user's is refused before any work, a link of a folder on the way
too. In a folder with the sticky bit, another user's file is refused
unless the folder is this user's, as replacing it would be; the superuser
may replace any file there, and does. A character device or a FIFO (a terminal, a named
pipe) is written into as it is. A name that leads to one of the tool's
own descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N)
is that descriptor, written into as the shell opened it (after what the
file holds with >>), whatever it is open on; one not open for writing is
refused ("Bad file descriptor"), and so is one open on a folder ("Is a
directory"). A FIFO or device replaced or removed after the check is not
written into, and a new name that another process takes during the run
is not renamed over: the run says that the place changed or was taken.
With the picture on standard output (or on the pipe standard output is,
by another name), the lines the tool
prints go to standard error, or nowhere when standard error is that same
file, so that
  zelk-worldmap 1 7 /dev/stdout 256 > m.png
makes a picture and nothing else; with it on standard error, no progress
is shown. Steps that take longer than a couple of seconds show their
progress on standard error; a FIFO that no reader has opened yet is
waited for, and the progress says so.

Exit status: 0 on success, 1 when a picture cannot be written (or made:
out of memory), 2 for a usage error, 130 on SIGINT, 143 on SIGTERM, 129
on SIGHUP, and 141 when the pipe its lines go to is closed before they
are written (SIGPIPE). A pipe or FIFO whose reader goes away while the
picture is written into it is a picture that cannot be written ("Broken
pipe", status 1).
)";

std::optional<uint64_t> parse_uint(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

int usage(const std::string& why) {
  std::fprintf(stderr, "zelk-worldmap: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// An argument that reads as an option: a dash not followed by a digit (a
// negative number is a wrong value, told as such).
bool is_option(std::string_view a) {
  return a.size() >= 1 && a[0] == '-' && (a.size() == 1 || std::isdigit(static_cast<unsigned char>(a[1])) == 0);
}

int cannot_write(const std::string& why) {
  // The picture may have gone to the pipe standard error is on: a reader
  // gone from it ends the run with this status, not by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "zelk-worldmap: %s\n", why.c_str());
  return 1;
}

constexpr const char* kCheckForm =
    "--check-output comes first and takes one PATH: --check-output PATH [--scatter=X,Z,SIDE] [--base=PX]"
    " [--no-descriptor]";

// A command line's options and its other words, in their order.
struct CommandLine {
  std::optional<worldmap::ScatterWindow> scatter;
  std::optional<uint32_t> base;
  bool no_descriptor = false;
  std::vector<std::string> words;
};

// Reads argv[1 .. argc): the options --scatter and --base wherever they
// stand before a "--", and every other word as it comes (after "--" even
// one that starts with a dash). The error is the usage error.
std::expected<CommandLine, std::string> read_command_line(int argc, char** argv) {
  int end = argc;  // where "--" stands
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      end = i;
      break;
    }
  }
  CommandLine line;
  int options = end;  // the options taken out shorten this part only
  const auto scatter_window = worldmap::take_scatter_option(options, argv);
  if (!scatter_window) return std::unexpected(scatter_window.error());
  line.scatter = *scatter_window;
  const auto base_px = worldmap::take_base_option(options, argv);
  if (!base_px) return std::unexpected(base_px.error());
  line.base = *base_px;
  for (int i = 1; i < options; ++i) {
    const std::string_view a = argv[i];
    if (!is_option(a)) {
      line.words.emplace_back(a);
      continue;
    }
    if (a == "--no-descriptor") {
      if (line.no_descriptor) return std::unexpected("--no-descriptor is given once");
      line.no_descriptor = true;
      continue;
    }
    if (a.starts_with("--scatter")) return std::unexpected("--scatter is given once, as --scatter=X,Z,SIDE");
    if (a.starts_with("--base")) return std::unexpected("--base is given once, as --base=PX");
    if (a.starts_with("--check-output")) return std::unexpected(kCheckForm);
    return std::unexpected("unknown option " + common::shown_name(a));
  }
  for (int i = end + 1; i < argc; ++i) line.words.emplace_back(argv[i]);
  return line;
}

// A picture a run writes: the map (no tag), or one drawn beside it with the
// tag of the option that asks for it.
struct Picture {
  std::string path;
  std::string_view tag;
};

std::vector<Picture> pictures_of(const std::string& map, const CommandLine& line) {
  std::vector<Picture> pictures = {{map, {}}};
  if (line.scatter) pictures.push_back({worldmap::beside_map(map, "scatter"), "scatter"});
  if (line.base) pictures.push_back({worldmap::beside_map(map, "base"), "base"});
  return pictures;
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the name `path` leads to an entry of a process's fd folder on
// procfs (/dev/stdout, /dev/fd/N, /proc/PID/fd/N, /proc/PID/task/TID/fd/N),
// whatever that descriptor is open on: what --no-descriptor refuses. Such
// an entry is a link named by a number in a folder of procfs (no other
// link there is named so). Asked only of a name whose links the
// destination's own walk has let be followed: the name's folders are
// then those the system finds, and its last part is followed link by
// link here, each read in the folder that holds it, as the walk reads it.
bool leads_to_descriptor(const std::string& path) {
  if (!common::find_destination(path)) return false;  // refused for its own reason
  constexpr int kMaxLinks = 40;
  Fd base(AT_FDCWD);
  std::string name = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return false;
    Fd dir(::openat(base.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      return false;
    }
    struct statfs fs {};
    const bool numbered = last.find_first_not_of("0123456789") == std::string::npos;
    if (numbered && ::fstatfs(dir.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return true;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir.get(), last.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return false;
    text.resize(static_cast<std::size_t>(n));
    name = std::move(text);
    base = std::move(dir);  // a relative text is read from the link's folder
  }
  return false;
}

// --no-descriptor's usage error for the first picture that leads to a
// process's descriptor; empty when none does.
std::string check_no_descriptor(const std::vector<Picture>& pictures) {
  for (const Picture& picture : pictures) {
    if (leads_to_descriptor(picture.path)) {
      return "the output name " + common::shown_name(picture.path) +
             " leads to a process's descriptor, which --no-descriptor refuses: give a file, a device or a FIFO";
    }
  }
  return {};
}

// The usage error of a picture beside the map, by the rule of the map's
// own name; the map's is checked as its name is read. Empty when none.
std::string check_beside(const std::vector<Picture>& pictures) {
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    std::string why = worldmap::check_beside_map(pictures[0].path, pictures[i].tag, pictures[i].path);
    if (why.empty()) why = worldmap::check_output_name(pictures[i].path);
    if (!why.empty()) return why;
  }
  return {};
}

// Every picture's output, checked and held until it is written, in the
// order of `pictures`; else "cannot write ..." for the first picture that
// cannot be written.
std::expected<std::vector<worldmap::Output>, std::string> check_all_writable(const std::vector<Picture>& pictures) {
  std::vector<worldmap::Output> outputs;
  for (const Picture& picture : pictures) {
    auto output = worldmap::checked_output(picture.path);
    if (!output) return std::unexpected(std::move(output.error()));
    outputs.push_back(std::move(*output));
  }
  return outputs;
}

// --check-output PATH [--scatter=...] [--base=...]: what a run with those
// options checks of its pictures before any work, and nothing more. Every
// refusal is status 2 here: the answer is "no".
int check_output(int argc, char** argv) {
  // argv[1] is --check-output: what follows is read as a run's line.
  const auto line = read_command_line(argc - 1, argv + 1);
  if (!line) return usage(line.error());
  if (line->words.size() != 1) return usage(kCheckForm);
  const std::string& path = line->words[0];
  if (const std::string why = worldmap::check_output_name(path); !why.empty()) return usage(why);
  const std::vector<Picture> pictures = pictures_of(path, *line);
  if (line->no_descriptor) {
    if (const std::string why = check_no_descriptor(pictures); !why.empty()) return usage(why);
  }
  if (const std::string why = check_beside(pictures); !why.empty()) return usage(why);
  if (const auto outputs = check_all_writable(pictures); !outputs) {
    std::fprintf(stderr, "zelk-worldmap: %s\n", outputs.error().c_str());
    return 2;
  }
  return 0;
}

int run(int argc, char** argv) {
  uint32_t seed = 0x80012345u;
  uint32_t version = 7;
  std::string out = "world.png";
  uint32_t size = 1024;
  unsigned threads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return 0;
    }
  }
  if (argc > 1 && std::string_view(argv[1]) == "--check-output") return check_output(argc, argv);
  const auto line = read_command_line(argc, argv);
  if (!line) return usage(line.error());
  const std::vector<std::string>& words = line->words;
  if (words.size() > 5) return usage("too many arguments");
  if (words.size() > 0) {
    auto v = parse_uint(words[0]);
    if (!v || *v > 0xFFFFFFFFu) return usage("the seed is an unsigned 32-bit number");
    seed = static_cast<uint32_t>(*v);
  }
  if (words.size() > 1) {
    auto v = parse_uint(words[1]);
    if (!v || *v > 255) return usage("the version is a number from 0 to 255");
    version = static_cast<uint32_t>(*v);
  }
  if (words.size() > 2) out = words[2];
  if (const std::string why = worldmap::check_output_name(out); !why.empty()) return usage(why);
  if (words.size() > 3) {
    auto v = parse_uint(words[3]);
    if (!v || *v < 16 || *v > world::kMaxGridSide) return usage("the size is a number from 16 to 8192");
    size = static_cast<uint32_t>(*v);
  }
  if (words.size() > 4) {
    auto v = parse_uint(words[4]);
    if (!v || *v < 1 || *v > 1024) return usage("threads is a number from 1 to 1024");
    threads = static_cast<unsigned>(*v);
  }
  const std::vector<Picture> pictures = pictures_of(out, *line);
  if (line->no_descriptor) {
    if (const std::string why = check_no_descriptor(pictures); !why.empty()) return usage(why);
  }
  if (const std::string why = check_beside(pictures); !why.empty()) return usage(why);

  // Past a file-size limit a write fails (and the picture is not replaced)
  // rather than the tool being killed halfway through it.
  std::signal(SIGXFSZ, SIG_IGN);
  worldmap::remove_pending_files_on_signals();

  // From here on each picture goes where it was checked to go: its folder
  // is held, whatever is renamed or re-linked on the way there meanwhile.
  const auto outputs = check_all_writable(pictures);
  if (!outputs) return cannot_write(outputs.error());
  const auto output_of = [&](std::string_view tag) -> const worldmap::Output& {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i].tag == tag) return (*outputs)[i];
    }
    return outputs->front();  // every tag asked for has its picture
  };

  // A picture on the tool's own standard output takes it whole: the lines
  // go to standard error instead (nowhere, when that is the same file). One
  // on standard error shows no progress there. (Only the map can be on a
  // descriptor: none is drawn beside one.)
  const bool picture_on_stdout = worldmap::into_descriptor(outputs->front().dest, STDOUT_FILENO);
  const bool picture_on_stderr = worldmap::into_descriptor(outputs->front().dest, STDERR_FILENO);
  std::FILE* const text = !picture_on_stdout ? stdout : picture_on_stderr ? nullptr : stderr;
  const auto shown = [&] {
    return picture_on_stderr ? worldmap::Progress::Options{.out = nullptr} : worldmap::Progress::for_stderr();
  };

  const auto t0 = std::chrono::steady_clock::now();
  const unsigned used = threads == 0 ? common::usable_processors() : threads;
  std::shared_ptr<world::WorldGen> gen;
  {
    worldmap::Progress progress("building the generator", 0, shown());
    gen = world::WorldGen::create(seed, static_cast<uint8_t>(version), used);
  }
  const auto t1 = std::chrono::steady_clock::now();
  const unsigned samplers = worldmap::sample_threads(used, size);
  // The picture's bytes are made before the pool samples the map, so that
  // they never have to fit where the pool's threads left the memory in
  // pieces.
  std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
  std::vector<worldmap::MapCell> cells;
  unsigned sampled = samplers;
  {
    worldmap::Progress progress("sampling " + std::to_string(size) + " x " + std::to_string(size), size, shown());
    cells = worldmap::sample(*gen, size, samplers, &progress, &sampled);
  }
  const auto t2 = std::chrono::steady_clock::now();

  std::array<uint32_t, 11> ground{};
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) ground[id] = world::Biome::info(id).ground;
  std::string err;
  {
    worldmap::paint(cells, size, ground, rgb);
    worldmap::Progress progress("writing " + outputs->front().path, size, shown());
    err = worldmap::write_png(outputs->front(), size, rgb, &progress);
  }
  if (!err.empty()) return cannot_write(err);
  std::vector<uint8_t>().swap(rgb);

  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  if (text != nullptr) {
    // The threads that sampled: fewer than asked for when the system refused some.
    std::fprintf(text, "seed 0x%08x version %u level %d: %ux%u samples on %u threads\n", seed, version, gen->level,
                 size, size, sampled);
    std::fprintf(text, "generator %.1f ms, sampling %.1f ms (%.0f ns per sample per thread)\n", ms(t0, t1), ms(t1, t2),
                 ms(t1, t2) * 1e6 * sampled / (double(size) * size));
    if (const auto& d = gen->drainage()) {
      size_t lakes = 0;
      for (float l : d->lake()) lakes += l > 0;
      size_t falls = 0;
      for (const auto& c : cells) falls += c.falls > 0.5f;
      std::fprintf(text, "river model: %zu segments, %zu lake cells; %zu waterfall pixels\n", d->segments().size(),
                   lakes, falls);
    }
    std::array<uint64_t, 11> count{};
    for (const auto& c : cells) ++count[c.biome < 11 ? c.biome : 0];
    for (uint8_t id = 0; id < world::Biome::kCount; ++id) {
      if (count[id] == 0) continue;
      std::fprintf(text, "  %-10s %6.2f %%\n", world::Biome::info(id).name.c_str(), 100.0 * count[id] / cells.size());
    }
    std::fprintf(text, "wrote %s\n", outputs->front().path.c_str());
  }
  // A picture beside the map that fails says which were written before it:
  // each is complete or not written, but they are written one by one.
  std::vector<std::string> written = {outputs->front().path};
  const auto failed_beside = [&](const std::string& why) {
    std::string names;
    for (std::size_t i = 0; i < written.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + common::shown_name(written[i]);
    }
    return cannot_write(why + "; " + names + (written.size() == 1 ? " was" : " were") + " written");
  };
  if (line->scatter) {
    const worldmap::Output& output = output_of("scatter");
    std::string serr;
    try {
      serr = worldmap::draw_scatter(*gen, *line->scatter, output, 1024, used, ground);
    } catch (const std::bad_alloc&) {
      serr = "out of memory drawing the scatter window: " + common::shown_name(output.path) + " was not written";
    }
    if (!serr.empty()) return failed_beside(serr);
    written.push_back(output.path);
  }
  if (line->base) {
    const worldmap::Output& output = output_of("base");
    std::string berr;
    try {
      berr = worldmap::draw_base(gen, *line->base, output, used);
    } catch (const std::bad_alloc&) {
      berr = "out of memory drawing the base image: " + common::shown_name(output.path) + " was not written";
    }
    if (!berr.empty()) return failed_beside(berr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread of the tool allocates from the one heap. The C library
  // gives a thread that allocates while the others hold the arenas it has
  // an arena of its own (up to eight per processor), which keeps 64 MiB of
  // address space reserved for the rest of the process: under an
  // address-space limit, what one pool's helpers reserved so would be
  // missing to the pictures after it, and a picture that fits on one
  // processor would not on many.
  mallopt(M_ARENA_MAX, 1);
  // The tool's own threads (the progress lines') start on a stack of the
  // size the library gives the pools' helpers, not the system's 8 MiB,
  // which the C library keeps mapped in its cache once the thread has been
  // joined: under a limit, that would be missing to the pictures too.
  if (const std::size_t stack = common::stack_size("zelk-worldmap"); stack != 0 && common::stack_reserve() != 0) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
      pthread_attr_setstacksize(&attr, stack + common::stack_reserve());
      pthread_setattr_default_np(&attr);
      pthread_attr_destroy(&attr);
    }
  }
  // A picture too large for the memory the process may have: said as such,
  // the file at the output left as it was.
  return tools::run_or_out_of_memory("zelk-worldmap", 1, [&] { return run(argc, argv); });
}
