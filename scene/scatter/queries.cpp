/*
 * Scans chunk item lists, flat float arrays cut into records of kRecord values: slot 0 is the kind
 * code, 1 the id, 2 to 4 the position, 5 the scale, 6 the rotation and 10 the variant. nearby,
 * felled and find_model get lists through a Fetcher made for the call, while fall_way reads the
 * cache's window directly. A tree's shape is not in its record: it is worked out from a hash of
 * the stored position, so the hash must be fed the record's own float values, widened to double.
 */
#include "scene/scatter/queries.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/saturate.hpp"
#include "scene/scatter/placement.hpp"
#include "scene/scatter/records.hpp"
#include "scene/scatter/rebuild.hpp"
#include "sim/js/math.hpp"
#include "sim/js/text.hpp"
#include "sim/world/scatter.hpp"

namespace scene::scatter {
namespace {

using world::ScatterKind;

// How a query gets a chunk's list.
enum class Fetch {
  Store,  // build what is missing and keep it in the shared cache
  Memo,   // build what is missing and keep it for this call only
  Once,   // build what is missing for this use only
};

// Looks in the shared cache first in all modes, so a list inserted there meanwhile is used before
// a private copy. It keeps a reference to the Items, which must outlive it.
class Fetcher {
 public:
  Fetcher(const Items& items, Fetch mode) : items_(items), mode_(mode) {}

  ChunkList get(int64_t cx, int64_t cz) {
    // Tested in 64 bits before the narrowing casts, which would otherwise turn a far chunk into
    // some other one. This is the sole null result, so callers whose chunk numbers already fit 32
    // bits use the list without a test.
    if (cx < INT32_MIN || cx > INT32_MAX || cz < INT32_MIN || cz > INT32_MAX) return nullptr;
    const ChunkKey k{static_cast<int32_t>(cx), static_cast<int32_t>(cz)};
    if (ChunkList hit = items_.cache->find(k)) return hit;
    if (mode_ == Fetch::Memo) {
      const auto it = memo_.find({k.cx, k.cz});
      if (it != memo_.end()) return it->second;
    }
    ChunkList built = std::make_shared<const std::vector<float>>(items_.source->build(k.cx, k.cz));
    if (mode_ == Fetch::Store) items_.cache->insert(k, built);
    if (mode_ == Fetch::Memo) memo_.emplace(std::pair{k.cx, k.cz}, built);
    return built;
  }

 private:
  const Items& items_;
  Fetch mode_;
  std::map<std::pair<int32_t, int32_t>, ChunkList> memo_;
};

// Takes 64 bits so that a ring offset added to a saturated chunk number is compared before any
// narrowing.
bool in_world(int64_t c) { return c >= kWorldChunkMin && c <= kWorldChunkMax; }

// A reach the queries accept: not negative, not a number; at most kMaxReach.
std::optional<double> usable_reach(double reach) {
  // The negated comparison also rejects not-a-number, which a plain test for below zero would let
  // through. Infinity passes and becomes kMaxReach.
  if (!(reach >= 0)) return std::nullopt;
  return std::min(reach, kMaxReach);
}

// The key argument is scratch space that gets overwritten; passing the same string for many
// records reuses its storage. With no depleted set, or an empty one, no key text is built.
bool depleted_key(const Items& items, std::string& key, int32_t cx, int32_t cz, double id) {
  if (items.depleted == nullptr || items.depleted->empty()) return false;
  item_key(key, cx, cz, id);
  return items.depleted->contains(key);
}

// Whether a lone broadleaf of `scale` at (x, z) in chunk `own` is crowded by
// a broadleaf, pine or fruit tree of the 3 x 3 chunks around it (depleted or
// on bare ground alike).
bool crowded(Fetcher& fetch, ChunkKey own, double x, double z, double scale) {
  for (int64_t dz = -1; dz <= 1; ++dz)
    for (int64_t dx = -1; dx <= 1; ++dx) {
      const ChunkList list = fetch.get(int64_t{own.cx} + dx, int64_t{own.cz} + dz);
      // Null here means a neighbour beyond the 32-bit chunk range, possible when felled is given a
      // key at its very edge.
      if (!list) continue;
      const std::vector<float>& v = *list;
      for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
        const uint8_t k = kind_byte(v[o]);
        if (k != ScatterKind::Broadleaf && k != ScatterKind::Pine && k != ScatterKind::Fruit) continue;
        // The scale is that of the tree being asked about, not the neighbour's. The tree's own
        // record is scanned as well and arrives with offset (0, 0).
        if (crowds(static_cast<double>(v[o + 2]) - x, static_cast<double>(v[o + 4]) - z, scale)) return true;
      }
    }
  return false;
}

std::optional<int32_t> parse_int32(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Rejects both empty text and a lone sign.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Stopping at the first value past 2147483648 keeps long digit strings from overflowing v.
    // That one value is let through because "-2147483648" is valid; the range test after the sign
    // is applied then refuses it without the minus.
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The trunk model number of a record, -1 when its kind has none.
int64_t model_of(uint8_t kind, double h, double y, double variant) {
  switch (kind) {
    // The clamp keeps a broadleaf within 5..15, so it cannot be taken for a pine or the fruit
    // tree.
    case ScatterKind::Broadleaf: return 5 + std::clamp(broadleaf_kind(h, variant), 0, 10);
    case ScatterKind::Pine: return pine_kind(h, y);
    case ScatterKind::Fruit: return 16;
    case ScatterKind::Cactus: {
      // The draw splits cacti by thresholds: 0.3 gives model 17, 0.5 gives 18 and 0.9 gives 19.
      const double g = tree_draw(h);
      return g < 0.45 ? 17 : (g < 0.87 ? 18 : 19);
    }
    default: return -1;
  }
}

}  // namespace

std::vector<NearbyHit> nearby(const Items& items, double x, double z, double reach,
                              std::span<const std::string> kinds) {
  std::vector<NearbyHit> out;
  if (items.source == nullptr) return out;
  const std::optional<double> r = usable_reach(reach);
  if (!r) return out;
  // One flag per possible byte value, so a kind byte indexes it without a bounds test and a name
  // given twice changes nothing.
  bool wanted[256] = {};
  for (const std::string& name : kinds) {
    const uint8_t k = ScatterKind::from_name(name);
    if (k != ScatterKind::kNone) wanted[k] = true;
  }
  const ChunkRange range = chunk_range(x - *r, x + *r, z - *r, z + *r).clipped(kWorldChunkMin, kWorldChunkMax);
  if (range.empty()) return out;
  const double r2 = *r * *r;
  Fetcher fetch(items, Fetch::Store);
  std::string key;
  for (int32_t cz = range.z0; cz <= range.z1; ++cz)
    for (int32_t cx = range.x0; cx <= range.x1; ++cx) {
      const ChunkList list = fetch.get(cx, cz);
      const std::vector<float>& v = *list;
      for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
        // A loose stone has its own code but is asked for as a rock, so it must be mapped before
        // the lookup in wanted.
        const uint8_t k = v[o] == kStoneCode ? uint8_t{ScatterKind::Rock} : kind_byte(v[o]);
        if (!wanted[k]) continue;
        const double dx = static_cast<double>(v[o + 2]) - x;
        const double dz = static_cast<double>(v[o + 4]) - z;
        if (dx * dx + dz * dz > r2) continue;
        NearbyHit hit;
        hit.kind = k;
        hit.x = v[o + 2];
        hit.y = v[o + 3];
        hit.z = v[o + 4];
        hit.scale = v[o + 5];
        item_key(hit.key, cx, cz, v[o + 1]);
        // The two flags come from separate lookups, so either can be set without the other. The
        // mark is added to a copy because hit.key is returned without it.
        if (items.depleted != nullptr && !items.depleted->empty()) {
          hit.depleted = items.depleted->contains(hit.key);
          key = hit.key;
          key += kChopMark;
          hit.chopped = items.depleted->contains(key);
        }
        out.push_back(std::move(hit));
      }
    }
  return out;
}

std::optional<ParsedKey> parse_key(std::string_view key) {
  const std::size_t a = key.find(',');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = key.find(',', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::size_t c = key.find(',', b + 1);
  const auto cx = parse_int32(key.substr(0, a));
  const auto cz = parse_int32(key.substr(a + 1, b - a - 1));
  if (!cx || !cz) return std::nullopt;
  // The id is a view into the caller's text, which must outlive the result. For "3,-2,17,x" this
  // gives chunk (3, -2) and id "17"; with no third comma the id runs to the end.
  return ParsedKey{*cx, *cz, key.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1)};
}

// Neither the depleted set nor bare ground is consulted, so an item already marked as depleted is
// still described.
std::optional<Felled> felled(const Items& items, std::string_view key) {
  if (items.source == nullptr) return std::nullopt;
  const std::optional<ParsedKey> parsed = parse_key(key);
  if (!parsed) return std::nullopt;
  Fetcher fetch(items, Fetch::Once);
  const ChunkList list = fetch.get(parsed->cx, parsed->cz);
  const std::vector<float>& v = *list;
  std::size_t at = v.size();
  for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
    if (v[o] == kFillCode) continue;
    // Ids are compared as text, so the key must spell the number just as num_str does: "017" does
    // not find id 17. The first match wins.
    if (js::num_str(v[o + 1]) == parsed->id) {
      at = o;
      break;
    }
  }
  if (at == v.size()) return std::nullopt;

  const float code = v[at];
  const uint8_t kind = kind_byte(code);
  const double x = v[at + 2], y = v[at + 3], z = v[at + 4];
  const double s = v[at + 5], rot = v[at + 6];
  const double variant = v[at + 10];
  Felled f;
  f.x = x;
  f.z = z;
  f.scale = s;
  if (code == kStoneCode || kind == ScatterKind::Rock) {
    const Lie lie = rock_lie(items.source->terrain(), x, z, code == kStoneCode, s, rot);
    const Mat3& b = lie.basis;
    f.kind = kKindNames[ScatterKind::Rock];
    f.shape = 0;
    f.y = y - 0.15 - lie.drop;
    // Three rows of four: a row of the scaled basis followed by x, the lowered y or z. The last
    // four values are record slots 7 to 10, copied unchanged.
    f.buf = std::array<float, 16>{common::to_float32(b[0] * s), common::to_float32(b[1] * s), common::to_float32(b[2] * s), common::to_float32(x),
                                  common::to_float32(b[3] * s), common::to_float32(b[4] * s), common::to_float32(b[5] * s), common::to_float32(f.y),
                                  common::to_float32(b[6] * s), common::to_float32(b[7] * s), common::to_float32(b[8] * s), common::to_float32(z),
                                  v[at + 7],        v[at + 8],        v[at + 9],        v[at + 10]};
    return f;
  }
  if (kind == ScatterKind::Pine || kind == ScatterKind::Broadleaf) {
    const double h = tree_hash(x, z);
    int32_t shape;
    if (kind == ScatterKind::Pine) {
      shape = pine_kind(h, y);
    } else {
      shape = broadleaf_kind(h, variant);
      // A lone broadleaf with trees too close takes shape 0 instead. This is why the fetcher is
      // still needed here: the check may build the chunks around this one.
      if (shape == kLoneBroadleaf && crowded(fetch, {parsed->cx, parsed->cz}, x, z, s)) shape = 0;
    }
    // The hash varies width from 0.85 to 1.15 and height from 0.8 to 1.25 times the scale. With h
    // = 0.5 and scale 2, frac(26.65) = 0.65 gives a width of 2.09 and frac(15.55) = 0.55 a height
    // of 2.095.
    const double sh = (frac(53.3 * h) * 0.3 + 0.85) * s;
    const double sv = (frac(31.1 * h) * 0.45 + 0.8) * s;
    const double cr = js::math::cos_v8(rot);
    const double sr = js::math::sin_v8(rot);
    f.kind = kKindNames[kind];
    f.shape = shape;
    f.y = y - 0.15;
    f.buf = std::array<float, 16>{common::to_float32(cr * sh),  0,          common::to_float32(sr * sh), common::to_float32(x),
                                  0,                common::to_float32(sv), 0,               common::to_float32(f.y),
                                  common::to_float32(-sr * sh), 0,          common::to_float32(cr * sh), common::to_float32(z),
                                  v[at + 7],        v[at + 8],  v[at + 9],       v[at + 10]};
    return f;
  }
  // Ends before the name lookup for codes of 16 and up. Kinds that get past it have no shape or
  // buf, and their y is not lowered by 0.15.
  if (kind >= 16) return std::nullopt;
  f.kind = kKindNames[kind];
  f.y = y;
  return f;
}

std::optional<FoundModel> find_model(const Items& items, double x, double z, double reach, int64_t model) {
  if (items.source == nullptr) return std::nullopt;
  const std::optional<double> r = usable_reach(reach);
  // No record has a model outside 0..19: searching every ring finds nothing.
  if (!r || model < 0 || model >= kModelCount) return std::nullopt;
  // Saturating keeps a far-off point from overflowing the conversion, and the 64-bit variables
  // leave room for adding ring offsets.
  const int64_t c0x = common::saturate_floor<int32_t>(x / 64);
  const int64_t c0z = common::saturate_floor<int32_t>(z / 64);
  // The point lies inside ring 0, so rounding up covers the whole reach: 100 needs 2 rings and 512
  // needs 8.
  const int64_t last_ring = common::saturate_cast<int32_t>(std::ceil(*r / 64));
  const double r2 = *r * *r;
  Fetcher fetch(items, Fetch::Memo);
  std::string key;
  std::optional<FoundModel> best;
  double best_d2 = 0;
  const std::shared_ptr<const roads::Bare> bare = roads::bare();

  const auto visit = [&](int64_t cx, int64_t cz) {
    if (!in_world(cx) || !in_world(cz)) return;
    const ChunkList list = fetch.get(cx, cz);
    const std::vector<float>& v = *list;
    for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
      if (v[o] == kStoneCode) continue;
      const uint8_t kind = kind_byte(v[o]);
      const double rx = v[o + 2], ry = v[o + 3], rz = v[o + 4], rs = v[o + 5];
      const double h = tree_hash(rx, rz);
      // The cheap tests come first; the crowding check is last because it may build up to nine
      // chunks.
      if (model_of(kind, h, ry, v[o + 10]) != model) continue;
      const double d2 = (rx - x) * (rx - x) + (rz - z) * (rz - z);
      if (!(d2 <= r2)) continue;
      // At equal distance the tree visited first is kept.
      if (best && !(d2 < best_d2)) continue;
      if (on_bare(bare.get(), rx, rz)) continue;
      if (depleted_key(items, key, static_cast<int32_t>(cx), static_cast<int32_t>(cz), v[o + 1])) continue;
      if (kind == ScatterKind::Broadleaf && broadleaf_kind(h, v[o + 10]) == kLoneBroadleaf &&
          crowded(fetch, {static_cast<int32_t>(cx), static_cast<int32_t>(cz)}, rx, rz, rs))
        continue;
      best = FoundModel{v[o + 2], v[o + 3], v[o + 4], v[o + 5], model};
      best_d2 = d2;
    }
  };

  for (int64_t ring = 0; ring <= last_ring; ++ring) {
    for (int64_t dz = -ring; dz <= ring; ++dz) {
      // The top and bottom rows are walked in full and the rows between at their two ends, so no
      // chunk is visited twice; ring 0 is a single visit.
      if (dz == -ring || dz == ring) {
        for (int64_t dx = -ring; dx <= ring; ++dx) visit(c0x + dx, c0z + dz);
      } else {
        visit(c0x - ring, c0z + dz);
        visit(c0x + ring, c0z + dz);
      }
    }
    // Tested after the whole ring, so the closest tree among its chunks wins, not the first one
    // visited.
    if (best) break;
  }
  return best;
}

FallWay fall_way(const Items& items, double x, double z, double away_x, double away_z, double length) {
  // The floor keeps a zero push from dividing by zero; the direction is then (0, 0).
  const double norm = std::max(std::hypot(away_x, away_z), 1e-6);
  const double d0x = away_x / norm;
  const double d0z = away_z / norm;
  if (items.source == nullptr) return {common::to_float32(d0x), common::to_float32(d0z), 1.5707964f};
  double L = length;
  if (!(L >= 2)) L = 2;  // not-a-number too
  if (L > 40) L = 40;
  // The trunk's clearance is at most 1.8 plus the obstacle's radius, so 6 beyond the tip takes in
  // every obstacle with a radius up to 4.2.
  const double R = 6 + L;

  struct Obstacle {
    double ox, oz, r;
  };
  std::vector<Obstacle> obstacles;
  const std::shared_ptr<const roads::Bare> bare = roads::bare();
  const ChunkRange range = chunk_range(x - R, x + R, z - R, z + R);
  std::string key;
  for (const auto& [chunk, list] : items.cache->window(range.x0, range.x1, range.z0, range.z1)) {
    const std::vector<float>& v = *list;
    for (std::size_t o = 0; o + kRecord <= v.size(); o += kRecord) {
      double f;
      switch (kind_byte(v[o])) {
        case ScatterKind::Broadleaf:
        case ScatterKind::Pine:
        case ScatterKind::Fruit: f = 1.4; break;
        case ScatterKind::Bush:
        case 12: f = 1.1; break;  // a fill shrub
        case ScatterKind::Rock:
        case ScatterKind::Cactus: f = 0.9; break;
        default: continue;  // loose stones and small plants never count
      }
      const double ox = static_cast<double>(v[o + 2]) - x;
      const double oz = static_cast<double>(v[o + 4]) - z;
      const double d = std::hypot(ox, oz);
      // Drops whatever stands at the base, above all the falling tree's own record, which would
      // otherwise tend to count against all directions alike.
      if (d < 0.3 || d > R) continue;
      if (on_bare(bare.get(), v[o + 2], v[o + 4])) continue;
      if (depleted_key(items, key, chunk.cx, chunk.cz, v[o + 1])) continue;
      obstacles.push_back({ox, oz, f * static_cast<double>(v[o + 5])});
    }
  }

  const Terrain& terrain = items.source->terrain();
  const double h0 = terrain.height(x, z);
  // Steps of 15 degrees, the straight direction first and then alternating sides outward, so the
  // index i also ranks how far the turn is.
  static constexpr int kTurns[11] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
  double dx = d0x, dz = d0z;
  double best = 0;
  for (int i = 0; i < 11; ++i) {
    const double t = kTurns[i] * 0.2617993877991494;
    const double sn = std::sin(t), cs = std::cos(t);
    const double cx = cs * d0x - sn * d0z;
    const double cz = sn * d0x + cs * d0z;
    const double reach = 0.6 * L;
    // Average slope from the base to 60 percent of the length; for L = 20 the ground is sampled 12
    // out. Falling downhill gives a negative slope, which costs nothing in the score.
    const double slope = (terrain.height(x + reach * cx, z + reach * cz) - h0) / reach;
    int hits = 0;
    for (const Obstacle& ob : obstacles) {
      // The closest point of the trunk's line, held between 1 and L; L is at least 2, so the
      // bounds stay in order.
      const double along = std::clamp(ob.ox * cx + ob.oz * cz, 1.0, L);
      // The margin grows from 0.4 to 1.8 over the outer 55 percent of the trunk. For L = 20 it is
      // 0.4 up to 9, 1.1 at 14.5 and 1.8 at the tip.
      const double clearance = 0.4 + 1.4 * std::clamp((along / L - 0.45) / 0.55, 0.0, 1.0) + ob.r;
      if (std::hypot(ob.ox - cx * along, ob.oz - cz * along) < clearance) ++hits;
    }
    // A slope of 0.6 costs 4 * 0.25 = 1, as much as one obstacle. The turn term reaches 0.1 at
    // most, so it cannot outweigh an obstacle.
    const double score = 4 * std::max(slope - 0.35, 0.0) + hits + 0.01 * i;
    if (i == 0 || score < best) {
      best = score;
      dx = cx;
      dz = cz;
    }
  }

  // Tilt from the vertical, one degree at a time from 36 degrees until the
  // trunk meets the ground; 115 degrees at most.
  constexpr double kStep = 0.017453292519943295;
  constexpr double kLast = 2.007128639793479;
  // This is 35 degrees, one step before the first angle tried, and the result if the trunk already
  // meets the ground at 36.
  double previous = 0.6108652381980153;
  double tilt = previous;
  while (true) {
    const double a = previous + kStep;
    const double sa = std::sin(a), ca = std::cos(a);
    bool meets = false;
    for (double s = 2; s <= L && !meets; s += 0.5) {
      const double px = x + dx * sa * s;
      const double pz = z + dz * sa * s;
      // The trunk point s along sits ca * s above the base; the left side is the ground's rise
      // plus a thickness allowance that stops growing at s = 5. On flat ground contact needs a
      // cosine below 0.05, first true at 88 degrees, so the tilt returned is 87.
      meets = std::min(0.05 * s, 0.25) + (terrain.height(px, pz) - h0) > ca * s;
    }
    if (meets) {
      tilt = previous;
      break;
    }
    // Ends the loop when nothing is met, as over ground that drops away.
    if (!(a < kLast)) {
      tilt = a;
      break;
    }
    previous = a;
  }
  return {common::to_float32(dx), common::to_float32(dz), common::to_float32(tilt)};
}

}  // namespace scene::scatter
