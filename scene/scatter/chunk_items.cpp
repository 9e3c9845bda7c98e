/*
 * Builds the record list of one chunk in three passes that append to one vector: the generator's
 * scatter items, its loose stones, and a grid of cold-biome shrubs. Draws come from hashing the
 * seed, an item or cell number, a chunk number and a salt, so none depends on how many came before
 * it and dropping an item leaves the others unchanged. Terrain samples steer tint, variant and
 * snow cover. The variant written for a broadleaf is the value that broadleaf_kind in
 * placement.cpp turns into a model.
 */
#include "scene/scatter/chunk_items.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "common/saturate.hpp"
#include "scene/world/snow.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/shape.hpp"
#include "sim/world/snow.hpp"
#include "sim/world/stones.hpp"

namespace scene::scatter {
namespace {

using world::Biome;
using world::ScatterKind;
using world::shape::clamp01;

double S(double t) { return world::shape::smooth(clamp01(t)); }

struct Rgb {
  double r, g, b;
};

constexpr Rgb kFlowers[5] = {
    {1.0, 0.85, 0.25}, {1.0, 1.0, 0.95}, {0.7, 0.45, 0.95}, {0.95, 0.3, 0.25}, {0.45, 0.6, 1.0}};

// The slope value the plants' snow reads: the height difference two units
// either side along z, unnormalised.
double lee_slope(const world::WorldGen& world, double x, double z) {
  // The height change over 4 units, negated: ground rising by 2 toward +z gives -0.5.
  return (world.height_at(x, z + 2) - world.height_at(x, z - 2)) * -0.25;
}

double snowed_at(const world::WorldGen& world, const world::TerrainSample& s, double seed, double x,
                 double z) {
  const double b = lee_slope(world, x, z);
  // The z part of the unit normal of ground that slopes along z only; a slope value of -0.5 gives
  // about -0.447.
  const double nz = b / std::sqrt(b * b + 1);
  return snowed(snow_field(s, seed, nz, x, z));
}

void emit(std::vector<float>& out, std::initializer_list<double> values) {
  for (double v : values) out.push_back(common::to_float32(v));
}

void scatter_items(const world::WorldGen& world, double seed, double cx, double cz, std::vector<float>& out) {
  const std::shared_ptr<const world::Pads> pads = world.pads();
  const bool padded = pads && !pads->is_empty();
  const double k_cz = cz;
  for (const world::ScatterItem& it : world::scatter::scatter_chunk(world, cx, cz)) {
    const double id = it.id;
    const auto u = [&](double k, double salt) {
      // Scaling by 2^-32 makes a 32-bit hash a fraction below 1, which the flower pick needs to
      // stay within its five colours. A new draw needs its own salt, or it may repeat an existing
      // one.
      return static_cast<double>(world::random::hash_int(seed, id, k * cx + k_cz, salt)) * 0x1p-32;
    };
    const double x = it.x;
    const double z = it.z;
    double dh = 0;
    // Probes with an impossible height that comes back unchanged where no pad acts, so the raw
    // terrain is computed only under pads. The item then moves by the pad's change: terrain 12
    // levelled to 10.5 gives dh = -1.5.
    if (padded && pads->apply(x, z, -1e9) != -1e9) {
      const double t = world.seed_terrain(false, x, z).height;
      dh = pads->apply(x, z, t) - t;
    }
    const world::TerrainSample s = world.sample(x, z);
    const uint8_t kind = it.kind;
    if (kind == ScatterKind::Flower || kind == ScatterKind::Fern || kind == ScatterKind::Mushroom) {
      if (snowed(snow_field(s, seed, lee_slope(world, x, z), x, z)) >= 0.3) continue;
    }
    const double w = 0.85 + 0.3 * u(7, 21);
    Rgb tint{1, 1, 1};
    double variant = 0;
    switch (kind) {
      case ScatterKind::Rock:
      case ScatterKind::Pebble: {
        const double d = u(5, 23) - 0.5;
        tint = {1 + 0.14 * d, 1 + 0.02 * d, 1 - 0.14 * d};
        // 0.39999999999999997 is the double 0.6 - 0.2.
        const double moss = (0.4 + 0.6 * u(3, 24)) * S((s.moisture - 0.2) / 0.39999999999999997) *
                            S((s.temperature - 0.12) / 0.18);
        variant = moss;
        const bool still = s.water > s.height + 0.1 && s.river < 0.1;
        if (kind == ScatterKind::Rock && still) {
          const uint32_t a = u(3, 27) > 0.85 ? 5 : 0;
          variant = world::stones::forced(a, moss);
        }
        break;
      }
      case ScatterKind::Flower: {
        const Rgb& p = kFlowers[static_cast<int>(std::floor(5 * u(13, 22)))];
        const double c = 0.88 + 0.2 * u(11, 25);
        tint = {p.r * c, p.g * c, p.b * c};
        break;
      }
      case ScatterKind::Mushroom:
        break;
      default: {
        const double v = u(17, 26) - 0.5;
        // The negative factors reverse the ramps: dry grows as moisture falls from 0.5 to 0.2,
        // chill as temperature falls from 0.4 to 0.15. With dry = 1, chill = 0 and v = 0 the tint
        // is (1.45, 1.12, 0.75).
        const double dry = S((s.moisture - 0.5) / -0.3);
        const double chill = S((s.temperature - 0.4) * -4);
        tint = {(1 + 0.14 * v) * ((1 + 0.45 * dry) - 0.15 * chill),
                (1 + 0.04 * v) * ((1 + 0.12 * dry) - 0.05 * chill),
                (1 - 0.16 * v) * (0.05 * chill + (1 - 0.25 * dry))};
        break;
      }
    }
    if (kind == ScatterKind::Broadleaf) {
      const double forest = winter_forest(s, seed, x, z);
      if (forest > 0 && S((forest - 0.3) * 2) > u(23, 28)) {
        variant = 4;
      } else if (s.biome == Biome::Forest && s.moisture > 0.42) {
        // The threshold is drawn per tree between 0.75 and 0.81, which roughens the edge of the
        // noise patches.
        variant = world::scatter::cell_noise(seed + 7, x, z, 140) > 0.75 + 0.06 * u(19, 27) ? 2 : 0;
      } else if (s.biome == Biome::Savanna) {
        variant = 1;
      } else if (s.biome == Biome::Desert) {
        variant = 3;
      }
    } else if (kind == ScatterKind::Pine) {
      variant = s.biome == Biome::Snow ? 1 : snowed_at(world, s, seed, x, z);
    } else if (kind == ScatterKind::Bush) {
      if (s.biome == Biome::Snow) {
        variant = 0.9;
      } else {
        double base = 0;
        if (s.biome == Biome::Savanna) base = 1;
        if (s.biome == Biome::Desert) base = 2;
        if (s.biome == Biome::Tundra || s.biome == Biome::Mountain) base = 3;
        // Packs two values into one float: the whole part is the biome group, the fraction the
        // snow cover. The factor 0.9 keeps a cover of 1 from reaching the next group; Tundra at
        // cover 0.5 gives 3.45.
        variant = base + 0.9 * snowed_at(world, s, seed, x, z);
      }
    }
    emit(out, {static_cast<double>(kind), id, x, it.y + dh, z, it.scale, it.rotation, w * tint.r, w * tint.g,
               w * tint.b, variant});
  }
}

void fill_shrubs(const world::WorldGen& world, double seed, double cx, double cz, std::vector<float>& out) {
  const double k = 37 * cx + 3 * cz;
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) {
      const int cell = 20 * r + c;
      const double draw = kFillDrawBase + cell;
      const auto uf = [&](double salt) {
        return static_cast<double>(world::random::hash_int(seed, draw, k, salt)) * 0x1p-32;
      };
      // 20 cells of 3.2 units span the 64-unit chunk, and each shrub is jittered within its own
      // cell: column 19 with a draw of 0.5 lies 62.4 units in.
      const double x = (uf(81) + c) * 3.2 + 64 * cx;
      const double z = (uf(82) + r) * 3.2 + 64 * cz;
      const world::TerrainSample s = world.sample(x, z);
      double density;
      switch (s.biome) {
        case Biome::Taiga: density = 0.28; break;
        case Biome::Tundra: density = 0.6; break;
        case Biome::Mountain: density = 0.32; break;
        // Skips the cell, not just the switch, so density is set whenever the code below runs.
        default: continue;
      }
      const double n = world::scatter::cell_noise(seed + 77, x, z, 20);
      // The noise scales the density by 0.6 to 1.5, so shrubs gather in clumps: in Tundra the
      // chance runs from 0.36 to 0.9.
      if (uf(83) > density * (0.9 * S((n - 0.3) / 0.32) + 0.6)) continue;
      const double y = world.height_at(x, z);
      if (y < 0.8) continue;
      if (world.water_at(x, z) > y - 0.3) continue;
      const double gx = (world.height_at(x + 1, z) - world.height_at(x - 1, z)) * 0.5;
      const double gz = (world.height_at(x, z + 1) - world.height_at(x, z - 1)) * 0.5;
      if (std::sqrt(gx * gx + gz * gz) > 0.45) continue;
      if (snowed(snow_field(s, seed, -gz / std::sqrt(gx * gx + 1 + gz * gz), x, z)) > 0.3) continue;
      const double q = uf(84);
      const double p = uf(85);
      Rgb colour;
      if (s.biome == Biome::Taiga) {
        colour = p < 0.7 ? Rgb{0.13, 0.21, 0.1} : Rgb{0.2, 0.2, 0.09};
      } else if (p < 0.55) {
        colour = {0.19, 0.27, 0.13};
      } else if (p < 0.85) {
        colour = {0.23, 0.24, 0.11};
      } else {
        colour = {0.27, 0.17, 0.25};
      }
      const double j = 0.85 + 0.3 * uf(86);
      const double scale = 0.55 + 0.7 * (q * q);
      const double rotation = 2 * (uf(87) * std::numbers::pi);
      const double variant = std::floor(uf(88) * 2.999);
      emit(out, {static_cast<double>(kFillCode), static_cast<double>(kFillIdBase + static_cast<uint32_t>(cell)), x,
                 y, z, scale, rotation, colour.r * j, colour.g * j, colour.b * j, variant});
    }
  }
}

}  // namespace

std::vector<float> build_chunk(const world::WorldGen& world, double cx, double cz) {
  const double seed = static_cast<double>(world.seed);
  std::vector<float> out;
  scatter_items(world, seed, cx, cz, out);
  const std::vector<float> stones = world::stones::stones_chunk(world, cx, cz);
  // Copied as they come, so the stone list must already be whole 11-float records; a partial one
  // would shift every record after it.
  out.insert(out.end(), stones.begin(), stones.end());
  fill_shrubs(world, seed, cx, cz, out);
  return out;
}

}  // namespace scene::scatter
