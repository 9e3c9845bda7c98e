/*
 * Turns terrain samples into the grids of one window in three stages. Each vertex first gets a
 * cell from the terrain alone, then a surface record from that cell and the heights around it, so
 * all heights must be in place before the second stage starts. The last stage takes over those
 * lists, runs the passes that need the whole window, and packs the results into byte lists. A stop
 * request there yields nothing rather than partly filled grids.
 */
#include "scene/land/bake.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"
#include "scene/land/falls.hpp"
#include "scene/land/ground.hpp"
#include "scene/land/passes.hpp"
#include "scene/world/snow.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/shape.hpp"
#include "tables/tables.hpp"

namespace scene::land {
namespace {

using world::shape::clamp01;

// The entry from the tables wins; the built-in biome info serves ids for which the tables give
// none.
const tables::BiomeDef& biome_def(uint8_t id) {
  if (const tables::BiomeDef* def = tables::tables().biome_indexed(id)) return *def;
  return world::Biome::info(id);
}

// One 8-bit channel of 0xRRGGBB.
uint8_t channel(uint32_t rgb, int shift) { return static_cast<uint8_t>((rgb >> shift) & 0xFFu); }

}  // namespace

std::expected<std::size_t, std::string> check_window(double x0, double z0, double step, int64_t n) {
  if (n < 0 || static_cast<uint64_t>(n) > kMaxSide)
    return std::unexpected("bake side must be 0 to " + std::to_string(kMaxSide) + ", not " +
                           std::to_string(n));
  // Written as a negated range so that a NaN step, for which both comparisons are false, is
  // refused too.
  if (!(step >= kMinStep && step <= kMaxStep))
    return std::unexpected(std::string("bake step must be a number from 0.0625 to 8192"));
  if (!std::isfinite(x0) || !std::isfinite(z0))
    return std::unexpected(std::string("bake corner must be finite"));
  return static_cast<std::size_t>(n);
}

// Takes a value already multiplied by 255. Rounding saturates at the int32 limits first, so the
// clamp gets a valid integer even from huge input.
uint8_t byte_of(double v) {
  return static_cast<uint8_t>(std::clamp<int32_t>(common::saturate_round<int32_t>(v), 0, 255));
}

Cell make_cell(const Terrain& terrain, double seed, double x, double z) {
  const world::TerrainSample s = terrain.sample(x, z);
  const tables::BiomeDef& def = biome_def(s.biome);
  Cell c;
  // Water up to 0.05 below the ground still counts as wet: height 10 with water 9.96 is wet. The
  // grass test below compares without this margin, so that vertex keeps its grass.
  c.wet = s.water > 0 && s.water > s.height - 0.05;
  c.height = static_cast<float>(s.height);
  c.water = static_cast<float>(c.wet ? s.water : s.height - 3);

  const Linear g = ground(seed, s, x, z);
  constexpr double kEncode = 0.45454545454545453;  // the double nearest 1 / 2.2
  c.color[0] = byte_of(255 * std::pow(clamp01(g.r), kEncode));
  c.color[1] = byte_of(255 * std::pow(clamp01(g.g), kEncode));
  c.color[2] = byte_of(255 * std::pow(clamp01(g.b), kEncode));
  // A grass value of 1.1 gives 0.5 and so byte 128; from 2.2 upwards the byte stays at 255.
  c.color[3] = s.height < s.water ? 0 : byte_of(255 * std::fmin(def.grass / 2.2, 1.0));

  // A grassColor of 0 means unset, so the ground colour stands in.
  const uint32_t grass = def.grassColor != 0 ? def.grassColor : def.ground;
  c.grass = {channel(grass, 16), channel(grass, 8), channel(grass, 0), s.biome};

  const std::array<double, 8> w = layers(seed, s, x, z);
  for (std::size_t k = 0; k < 4; ++k) {
    c.splat_a[k] = byte_of(255 * w[k]);
    c.splat_b[k] = byte_of(255 * w[4 + k]);
  }

  c.temperature = static_cast<float>(s.temperature);
  // Kept apart from c.water, which holds height - 3 on dry vertices; make_surface and the shore
  // passes need the sampled level.
  c.ground_water = static_cast<float>(s.water);
  c.snowy = s.biome == world::Biome::Snow ? 255 : 0;
  c.biome = s.biome;
  if (s.river >= 0.05) {
    // Direction parts from -1 to 1 map to 0 to 255. A zero part becomes 127.5, rounded to 128, the
    // same byte that vertices without a river get.
    const world::Flow f = terrain.flow(x, z);
    c.flow = {byte_of(255 * (f.dx * 0.5 + 0.5)), byte_of(255 * (f.dz * 0.5 + 0.5)),
              byte_of(255 * clamp01(f.strength))};
  } else {
    c.flow = {128, 128, 0};
  }
  return c;
}

// Keeps the hollow term looking about 4 world units away at fine steps: step 1 gives 4 vertices,
// step 0.0625 gives 64. At step 16 the quotient rounds to 0 and is raised to 1, which also keeps
// the divisor in make_surface above zero.
int64_t hollow_reach(double step) {
  return std::max<int64_t>(1, common::saturate_round<int64_t>(4 / step));
}

SurfaceRecord make_surface(std::span<const float> heights, std::span<const Cell> cells,
                           std::size_t n, std::size_t i, std::size_t j, double seed, double x0,
                           double z0, double step, int64_t k) {
  const int64_t last = static_cast<int64_t>(n) - 1;
  // Indices clamp to the window, so a border vertex uses the edge height in place of a missing
  // neighbour.
  auto H = [&](int64_t a, int64_t b) {
    a = std::clamp<int64_t>(a, 0, last);
    b = std::clamp<int64_t>(b, 0, last);
    return static_cast<double>(heights[static_cast<std::size_t>(b) * n + static_cast<std::size_t>(a)]);
  };
  const auto ci = static_cast<int64_t>(i);
  const auto cj = static_cast<int64_t>(j);
  const double c = H(ci, cj);
  const double dx = H(ci - 1, cj) - H(ci + 1, cj);
  const double dz = H(ci, cj - 1) - H(ci, cj + 1);
  const double two_step = 2 * step;
  // Length of the unscaled normal (dx, 2 * step, dz); it cannot be zero because step is positive.
  // With step 1 and heights 1 and 3 to either side along x, dx is -2, dx / len is about -0.707 and
  // the byte is 37.
  const double len = std::sqrt(dz * dz + (two_step * two_step + dx * dx));
  const double far = ((H(ci - k, cj) + H(ci + k, cj)) + H(ci, cj - k)) + H(ci, cj + k);

  SurfaceRecord out;
  out[0] = byte_of(255 * (dx / len * 0.5 + 0.5));
  out[1] = byte_of(255 * (dz / len * 0.5 + 0.5));
  // Compares the mean height at reach k with the vertex itself, per unit of distance. Level ground
  // gives 128; at step 1 and k = 4, surroundings 2 units higher give 0.5 * 0.6 + 0.5 = 0.8, byte
  // 204.
  out[2] = byte_of(255 * clamp01((far * 0.25 - c) / (static_cast<double>(k) * step) * 0.6 + 0.5));

  const Cell& cell = cells[j * n + i];
  if (cell.snowy) {
    out[3] = 255;
  } else {
    // Rebuilt from the cell instead of sampling the terrain again. Only these four fields are
    // filled, so a snow_field that came to read another one would see its default.
    world::TerrainSample s;
    s.height = c;
    s.temperature = cell.temperature;
    s.water = cell.ground_water;
    s.biome = cell.biome;
    const double x = static_cast<double>(i) * step + x0;
    const double z = static_cast<double>(j) * step + z0;
    // A field value of 1 gives 250, short of the 255 that marks the Snow biome.
    out[3] = byte_of(250 * snow_field(s, seed, dz / len, x, z));
  }
  return out;
}

uint8_t grass_amount(uint8_t snow, bool flooded, uint8_t amount) {
  return snow > 121 || flooded ? 0 : amount;
}

std::optional<Grids> assemble(std::vector<Cell> cells, std::vector<float> heights,
                              std::vector<SurfaceRecord> surface, double x0, double z0, double step,
                              std::size_t n, std::chrono::steady_clock::time_point started,
                              std::stop_token stop) {
  const std::size_t N = cells.size();
  Grids g;
  g.x0 = x0;
  g.z0 = z0;
  g.step = step;
  g.n = n;

  // The lists grow a row at a time, so that a stop request is seen while
  // their memory is first touched.
  std::vector<float> water, ground_water;
  std::vector<uint8_t> wet;
  water.reserve(N);
  ground_water.reserve(N);
  wet.reserve(N);
  for (std::size_t v = 0; v < N; ++v) {
    // With n = 0 there are no cells, so the loop never runs and v % n cannot divide by zero.
    if (v % n == 0 && stop.stop_requested()) return std::nullopt;
    water.push_back(cells[v].water);
    wet.push_back(cells[v].wet ? 1 : 0);
    ground_water.push_back(cells[v].ground_water);
  }

  std::vector<uint8_t> flooded;
  std::vector<float> sheet;
  if (N != 0) {
    auto made = world::shallows::water_sheet(heights, water, wet, step, static_cast<uint32_t>(n), stop);
    // Tested before the result is looked at, so that a stopped pass never leads into the fallback
    // below.
    if (stop.stop_requested()) return std::nullopt;
    if (made) {
      sheet = std::move(made->surface);
      flooded = std::move(made->deep);
    } else {
      sheet = water;  // cannot happen on a checked window: the levels as they are
      flooded.assign(N, 0);
    }
  }

  // Each pass gives up with an empty list once stopped.
  const std::vector<float> tip = water_tip(wet, water, n, static_cast<float>(step), stop);
  // The lists are indexed per vertex further down, so a list cut short by a stop must not get past
  // this point.
  if (stop.stop_requested()) return std::nullopt;
  const std::vector<float> band = wet_band(heights, ground_water, n, step, stop);
  if (stop.stop_requested()) return std::nullopt;
  const std::vector<uint8_t> sea = sea_flags(wet, heights, ground_water);
  const std::vector<float> open = openness(sea, n, step, stop);
  if (stop.stop_requested()) return std::nullopt;

  g.flow.reserve(4 * N);
  for (std::size_t v = 0; v < N; ++v) {
    if (v % n == 0 && stop.stop_requested()) return std::nullopt;
    const Cell& c = cells[v];
    g.flow.insert(g.flow.end(), c.flow.begin(), c.flow.end());
    g.flow.push_back(unit_byte(surface_term(sea[v] != 0, open[v], wet[v] != 0, water[v], tip[v], band[v])));
  }

  if (curtains_run(step)) {
    falls::Curtains made = falls::curtains(heights, water, sheet, wet, tip, n, step, x0, z0, stop);
    if (stop.stop_requested()) return std::nullopt;
    g.falls = std::move(made.stream);
    g.fall_mask = std::move(made.mask);
  }

  g.color.reserve(4 * N);
  g.grass.reserve(4 * N);
  g.splat_a.reserve(4 * N);
  g.splat_b.reserve(4 * N);
  g.normal.reserve(4 * N);
  for (std::size_t v = 0; v < N; ++v) {
    if (v % n == 0 && stop.stop_requested()) return std::nullopt;
    const Cell& c = cells[v];
    const SurfaceRecord& s = surface[v];
    g.color.insert(g.color.end(), c.color.begin(), c.color.begin() + 3);
    // Grass is settled only here, because snow cover and flooding are not known when the cell is
    // made.
    g.color.push_back(grass_amount(s[3], flooded[v] != 0, c.color[3]));
    g.grass.insert(g.grass.end(), c.grass.begin(), c.grass.end());
    g.splat_a.insert(g.splat_a.end(), c.splat_a.begin(), c.splat_a.end());
    g.splat_b.insert(g.splat_b.end(), c.splat_b.begin(), c.splat_b.end());
    g.normal.insert(g.normal.end(), s.begin(), s.end());
  }
  cells = {};
  surface = {};

  // These lists are moved out last, since the passes and the curtains above still read them.
  g.height = std::move(heights);
  g.water = std::move(water);
  g.sheet = std::move(sheet);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  // Whole seconds and the remainder are converted separately: 1500000000 ns gives 1 + 0.5 seconds,
  // so 1500 ms.
  g.ms = (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000;
  return g;
}

}  // namespace scene::land
