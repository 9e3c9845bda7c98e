/*
 * Flattens the shown villagers into parallel arrays in one pass, translating state and tool codes
 * on the way, then copies the work and hide lists unchanged.
 */
#include "sim/villagers/arrays.hpp"

namespace villagers {

int32_t snapshot_state(uint8_t code) noexcept {
  // Work codes land on 10 to 20, clear of the 0 to 3 used for the other states.
  if (code <= 10) return 10 + code;
  if (code >= state::kIdle && code <= state::kDown) return code - state::kIdle;
  return 0;
}

std::string_view item_name(uint8_t code) noexcept {
  switch (code) {
    case item::kAxe: return "axe";
    case item::kPick: return "pick";
    case item::kPot: return "pot";
    case item::kPole: return "pole";
    default: return {};
  }
}

Arrays pack(std::span<const Shown> shown, std::span<const std::string> work, std::span<const std::string> hide) {
  Arrays a;
  const size_t n = shown.size();
  a.keys.reserve(n);
  a.xforms.reserve(4 * n);
  a.states.reserve(n);
  a.items.reserve(n);
  a.loads.reserve(n);
  a.trades.reserve(n);
  for (const Shown& s : shown) {
    // Each pass must append one entry to every per-villager array and four to xforms, so that
    // villager i is found at i and at 4 * i.
    a.keys.push_back(s.key);
    a.xforms.push_back(static_cast<float>(s.x));
    a.xforms.push_back(static_cast<float>(s.y));
    a.xforms.push_back(static_cast<float>(s.z));
    a.xforms.push_back(static_cast<float>(s.yaw));
    a.states.push_back(snapshot_state(s.state_code));
    a.items.emplace_back(item_name(s.item));
    a.loads.push_back(s.load);
    a.trades.push_back(s.trade);
  }
  a.work.assign(work.begin(), work.end());
  a.hide.assign(hide.begin(), hide.end());
  return a;
}

}  // namespace villagers
