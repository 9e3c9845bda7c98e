// zelk-worldmap: renders the whole world of a seed and generation version to
// a PNG, and prints how long the sampling took and the mix of biomes.
//
//   zelk-worldmap [seed] [version] [output.png] [size] [threads]
//
// seed: decimal or 0x-hex, default 0x80012345; version: 0..255, default 4;
// output: default "world.png"; size: pixels per side, 16..8192, default 1024;
// threads: default one per core (the picture is the same for any count).
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/world/climate.hpp"
#include "sim/world/grid.hpp"
#include "tables/tables.hpp"
#include "tools/worldmap/picture.hpp"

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
  uint32_t version = 4;
  std::string out = "world.png";
  uint32_t size = 1024;
  unsigned threads = 0;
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

  const auto t0 = std::chrono::steady_clock::now();
  auto gen = world::WorldGen::create(seed, static_cast<uint8_t>(version));
  if (gen->has_drainage && gen->drainage() == nullptr) {
    std::fprintf(stderr, "zelk-worldmap: level %d needs the river model, which this build lacks\n", gen->level);
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const unsigned used = threads == 0 ? world::default_threads() : threads;
  const std::vector<world::WorldCell> cells = world::sample_world(*gen, size, used);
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
              size, used);
  std::printf("generator %.1f ms, sampling %.1f ms (%.0f ns per sample per thread)\n", ms(t0, t1), ms(t1, t2),
              ms(t1, t2) * 1e6 * used / (double(size) * size));
  std::array<uint64_t, 11> count{};
  for (const auto& c : cells) ++count[c.biome < 11 ? c.biome : 0];
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) {
    if (count[id] == 0) continue;
    std::printf("  %-10s %6.2f %%\n", world::Biome::info(id).name.c_str(), 100.0 * count[id] / cells.size());
  }
  std::printf("wrote %s\n", out.c_str());
  return 0;
}
