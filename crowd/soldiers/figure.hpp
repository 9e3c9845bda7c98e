// One drawn soldier: where it stands, how it faces and its animation state.
// The local battle and the soldier feed produce figures; the soldier
// renderer draws them.
#pragma once

#include <cstdint>

#include "crowd/soldiers/anim.hpp"

namespace soldiers {

struct Figure {
  float x = 0, y = 0, z = 0;  // feet, world units
  float yaw = 0;              // radians; faces (-sin yaw, -cos yaw)
  float scale = 1;
  anim::Anim anim;
  // Realm colour (0 to 15) + 16 * (a + 6 b + 36 c), a and b in 0 to 5, c in
  // 0 to 4: at most 2879, exact in a float.
  uint16_t look = 0;
  uint8_t variant = 0;  // body variant number, an index into the variant table
  uint8_t weapon = kClub;
};

// The look of a soldier from its realm colour and the three look numbers.
constexpr uint16_t pack_look(uint32_t realm, uint32_t a, uint32_t b, uint32_t c) noexcept {
  return static_cast<uint16_t>((realm & 15u) + 16u * (a + 6u * b + 36u * c));
}

// The body kind (0 or 1) of a variant: bit 0 of its entry in the variant
// table, 0 for a variant outside the table.
constexpr uint8_t body_kind(const uint8_t* variants, std::size_t count, uint8_t variant) noexcept {
  return variant < count ? static_cast<uint8_t>(variants[variant] & 1u) : uint8_t{0};
}

}  // namespace soldiers
