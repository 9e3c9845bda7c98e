/*
 * Turns the cached chunk item lists around the camera into sorted instance buffers and a list of
 * nearby trunks. rebuild first has build_missing fill the cache, then indexes the window's trees
 * in a TreeGrid, and only then walks the items, since a tree's neighbours may lie in another
 * chunk's list. An item that is to be drawn becomes one or two Requests sharing its placement;
 * Drawer tests them against squared distance limits and appends 16 floats per instance to the
 * buffer of their PieceKey. Only the chunk building is parallel, so the grid and the Drawer need
 * no locks.
 */
#include "scene/scatter/rebuild.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <numbers>
#include <unordered_map>

#include "common/elapsed.hpp"
#include "common/failure.hpp"
#include "common/processors.hpp"
#include "common/saturate.hpp"
#include "common/together.hpp"
#include "scene/scatter/bare.hpp"
#include "scene/scatter/chunk_items.hpp"
#include "scene/scatter/placement.hpp"
#include "sim/js/math.hpp"
#include "sim/js/text.hpp"
#include "sim/world/scatter.hpp"
#include "tables/tables.hpp"

namespace scene::scatter {
namespace {

constexpr double kPi = std::numbers::pi;
// Stands for "no limit" in the squared distance tests: every finite distance passes d2 <=
// kMaxDouble.
constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Squared distances.
constexpr double kView2 = 14400;          // views split beyond 120 units
constexpr double kHeath2 = 9025;          // heath within 95
constexpr double kSmall2 = 22500;         // ferns, flowers, mushrooms, berries, fruits within 150
constexpr double kReed2 = 49500.00000000001;
constexpr double kTrunk2 = 12100;         // trunks for the walker within 110
// Just below 3.05: the band of a trunk's height that the walker meets.
constexpr double kTrunkBand = 3.0499999999999994;

struct CellHash {
  // The multiplication spreads the first coordinate before the second is mixed in, so (1, 2) and
  // (2, 1) hash differently; the shift then folds high bits into the low ones.
  std::size_t operator()(const std::pair<int64_t, int64_t>& c) const noexcept {
    const uint64_t h = static_cast<uint64_t>(c.first) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.second);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
using Cell = std::pair<int64_t, int64_t>;

// Floors rather than truncates, so cells stay 8 units wide across zero: x = -3 gives cell -1 and x
// = 3 gives cell 0.
Cell tree_cell(double x, double z) {
  return {common::saturate_floor<int64_t>(x / 8), common::saturate_floor<int64_t>(z / 8)};
}

bool is_tree_code(float k) { return k == 0 || k == 1 || k == 10; }

// The broadleaf, pine and fruit trees of the window, by 8-unit cell.
class TreeGrid {
 public:
  explicit TreeGrid(const std::vector<CachedChunk>& lists) {
    for (const auto& [key, list] : lists) {
      const std::vector<float>& v = *list;
      // The bound drops an incomplete record at the end of a list instead of reading past it.
      for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
        if (!is_tree_code(v[o])) continue;
        const double x = v[o + 2];
        const double z = v[o + 4];
        cells_[tree_cell(x, z)].emplace_back(x, z);
      }
    }
  }

  // Whether a tree of the 5 x 5 cells around (x, z) crowds a lone broadleaf.
  bool crowded(double x, double z, double scale) const {
    const Cell c = tree_cell(x, z);
    // Two cells each way cover at least 16 units around the point, wherever it stands in its own
    // cell. The grid holds raw records, so trees that are felled or hidden on bare ground still
    // count, and felling one leaves its neighbours' variants unchanged.
    for (int64_t dz = -2; dz <= 2; ++dz)
      for (int64_t dx = -2; dx <= 2; ++dx) {
        const auto it = cells_.find({c.first + dx, c.second + dz});
        if (it == cells_.end()) continue;
        for (const auto& [tx, tz] : it->second)
          if (crowds(tx - x, tz - z, scale)) return true;
      }
    return false;
  }

 private:
  std::unordered_map<Cell, std::vector<std::pair<double, double>>, CellHash> cells_;
};

struct PieceHash {
  // Packs the key without overlap: view in bits 0 to 7, mode from 8, kind from 16, variant from
  // 24. The unsigned casts keep a negative view or variant from sign-extending over the other
  // fields; view -1 becomes 255.
  std::size_t operator()(const PieceKey& k) const noexcept {
    return std::hash<uint64_t>{}((static_cast<uint64_t>(static_cast<uint32_t>(k.variant)) << 24) ^
                                 (static_cast<uint64_t>(k.kind) << 16) ^ (static_cast<uint64_t>(k.mode) << 8) ^
                                 static_cast<uint8_t>(k.view));
  }
};

struct Tint {
  double r = 1, g = 1, b = 1;
};

// One model to place, before its level of detail is chosen. The basis is borrowed and must outlive
// the draw call; e is the extra value that ends the instance.
struct Request {
  uint8_t kind = 0;
  double px = 0, py = 0, pz = 0;
  const Mat3* basis = nullptr;
  double sa = 1, sv = 1;
  Tint tint;
  double e = 0;
  int32_t variant = 0;
};

class Drawer {
 public:
  explicit Drawer(const Settings& s) {
    shadow2_ = s.shadow_reach * s.shadow_reach;
    cast2_ = s.cast_reach * s.cast_reach;
    detail2_ = s.tree_detail > 0 ? s.tree_detail * s.tree_detail : kMaxDouble;
    detail_on_ = s.tree_detail > 0;
    if (s.reach > 0) {
      // Between reach - overlap and reach + overlap a tree is drawn both ways, as long as far2_
      // still allows the impostor: reach 200 with overlap 20 gives 180 to 220 units. The clamp
      // keeps an overlap larger than the reach from squaring a negative number into a positive
      // limit.
      const double n = std::max(s.reach - s.overlap, 0.0);
      near2_ = n * n;
      outer2_ = (s.reach + s.overlap) * (s.reach + s.overlap);
    } else {
      near2_ = outer2_ = kMaxDouble;
    }
    far2_ = s.far_reach > 0 ? (s.overlap + s.far_reach) * (s.overlap + s.far_reach) : kMaxDouble;
  }

  // One draw request of an item at squared distance d2 and offset (dx, dz)
  // from the camera: 0, 1 or 2 instances.
  void draw(const Request& r, double d2, double dx, double dz) {
    const uint8_t c = r.kind;
    if (c == kHeath && d2 > kHeath2) return;
    if ((c == world::ScatterKind::Fern || c == world::ScatterKind::Flower || c == world::ScatterKind::Mushroom ||
         c == kBerries || c == kFruits) &&
        d2 > kSmall2)
      return;
    if (c == world::ScatterKind::Reed && d2 > kReed2) return;

    // Stays false for kinds not tested below, so a bush or a fern has mode 0 at whatever distance
    // it is drawn.
    bool far = false;
    if (c == world::ScatterKind::Pine || c == world::ScatterKind::Rock || c == kStump ||
        c == world::ScatterKind::Cactus)
      far = d2 > shadow2_;
    else if (c == world::ScatterKind::Broadleaf || c == world::ScatterKind::Fruit)
      far = d2 > shadow2_ || (detail_on_ && d2 > detail2_);

    int8_t view = -1;
    const bool sided = c == world::ScatterKind::Broadleaf || c == world::ScatterKind::Pine ||
                       c == world::ScatterKind::Bush || c == world::ScatterKind::Rock ||
                       c == world::ScatterKind::Fruit || c == kFruits || c == kBerries ||
                       c == world::ScatterKind::Mushroom;
    if (sided && d2 > kView2) {
      // Eight sectors of 45 degrees by the bearing from camera to item. An item due +x has atan2 0
      // and gets (0 + pi) / 2pi * 8 = 4; one due -x can reach exactly 8, which the modulo wraps to
      // 0.
      const int32_t v = common::saturate_floor<int32_t>((std::atan2(dz, dx) + kPi) / (2 * kPi) * 8);
      view = static_cast<int8_t>(((v % 8) + 8) % 8);
    }

    bool full = true;
    bool impostor = false;
    // Extra value of the impostor. Impostors of one view share a buffer, so m tells the models
    // apart: pines 0 to 4 plus a fraction, broadleaves 5 to 15, fruit trees 16. A pine of variant
    // 3 with e = 0.4 gives 3.4; the cap of 0.99 keeps the fraction from reaching the next variant.
    double m = 0;
    const bool tree =
        c == world::ScatterKind::Broadleaf || c == world::ScatterKind::Pine || c == world::ScatterKind::Fruit;
    if (tree) {
      if (c == world::ScatterKind::Broadleaf)
        m = std::clamp(r.variant, 0, 10) + 5;
      else if (c == world::ScatterKind::Pine)
        m = std::clamp(r.variant, 0, 4) + std::min(std::max(r.e, 0.0), 0.99);
      else
        m = 16;
      if (d2 <= near2_) {
        full = true;
      } else if (d2 <= far2_) {
        impostor = true;
        full = d2 < outer2_;
      } else {
        full = false;
      }
    }
    if (!full && !impostor) return;
    const uint8_t mode = !far ? 0 : (d2 <= cast2_ ? 3 : 1);
    if (full) append({r.variant, c, mode, view}, r, r.e);
    if (impostor) append({0, kTrees, 2, view}, r, m);
    // Counts the request once, even when it gave both a full model and an impostor.
    ++items_;
  }

  // Moves the buffers out, so call it once, after the last draw. The sort is needed because the
  // hash map yields its keys in no defined order.
  Built finish() {
    Built b;
    b.pieces.reserve(pieces_.size());
    for (auto& [key, values] : pieces_) b.pieces.push_back({key, std::move(values)});
    std::sort(b.pieces.begin(), b.pieces.end(), [](const Piece& a, const Piece& c) { return a.key < c.key; });
    b.items = items_;
    return b;
  }

 private:
  void append(const PieceKey& key, const Request& r, double e) {
    std::vector<float>& out = pieces_[key];
    const Mat3& B = *r.basis;
    const double row[16] = {B[0] * r.sa, B[1] * r.sv, B[2] * r.sa, r.px, B[3] * r.sa, B[4] * r.sv,
                            B[5] * r.sa, r.py,        B[6] * r.sa, B[7] * r.sv, B[8] * r.sa, r.pz,
                            r.tint.r,    r.tint.g,    r.tint.b,    e};
    for (double v : row) out.push_back(common::to_float32(v));
  }

  double shadow2_, cast2_, detail2_, near2_, outer2_, far2_;
  bool detail_on_;
  std::unordered_map<PieceKey, std::vector<float>, PieceHash> pieces_;
  int64_t items_ = 0;
};

unsigned parallelism(unsigned asked) {
  if (asked != 0) return asked;
  return common::usable_processors();
}

// Builds the missing chunks on scoped workers (the job's thread among them;
// fewer when the system refuses some) and caches each as soon as it is
// built. A chunk that could not be built stops the others, and its failure
// is rethrown as it was once every worker has ended, so that the job reports
// its own reason; but memory that ran out builds the chunks not cached yet
// again on fewer workers (common::together_each), and fails the job only on
// the job's thread alone.
void build_missing(const Job& job, const std::vector<ChunkKey>& missing, std::stop_token stop) {
  const std::size_t n = std::min<std::size_t>(parallelism(job.workers), missing.size());
  // Only lets the other workers skip work and guards no data, so relaxed order is enough; the
  // exception itself travels through together_each.
  std::atomic<bool> failed{false};
  const auto build = [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed) || stop.stop_requested()) return;
    try {
      const ChunkKey k = missing[i];
      job.cache->insert(k, std::make_shared<const std::vector<float>>(job.source->build(k.cx, k.cz)));
    } catch (const std::bad_alloc& e) {
      // A shortage stops no other chunk: the pool builds those left again
      // on fewer workers. Anything else fails the job.
      if (!common::is_shortage(e)) failed.store(true, std::memory_order_relaxed);
      throw;
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
      throw;
    }
  };
  common::together_each("zelk-scatter-w", static_cast<unsigned>(n), missing.size(), build);
}

}  // namespace

std::string piece_text(const PieceKey& key) {
  std::string out(key.kind < 16 ? kKindNames[key.kind] : std::string_view("?"));
  out += '|';
  out += std::to_string(key.mode);
  out += '|';
  out += std::to_string(key.view);
  out += '|';
  out += std::to_string(key.variant);
  return out;
}

std::vector<ChunkKey> window_chunks(int32_t cx, int32_t cz) {
  std::vector<ChunkKey> out;
  for (int64_t dz = -7; dz <= 7; ++dz)
    for (int64_t dx = -7; dx <= 7; ++dx) {
      // Offset (5, 4), at 6.40, is in; (6, 3), at 6.71, is out.
      if (std::sqrt(static_cast<double>(dx * dx + dz * dz)) > 6.5) continue;
      // The sums are 64-bit, so a camera chunk saturated at the int32 limits cannot overflow, and
      // the range test makes the narrowing casts below exact. A camera far outside the world gives
      // an empty window.
      const int64_t x = cx + dx;
      const int64_t z = cz + dz;
      if (x < kWorldChunkMin || x > kWorldChunkMax || z < kWorldChunkMin || z > kWorldChunkMax) continue;
      out.push_back({static_cast<int32_t>(x), static_cast<int32_t>(z)});
    }
  return out;
}

std::optional<Built> rebuild(const Job& job, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  const ChunkKey camera{common::saturate_floor<int32_t>(job.x / 64), common::saturate_floor<int32_t>(job.z / 64)};
  const std::vector<ChunkKey> wanted = window_chunks(camera.cx, camera.cz);
  const std::vector<ChunkKey> missing = job.cache->missing(wanted);
  if (!missing.empty()) build_missing(job, missing, stop);
  // A stop makes the workers skip chunks without throwing, so the window may be incomplete in the
  // cache here and must not be collected.
  if (stop.stop_requested()) return std::nullopt;
  // The keep distance, about 9.5 chunks, is wider than the 6.5 of the window, so a camera that
  // turns back finds its recent chunks still cached.
  const std::vector<CachedChunk> lists = job.cache->trim_and_collect(camera, kKeepChunks2, wanted);
  const TreeGrid grid(lists);

  Drawer drawer(job.settings);
  const double player_radius = tables::tables().world.PLAYER_RADIUS;
  const std::shared_ptr<const roads::Bare> bare = roads::bare();
  const Terrain& terrain = job.source->terrain();
  // Null stands for an empty set as well, which spares building a key for each item.
  const KeySet* depleted = job.depleted && !job.depleted->empty() ? job.depleted.get() : nullptr;
  const trunks::Profiles* profiles = job.profiles.get();
  std::vector<trunks::TrunkPlace> trunk_list;
  std::string key;

  for (const auto& [chunk, list] : lists) {
    if (stop.stop_requested()) return std::nullopt;
    const std::vector<float>& v = *list;
    for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
      const float code = v[o];
      const double id = v[o + 1];
      const double x = v[o + 2], y = v[o + 3], z = v[o + 4];
      const double s = v[o + 5], a = v[o + 6];
      const Tint tint{v[o + 7], v[o + 8], v[o + 9]};
      const double var = v[o + 10];
      // Bare ground hides an item whole: it gives neither an instance nor a trunk.
      if (bare && bare->at(x, z) >= roads::Bare::kHidden) continue;
      const double dx = x - job.x;
      const double dz = z - job.z;
      const double d2 = dx * dx + dz * dz;

      if (code == kFillCode) {
        const Mat3 basis = yaw(a);
        // The height varies by id between 0.8 and 1.2 of the scale: id 10 gives frac(3.7) = 0.7,
        // so 0.8 + 0.28 = 1.08.
        Request r{kHeath, x, y - 0.06, z, &basis, s, s * (0.8 + 0.4 * frac(0.37 * id)), tint, 0,
                  common::saturate_cast<int32_t>(var)};
        drawer.draw(r, d2, dx, dz);
        // Heath leaves before the depleted lookup, so it cannot be marked gone.
        continue;
      }
      const uint8_t kn = code == kStoneCode ? uint8_t{world::ScatterKind::Rock} : common::saturate_cast<uint8_t>(code);
      bool gone = false;
      bool chopped = false;
      if (depleted != nullptr) {
        item_key(key, chunk.cx, chunk.cz, id);
        gone = depleted->contains(key);
        // A fruit tree has two states under two keys: the plain key means its fruits are gone
        // while the tree stands, the key with the chop mark means that only a stump is left.
        if (kn == world::ScatterKind::Fruit) {
          key += kChopMark;
          chopped = depleted->contains(key);
        }
      }

      double py = (kn == world::ScatterKind::Pebble || kn == world::ScatterKind::Mushroom) ? y - 0.02 : y - 0.15;
      Mat3 basis = yaw(a);
      if (kn == world::ScatterKind::Rock) {
        const Lie lie = rock_lie(terrain, x, z, code == kStoneCode, s, a);
        basis = lie.basis;
        py = py - lie.drop;
      }
      // Drawn from the position alone, so an item keeps its lean, scale and variant from one
      // rebuild to the next.
      const double h = tree_hash(x, z);
      const double g = tree_draw(h);
      double sa = s, sv = s;
      const bool leans = kn == world::ScatterKind::Bush || kn == world::ScatterKind::Flower ||
                         kn == world::ScatterKind::Fern || kn == world::ScatterKind::Reed ||
                         kn == world::ScatterKind::Mushroom;
      if (leans) {
        // The lean is applied after the yaw, about a horizontal axis whose direction also comes
        // from h. For h = 0.5 the angle is 0.04 + 0.07 = 0.11 and the scale factor 0.82 + 0.36 *
        // 0.655, about 1.056.
        basis = mul(rod(js::math::cos_v8(40 * h), 0, js::math::sin_v8(40 * h), 0.04 + 0.14 * h), basis);
        sa = sv = s * (0.82 + 0.36 * frac(7.31 * h));
      } else if ((kn == world::ScatterKind::Broadleaf || kn == world::ScatterKind::Pine) && !gone) {
        // Different multipliers of h let width and height vary apart. A gone tree skips this, so
        // its stump keeps the plain scale s.
        sa = s * (0.85 + 0.3 * frac(53.3 * h));
        sv = s * (0.8 + 0.45 * frac(31.1 * h));
      }

      int32_t variant = 0;
      if (kn == world::ScatterKind::Pine) {
        variant = pine_kind(h, y);
      } else if (kn == world::ScatterKind::Broadleaf) {
        variant = broadleaf_kind(h, var);
        if (variant == kLoneBroadleaf && grid.crowded(x, z, s)) variant = 0;
      } else if (kn == world::ScatterKind::Cactus) {
        variant = g < 0.45 ? 0 : (g < 0.87 ? 1 : 2);
      }

      // Records a trunk for the walker when its profile, plus 0.3, reaches beyond the kind's plain
      // radius plus the player's. Indices run 0 to 4 for pines, 5 to 15 for broadleaves, 16 for
      // fruit trees and 17 to 19 for cacti. The negated comparison also rejects a not-a-number
      // distance.
      const auto trunk = [&](uint16_t index) {
        if (profiles == nullptr || index >= profiles->size() || !(d2 <= kTrunk2)) return;
        // Profiles are in unscaled model units, so the band is divided by sv (at 1.22 it ends near
        // 2.5) and the reach found is multiplied by sa afterwards.
        const double rr = (*profiles)[index].reach_any(0, kTrunkBand / sv);
        if (rr * sa + 0.3 > world::ScatterKind::radius(kn) * s + player_radius)
          trunk_list.push_back({x, py, z, sa, sv, a, index});
      };
      Request r{kn, x, py, z, &basis, sa, sv, tint, var, variant};
      const Tint white{};

      switch (kn) {
        case world::ScatterKind::Broadleaf:
        case world::ScatterKind::Pine:
          if (gone) {
            r.kind = kStump;
            // Stump variants are kept apart by offset: pines as they are, broadleaves from 100,
            // fruit trees at 200.
            r.variant = kn == world::ScatterKind::Pine ? variant : variant + 100;
            r.tint = white;
            drawer.draw(r, d2, dx, dz);
          } else {
            trunk(static_cast<uint16_t>(kn == world::ScatterKind::Pine ? std::clamp(variant, 0, 4)
                                                                       : 5 + std::clamp(variant, 0, 10)));
            drawer.draw(r, d2, dx, dz);
          }
          break;
        case world::ScatterKind::Bush: {
          // var packs the variant in its whole part and the extra value in its fraction: 2.45
          // gives variant 2 and e = 0.45 / 0.9 = 0.5. The 0.0001 lifts a value rounded just below
          // a whole number, such as 1.99999, to variant 2, and the max below then turns the small
          // negative rest into 0.
          const double n = std::floor(var + 0.0001);
          r.variant = common::saturate_cast<int32_t>(std::clamp(n, 0.0, 3.0));
          r.e = std::max(var - n, 0.0) / 0.9;
          drawer.draw(r, d2, dx, dz);
          if (!gone) {
            // The berries reuse the bush's request, so they keep its transform, variant and extra
            // value.
            r.kind = kBerries;
            r.tint = white;
            drawer.draw(r, d2, dx, dz);
          }
          break;
        }
        case world::ScatterKind::Cactus:
          // A gone cactus leaves no stump and no trunk.
          if (gone) break;
          trunk(static_cast<uint16_t>(17 + variant));
          drawer.draw(r, d2, dx, dz);
          break;
        case world::ScatterKind::Fruit:
          if (chopped) {
            r.kind = kStump;
            r.variant = 200;
            r.tint = white;
            drawer.draw(r, d2, dx, dz);
            break;
          }
          trunk(16);
          r.variant = 0;
          drawer.draw(r, d2, dx, dz);
          if (!gone) {
            // Each tree's fruits get their own tint: q = 0.5 gives green 0.87 and blue 0.725, and
            // a higher q lowers both.
            const double q = frac(13.7 * h);
            r.kind = kFruits;
            r.tint = {1.02, 1.08 - 0.42 * q, 0.85 - 0.25 * q};
            drawer.draw(r, d2, dx, dz);
          }
          break;
        case world::ScatterKind::Rock:
        case world::ScatterKind::Pebble:
        case world::ScatterKind::Flower:
        case world::ScatterKind::Fern:
        case world::ScatterKind::Reed:
        case world::ScatterKind::Mushroom:
          if (gone) break;
          r.variant = 0;
          drawer.draw(r, d2, dx, dz);
          break;
        default:
          break;  // codes beyond the known kinds are not drawn
      }
    }
  }

  Built b = drawer.finish();
  b.trunks = std::move(trunk_list);
  b.seed = job.source->seed();
  b.chunks = static_cast<int64_t>(lists.size());
  // Includes the time spent building missing chunks.
  b.ms = common::elapsed_ms(start);
  return b;
}

}  // namespace scene::scatter
