#include "tools/worldmap/picture.hpp"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/files.hpp"
#include "common/processors.hpp"
#include "common/thread.hpp"
#include "common/together.hpp"
#include "sim/world/grid.hpp"
#include "tools/worldmap/output.hpp"
#include "tools/worldmap/progress.hpp"

namespace worldmap {
namespace {

struct Rgb {
  double r, g, b;
};

Rgb unpack(uint32_t c) {
  return {double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255)};
}

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

uint8_t byte(double v) {
  // clamp first: a NaN colour becomes 0 and nothing out of range is cast.
  const double c = v >= 0.0 ? std::min(v, 255.0) : 0.0;
  return static_cast<uint8_t>(c + 0.5);
}

}  // namespace

unsigned sample_threads(unsigned threads, uint32_t n) {
  if (threads == 0) threads = common::usable_processors();
  return std::clamp<unsigned>(threads, 1, std::max<uint32_t>(n, 1));
}

std::vector<MapCell> sample(const world::WorldGen& gen, uint32_t n, unsigned threads, Progress* progress,
                            unsigned* ran) {
  std::vector<MapCell> out(static_cast<size_t>(n) * n);
  threads = sample_threads(threads, n);
  // A row at a time on a pool that narrows: rows that run out of memory on
  // several threads are sampled again on fewer, each written whole in its
  // place, so the picture is the same however many threads drew it.
  const unsigned sampled = common::together_each("zelk-worldmap", threads, n, [&](std::size_t row) {
    const auto r = static_cast<uint32_t>(row);
    const double z = world::grid_coord(r, n);
    for (uint32_t c = 0; c < n; ++c) {
      const double x = world::grid_coord(c, n);
      const world::TerrainSample s = gen.sample(x, z);
      MapCell& m = out[static_cast<size_t>(r) * n + c];
      m.height = static_cast<float>(s.height);
      m.water = static_cast<float>(s.water);
      m.river = static_cast<float>(s.river);
      m.falls = gen.level >= 5 ? static_cast<float>(gen.falls_near(x, z)) : 0.0f;
      m.biome = s.biome;
    }
    // Last, so that a row sampled again after a shortage counts once.
    if (progress != nullptr) progress->advance();
  });
  if (ran != nullptr) *ran = sampled;
  return out;
}

void paint(const std::vector<MapCell>& cells, uint32_t n, const std::array<uint32_t, 11>& ground,
           std::vector<uint8_t>& rgb) {
  if (cells.size() < static_cast<size_t>(n) * n || rgb.size() < static_cast<size_t>(n) * n * 3) return;
  const double cell = 8192.0 / n;
  const Rgb shallow{70, 150, 200}, deep{12, 40, 90}, fresh{60, 140, 210}, spray{245, 250, 255};
  auto at = [&](uint32_t r, uint32_t c) -> const MapCell& {
    return cells[static_cast<size_t>(std::min(r, n - 1)) * n + std::min(c, n - 1)];
  };
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      const MapCell& w = at(r, c);
      Rgb px;
      if (w.water > 0 && w.height < w.water) {
        px = mix(fresh, deep, std::clamp((w.water - w.height) / 8.0, 0.0, 0.6));
      } else if (w.river > 0.35 && w.height >= 0) {
        // A channel without standing water on it: a damp blue line.
        px = mix(unpack(ground[w.biome < 11 ? w.biome : 0]), fresh, std::clamp(double(w.river), 0.0, 1.0) * 0.7);
      } else if (w.height < 0) {
        px = mix(shallow, deep, std::clamp(-w.height / 60.0, 0.0, 1.0));
      } else {
        px = unpack(ground[w.biome < 11 ? w.biome : 0]);
        // Light from the north-west: brighter on slopes that face it.
        const double dx = (at(r, c + 1).height - at(r, c == 0 ? 0 : c - 1).height) / (2 * cell);
        const double dz = (at(r + 1, c).height - at(r == 0 ? 0 : r - 1, c).height) / (2 * cell);
        const double shade = std::clamp(1.0 - (dx + dz) * 1.5, 0.55, 1.35);
        const double lift = std::clamp(w.height / 400.0, 0.0, 0.25);
        px = mix({px.r * shade, px.g * shade, px.b * shade}, {255, 255, 255}, lift);
      }
      if (w.falls > 0.25f) px = mix(px, spray, std::clamp((w.falls - 0.25) / 0.5, 0.0, 1.0));
      uint8_t* o = &rgb[(static_cast<size_t>(r) * n + c) * 3];
      o[0] = byte(px.r);
      o[1] = byte(px.g);
      o[2] = byte(px.b);
    }
  }
}

namespace {

// libpng's own handlers print; the caller reports the error instead.
void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

// Where libpng's output goes: the descriptor, and the errno of a failed
// write (libpng itself knows no errno).
struct Sink {
  int fd = -1;
  int error = 0;
};

void png_wrote(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (!common::write_all(sink->fd, {reinterpret_cast<const char*>(data), size})) {
    sink->error = errno;
    png_error(png, "write error");
  }
}
void png_flushed(png_structp) {}  // nothing is held back

// Writes the PNG to an open descriptor; an error text on failure, with
// `sink.error` the errno of a failed write.
std::string png_to(Sink& sink, uint32_t n, const std::vector<uint8_t>& rgb, Progress* progress) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return "cannot start the PNG writer";
  }
  // libpng reports errors by longjmp; nothing with a destructor lives in
  // this frame past this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "write error";
  }
  png_set_write_fn(png, &sink, png_wrote, png_flushed);
  png_set_IHDR(png, info, n, n, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t r = 0; r < n; ++r) {
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(r) * n * 3]));
    if (progress != nullptr) progress->advance();
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

std::string write_png(const Output& output, uint32_t n, const std::vector<uint8_t>& rgb, Progress* progress) {
  if (rgb.size() < static_cast<size_t>(n) * n * 3) return "picture smaller than its size";
  // Every picture is written after a pool drew it, and libpng and zlib ask
  // the C library for their memory, which never reaches the C++ runtime's
  // new handler: what the pool kept (its threads' stacks, the free top of
  // the heap they grew) goes back first.
  common::release_spare_memory();
  // A file is written under a temporary name and takes its place by a
  // rename once complete, so that a failed or interrupted write (a full
  // disk, a file-size limit, Ctrl-C) leaves the file that was there and no
  // partial one. A device or FIFO is written into as it is; opening a FIFO
  // waits for a reader for as long as one takes to come (a signal ends the
  // wait), and the progress says so meanwhile.
  // A FIFO by its name: one of the tool's own descriptors is open already.
  const bool fifo = progress != nullptr && output.dest.type == S_IFIFO && output.dest.descriptor < 0;
  if (fifo) progress->waiting_for("a reader of the FIFO");
  auto pending = PendingFile::create(output);
  if (fifo) progress->waiting_for(nullptr);
  if (!pending) return pending.error();
  // A pipe or FIFO whose reader has gone fails the write, told as such,
  // rather than ending the tool without a word. (A file cannot meet one,
  // and a signal there goes on removing the temporary file at once.)
  std::optional<BrokenPipeIsAnError> broken_pipe;
  if (pending->temp_path().empty()) broken_pipe.emplace();
  Sink sink{pending->fd()};
  const std::string err = png_to(sink, n, rgb, progress);
  if (sink.error == EPIPE && broken_pipe) broken_pipe->broke();
  // A temporary file goes with `pending`.
  if (!err.empty()) return "cannot write " + output.path + ": " + (sink.error != 0 ? std::strerror(sink.error) : err);
  const auto put = pending->put_in_place();
  if (put) return {};
  return "cannot write " + output.path + ": " + not_written(output.dest, put.error());
}

std::string beside_map(const std::string& map_path, std::string_view tag) {
  constexpr std::string_view kSuffix = ".png";
  // The file's own name decides: ".png" alone is a name, not a suffix, in
  // "./.png" as in ".png".
  const std::size_t slash = map_path.rfind('/');
  const std::size_t name_size = map_path.size() - (slash == std::string::npos ? 0 : slash + 1);
  const std::string_view stem = name_size > kSuffix.size() && map_path.ends_with(kSuffix)
                                    ? std::string_view(map_path).substr(0, map_path.size() - kSuffix.size())
                                    : std::string_view(map_path);
  return std::string(stem) + "-" + std::string(tag) + std::string(kSuffix);
}

}  // namespace worldmap
