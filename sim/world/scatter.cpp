#include "sim/world/scatter.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "common/fatal.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "sim/world/shape.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace world {

namespace {

using shape::clamp01;
using shape::smooth;

constexpr std::array<std::string_view, ScatterKind::kCount> kNames = {
    "broadleaf", "pine", "bush", "rock", "pebble", "flower", "fern", "reed", "cactus", "mushroom", "fruit"};

scatter::Table build_table() {
  const tables::Tables& t = tables::tables();
  scatter::Table out;
  for (uint32_t b = 0; b < 11; ++b) {
    const tables::BiomeDef* def = t.biome(b);
    if (def == nullptr) common::fatal("every biome is in BIOMES");
    for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
      const double* d = def->scatter.find(kNames[k]);
      out.density[b][k] = d == nullptr ? 0.0 : *d;
    }
  }
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    const double* r = t.world.SCATTER_RADIUS.find(kNames[k]);
    if (r == nullptr) common::fatal("every scatter kind is in SCATTER_RADIUS: " + std::string(kNames[k]));
    out.radius[k] = *r;
  }
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    const double* h = t.world.SCATTER_HEIGHT.find(kNames[k]);
    if (h == nullptr) common::fatal("every scatter kind is in SCATTER_HEIGHT: " + std::string(kNames[k]));
    out.height[k] = *h;
  }
  for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
    const tables::NodeDef* node = t.items.NODES.find(kNames[k]);
    out.swing[k] = node != nullptr && node->action == "swing";
  }
  return out;
}

// Unit vectors of two probe rings, from the V8 sine and cosine so that the
// probes land where the server's do. The angles are fixed doubles.
struct Ring {
  std::array<double, 8> cos{};
  std::array<double, 8> sin{};
};

Ring make_ring(const std::array<double, 8>& angles) {
  Ring r;
  for (size_t k = 0; k < 8; ++k) {
    r.cos[k] = js::math::cos_v8(angles[k]);
    r.sin[k] = js::math::sin_v8(angles[k]);
  }
  return r;
}

// k × π / 4 for the seat probes.
const Ring& seat_ring() {
  static const Ring ring = make_ring({0.0, 0.7853981633974483, 1.5707963267948966, 2.356194490192345,
                                      3.141592653589793, 3.9269908169872414, 4.71238898038469,
                                      5.497787143782138});
  return ring;
}

// k × 0.785 (not π / 4) for the oasis water probes.
const Ring& oasis_ring() {
  static const Ring ring = [] {
    std::array<double, 8> a{};
    for (size_t k = 0; k < 8; ++k) a[k] = static_cast<double>(k) * 0.785;
    return make_ring(a);
  }();
  return ring;
}

constexpr double kTwoPow32Inv = 0x1p-32;

// The hash reads its arguments through ToInt32, so a seed may be handed to
// it as the double of its signed 32-bit value: the same hash, without the
// modular reduction a seed at or above 2^31 would need on every call.
inline double hash_seed(double seed) noexcept { return static_cast<double>(js::to_int32(seed)); }

inline double unit_hash(double seed, double a, double b, double salt) noexcept {
  return static_cast<double>(random::hash_int(seed, a, b, salt)) * kTwoPow32Inv;
}

// Smooth bilinear value noise over unit cells, corner values from the hash.
double value_noise(double seed, double X, double Z, double salt) noexcept {
  const double ix = std::floor(X);
  const double iz = std::floor(Z);
  const double sx = smooth(X - ix);
  const double sz = smooth(Z - iz);
  const double a = unit_hash(seed, ix, iz, salt);
  const double b = unit_hash(seed, ix + 1.0, iz, salt);
  const double c = unit_hash(seed, ix, iz + 1.0, salt);
  const double d = unit_hash(seed, ix + 1.0, iz + 1.0, salt);
  return ((a + sx * (b - a)) + sz * (c - a)) + ((((a - b) - c) + d) * sx) * sz;
}

// The larger of two scales, the first on a tie (or NaN).
inline double larger(double a, double b) noexcept {
  if (a > b) return a;
  if (b > a) return b;
  return a;
}

struct Placer {
  const WorldGen& world;
  const scatter::Table& table;
  double seed;  // the world seed as the hash reads it (see hash_seed)
  double gx = 0, gz = 0;  // global cell numbers of the current cell

  double u(double salt) const noexcept { return unit_hash(seed, gx, gz, salt); }
  double H(double p, double q) const { return world.terrain(false, p, q).height; }
  double W(double p, double q) const {
    if (world.level == 4 && off_river_lines(p, q)) return 0.0;
    return world.water_at(p, q);
  }

  // At level 4 water stands only on the river lines of noise layer 7: where
  // |N7| of the warped point exceeds 0.06 the channel weight is exactly 0
  // (its divisor never exceeds 3.2 × 0.018), and so is the water. Three noise
  // calls instead of a whole terrain query for most of the shore probes.
  bool off_river_lines(double p, double q) const noexcept {
    const Noise2D& n0 = world.noise(0);
    const double wx = p + 320.0 * n0.get(p / 1500.0, q / 1500.0);
    const double wz = q + 320.0 * n0.get(p / 1500.0 + 31.7, q / 1500.0 - 11.3);
    return std::fabs(world.noise(7).get(wx / 1700.0, wz / 1700.0)) > 0.06;
  }

  bool level_spot(double x, double z, double h) const {
    return !(std::fabs(H(x + 1.5, z) - h) + std::fabs(H(x, z + 1.5) - h) > 1.6);
  }

  // Rule for cells under water: rocks in still pools or in running water.
  // Returns whether a rock is placed (the cell ends here either way).
  bool water_rock(double x, double z, const TerrainSample& s, ScatterItem& item) const {
    const double h = s.height;
    const double w = s.water;
    const double slope = js::max(std::fabs(W(x + 4.0, z) - w), std::fabs(W(x, z + 4.0) - w)) * 0.25;
    double scale;
    if (slope < 0.04) {
      if (!(s.river < 0.1)) return false;
      const double depth = w - h;
      if (!(depth > 0.1 && depth < 1.7)) return false;
      if (!(value_noise(seed, x / 18.0, z / 18.0, 71.0) > 0.55)) return false;
      if (!(u(3) < smooth(clamp01((h - 20.0) / 50.0)) * 0.5)) return false;
      scale = larger(u(4) * 1.2 + 0.9, depth * 2.1 + 0.6);
    } else {
      const double m = (s.biome == Biome::Mountain || s.biome == Biome::Snow) ? 1.0 : 0.0;
      const double cliff =
          ((std::fabs(H(x + 8.0, z) - H(x - 8.0, z)) + std::fabs(H(x, z + 8.0) - H(x, z - 8.0))) - 4.0) * 0.125;
      const double rough = js::max(js::max(smooth(clamp01((h - 20.0) / 25.0)), smooth(clamp01(cliff))), m);
      if (u(3) > (rough * 0.8 + 0.2) * js::min(slope * 2.0, 0.35)) return false;
      scale = u(4) * 1.6 + 0.9;
      const double reach = scale * 0.6;
      const double p0 = H(x + reach, z), p1 = H(x - reach, z), p2 = H(x, z + reach), p3 = H(x, z - reach);
      const double hi = js::max(js::max(js::max(js::max(p0, p1), p2), p3), h);
      const double lo = js::min(js::min(js::min(js::min(p0, p1), p2), p3), h);
      if (hi - lo > scale * 1.1) return false;
    }
    item.kind = ScatterKind::Rock;
    item.scale = scale;
    item.y = scatter::seat(world, x, z, h, scale);
    return true;
  }

  // Reeds along the water's edge of worlds with water surfaces.
  bool shore_reed(double x, double z, double h, ScatterItem& item) const {
    if (!(h > 1.0) || !world.has_water || !(u(6) < 0.6)) return false;
    const double probes[4] = {W(x + 4.0, z), W(x - 4.0, z), W(x, z + 4.0), W(x, z - 4.0)};
    bool any = false;
    double top = 0, low = 0;
    for (double p : probes) {
      if (!(p > 0.0)) continue;
      top = any ? js::max(top, p) : p;
      low = any ? js::min(low, p) : p;
      any = true;
    }
    if (!any) return false;
    if (!(h - top > -0.05 && h - top < 1.4 && top - low < 0.3)) return false;
    item.kind = ScatterKind::Reed;
    item.scale = u(4) * 0.6 + 0.7;
    item.y = h;
    return true;
  }

  // Broadleaf trees around water and in valleys of the deserts of level 7.
  // Every test is pure, so the cheap ones go first.
  bool oasis_tree(double x, double z, const TerrainSample& s, ScatterItem& item) const {
    const double h = s.height;
    // 0.15000000000000002 is the double of 0.55 - 0.4.
    const double f = smooth(clamp01((value_noise(seed, x / 30.0, z / 30.0, 61.0) - 0.4) / 0.15000000000000002));
    if (!(f > 0.0) || !(u(8) < f * 0.85)) return false;
    const bool level_ground =
        std::fabs(H(x + 3.0, z) - H(x - 3.0, z)) + std::fabs(H(x, z + 3.0) - H(x, z - 3.0)) < 1.6;
    if (!level_ground) return false;
    bool wet = s.bank > 0.3;
    if (!wet) {
      wet = js::min(H(x + 40.0, z), H(x - 40.0, z)) - h > 3.0 ||
            js::min(H(x, z - 40.0), H(x, z + 40.0)) - h > 3.0;
    }
    if (!wet) {
      const Ring& ring = oasis_ring();
      for (size_t k = 0; k < 8 && !wet; ++k) wet = W(x + ring.cos[k] * 10.0, z + ring.sin[k] * 10.0) > 0.0;
    }
    if (!wet) return false;
    item.kind = ScatterKind::Broadleaf;
    item.scale = u(4) * 0.6 + 0.8;
    item.y = h;
    return true;
  }

  // The biome's own kinds: one draw walked through the density bands.
  bool biome_kind(double x, double z, const TerrainSample& s, ScatterItem& item) const {
    const double h = s.height;
    const uint8_t b = s.biome < 11 ? s.biome : 0;
    double g = 1.0;
    if (world.groves && (b == Biome::Grassland || b == Biome::Savanna)) {
      g = ((scatter::grove_mask(seed, x, z) * 0.88) / 0.154) + 0.12;
    }
    double v = u(3);
    uint8_t chosen = ScatterKind::kNone;
    for (uint8_t k = 0; k < ScatterKind::kCount; ++k) {
      double band = table.density[b][k];
      if (k == ScatterKind::Broadleaf || k == ScatterKind::Pine || k == ScatterKind::Bush ||
          k == ScatterKind::Fruit) {
        band = band * g;
      }
      if (band > v) {
        chosen = k;
        break;
      }
      v = v - band;
    }
    if (chosen == ScatterKind::kNone) return false;
    double scale = 0;
    double y = h;
    switch (chosen) {
      case ScatterKind::Broadleaf:
      case ScatterKind::Pine:
      case ScatterKind::Cactus:
      case ScatterKind::Fruit:
        if (!level_spot(x, z, h)) return false;
        scale = u(4) * 0.9 + 0.75;
        break;
      case ScatterKind::Bush:
      case ScatterKind::Fern:
        if (!level_spot(x, z, h)) return false;
        scale = u(4) * 0.6 + 0.7;
        break;
      case ScatterKind::Flower:
      case ScatterKind::Mushroom:
        if (!level_spot(x, z, h)) return false;
        scale = u(4) * 0.5 + 0.8;
        break;
      case ScatterKind::Rock: {
        const double r = u(4);
        scale = ((r * r) * 2.2) + 0.5;
        y = scatter::seat(world, x, z, h, scale);
        break;
      }
      case ScatterKind::Pebble:
        scale = u(4) * 0.5 + 0.8;
        break;
      case ScatterKind::Reed:
        if (h > 2.2) return false;
        scale = u(4) * 0.6 + 0.7;
        break;
      default:
        return false;
    }
    item.kind = chosen;
    item.scale = scale;
    item.y = y;
    return true;
  }
};

}  // namespace

uint8_t ScatterKind::from_name(std::string_view name) noexcept {
  for (uint8_t k = 0; k < kCount; ++k) {
    if (kNames[k] == name) return k;
  }
  return kNone;
}

std::string_view ScatterKind::name(uint8_t kind) noexcept {
  return kind < kCount ? kNames[kind] : std::string_view();
}

double ScatterKind::radius(uint8_t kind) { return kind < kCount ? scatter::TABLE->radius[kind] : 0.0; }

namespace scatter {

const Table& TableRef::operator*() const {
  static const Table table = build_table();
  return table;
}

double grove_mask(double seed_in, double x, double z) noexcept {
  const double seed = hash_seed(seed_in);
  const double coarse = value_noise(seed, x / 70.0, z / 70.0, 21.0);
  const double fine = value_noise(seed, x / 24.0, z / 24.0, 22.0);
  const double t = (((coarse * 0.7) + (fine * 0.3)) - 0.63) / 0.1;
  return smooth(clamp01(t));
}

double seat(const WorldGen& world, double x, double z, double h, double scale) {
  const double reach = 0.8 * scale;
  const Ring& ring = seat_ring();
  double low = h;
  for (size_t k = 0; k < 8; ++k) {
    low = js::min(low, world.terrain(false, ring.cos[k] * reach + x, ring.sin[k] * reach + z).height);
  }
  return scale * 0.1 + js::max(low, h - reach);
}

std::vector<ScatterItem> scatter_chunk(const WorldGen& world, double cx, double cz) {
  const Table& table = *TABLE;
  const SeedOnly seed_only;  // scattered objects never depend on buildings
  Placer p{world, table, hash_seed(static_cast<double>(world.seed))};
  std::vector<ScatterItem> items;
  const double gx0 = cx * 16.0;
  const double gz0 = cz * 16.0;
  for (int r = 0; r < kCellsPerSide; ++r) {
    for (int c = 0; c < kCellsPerSide; ++c) {
      p.gx = static_cast<double>(c) + gx0;
      p.gz = static_cast<double>(r) + gz0;
      const double x = (p.u(1) * 4.0) + (p.gx * 4.0);
      const double z = (p.u(2) * 4.0) + (p.gz * 4.0);
      const TerrainSample s = world.sample(x, z);
      const double h = s.height;
      if (h < 0.6) continue;
      ScatterItem item;
      item.x = x;
      item.z = z;
      item.id = static_cast<uint32_t>(r * kCellsPerSide + c);
      bool placed;
      if (s.water > 0.0) {
        placed = p.water_rock(x, z, s, item);
      } else {
        placed = p.shore_reed(x, z, h, item) ||
                 (s.biome == Biome::Desert && world.desert_rule && p.oasis_tree(x, z, s, item)) ||
                 p.biome_kind(x, z, s, item);
      }
      if (!placed) continue;
      item.rotation = (p.u(5) * std::numbers::pi) * 2.0;
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace scatter
}  // namespace world
