/*
 * Draws the footprints of cached scatter records into byte rasters. Each mask runs scan over the
 * chunks near the raster, rejects records by kind, bare ground and depletion, then has cells_near
 * visit the cells around the item, where a callback blends the value in. The visited box is larger
 * than the disc, so a callback must itself leave cells beyond its radius unchanged. One
 * bare-ground snapshot and one key buffer serve a whole call.
 */
#include "scene/scatter/masks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "scene/scatter/records.hpp"
#include "sim/world/scatter.hpp"

namespace scene::scatter {
namespace {

using world::ScatterKind;

// round(v) half away from zero, held to 0..255 (not-a-number gives 0).
uint8_t to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::round(v));
}

// A not-a-number passes through, since both comparisons fail, and to_byte then makes it 0.
double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Calls cell(index, d) for each raster cell within `radius` of (x, z) (by
// its bounding square), row by row: index row * n + col, d the distance of
// the cell's centre.
template <typename Cell>
void cells_near(double x, double z, double radius, double x0, double z0, int64_t n, double res, Cell&& cell) {
  const double px = (x - x0) / res;
  const double pz = (z - z0) / res;
  const double k = radius / res;
  const double last = static_cast<double>(n - 1);
  // The bounds stay doubles until they are compared with the raster, because converting a huge or
  // not-a-number value to int64_t is undefined.
  const double c_lo = std::floor(px - k), c_hi = std::ceil(px + k);
  const double r_lo = std::floor(pz - k), r_hi = std::ceil(pz + k);
  // Wholly outside the raster, or not a number.
  if (!(c_lo <= last && c_hi >= 0 && r_lo <= last && r_hi >= 0)) return;
  const int64_t col0 = c_lo < 0 ? 0 : static_cast<int64_t>(c_lo);
  const int64_t col1 = c_hi > last ? n - 1 : static_cast<int64_t>(c_hi);
  const int64_t row0 = r_lo < 0 ? 0 : static_cast<int64_t>(r_lo);
  const int64_t row1 = r_hi > last ? n - 1 : static_cast<int64_t>(r_hi);
  for (int64_t row = row0; row <= row1; ++row) {
    const double fz = static_cast<double>(row) + 0.5 - pz;
    for (int64_t col = col0; col <= col1; ++col) {
      const double fx = static_cast<double>(col) + 0.5 - px;
      cell(static_cast<std::size_t>(row * n + col), res * std::sqrt(fx * fx + fz * fz));
    }
  }
}

// Calls item(chunk, offset) for every record of the cached chunks under the
// raster widened by `margin`.
template <typename Item>
void scan(const Items& items, double x0, double z0, int64_t n, double res, double margin, Item&& item) {
  // Without a positive finite cell size there are no cells to mark (a
  // negative one would make every distance negative, inside any disc).
  if (!(res > 0) || !std::isfinite(res)) return;
  const double span = static_cast<double>(n) * res;
  // The margin brings in items that stand outside the raster but whose discs reach over its edge.
  const ChunkRange range = chunk_range(x0 - margin, x0 + span + margin, z0 - margin, z0 + span + margin);
  if (range.empty() || items.cache == nullptr) return;
  for (const auto& [chunk, list] : items.cache->window(range.x0, range.x1, range.z0, range.z1))
    for (std::size_t o = 0; o + kRecord <= list->size(); o += kRecord) item(chunk, *list, o);
}

bool is_depleted(const Items& items, std::string& key, ChunkKey chunk, double id) {
  if (items.depleted == nullptr || items.depleted->empty()) return false;
  item_key(key, chunk.cx, chunk.cz, id);
  return items.depleted->contains(key);
}

}  // namespace

int64_t mask_side(int64_t n) noexcept { return std::clamp<int64_t>(n, 1, kMaxMaskSide); }

std::vector<uint8_t> stone_mask(const Items& items, double x0, double z0, int64_t n, double res) {
  // Rows are as long as the held n, so a caller who asked for a size out of range must index with
  // mask_side(n).
  n = mask_side(n);
  std::vector<uint8_t> out(static_cast<std::size_t>(n * n), 0);
  const std::shared_ptr<const roads::Bare> bare = roads::bare();
  std::string key;
  scan(items, x0, z0, n, res, 3, [&](ChunkKey chunk, const std::vector<float>& v, std::size_t o) {
    const bool stone = v[o] == kStoneCode;
    if (!stone && kind_byte(v[o]) != ScatterKind::Rock) return;
    const double x = v[o + 2], z = v[o + 4], s = v[o + 5];
    if (on_bare(bare.get(), x, z)) return;
    if (!stone && is_depleted(items, key, chunk, v[o + 1])) return;
    const double ro = 1.1 * s;
    const double full = 0.75 * s;
    cells_near(x, z, ro, x0, z0, n, res, [&](std::size_t i, double d) {
      // Falls linearly between the two radii: at scale 2, ro = 2.2 and full = 1.5, so d = 1.78
      // gives 0.6, stored as 153.
      const uint8_t b = to_byte(255 * clamp((ro - d) / (ro - full), 0, 1));
      if (b > out[i]) out[i] = b;
    });
  });
  return out;
}

std::vector<uint8_t> foot_mask(const Items& items, double x0, double z0, int64_t n, double res) {
  n = mask_side(n);
  std::vector<uint8_t> out(static_cast<std::size_t>(n * n) * 4, 0);
  const std::shared_ptr<const roads::Bare> bare = roads::bare();
  std::string key;
  // The margin of 9 equals the largest disc radius the clamps below allow, so raising a clamp
  // beyond it means raising the margin too.
  scan(items, x0, z0, n, res, 9, [&](ChunkKey chunk, const std::vector<float>& v, std::size_t o) {
    const bool stone = v[o] == kStoneCode;
    const uint8_t kind = kind_byte(v[o]);
    double f;
    int channel = 0;  // the second channel, 0 for none
    if (stone || kind == ScatterKind::Rock) {
      f = 1.7;
      channel = 3;
    } else if (kind == ScatterKind::Broadleaf || kind == ScatterKind::Fruit) {
      f = 2.2;
      channel = 1;
    } else if (kind == ScatterKind::Pine) {
      f = 2.2;
      channel = 2;
    } else if (kind == ScatterKind::Bush || kind == ScatterKind::Cactus) {
      f = 1.2;
    } else {
      return;
    }
    const double x = v[o + 2], z = v[o + 4], s = v[o + 5];
    if (on_bare(bare.get(), x, z)) return;
    if (!stone && is_depleted(items, key, chunk, v[o + 1])) return;
    // An exact comparison works because f was set from the same literal; a changed tree factor
    // must be changed here too.
    const bool tree = f == 2.2;
    const double u = clamp(s * f, 0.6, 6.0);
    double w = 0;
    // w stays 0 for bushes and cacti, whose callback returns before dividing by it.
    if (channel != 0) w = tree ? clamp(4.6 * s, 2.5, 9.0) : clamp(2 * s, 0.9, 4.5);
    cells_near(x, z, std::max(u, w), x0, z0, n, res, [&](std::size_t i, double d) {
      uint8_t* cell = &out[i * 4];
      const double c = clamp(1 - d / u, 0, 1);
      const uint8_t foot = to_byte(255 * c * c);
      if (foot > cell[0]) cell[0] = foot;
      if (channel == 0) return;
      // Capped so that cells beyond w give a = 0; otherwise a would turn negative and take away
      // coverage left by other items.
      const double q = std::min(d / w, 1.0);
      double a = 1 - q * q;
      if (tree) a = a * 0.8;
      const double old = cell[channel];
      // Moves the channel part of the way to 255, so overlaps add up without overflow: a = 0.6
      // takes 0 to 153, and a second such tree takes 153 to 214.
      cell[channel] = to_byte(old + a * (255 - old));
    });
  });
  return out;
}

}  // namespace scene::scatter
