// The villager arrays of the bodies snapshot: the drawn villagers, the work
// strokes and the twins to hide, laid out as the crowd reads them (parallel
// flat arrays, one entry per shown villager). The engine class only copies
// these vectors into packed engine arrays under `kArrayKeys`, in that order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/villagers/villagers.hpp"

namespace villagers {

// The snapshot keys, in the order they are written.
inline constexpr std::array<std::string_view, 8> kArrayKeys = {
    "vil_keys", "vil_xforms", "vil_states", "vil_items", "vil_loads", "vil_trades", "vil_work", "vil_hide"};

struct Arrays {
  std::vector<std::string> keys;    // "vil_keys": "vil:" + settlement + ":" + index
  std::vector<float> xforms;        // "vil_xforms": x, y, z, yaw per villager
  std::vector<int32_t> states;      // "vil_states": snapshot_state of the state code
  std::vector<std::string> items;   // "vil_items": item_name of the tool
  std::vector<int32_t> loads;       // "vil_loads": load code
  std::vector<std::string> trades;  // "vil_trades"
  std::vector<std::string> work;    // "vil_work": villagers that made a work stroke
  std::vector<std::string> hide;    // "vil_hide": "cit:" keys of bodies not to draw
};

// The snapshot's state number of a state code: 11, 12, 13 and 14 (idle,
// seated, laden, down) become 0 to 3; a work code n of 0 to 10 becomes
// 10 + n; any other code counts as idle (0).
int32_t snapshot_state(uint8_t code) noexcept;

// "axe", "pick", "pot", "pole" for tools 0 to 3; empty for any other code.
std::string_view item_name(uint8_t code) noexcept;

Arrays pack(std::span<const Shown> shown, std::span<const std::string> work, std::span<const std::string> hide);

}  // namespace villagers
