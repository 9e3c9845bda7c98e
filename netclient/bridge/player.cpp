/*
 * Bridges calls to the session, its pilot and its autopilot: readers copy the current fields into
 * plain values or views, writers change a few fields in place. Calls about the walker go through
 * pilot_of, which folds a missing session and a missing pilot into one null; the rest test the
 * session themselves. No state is kept here, so each result describes the moment of its call. The
 * only link between calls runs through the walker's fields, as when fall_taken changes what
 * me_state next reports.
 */
#include "netclient/bridge/player.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "sim/walker/scene.hpp"

namespace bridge {
namespace {

// The pointer is borrowed from the session and is good only while that pilot exists, so callers
// fetch it anew on each call and don't store it.
const pilot::Pilot* pilot_of(const Net& net) {
  return net.session && net.session->pilot ? &*net.session->pilot : nullptr;
}
pilot::Pilot* pilot_of(Net& net) { return net.session && net.session->pilot ? &*net.session->pilot : nullptr; }

}  // namespace

float drawn_yaw(const walker::Walker& w) noexcept {
  const double yaw = w.boating ? w.hull_yaw : w.riding ? w.mount_yaw : w.yaw;
  return static_cast<float>(yaw);
}

std::array<float, 3> me(const Net& net) {
  const pilot::Pilot* p = pilot_of(net);
  if (p == nullptr) return {0, 0, 0};
  const pilot::Vec3f at = p->drawn();
  return {at.x, at.y, at.z};
}

float me_yaw(const Net& net) {
  const pilot::Pilot* p = pilot_of(net);
  return p == nullptr ? 0.0f : drawn_yaw(p->walker);
}

std::array<float, 3> me_velocity(const Net& net) {
  const pilot::Pilot* p = pilot_of(net);
  if (p == nullptr) return {0, 0, 0};
  const walker::Vec3& v = p->walker.vel;
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

void set_decks(Net& net, std::span<const double> flat) {
  if (!net.session) return;
  std::vector<walker::Deck> decks;
  decks.reserve(flat.size() / 7);
  // Testing i + 7 rather than size() - 7 matters because the size is unsigned and would wrap for
  // fewer than seven values. With 16 values, records start at 0 and 7; at i = 14, 21 exceeds 16
  // and the last two are left out.
  for (size_t i = 0; i + 7 <= flat.size(); i += 7) {
    decks.push_back(walker::Deck{flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4], flat[i + 5], flat[i + 6]});
  }
  // The list is replaced whole, so an empty `flat` removes the decks.
  net.session->decks = std::move(decks);
}

void shove(Net& net, double vx, double vz) {
  if (pilot::Pilot* p = pilot_of(net)) {
    const auto add = [](double& push, double v) {
      // Testing the sum covers two finite numbers as well: 1e308 + 1e308 is infinite and is
      // dropped.
      if (const double sum = push + v; std::isfinite(sum)) push = sum;
    };
    add(p->walker.shove.x, vx);
    add(p->walker.shove.z, vz);
  }
}

double clamp_pace(double k) noexcept {
  // Infinity and NaN have every exponent bit set.
  constexpr uint64_t kExponent = 0x7ff0000000000000ull;
  // Has to come before the clamp, where std::max(0.0, NaN) would give 0 and infinity would end as
  // 2. Finite values are clamped: -3 becomes 0 and 5 becomes 2.
  if ((std::bit_cast<uint64_t>(k) & kExponent) == kExponent) return 1;
  return std::min(2.0, std::max(0.0, k));
}

void set_pace(Net& net, double k) {
  if (pilot::Pilot* p = pilot_of(net)) p->pace = clamp_pace(k);
}

void fall_taken(Net& net) {
  // me_state subtracts this from the walker's clock, so at clock 50 the fall reads as 1000000050
  // seconds ago.
  if (pilot::Pilot* p = pilot_of(net)) p->walker.fall_at = -1e9;
}

std::vector<std::string> plan_route(Net& net, int64_t seed) {
  if (!net.session) return {};
  // A refused plan and a plan without texts both come out as an empty list.
  return net.session->plan_route(seed).value_or(std::vector<std::string>());
}

RouteView route(const Net& net) {
  RouteView r;
  if (!net.session || !net.session->autopilot) return r;
  const pilot::Autopilot& a = *net.session->autopilot;
  r.planned = true;
  r.done = a.done();
  r.of = a.waypoints.size();
  // The index is capped at the count: index 7 with 5 waypoints gives 5.
  r.at = std::min<uint64_t>(a.index, r.of);
  r.skipped = a.skipped;
  r.sidesteps = a.sidesteps;
  r.leg = std::string(a.leg());
  r.secs = a.secs;
  return r;
}

std::optional<MeStateView> me_state(const Net& net) {
  const pilot::Pilot* p = pilot_of(net);
  if (p == nullptr) return std::nullopt;
  const walker::Walker& w = p->walker;
  MeStateView v;
  v.swimming = w.swimming;
  v.shallows = w.shallows;
  v.wet = w.wet;
  v.wading = w.wading;
  v.crouching = w.crouching;
  v.on_ground = w.on_ground;
  v.climbing = w.climbing;
  v.gliding = w.gliding;
  v.boating = w.boating;
  v.scrambling = w.scrambling;
  // Vertical velocity is left out, so falling adds nothing: x 3 and z 4 give 5.
  v.speed = std::sqrt(w.vel.x * w.vel.x + w.vel.z * w.vel.z);
  v.hull_yaw = w.hull_yaw;
  v.water = w.water;
  v.paddle_intent = w.paddle_intent;
  v.stroke_phase = p->stroke_phase();
  v.stroke_side = p->stroke_side();
  v.glide_bank = w.glide_bank;
  v.lift = w.lift;
  v.riding = w.riding;
  v.mount_yaw = w.mount_yaw;
  v.fall = Fall{w.clock - w.fall_at, w.fall_from.x, w.fall_from.z, w.fall_step.x, w.fall_step.z};
  return v;
}

WarmAir warm_air(const Net& net, double x, double y, double z) {
  if (!net.session) return {};
  const std::vector<walker::Fire>& fires = net.session->fires;
  return WarmAir{walker::warm_air(fires, x, y, z), fires.size()};
}

}  // namespace bridge
