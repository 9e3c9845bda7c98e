/*
 * Steps the client's villagers once a frame and answers hit queries against what that step drew. A
 * knock-down message becomes a Down that waits in a queue; the next step that runs refreshes the
 * glue when the timer allows, applies the queue, rebuilds the twin table and only then updates the
 * simulation. The resulting frame replaces the drawn lists, so the strike query describes the last
 * step.
 */
#include "netclient/villagers/villagers_net.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/saturate.hpp"
#include "netclient/villagers/world.hpp"
#include "sim/js/math.hpp"

namespace villagers_net {
namespace {

std::string text_of(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

double number_of(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  return v && v->is_number() ? v->as_double() : 0;
}

uint64_t index_of(const json::Value& payload) {
  const json::Value* v = payload.find("i");
  if (!v) return 0;
  switch (v->kind()) {
    case json::Value::Kind::UInt: return v->as_uint();  // exact, even beyond 2^53
    case json::Value::Kind::Float: return common::saturate_cast<uint64_t>(v->as_double());
    default: return 0;  // negative integers, and anything but a number
  }
}

}  // namespace

Down Down::from_message(const json::Value& payload) {
  Down d;
  d.settlement = text_of(payload, "settlement");
  d.by = text_of(payload, "by");
  d.index = index_of(payload);
  d.x = number_of(payload, "x");
  d.z = number_of(payload, "z");
  d.ms = number_of(payload, "ms");
  return d;
}

size_t VillagersNet::step(const Sources& s, double dt, villagers::Vec3 camera) {
  // Tested before the off switch, so without these inputs the drawn lists keep their contents even
  // while off.
  if (!s.state || !s.world) return 0;
  if (off) {
    shown.clear();
    hide.clear();
    strokes.clear();
    return 0;
  }

  // A frame time that is not a number (or infinite) reads at once rather
  // than leaving the timer stuck where no later frame brings it down.
  if (std::isfinite(dt)) read_timer -= dt;
  else read_timer = 0;
  // The timer restarts at the full interval, so a 0.6 second frame causes one read, not two. The
  // sync follows so that the groups match the homes just read.
  if (read_timer <= 0) {
    read_timer = kReadInterval;
    glue.read(*s.state);
    villager_state.sync(glue.homes);
  }

  // Runs after the sync and before the update, so that knock-downs meet the current groups and
  // this step already sees them.
  if (!downs.empty()) {
    // The striker is the first body of the list under the "by" key.
    std::unordered_map<std::string_view, const zelk::Body*> first;
    first.reserve(s.bodies.size());
    // emplace keeps the earlier body when a key repeats, unlike the twin table, where the later
    // one wins.
    for (const zelk::Body& b : s.bodies) first.emplace(b.key, &b);
    for (const Down& d : downs) {
      std::optional<villagers::XZ> by;
      if (const auto it = first.find(d.by); it != first.end())
        by = villagers::XZ{static_cast<double>(it->second->x), static_cast<double>(it->second->z)};
      villager_state.down(d.settlement, d.index, by, d.x, d.z, d.ms);
    }
    downs.clear();
  }

  twins_.build(s.bodies);
  // Static because the world keeps a reference to it.
  static const walker::Solids kNoSolids;
  const World world(*s.world, s.solids ? *s.solids : kNoSolids, s.rocks, cache, glue.blocked);
  const villagers::TwinLookup lookup = [this](std::string_view id, uint32_t index) { return twins_.find(id, index); };
  // NaN and negative frame times advance nothing.
  const double step_dt = dt > 0 ? std::min(dt, kMaxStep) : 0;
  villagers::Frame frame =
      villager_state.update(glue.homes, world, step_dt, camera, glue.night, glue.dangers, lookup);
  strokes = villagers::worked(villager_state);
  shown = std::move(frame.shown);
  hide = std::move(frame.hide);
  return shown.size();
}

Count VillagersNet::count() const noexcept {
  constexpr size_t kMax = std::numeric_limits<int32_t>::max();
  return {static_cast<int32_t>(std::min(villager_state.total(), kMax)), static_cast<int32_t>(std::min(shown.size(), kMax))};
}

// Scans the whole drawn list for the smallest distance; on a tie the earlier villager stays. The
// best key borrows its settlement from that list and is copied only on return.
std::optional<Strike> VillagersNet::strikeable(double x, double z, double yaw, double range,
                                               std::span<const std::string> settlements) const {
  const double limit = range + kStrikeSlack;
  const double sin_yaw = js::math::sin_v8(yaw), cos_yaw = js::math::cos_v8(yaw);
  const villagers::Shown* best = nullptr;
  Indexed best_key;
  double best_d = 0;
  for (const villagers::Shown& v : shown) {
    if (v.state_code == villagers::state::kDown) continue;
    const auto key = parse_indexed(v.key, kVillagerPrefix);
    if (!key) continue;
    if (std::find(settlements.begin(), settlements.end(), key->settlement) == settlements.end()) continue;
    const double dx = v.x - x, dz = v.z - z;
    const double d = js::math::hypot_v8(dx, dz);
    // Written so that a distance, range or facing that is not a number
    // qualifies nobody.
    if (!(d <= limit)) continue;
    // The quotient is the cosine between the facing (-sin yaw, -cos yaw) and the way to the
    // villager. With yaw 0, one at dz = -2 gives 2 / 2 = 1 and passes; one at dx = 2 gives 0 and
    // fails. Testing the distance first also keeps a zero out of the division.
    if (d > kStrikeAnyWay && !((dz * -cos_yaw - dx * sin_yaw) / d >= kStrikeCone)) continue;
    if (best && !(d < best_d)) continue;
    best = &v;
    best_key = *key;
    best_d = d;
  }
  if (!best) return std::nullopt;
  constexpr auto kMaxIndex = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return Strike{std::string(best_key.settlement), static_cast<int64_t>(std::min(best_key.index, kMaxIndex)), best->x,
                best->z};
}

void VillagersNet::queue_down(Down d) {
  downs.push_back(std::move(d));
  while (downs.size() > kMaxDowns) downs.pop_front();
}

}  // namespace villagers_net
