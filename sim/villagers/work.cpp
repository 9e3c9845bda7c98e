// Finding work in the world: the trees, fruit bushes and rocks around a
// settlement that a villager may work at, and the shore to fetch water from.
#include <algorithm>
#include <cmath>

#include "sim/js/math.hpp"
#include "sim/villagers/motion.hpp"
#include "sim/world/scatter.hpp"
#include "sim/world/scatter_cache.hpp"

namespace villagers {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// How far from home a villager goes for work: 36 * 2.2.
constexpr double kWorkReach = 79.2;

constexpr JobDef kJobs[3] = {
    // chop: broadleaf and pine from just below 34.2 out
    {{world::ScatterKind::Broadleaf, world::ScatterKind::Pine}, 34.199999999999996, kWorkReach, kInf, work::kChop,
     0.56, 0.28, 0.66},
    // gather: fruit bushes from just below 21.6 out
    {{world::ScatterKind::Fruit, world::ScatterKind::Fruit}, 21.599999999999998, kWorkReach, kInf, work::kGather, 0,
     0.3, 0.4},
    // mine: rocks no larger than 1.5 from 28.8 out
    {{world::ScatterKind::Rock, world::ScatterKind::Rock}, 28.8, kWorkReach, 1.5, work::kMine, 0.77, 1.05, 0.55},
};

// Stand points accepted before the random choice among them.
constexpr size_t kChoices = 6;
constexpr double kClearance = 1.5;

// The first and count of the 64-unit chunk rows overlapping [c - reach,
// c + reach]; a count of 0 for a centre that is not a finite number.
std::pair<double, int> chunk_span(double c) {
  const double lo = std::floor((c - kWorkReach) / world::scatter::kChunk);
  const double hi = std::floor((c + kWorkReach) / world::scatter::kChunk);
  const double n = hi - lo + 1;
  // At most four for any finite centre; the test also turns away NaN and
  // infinite centres, whose loop would never end.
  if (!(n >= 1 && n <= 4)) return {0, 0};
  return {lo, static_cast<int>(n)};
}

}  // namespace

const JobDef& job(Job j) noexcept { return kJobs[static_cast<uint8_t>(j) < 3 ? static_cast<uint8_t>(j) : 0]; }

std::optional<Villager::Work> Villager::find_work(Job j, const Place& place, Rng& rng, double hx, double hz) {
  const JobDef& jd = job(j);
  struct Candidate {
    double x, z, d, scale;
    std::string key;
  };
  std::vector<Candidate> found;
  const auto [cx0, ncx] = chunk_span(hx);
  const auto [cz0, ncz] = chunk_span(hz);
  for (int i = 0; i < ncx; ++i) {
    const double cx = cx0 + i;
    for (int k = 0; k < ncz; ++k) {
      const double cz = cz0 + k;
      const world::ScatterCache::List list = place.scatter(cx, cz);
      if (!list) continue;
      for (const world::ScatterItem& it : *list) {
        if (it.kind != jd.kinds[0] && it.kind != jd.kinds[1]) continue;
        if (it.scale > jd.max_scale) continue;
        // The distance first: it is the cheap test and it decides the same.
        const double d = detail::hdist(hx, hz, it.x, it.z);
        if (!(jd.min_dist <= d && d <= jd.max_dist)) continue;
        std::string key = world::scatter::scatter_key(cx, cz, it.id);
        if (!place.standing(key, it.x, it.z)) continue;
        // A fruit bush that was chopped down bears nothing.
        if (it.kind == world::ScatterKind::Fruit && !place.standing(key + "#chop", it.x, it.z)) continue;
        found.push_back({it.x, it.z, d, it.scale, std::move(key)});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });

  std::vector<Work> accepted;
  for (Candidate& c : found) {
    const double r = jd.standoff(c.scale);
    const XZ p{c.x + r * (hx - c.x) / c.d, c.z + r * (hz - c.z) / c.d};
    if (place.at(p.x, p.z) || place.at(p.x + kClearance, p.z) || place.at(p.x - kClearance, p.z) ||
        place.at(p.x, p.z + kClearance) || place.at(p.x, p.z - kClearance))
      continue;
    accepted.push_back({p, {c.x, c.z}, std::move(c.key)});
    if (accepted.size() == kChoices) break;
  }
  if (accepted.empty()) return std::nullopt;
  return std::move(accepted[pick(rng.next(), accepted.size())]);
}

namespace detail {

std::optional<XZ> find_water(const Place& place, double hx, double hz) {
  for (int ring = 0; ring < 15; ++ring) {
    const double r = 20 + 10 * ring;
    for (int k = 0; k < 24; ++k) {
      const double a = kTwoPi * k / 24;
      const double c = js::math::cos_v8(a), s = js::math::sin_v8(a);
      const XZ p{hx + r * c, hz + r * s};
      if (!(place.height(p.x, p.z) < 0)) continue;
      // Water here: step back toward home onto the first dry ground.
      for (int step = 1; step <= 12; ++step) {
        const XZ q{p.x - step * c, p.z - step * s};
        if (place.height(q.x, q.z) > 0.25) return q;
      }
    }
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace villagers
