/*
 * Grows a village's streets step by step over terrain heights and owned land. plan_village scores
 * headings round the centre, traces a main street along each chosen one, then hands the same road
 * list to branch_lanes, which appends lanes to it. That growing list is the shared state: a trace
 * keeps its distance from the streets already in it, so the order of tracing decides which street
 * gets contested ground. Lanes name their main street by index, so reordering the list would break
 * them. road_reach works on a finished plan and turns building positions into running lengths.
 */
#include "sim/settlement/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/random.hpp"
#include "tables/tables.hpp"

namespace settlement::layout {

namespace {

using js::math::atan2_v8;
using js::math::cos_v8;
using js::math::hypot_v8;
using js::math::sin_v8;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// Headings lie 2 * pi / 24, about 0.262, apart and the jitter stays below 0.1, so neighbouring
// probes cannot swap places or coincide.
constexpr int kDirections = 24;
constexpr double kHashSalt = 71;
constexpr double kJitter = 0.1;
constexpr int kProbes = 8;
constexpr double kLand = 0.6;
// Doubles as the cut-off in main_directions: a single near block rules a heading out, while a far
// block only makes it dearer.
constexpr double kNearPenalty = 100;  // blocked within the first three probes
constexpr double kFarPenalty = 6;     // blocked further out
constexpr std::size_t kMaxMain = 4;
// Radians, about 72 degrees. Five headings could just fit round the circle at this gap (5 * 1.25 =
// 6.25 of 6.283), so kMaxMain is still needed as a limit.
constexpr double kMinGap = 1.25;
// Straight on comes first and smaller turns precede larger ones; trace keeps the earlier entry on
// equal scores, so this order is part of the result.
constexpr double kTurns[] = {0, 0.12, -0.12, 0.25, -0.25, 0.4, -0.4};
constexpr double kMainClearance = 7.0;
constexpr double kLaneClearance = 5.0;
constexpr double kParentGrace = 6.0;
constexpr double kClimbWeight = 3.0;
constexpr double kTurnWeight = 0.8;
constexpr double kDriftWeight = 0.35;
constexpr double kLaneEndGap = 6.0;

// Whether any point of `street` lies closer than `clearance` to p.
bool crowds(const Road& street, const Point& p, double clearance) {
  // Measures to the stored centre-line points, not to the segments between them. A point at
  // exactly `clearance` does not crowd.
  for (const Point& o : street.points) {
    if (hypot_v8(o.x - p.x, o.z - p.z) < clearance) return true;
  }
  return false;
}

}  // namespace

const tables::Road& road() { return tables::tables().buildings.ROAD; }

double road_width(const Road& r) { return r.main ? road().mainWidth : road().laneWidth; }

// Going through sine and cosine folds full turns away: for 3.1 and -3.1 the plain difference is
// 6.2, but the result is about 0.083.
double angle_gap(double a, double b) noexcept {
  const double d = a - b;
  return std::fabs(atan2_v8(sin_v8(d), cos_v8(d)));
}

// The returned test keeps references to `terrain` and `owned`, so both must outlive it; the step
// and grade limit are copied in.
StepTest step_test(const TerrainView& terrain, const Owned& owned) {
  const tables::Road& cfg = road();
  return [&terrain, &owned, step = cfg.step, max_grade = cfg.maxGrade](const Point& p,
                                                                      const std::optional<Point>& q) {
    const double hp = terrain.height(p.x, p.z);
    if (hp < kLand) return false;
    if (!owned(p.x, p.z)) return false;
    if (!q) return true;
    const double hq = terrain.height(q->x, q->z);
    // The rise is divided by the nominal step, not by the measured distance from q to p, so the
    // test suits only points one step apart. A rise of 1 over a step of 4 is a grade of 0.25.
    return !(std::fabs(hp - hq) / step > max_grade);
  };
}

// The cost of a heading is the sum of height changes from the centre outwards through eight
// probes, plus one penalty if a probe hits low or foreign ground, which ends the walk.
std::vector<std::pair<double, double>> probe_directions(const TerrainView& terrain, const Owned& owned,
                                                        double cx, double cz, double seed) {
  const double square_r = road().squareR;
  std::vector<std::pair<double, double>> out;
  out.reserve(kDirections);
  for (int i = 0; i < kDirections; ++i) {
    const uint32_t h = world::random::hash_int(seed, i, 0, kHashSalt);
    const double a = ((static_cast<double>(i) / kDirections) * kPi) * 2 + (h / 4294967296.0) * kJitter;
    const double ca = cos_v8(a);
    const double sa = sin_v8(a);
    double heights[kProbes + 1];
    heights[0] = terrain.height(cx, cz);
    double climb = 0;
    bool blocked = false;
    for (int k = 1; k <= kProbes; ++k) {
      const double r = square_r + 4.0 * k;
      const double px = cx + ca * r;
      const double pz = cz + sa * r;
      heights[k] = terrain.height(px, pz);
      // Adds the change between the two previous probes, one step late, so the height of a blocked
      // probe never enters the cost. Blocked at k = 2, the cost is |h1 - h0| + 100.
      if (k >= 2) climb += std::fabs(heights[k - 1] - heights[k - 2]);
      if (heights[k] < kLand || !owned(px, pz)) {
        climb += k <= 3 ? kNearPenalty : kFarPenalty;
        blocked = true;
        break;
      }
    }
    // The loop lags by one difference, so a clear heading still lacks the one between its last two
    // probes.
    if (!blocked) climb += std::fabs(heights[kProbes] - heights[kProbes - 1]);
    out.emplace_back(a, climb);
  }
  return out;
}

std::vector<double> main_directions(const TerrainView& terrain, const Owned& owned, double x, double z,
                                    double seed) {
  auto dirs = probe_directions(terrain, owned, x, z, seed);
  // Stable, so equally cheap headings stay in probe order and the plan is the same wherever it is
  // computed.
  std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<double> kept;
  for (const auto& [a, cost] : dirs) {
    // The negated comparison also drops a NaN cost. A heading with no block is dropped too if its
    // climbing alone adds up to 100.
    if (!(cost < kNearPenalty) || kept.size() >= kMaxMain) continue;
    const bool apart = std::all_of(kept.begin(), kept.end(), [a](double k) { return angle_gap(k, a) > kMinGap; });
    if (apart) kept.push_back(a);
  }
  return kept;
}

// Greedy walk: from the current point it tries the seven turns, takes the cheapest allowed one and
// never backtracks, so a dead end simply ends the street early. The start point is stored without
// being tested; callers judge it themselves. ROAD `step` must be positive, or the loop would not
// advance.
Road trace(const TerrainView& terrain, bool main, std::span<const Road> streets, const StepTest& test,
           double x, double z, double heading, double length, std::optional<std::size_t> parent) {
  const double step = road().step;
  const double clearance = main ? kMainClearance : kLaneClearance;
  Road out;
  out.main = main;
  out.points.push_back({x, z});
  out.lens.push_back(0);
  Point c{x, z};
  double hc = terrain.height(c.x, c.z);
  double ac = heading;
  double travelled = 0;
  while (travelled < length) {
    // A lane starts beside its parent, where the clearance could reject its first steps, so the
    // parent is ignored until more than 6 has been travelled. Other streets count from the first
    // step.
    const bool grace = travelled <= kParentGrace && parent.has_value();
    bool found = false;
    double best_score = 0, best_a = 0, best_h = 0;
    Point best;
    for (const double d : kTurns) {
      const double a = ac + d;
      const Point p{c.x + cos_v8(a) * step, c.z + sin_v8(a) * step};
      if (!test(p, c)) continue;
      bool crowded = false;
      for (std::size_t k = 0; k < streets.size() && !crowded; ++k) {
        if (grace && parent && *parent == k) continue;
        crowded = crowds(streets[k], p, clearance);
      }
      if (crowded) continue;
      const double hp = terrain.height(p.x, p.z);
      const double drift = a - heading;
      // Weighs turn, height change and drift from the original heading. On the first step, going
      // straight up 0.1 costs 0.3, while a level turn of 0.12 costs 0.096 + 0.042 = 0.138, so the
      // street bends.
      const double score = (std::fabs(d) * kTurnWeight + std::fabs(hp - hc) * kClimbWeight) +
                           std::fabs(atan2_v8(sin_v8(drift), cos_v8(drift))) * kDriftWeight;
      if (!found || score < best_score) {
        found = true;
        best_score = score;
        best = p;
        best_a = a;
        best_h = hp;
      }
    }
    if (!found) break;
    out.points.push_back(best);
    out.lens.push_back(out.lens.back() + step);
    c = best;
    hc = best_h;
    ac = best_a;
    travelled += step;
  }
  return out;
}

void branch_lanes(const TerrainView& terrain, const Owned& owned, const StepTest& test,
                  std::vector<Road>& roads) {
  const tables::Road& cfg = road();
  // Fixed before any lane is appended, so lanes never sprout lanes of their own.
  const std::size_t mains = roads.size();
  for (std::size_t m = 0; m < mains; ++m) {
    // Copies: appending lanes reallocates `roads`.
    const std::vector<Point> points = roads[m].points;
    const std::vector<double> lens = roads[m].lens;
    if (lens.empty()) continue;
    double s = cfg.laneStart;
    for (uint64_t k = 0; lens.back() - kLaneEndGap > s; s += cfg.laneEvery, ++k) {
      // Snaps the wanted distance to the first point at or beyond it: with points every 4, s = 10
      // picks the one at 12.
      const auto it = std::find_if(lens.begin(), lens.end(), [s](double l) { return l >= s; });
      const std::size_t i = static_cast<std::size_t>(it - lens.begin());
      // The first point has no predecessor to take a direction from. Skipping still advances s and
      // k, so later lanes keep their places and side order.
      if (i == 0 || i >= lens.size()) continue;
      const double dir = atan2_v8(points[i].z - points[i - 1].z, points[i].x - points[i - 1].x);
      // The side traced first alternates, since the first lane is already in `roads` when the
      // second is traced and can claim ground from it.
      const bool even = k % 2 == 0;
      const double sides[2] = {even ? dir - kHalfPi : dir + kHalfPi, even ? dir + kHalfPi : dir - kHalfPi};
      for (const double side : sides) {
        const double sx = points[i].x + cos_v8(side) * cfg.mainWidth;
        const double sz = points[i].z + sin_v8(side) * cfg.mainWidth;
        if (terrain.height(sx, sz) < kLand || !owned(sx, sz)) continue;
        Road lane = trace(terrain, false, roads, test, sx, sz, side, cfg.laneLen, m);
        // Asks for at least three successful steps, so stubs are dropped.
        if (lane.points.size() > 3) {
          lane.parent = m;
          // Records the snapped length of the point used, not s, so it matches the lane's real
          // start.
          lane.at = lens[i];
          roads.push_back(std::move(lane));
        }
      }
    }
  }
}

VillagePlan plan_village(const TerrainView& terrain, const Owned& owned, double x, double z, double seed) {
  const tables::Road& cfg = road();
  // Borrows `terrain` and `owned`, which is fine here because the test does not leave this call.
  const StepTest test = step_test(terrain, owned);
  VillagePlan plan;
  plan.x = x;
  plan.z = z;
  plan.square_r = cfg.squareR;
  for (const double a : main_directions(terrain, owned, x, z, seed)) {
    const double sx = x + cos_v8(a) * cfg.squareR;
    const double sz = z + sin_v8(a) * cfg.squareR;
    Road street = trace(terrain, true, plan.roads, test, sx, sz, a, cfg.mainLen, std::nullopt);
    // Streets of fewer than two steps are dropped, and so cannot crowd the headings that follow.
    if (street.points.size() > 2) plan.roads.push_back(std::move(street));
  }
  branch_lanes(terrain, owned, test, plan.roads);
  return plan;
}

VillagePlan plan_village(const world::WorldGen& world, const Owned& owned, double x, double z, double seed) {
  const WorldTerrain terrain(world);
  return plan_village(terrain, owned, x, z, seed);
}

// Assigns each point to its single nearest street, if that is near enough, and keeps the farthest
// position per street. A result may exceed the street's own length, as the slack is added without
// a limit.
std::vector<double> road_reach(const VillagePlan& plan, std::span<const Point> points) {
  const tables::Road& cfg = road();
  const std::size_t n = plan.roads.size();
  std::vector<double> reach(n, 0.0);
  for (const Point& p : points) {
    std::optional<std::size_t> street;
    double street_dist = std::numeric_limits<double>::infinity();
    double street_pos = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const Road& road = plan.roads[r];
      if (road.points.size() < 2) continue;
      const std::size_t segments = std::min(road.points.size(), road.lens.size());
      double best = std::numeric_limits<double>::infinity();
      double best_pos = 0;
      for (std::size_t j = 1; j < segments; ++j) {
        const Point& a = road.points[j - 1];
        const Point& b = road.points[j];
        const double abx = b.x - a.x;
        const double abz = b.z - a.z;
        double w = abx * abx + abz * abz;
        // Two equal points give a zero-length segment; the divisor 1 avoids 0 / 0 and makes t = 0.
        if (w == 0) w = 1;
        const double apx = p.x - a.x;
        const double apz = p.z - a.z;
        double t = (apx * abx + apz * abz) / w;
        if (t > 1) {
          t = 1;
        } else if (t <= 0) {
          t = 0;
        }
        const double dist = hypot_v8(apx - abx * t, apz - abz * t);
        if (dist < best) {
          best = dist;
          // Interpolates in counted length: halfway between lengths 4 and 8 gives 6.
          best_pos = road.lens[j - 1] + (road.lens[j] - road.lens[j - 1]) * t;
        }
      }
      // Strict, so the earlier street wins a tie, which favours main streets over lanes.
      if (best < street_dist) {
        street = r;
        street_dist = best;
        street_pos = best_pos;
      }
    }
    if (street && street_dist <= cfg.servesWithin) {
      reach[*street] = js::max(reach[*street], street_pos + cfg.reachSlack);
    }
  }
  // Runs after all points are assigned, when the reach of each lane is final. One pass is enough
  // because parents are main streets, which have no parent themselves.
  for (std::size_t r = 0; r < n; ++r) {
    const Road& road = plan.roads[r];
    if (!road.parent || !(reach[r] > 0) || *road.parent >= n) continue;
    reach[*road.parent] = js::max(reach[*road.parent], road.at.value_or(0.0) + cfg.mainWidth);
  }
  return reach;
}

}  // namespace settlement::layout
