#include "tools/worldmap/base_map.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/elapsed.hpp"
#include "sim/territory/base_image.hpp"
#include "sim/world/climate.hpp"
#include "tables/tables.hpp"
#include "tools/worldmap/picture.hpp"
#include "tools/worldmap/progress.hpp"

namespace worldmap {

namespace {

territory::Rgb rgb(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

}  // namespace

std::expected<std::optional<uint32_t>, std::string> take_base_option(int& argc, char** argv) {
  constexpr std::string_view kPrefix = "--base=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kPrefix)) continue;
    const std::string_view value = arg.substr(kPrefix.size());
    uint32_t px = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), px);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || px < territory::kBaseMinSize ||
        px > territory::kBaseMaxSize) {
      return std::unexpected("--base takes a picture side from 64 to 4096");
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return px;
  }
  return std::optional<uint32_t>();
}

std::string draw_base(std::shared_ptr<const world::WorldGen> gen, uint32_t px, const Output& output,
                      unsigned threads) {
  territory::BaseParams p;
  p.size = px;
  for (uint8_t id = 0; id < world::Biome::kCount; ++id) p.palette.push_back(rgb(world::Biome::info(id).ground));
  // Forest floors darken under the canopy: forests and taiga most.
  p.trees.assign(world::Biome::kCount, 0.0);
  p.trees[world::Biome::Forest] = 1.0;
  p.trees[world::Biome::Taiga] = 0.8;
  p.trees[world::Biome::Grassland] = 0.2;
  p.trees[world::Biome::Savanna] = 0.2;
  p.water = {0.16, 0.32, 0.46};

  const auto started = std::chrono::steady_clock::now();
  std::optional<std::vector<uint8_t>> rgba;
  {
    // The drawing does not count its work: only that it goes on.
    Progress progress("base image", 0, Progress::for_stderr());
    const auto source = territory::world_source(std::move(gen));
    rgba = territory::render_base(*source, p, threads, {}, &threads);
  }
  const double took_ms = common::elapsed_ms(started);
  if (!rgba) return "the base image was not drawn";
  // The RGB bytes take the RGBA ones' place, each pixel moved down to its
  // own (never over one not read yet): the picture, drawn on a pool, asks
  // for no memory of its own after it.
  std::vector<uint8_t>& rgb = *rgba;
  for (std::size_t i = 0, o = 0; i + 3 < rgb.size(); i += 4, o += 3) {
    rgb[o] = rgb[i];
    rgb[o + 1] = rgb[i + 1];
    rgb[o + 2] = rgb[i + 2];
  }
  rgb.resize(std::size_t{px} * px * 3);
  std::string err;
  {
    Progress writing("writing " + output.path, px, Progress::for_stderr());
    err = write_png(output, px, rgb, &writing);
  }
  if (!err.empty()) return err;
  // The threads that sampled: fewer than asked for when the system refused some.
  std::printf("base image %ux%u on %u threads: %.0f ms; wrote %s\n", px, px, threads,
              took_ms, output.path.c_str());
  return {};
}

}  // namespace worldmap
