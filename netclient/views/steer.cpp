/*
 * Turns animal bodies toward their measured motion, one call per frame. Each body key owns a
 * `Steer` with recent positions, a smoothed speed and the heading shown last. A call adds the new
 * position, picks a target heading, turns part of the way to it and finally forgets keys that were
 * not in the list.
 */
#include "netclient/views/steer.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace zelk {
namespace {

// A body that moves farther than this between two frames was teleported.
constexpr float kJump = 8.0f;
// Seconds of positions kept to tell the direction of motion.
constexpr double kWindow = 0.2;

}  // namespace

void AnimalSteer::apply(std::vector<Body>& bodies, Ground ground, double dt) {
  if (!(dt > 0)) return;
  clock_ += dt;
  const uint64_t stamp = common::saturate_cast<uint64_t>(clock_ * 1000000);
  const float fdt = static_cast<float>(dt);
  const float k = 1.0f - std::exp(-6.0f * fdt);

  for (Body& b : bodies) {
    if (b.kind != Kind::Animal) continue;
    b.y = static_cast<float>(ground(b.x, b.z));
    auto it = steers_.find(b.key);
    if (it == steers_.end()) {
      Steer fresh;
      fresh.yaw = b.yaw;
      it = steers_.emplace(b.key, std::move(fresh)).first;
    }
    Steer& s = it->second;
    // Set before the branch for dead bodies, so that they too survive the sweep at the end.
    s.stamp = stamp;

    if (b.flags & flag::kDead) {
      s.yaw = b.yaw;
      s.samples.clear();
      continue;
    }
    if (!s.samples.empty()) {
      const Steer::Point& last = s.samples.back();
      const float d = std::hypot(b.x - last.x, b.z - last.z);
      if (d > kJump) {
        s.samples.clear();
        s.yaw = b.yaw;
        s.speed = 0;
      } else {
        s.speed = s.speed + (d / fdt - s.speed) * k;
      }
    }
    s.samples.push_back({clock_, b.x, b.z});
    // Keeps the newest sample that is at least `kWindow` old as the front, so the direction spans
    // the whole window.
    size_t drop = 0;
    while (s.samples.size() - drop > 2 && clock_ - kWindow >= s.samples[drop + 1].t) ++drop;
    if (drop) s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(drop));

    const float dx = b.x - s.samples.front().x;
    const float dz = b.z - s.samples.front().z;
    const bool moves = s.speed > 0.3f && dx * dx + dz * dz > 0.01f;
    const float target = moves ? std::atan2(-dx, -dz) : b.yaw;

    // Wraps the difference to the shorter way round: from 3.0 to -3.0 it is about 0.28, not -6.
    const float delta = std::atan2(std::sin(target - s.yaw), std::cos(target - s.yaw));
    const bool fast = s.speed > 3.0f;
    const float rate = fast ? 2.4f : 1.6f;
    const float c = fast ? -5.0f : -7.0f;
    const float limit = rate * fdt;
    const float step = std::clamp(delta * (1.0f - std::exp(c * fdt)), -limit, limit);
    s.yaw = std::atan2(std::sin(s.yaw + step), std::cos(s.yaw + step));
    b.yaw = s.yaw;
  }

  std::erase_if(steers_, [stamp](const auto& entry) { return entry.second.stamp != stamp; });
}

}  // namespace zelk
