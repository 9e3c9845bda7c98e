// The walker's world over the world generator and the session's collision
// sets.
#include "sim/walker/scene.hpp"

#include <cmath>
#include <numbers>

#include "sim/world/world_gen.hpp"
#include "tables/tables.hpp"

namespace walker {
namespace {

double smoothstep(double u) { return (3 - 2 * u) * u * u; }
double unit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A horse's body circle: metres ahead of the rider, radius, and the
// vertical band above the rider's feet.
struct Circle {
  double ahead, radius, lo, hi;
};
constexpr Circle kHorse[3] = {
    {1.24, 0.23, 1.2, 2.1},   // head and neck
    {0.68, 0.3, 0.8, 1.9},    // chest
    {-0.62, 0.3, 0.8, 1.6},   // hindquarters
};
constexpr int kHorseRounds = 3;

}  // namespace

double warm_air(std::span<const Fire> fires, double x, double y, double z) {
  const auto& g = tables::tables().survival.GLIDE;
  double w = 0;
  for (const Fire& f : fires) {
    const double d = std::hypot(f.x - x, f.z - z);
    if (d > g.fireReach) continue;
    // Height fade: 0 up to half of fireTop above the fire, and also below the fire, then 1 at
    // fireTop. At three quarters of fireTop a is 0.5, which halves the lift.
    const double a = unit((y - f.y - 0.5 * g.fireTop) / (g.fireTop - 0.5 * g.fireTop));
    const double b = unit((d - 0.4 * g.fireReach) / (g.fireReach - 0.4 * g.fireReach));
    const double v = (1 - smoothstep(a)) * ((1 - smoothstep(b)) * (f.strength * g.fireLift));
    if (v > w) w = v;  // a NaN value leaves w unchanged
  }
  return w;
}

std::optional<double> deck_floor(std::span<const Deck> decks, double x, double z) {
  const double half = tables::tables().buildings.BRIDGE.width * 0.5;
  std::optional<double> best;
  for (const Deck& k : decks) {
    const double dx = k.x1 - k.x0, dz = k.z1 - k.z0;
    const double l2 = dx * dx + dz * dz;
    const double px = x - k.x0, pz = z - k.z0;
    double h;
    if (l2 == 0) {
      // Both ends in one point: a deck only round that point.
      if (!(std::hypot(px, pz) <= half)) continue;
      h = k.y0;
    } else {
      // Position along the deck as a fraction: 0 at the first end, 1 at the second. Dividing by l2
      // is why coinciding ends are handled apart.
      const double t = (px * dx + pz * dz) / l2;
      if (!(t >= 0 && t <= 1)) continue;
      // The cross product over the deck's length is the perpendicular distance to the centre line.
      const double d = std::abs(px * dz - pz * dx) / std::sqrt(l2);
      if (d > half) continue;
      // The arch term vanishes at both ends and peaks mid-span: y0 2, y1 4 and arch 1 give 3 + 1 =
      // 4 at t 0.5.
      h = k.y0 + (k.y1 - k.y0) * t + std::sin(std::numbers::pi * t) * k.arch;
    }
    if (!best || h > *best) best = h;
  }
  return best;
}

double Scene::height(double x, double z) const { return world_.height_at(x, z); }
double Scene::water(double x, double z) const { return world_.water_at(x, z); }
double Scene::standing(double x, double z) const { return world_.standing_at(x, z); }
Flow Scene::flow(double x, double z) const {
  const world::Flow f = world_.flow_at(x, z);
  return {f.dx, f.dz, f.strength};
}

std::optional<double> Scene::floor(double x, double z) const {
  if (solids_ != nullptr)
    if (auto f = solids_->floor_at(x, z)) return f;
  if (rocks_ != nullptr)
    if (auto f = rocks_->rock_top(world_, x, z)) return f;
  return deck_floor(decks_, x, z);
}

std::optional<double> Scene::ladder(double x, double z) const {
  return solids_ != nullptr ? solids_->ladder_at(x, z) : std::nullopt;
}

void Scene::collide(Vec3& pos) const {
  if (rocks_ != nullptr) rocks_->collide(world_, pos);
  if (solids_ != nullptr) {
    auto ground = [this](double x, double z) { return world_.height_at(x, z); };
    solids_->collide_r(pos, ground, tables::tables().world.PLAYER_RADIUS);
  }
}

void Scene::collide_mount(Vec3& pos, double yaw) const {
  if (rocks_ == nullptr || !rocks_->horse()) return;
  auto ground = [this](double x, double z) { return world_.height_at(x, z); };
  const double s = std::sin(yaw), c = std::cos(yaw);
  // Freeing one circle can press another into an obstacle, so the circles are tried again, up to
  // kHorseRounds times, until a round moves none.
  for (int round = 0; round < kHorseRounds; ++round) {
    bool any = false;
    for (const Circle& k : kHorse) {
      // Forward is (-sin yaw, -cos yaw): at yaw 0 the head's centre lies 1.24 toward negative z
      // from the rider.
      Vec3 centre{pos.x - s * k.ahead, pos.y, pos.z - c * k.ahead};
      const Vec3 was = centre;
      // The band is passed as absolute heights: with the rider's feet at 10, the head spans 11.2
      // to 12.1.
      rocks_->push_circle(world_, centre, k.radius, pos.y + k.lo, pos.y + k.hi);
      if (solids_ != nullptr) solids_->collide_r(centre, ground, k.radius);
      if (!(centre.x == was.x && centre.z == was.z)) {  // NaN counts as a move
        // The rider takes over the circle's displacement at once, so the next circle is placed
        // from the corrected position.
        pos.x += centre.x - was.x;
        pos.z += centre.z - was.z;
        any = true;
      }
    }
    if (!any) break;
  }
  // The rider's own body is pushed out last, after the horse's circles and even when none of them
  // moved.
  rocks_->collide(world_, pos);
  if (solids_ != nullptr) solids_->collide_r(pos, ground, tables::tables().world.PLAYER_RADIUS);
}

double Scene::warm(double x, double y, double z) const { return warm_air(fires_, x, y, z); }

}  // namespace walker
