// The map base image: a square, top-down, shaded relief picture of the whole
// world for the territory map to draw its hexes over: biome colours, rock on
// steep slopes, snow, water, every tree as a small lit canopy with its cast
// shadow, under one fixed low sun. Computed from the world's terrain and
// scatter alone. Heavy (every scatter chunk of the world, (s+1)^2 heights and
// s^2 climate samples), so it runs as a background job (base_job.hpp); the
// rendering here is a plain function of its inputs, identical for any number
// of workers, and stops early when asked to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "sim/world/scatter.hpp"
#include "sim/world/world_gen.hpp"

namespace territory {

// Picture sides in pixels are clamped to this range.
inline constexpr uint32_t kBaseMinSize = 64;
inline constexpr uint32_t kBaseMaxSize = 4096;

// The picture side for a requested px.
uint32_t base_size(int64_t px) noexcept;

// What the picture reads of the world. Implementations are called from
// several threads at once.
class BaseSource {
 public:
  virtual ~BaseSource() = default;
  // Terrain height with building pads (WorldGen::height_at).
  virtual double height(double x, double z) const = 0;
  // Climate sample (WorldGen::sample).
  virtual world::TerrainSample sample(double x, double z) const = 0;
  // The scattered objects of chunk (cx, cz) in their fixed order.
  virtual std::vector<world::ScatterItem> chunk(double cx, double cz) const = 0;
  // The world's 32-bit seed as a double.
  virtual double seed() const = 0;
};

// The source of a generated world (scatter computed afresh, uncached).
std::shared_ptr<const BaseSource> world_source(std::shared_ptr<const world::WorldGen> world);

struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

struct BaseParams {
  uint32_t size = kBaseMinSize;  // pixels per side, within the range above
  std::vector<Rgb> palette;      // ground colour by biome; grey beyond its end
  std::vector<double> trees;     // forest-floor darkening by biome; none beyond its end
  Rgb water;                     // the water colour
};

// The picture as RGBA bytes, rows in order of increasing z, each row in
// order of increasing x, alpha 255; none when `stop` was requested before
// it was done. `workers` (at least 1) splits the samples, the sun and the
// trees; the bytes are the same for any count, also when rows that ran out
// of memory on several workers were drawn again on fewer. `sampled_on`,
// when given, receives how many threads sampled: fewer than `workers` when
// the system refused some, or when memory ran short (the threads of the
// run that finished the samples). Throws what the source threw, and
// std::bad_alloc when memory runs out on the calling thread alone.
std::optional<std::vector<uint8_t>> render_base(const BaseSource& source, const BaseParams& params,
                                                unsigned workers, std::stop_token stop = {},
                                                unsigned* sampled_on = nullptr);

}  // namespace territory
