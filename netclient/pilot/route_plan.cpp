// Planning the autopilot's tour: the settlement round, the deep-water swim,
// the cliff found by trial walks, and the way back. The two ring searches,
// trial walks included, are shared out to several threads for the length of
// the call (ring_search.hpp); the plan is the one a single thread makes.
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "netclient/pilot/autopilot.hpp"
#include "netclient/pilot/ring_search.hpp"
#include "netclient/pilot/terrain_place.hpp"
#include "sim/js/text.hpp"
#include "tables/tables.hpp"

namespace pilot {
namespace {

constexpr double kTau = 2 * std::numbers::pi;
constexpr double kStep = 1.0 / 60.0;

// Deep-water search: rings of these radii, one point per 8 units of
// circumference; a point counts when it and the points 10 and 20 further out
// are deep.
constexpr int kWaterRingStep = 8, kWaterRingLast = 592;
constexpr double kWaterRingDensity = 0.125;
constexpr double kShoreBack = 15;     // shore point and swim-off point from the water point
constexpr double kLandTop = 0.3;      // land: terrain this much above the water
constexpr double kShortSwim = 25;     // beyond the swim-off point when no far shore is near
constexpr double kTurns[5] = {0, 0.4, -0.4, 0.8, -0.8};

// Cliff search: rings 6 apart from 8 to the first radius beyond 993, one
// point per 6 units of circumference.
constexpr int kCliffRingFirst = 8, kCliffRingStep = 6, kCliffRingEnd = 993;
constexpr double kMinGradient = 1.4300000000000002;
constexpr double kMinRise = 5.28;  // rise over the first 4 units uphill
constexpr int kTrialSteps = 1200;
constexpr double kReach = 3;  // a trial walker this close to its goal climbed it

// The settlement round: four corners and the centre.
constexpr double kRoundX = 45, kRoundZ = 35;

using detail::Ring;
using detail::XZ;
using P = XZ;

std::string at_text(const char* what, double x, double z) {
  return std::string(what) + " at (" + js::to_fixed(x, 0) + ", " + js::to_fixed(z, 0) + ")";
}

void round_about(std::vector<Waypoint>& out, Leg leg, P c) {
  out.push_back({leg, c.x - kRoundX, c.z - kRoundZ});
  out.push_back({leg, c.x + kRoundX, c.z + kRoundZ});
  out.push_back({leg, c.x + kRoundX, c.z - kRoundZ});
  out.push_back({leg, c.x - kRoundX, c.z + kRoundZ});
  out.push_back({leg, c.x, c.z});
}

std::vector<Ring> water_rings() {
  std::vector<Ring> rings;
  for (int r = kWaterRingStep; r <= kWaterRingLast; r += kWaterRingStep) {
    rings.push_back({static_cast<double>(r), std::ceil(r * kTau * kWaterRingDensity)});
  }
  return rings;
}

// The cliff rings end with the first radius beyond kCliffRingEnd.
std::vector<Ring> cliff_rings() {
  std::vector<Ring> rings;
  for (int r = kCliffRingFirst;; r += kCliffRingStep) {
    rings.push_back({static_cast<double>(r), std::ceil(r * kTau / kCliffRingStep)});
    if (r > kCliffRingEnd) return rings;
  }
}

// A point of the cliff search that no trial walker could climb, and the
// uphill direction there.
struct Cliff {
  P q, g;
};

// The questions of the search about one point, over one thread's walker
// world.
class Probe {
 public:
  explicit Probe(const ::walker::Place& ground)
      : g_(ground), depth_limit_(tables::tables().world.SWIM_DEPTH - 0.2) {}

  bool deep(P p) const { return g_.height(p.x, p.z) - g_.water(p.x, p.z) < depth_limit_; }

  // Whether p starts a swim: it and the points 10 and 20 further out are
  // deep.
  bool swim_from(P p, P dir) const {
    return deep(p) && deep({p.x + 10 * dir.x, p.z + 10 * dir.z}) && deep({p.x + 20 * dir.x, p.z + 20 * dir.z});
  }

  // Whether q is the foot of a cliff: dry, steep, rising sharply and too
  // steep for every trial walker. The trial walks give up (and the answer
  // is meaningless) once `wanted` () turns false.
  template <typename Wanted>
  std::optional<Cliff> cliff_at(P q, const Wanted& wanted) const {
    const double h = g_.height(q.x, q.z);
    if (!(h >= g_.water(q.x, q.z) + 1)) return std::nullopt;
    const double gx = g_.height(q.x + 1, q.z) - h, gz = g_.height(q.x, q.z + 1) - h;
    const double len = std::sqrt(gx * gx + gz * gz);
    if (!(len >= kMinGradient)) return std::nullopt;  // also skips a NaN gradient
    const P g{gx / len, gz / len};                     // uphill
    if (!(g_.height(q.x + 4 * g.x, q.z + 4 * g.z) - h >= kMinRise)) return std::nullopt;
    const P foot{q.x - 20 * g.x, q.z - 20 * g.z};
    const P top{q.x + 10 * g.x, q.z + 10 * g.z};
    const P side{g.z, -g.x};
    for (double k : {3.0, 0.0, -3.0}) {
      // Any attempt that is not held back by the slope proves q no cliff.
      if (climb({foot.x + k * side.x, foot.z + k * side.z}, top, wanted) != Trial::Held) return std::nullopt;
    }
    return Cliff{q, g};
  }

  // The swim from the water point p found around the centre c.
  void swim(P c, P p, Autopilot& a) const {
    const double len = std::sqrt((p.x - c.x) * (p.x - c.x) + (p.z - c.z) * (p.z - c.z));
    const double d = len > 0.000001 ? len : 0.000001;
    const P u{(p.x - c.x) / d, (p.z - c.z) / d};
    const P shore{p.x - kShoreBack * u.x, p.z - kShoreBack * u.z};
    const P off{p.x + kShoreBack * u.x, p.z + kShoreBack * u.z};
    auto& w = a.waypoints;
    for (double phi : kTurns) {
      const P dir = phi == 0 ? u : P{u.x * std::cos(phi) - u.z * std::sin(phi), u.x * std::sin(phi) + u.z * std::cos(phi)};
      for (int s = 4; s <= 150; s += 2) {
        const double x = off.x + s * dir.x, z = off.z + s * dir.z;
        if (!(g_.height(x, z) > g_.water(x, z) + kLandTop)) continue;
        const double len_over = s + kShoreBack;
        w.push_back({Leg::Water, shore.x, shore.z});
        w.push_back({Leg::Water, off.x, off.z});
        w.push_back({Leg::Water, off.x + len_over * dir.x, off.z + len_over * dir.z});
        w.push_back({Leg::Water, off.x, off.z});
        w.push_back({Leg::Water, shore.x, shore.z});
        a.texts.push_back(at_text("deep water", off.x, off.z));
        return;
      }
    }
    const P far{off.x + kShortSwim * u.x, off.z + kShortSwim * u.z};
    w.push_back({Leg::Water, shore.x, shore.z});
    w.push_back({Leg::Water, far.x, far.z});
    w.push_back({Leg::Water, shore.x, shore.z});
    a.texts.push_back(at_text("deep water", far.x, far.z));
  }

 private:
  enum class Trial { Reached, Held, Undecided };

  // A trial walker from `from` heading for `to` on the terrain alone.
  template <typename Wanted>
  Trial climb(P from, P to, const Wanted& wanted) const {
    ::walker::Walker w(from.x, g_.height(from.x, from.z), from.z, 0);
    ::walker::Input in;
    in.forward = 1;
    for (int i = 0; i < kTrialSteps; ++i) {
      if (!wanted()) return Trial::Undecided;
      const double dx = to.x - w.pos.x, dz = to.z - w.pos.z;
      if (std::sqrt(dx * dx + dz * dz) < kReach) return Trial::Reached;
      in.yaw = std::atan2(-dx, -dz);
      w.update(in, g_, kStep);
      if (w.held_steps >= Autopilot::kHeldLimit) return Trial::Held;
    }
    return Trial::Undecided;
  }

  const ::walker::Place& g_;
  const double depth_limit_;
};

void add_cliff(const Cliff& c, Autopilot& a) {
  const P q = c.q, g = c.g;
  const P foot{q.x - 20 * g.x, q.z - 20 * g.z};
  const P top{q.x + 10 * g.x, q.z + 10 * g.z};
  a.texts.push_back(at_text("a cliff", q.x, q.z));
  auto& w = a.waypoints;
  w.push_back({Leg::Slope, foot.x, foot.z});
  w.push_back({Leg::Cliff, top.x, top.z});
  w.push_back({Leg::Slope, q.x + 30 * -g.z, q.z + 30 * g.x});
  w.push_back({Leg::Slope, q.x + 20 * g.x, q.z + 20 * g.z});
  w.push_back({Leg::Slope, q.x, q.z});
  w.push_back({Leg::Slope, foot.x, foot.z});
}

// The plan over the walker worlds that `ground` makes, one for each run of
// points of the searches: `ground` () gives a pointer-like handle to a Place
// that stays where it is when the handle moves.
template <typename Ground>
Autopilot plan_over(Ground ground, std::span<const Target> targets, int64_t seed, double x, double z,
                    unsigned threads) {
  Autopilot a;
  a.rng = static_cast<uint64_t>(seed);
  a.anchor_x = x;
  a.anchor_z = z;

  // The nearest settlement; the earlier one of two at the same distance.
  // A settlement without a proper position cannot be walked to.
  std::optional<P> centre;
  double nearest = 0;
  for (const Target& t : targets) {
    if (!std::isfinite(t.x) || !std::isfinite(t.z)) continue;
    const double d = std::sqrt((t.x - x) * (t.x - x) + (t.z - z) * (t.z - z));
    if (!centre || d < nearest) {
      centre = P{t.x, t.z};
      nearest = d;
    }
  }
  const bool settled = centre.has_value();
  if (settled) {
    a.texts.push_back(at_text("settlement", centre->x, centre->z));
    round_about(a.waypoints, Leg::Settlement, *centre);
  } else {
    centre = P{x, z};
  }

  // Searching around a position that is not a number finds nothing.
  if (std::isfinite(centre->x) && std::isfinite(centre->z)) {
    const P c = *centre;
    detail::RingSearch<P> water(c, water_rings());
    detail::RingSearch<Cliff> cliffs(c, cliff_rings());
    // The runs of the water search, then those of the cliff search, each
    // over a walker world of its own (a few dozen bytes, where a run's
    // terrain queries and trial walks cost far more).
    const std::size_t wet_runs = water.runs();
    detail::on_threads(threads, wet_runs + cliffs.runs(), [&](std::size_t i) {
      const auto place = ground();
      const Probe probe(*place);
      if (i < wet_runs) {
        water.run(i, [&](P p, P dir, const auto&) { return probe.swim_from(p, dir) ? std::optional<P>(p) : std::nullopt; });
      } else {
        cliffs.run(i - wet_runs, [&](P q, P, const auto& wanted) { return probe.cliff_at(q, wanted); });
      }
    });
    if (const std::optional<P> wet = water.result()) {
      const auto place = ground();
      Probe(*place).swim(c, *wet, a);
    }
    if (const std::optional<Cliff> cliff = cliffs.result()) add_cliff(*cliff, a);
  }
  if (settled) round_about(a.waypoints, Leg::Back, *centre);
  return a;
}

}  // namespace

std::string_view label(Leg leg) {
  switch (leg) {
    case Leg::Settlement: return "settlement";
    case Leg::Water: return "water";
    case Leg::Slope: return "slope";
    case Leg::Cliff: return "cliff";
    case Leg::Back: return "back";
  }
  return {};
}

Autopilot Autopilot::plan(const world::WorldGen& world, std::span<const Target> targets, int64_t seed, double x,
                          double z, unsigned threads) {
  // A terrain place per run of points: its memory of the latest query is
  // its thread's own.
  const auto ground = [&world] { return std::make_unique<const detail::TerrainPlace>(world); };
  return plan_over(ground, targets, seed, x, z, threads);
}

Autopilot Autopilot::plan(const ::walker::Place& ground, std::span<const Target> targets, int64_t seed, double x,
                          double z, unsigned threads) {
  const auto shared = [&ground] { return &ground; };
  return plan_over(shared, targets, seed, x, z, threads);
}

}  // namespace pilot
