// Village street plans: up to four main streets that leave an open square
// round the village centre along the easiest owned dry ground, and lanes
// that branch off them at fixed intervals on both sides. Every client lays
// out the same streets from the same world, owner land and seed, so the
// plan is computed on doubles in a fixed order with the JavaScript-exact
// trigonometry and the placement hash.
//
// Angles are radians; a heading a points along (cos a, sin a) in (x, z).
// All functions are pure over their arguments and the immutable tables and
// may run on any thread; the ownership test must be callable there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/settlement/terrain_view.hpp"
#include "sim/world/world_gen.hpp"
#include "tables/records/buildings.hpp"

namespace settlement::layout {

// A point of a street's centre line, in world metres.
struct Point {
  double x = 0;
  double z = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One street.
struct Road {
  // Index in the plan's `roads` of the main street a lane leaves from
  // (always an earlier entry); absent on main streets.
  std::optional<std::size_t> parent;
  // Running length along the parent at which the lane leaves it.
  std::optional<double> at;
  // Centre line from the start, one ROAD `step` apart.
  std::vector<Point> points;
  // Running length at each point: 0, then one `step` more per point
  // (counted, not measured). Same length as `points`.
  std::vector<double> lens;
  bool main = false;
  friend bool operator==(const Road&, const Road&) = default;
};

// The street plan of one village: main streets first, in the order chosen,
// then the lanes in the order made.
struct VillagePlan {
  std::vector<Road> roads;
  double x = 0;  // the village centre the plan was made for
  double z = 0;
  double square_r = 0;  // radius of the open square
  friend bool operator==(const VillagePlan&, const VillagePlan&) = default;
};

// Whether a world point (x, z) belongs to the village owner's realm.
using Owned = std::function<bool(double x, double z)>;

// The street plan of the village at (x, z). `seed` is the settlement id read
// as a number. Deterministic for equal inputs and equal terrain. A village
// whose every direction is blocked near the square gets no streets.
VillagePlan plan_village(const world::WorldGen& world, const Owned& owned, double x, double z, double seed);
VillagePlan plan_village(const TerrainView& terrain, const Owned& owned, double x, double z, double seed);

// The buildings document's ROAD record.
const tables::Road& road();

// Drawn width of a street: ROAD `mainWidth` or `laneWidth`.
double road_width(const Road& road);

// How far each street of the plan must run to serve `points` (the village's
// buildings): one running length per street, in the order of `roads`; 0 when
// the street serves nothing. A lane that serves something makes its main
// street reach at least past the lane's start.
std::vector<double> road_reach(const VillagePlan& plan, std::span<const Point> points);

// ---- The steps of the plan, exposed for tests -----------------------------

// The test a street step must pass to go from q (absent on the first check)
// to p: dry (height at least 0.6), owned, and no steeper than ROAD
// `maxGrade` per `step`.
using StepTest = std::function<bool(const Point& p, const std::optional<Point>& q)>;
StepTest step_test(const TerrainView& terrain, const Owned& owned);

// The 24 probed headings with their costs, in probe order (cost 100 or more
// means the direction is blocked next to the square).
std::vector<std::pair<double, double>> probe_directions(const TerrainView& terrain, const Owned& owned,
                                                        double x, double z, double seed);

// The chosen main-street headings, best first: at most four, each more than
// 1.25 from the others.
std::vector<double> main_directions(const TerrainView& terrain, const Owned& owned, double x, double z,
                                    double seed);

// Traces one street from (x, z) along `heading` for up to `length` metres,
// keeping clear of `streets` (except the parent near the lane's start).
// Returns it with `parent` and `at` absent.
Road trace(const TerrainView& terrain, bool main, std::span<const Road> streets, const StepTest& test,
           double x, double z, double heading, double length, std::optional<std::size_t> parent);

// Branches the lanes off every main street in `roads` (which holds the main
// streets only) and appends them.
void branch_lanes(const TerrainView& terrain, const Owned& owned, const StepTest& test,
                  std::vector<Road>& roads);

// |atan2(sin(a - b), cos(a - b))|: the unsigned angle between two headings.
// NaN when either is NaN.
double angle_gap(double a, double b) noexcept;

}  // namespace settlement::layout
