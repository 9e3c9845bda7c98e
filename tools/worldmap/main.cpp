// zelk-worldmap: renders the whole world of a seed and generation version to
// a PNG (with rivers, lakes and, from level 5 on, waterfalls), and prints how
// long the generator and the sampling took, the mix of biomes and, from
// level 5 on, the size of the river model.
//
//   zelk-worldmap [seed] [version] [output.png] [size] [threads]
//
// seed: decimal or 0x-hex, default 0x80012345; version: 0..255, default 7;
// output: default "world.png"; size: pixels per side, 16..8192, default 1024;
// threads: default one per core (the picture is the same for any count;
// sampling uses at most one per row of the picture).
// --scatter=X,Z,SIDE (anywhere): also draws the scattered objects of that
// square of the world to "<output>-scatter.png" and prints its colour key.
// --base=PX (anywhere): also draws the territory map's base image, PX
// (64..4096) pixels a side, to "<output>-base.png".
// A picture is complete or not written: a failed write leaves the file that
// was there. Exit status 0 on success, 1 on a usage or writing error.
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/world/climate.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/grid.hpp"
#include "tables/tables.hpp"
#include "tools/worldmap/base_map.hpp"
#include "tools/worldmap/picture.hpp"
#include "tools/worldmap/scatter_overlay.hpp"

namespace {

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

int usage(const char* why) {
  std::fprintf(stderr,
               "zelk-worldmap: %s\nusage: zelk-worldmap [seed] [version] [output.png] [size 16..8192] [threads]\n",
               why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 0x80012345u;
  uint32_t version = 7;
  std::string out = "world.png";
  uint32_t size = 1024;
  unsigned threads = 0;
  const auto scatter_window = worldmap::take_scatter_option(argc, argv);
  if (!scatter_window) return usage(scatter_window.error().c_str());
  const auto base_px = worldmap::take_base_option(argc, argv);
  if (!base_px) return usage(base_px.error().c_str());
  if (argc > 6) return usage("too many arguments");
  if (argc > 1) {
    auto v = parse_uint(argv[1]);
    if (!v || *v > 0xFFFFFFFFu) return usage("the seed is an unsigned 32-bit number");
    seed = static_cast<uint32_t>(*v);
  }
  if (argc > 2) {
    auto v = parse_uint(argv[2]);
    if (!v || *v > 255) return usage("the version is a number from 0 to 255");
    version = static_cast<uint32_t>(*v);
  }
  if (argc > 3) out = argv[3];
  if (argc > 4) {
    auto v = parse_uint(argv[4]);
    if (!v || *v < 16 || *v > world::kMaxGridSide) return usage("the size is a number from 16 to 8192");
    size = static_cast<uint32_t>(*v);
  }
  if (argc > 5) {
    auto v = parse_uint(argv[5]);
    if (!v || *v < 1 || *v > 1024) return usage("threads is a number from 1 to 1024");
    threads = static_cast<unsigned>(*v);
  }

  // Past a file-size limit a write fails (and the picture is not replaced)
  // rather than the tool being killed halfway through it.
  std::signal(SIGXFSZ, SIG_IGN);

  const auto t0 = std::chrono::steady_clock::now();
  const unsigned used = threads == 0 ? world::default_threads() : threads;
  auto gen = world::WorldGen::create(seed, static_cast<uint8_t>(version), used);
  const auto t1 = std::chrono::steady_clock::now();
  const unsigned samplers = worldmap::sample_threads(used, size);
  const std::vector<worldmap::MapCell> cells = worldmap::sample(*gen, size, samplers);
  const auto t2 = std::chrono::steady_clock::now();

  std::array<uint32_t, 11> ground{};
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) ground[id] = world::Biome::info(id).ground;
  const std::string err = worldmap::write_png(out, size, worldmap::paint(cells, size, ground));
  if (!err.empty()) {
    std::fprintf(stderr, "zelk-worldmap: %s\n", err.c_str());
    return 1;
  }

  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("seed 0x%08x version %u level %d: %ux%u samples on %u threads\n", seed, version, gen->level, size,
              size, samplers);
  std::printf("generator %.1f ms, sampling %.1f ms (%.0f ns per sample per thread)\n", ms(t0, t1), ms(t1, t2),
              ms(t1, t2) * 1e6 * samplers / (double(size) * size));
  if (const auto& d = gen->drainage()) {
    size_t lakes = 0;
    for (float l : d->lake()) lakes += l > 0;
    size_t falls = 0;
    for (const auto& c : cells) falls += c.falls > 0.5f;
    std::printf("river model: %zu segments, %zu lake cells; %zu waterfall pixels\n", d->segments().size(), lakes,
                falls);
  }
  std::array<uint64_t, 11> count{};
  for (const auto& c : cells) ++count[c.biome < 11 ? c.biome : 0];
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) {
    if (count[id] == 0) continue;
    std::printf("  %-10s %6.2f %%\n", world::Biome::info(id).name.c_str(), 100.0 * count[id] / cells.size());
  }
  std::printf("wrote %s\n", out.c_str());
  if (*scatter_window) {
    const std::string serr =
        worldmap::draw_scatter(*gen, **scatter_window, worldmap::beside_map(out, "scatter"), 1024, used, ground);
    if (!serr.empty()) {
      std::fprintf(stderr, "zelk-worldmap: %s\n", serr.c_str());
      return 1;
    }
  }
  if (*base_px) {
    const std::string berr = worldmap::draw_base(gen, **base_px, worldmap::beside_map(out, "base"), used);
    if (!berr.empty()) {
      std::fprintf(stderr, "zelk-worldmap: %s\n", berr.c_str());
      return 1;
    }
  }
  return 0;
}
