#include "tools/worldmap/scatter_overlay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string_view>
#include <vector>

#include "common/processors.hpp"
#include "common/together.hpp"
#include "sim/world/grid.hpp"
#include "sim/world/scatter.hpp"
#include "tools/worldmap/picture.hpp"
#include "tools/worldmap/progress.hpp"

namespace worldmap {
namespace {

using world::ScatterKind;

struct Rgb {
  double r, g, b;
};

Rgb unpack(uint32_t c) { return {double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255)}; }

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

uint8_t byte(double v) {
  const double c = v >= 0.0 ? std::min(v, 255.0) : 0.0;
  return static_cast<uint8_t>(c + 0.5);
}

// Colour and drawn radius (world units at scale 1) of each kind: crowns for
// trees, the collision size for rocks, small dots for the ground cover.
struct Look {
  Rgb colour;
  double radius;
};
constexpr std::array<Look, ScatterKind::kCount> kLooks = {{
    {{30, 110, 40}, 2.4},   // broadleaf
    {{20, 75, 50}, 1.7},    // pine
    {{95, 150, 60}, 0.9},   // bush
    {{120, 120, 125}, 1.05},  // rock
    {{175, 170, 160}, 0.35},  // pebble
    {{235, 120, 190}, 0.4},   // flower
    {{70, 140, 70}, 0.6},     // fern
    {{200, 185, 110}, 0.4},   // reed
    {{110, 140, 60}, 0.6},    // cactus
    {{200, 60, 50}, 0.35},    // mushroom
    {{230, 140, 40}, 1.8},    // fruit
}};

std::optional<double> parse_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string scatter_key(const std::array<size_t, world::ScatterKind::kCount>& count, bool swatches) {
  std::string out;
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    if (count[k] == 0) continue;
    const Rgb& c = kLooks[k].colour;
    char line[128];
    std::snprintf(line, sizeof line, "  %-9s #%02x%02x%02x %8zu", std::string(ScatterKind::name(k)).c_str(),
                  byte(c.r), byte(c.g), byte(c.b), count[k]);
    out += line;
    if (swatches) {
      // A patch of the colour itself, on terminals that show 24-bit colour.
      std::snprintf(line, sizeof line, "  \x1b[48;2;%u;%u;%um    \x1b[0m", byte(c.r), byte(c.g), byte(c.b));
      out += line;
    }
    out += '\n';
  }
  return out;
}

std::expected<std::optional<ScatterWindow>, std::string> take_scatter_option(int& argc, char** argv) {
  constexpr std::string_view kPrefix = "--scatter=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kPrefix)) continue;
    std::string_view rest = arg.substr(kPrefix.size());
    double v[3];
    for (int k = 0; k < 3; ++k) {
      const size_t comma = k < 2 ? rest.find(',') : std::string_view::npos;
      if (k < 2 && comma == std::string_view::npos) return std::unexpected("--scatter takes X,Z,SIDE");
      const auto n = parse_number(rest.substr(0, comma));
      if (!n) return std::unexpected("--scatter takes X,Z,SIDE");
      v[k] = *n;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!(v[2] >= 16.0 && v[2] <= kMaxWindowSide)) return std::unexpected("the scatter window side is 16 to 2048");
    if (std::fabs(v[0]) > 1e6 || std::fabs(v[1]) > 1e6) return std::unexpected("the scatter window is off the world");
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return ScatterWindow{v[0], v[1], v[2]};
  }
  return std::optional<ScatterWindow>();
}

std::string draw_scatter(const world::WorldGen& gen, const ScatterWindow& window, const Output& output,
                         uint32_t pixels, unsigned threads, const std::array<uint32_t, 11>& ground) {
  const uint32_t n = std::clamp<uint32_t>(pixels, 16, 4096);
  if (threads == 0) threads = common::usable_processors();
  threads = std::clamp<unsigned>(threads, 1, 256);
  const double unit = window.side / n;  // world units per pixel

  // The picture's bytes are made before the pool, and each row of the
  // ground is coloured as it is sampled, from its pixel and the next one
  // east: no grid of samples (56 bytes a pixel) nor of colours is made, and
  // after the pool the picture asks for no memory of its own, whatever the
  // pool's threads left behind them.
  std::vector<uint8_t> rgb(static_cast<size_t>(n) * n * 3);
  const auto put = [&rgb, n](size_t row, size_t col, const Rgb& p) {
    uint8_t* const o = &rgb[(row * n + col) * 3];
    o[0] = byte(p.r);
    o[1] = byte(p.g);
    o[2] = byte(p.b);
  };
  // The chunks the window touches, computed on the same workers.
  const double c0 = std::floor(window.x / world::scatter::kChunk);
  const double r0 = std::floor(window.z / world::scatter::kChunk);
  const auto chunks_x = static_cast<uint32_t>(std::floor((window.x + window.side) / world::scatter::kChunk) - c0 + 1);
  const auto chunks_z = static_cast<uint32_t>(std::floor((window.z + window.side) / world::scatter::kChunk) - r0 + 1);
  std::vector<std::vector<world::ScatterItem>> chunks(static_cast<size_t>(chunks_x) * chunks_z);
  Progress progress("scatter window", n + chunks.size(), Progress::for_stderr());
  // The rows, then the chunks, a task each on a pool that narrows: what runs
  // out of memory on several threads is done again on fewer, each task
  // writing its own place whole.
  const Rgb fresh{60, 140, 210}, deep{12, 40, 90}, sea{70, 150, 200};
  common::together_each("zelk-worldmap", threads, n + chunks.size(), [&](std::size_t task) {
    if (task < n) {
      // The ground: biome colour, shaded by the height step to the next
      // pixel east (the last pixel of a row is its own next one).
      const auto r = static_cast<uint32_t>(task);
      const double z = window.z + (r + 0.5) * unit;
      world::TerrainSample s = gen.sample(window.x + 0.5 * unit, z);
      for (uint32_t c = 0; c < n; ++c) {
        const world::TerrainSample east = c + 1 < n ? gen.sample(window.x + (c + 1 + 0.5) * unit, z) : s;
        Rgb p;
        if (s.water > 0 && s.height < s.water) {
          p = mix(fresh, deep, std::clamp((s.water - s.height) / 8.0, 0.0, 0.6));
        } else if (s.height < 0) {
          p = mix(sea, deep, std::clamp(-s.height / 60.0, 0.0, 1.0));
        } else {
          p = unpack(ground[s.biome < 11 ? s.biome : 0]);
          const double shade = std::clamp(1.0 + (east.height - s.height) / unit * 0.25, 0.6, 1.3);
          p = {p.r * shade, p.g * shade, p.b * shade};
        }
        put(r, c, p);
        s = east;
      }
    } else {
      const std::size_t k = task - n;
      chunks[k] = world::scatter::scatter_chunk(gen, c0 + k % chunks_x, r0 + k / chunks_x);
    }
    progress.advance();
  });

  // The objects, as discs at least one pixel wide, rocks outlined darker.
  std::array<size_t, ScatterKind::kCount> count{};
  for (const auto& list : chunks) {
    for (const world::ScatterItem& it : list) {
      if (it.kind >= ScatterKind::kCount) continue;
      ++count[it.kind];
      const Look& look = kLooks[it.kind];
      const double radius = std::max(look.radius * it.scale / unit, 0.75);
      const double cx = (it.x - window.x) / unit, cz = (it.z - window.z) / unit;
      const double lo_x = std::floor(cx - radius), hi_x = std::ceil(cx + radius);
      const double lo_z = std::floor(cz - radius), hi_z = std::ceil(cz + radius);
      if (hi_x < 0 || hi_z < 0 || lo_x >= n || lo_z >= n) continue;
      for (double pz = std::max(lo_z, 0.0); pz <= std::min(hi_z, n - 1.0); ++pz) {
        for (double pxx = std::max(lo_x, 0.0); pxx <= std::min(hi_x, n - 1.0); ++pxx) {
          const double d = std::hypot(pxx + 0.5 - cx, pz + 0.5 - cz);
          if (d > radius) continue;
          Rgb col = look.colour;
          if (d > radius - 1.0 && radius > 2.0) col = mix(col, {0, 0, 0}, 0.35);
          put(static_cast<size_t>(pz), static_cast<size_t>(pxx), col);
        }
      }
    }
  }

  std::string err;
  {
    Progress writing("writing " + output.path, n, Progress::for_stderr());
    err = write_png(output, n, rgb, &writing);
  }
  if (!err.empty()) return err;
  std::printf("scatter of (%g, %g) side %g: %zu chunks; objects by kind, with their colour in the picture:\n",
              window.x, window.z, window.side, chunks.size());
  std::fputs(scatter_key(count, ::isatty(::fileno(stdout)) != 0).c_str(), stdout);
  std::printf("wrote %s\n", output.path.c_str());
  return {};
}

}  // namespace worldmap
