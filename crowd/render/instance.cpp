/*
 * Packs a person into the flat float record, with the blend weights and flags folded into one
 * whole number.
 */
#include "crowd/render/instance.hpp"

#include <algorithm>
#include <cmath>

#include "common/saturate.hpp"

namespace people {

uint32_t weight_steps(float w) noexcept {
  const float c = std::min(std::max(w, 0.0f), 1.0f);
  return common::saturate_round<uint32_t>(static_cast<double>(c * 1023.0f));
}

uint32_t weights_and_flags(const Person& p) noexcept {
  // Each weight fills 10 bits, so both together reach at most 1023 + 1024 * 1023 = 2^20 - 1, just
  // below the flags. With a flag added the sum stays under 2^24, where a float still holds whole
  // numbers exactly.
  uint32_t v = weight_steps(p.weight) + 1024u * weight_steps(p.overlay_weight);
  if (p.planted) {
    v += kPlantedFlag;
  } else if (p.state == kRiding) {
    v += kRidingFlag;
  }
  return v;
}

Instance mesh_instance(const Person& p, const std::array<float, 3>& bend_words) noexcept {
  Instance r{};
  r[kCosScale] = std::cos(p.yaw) * p.scale;
  r[kSinScale] = std::sin(p.yaw) * p.scale;
  r[kPlaceX] = p.x + p.recoil.push.x;
  r[kPlaceY] = p.y;
  r[kPlaceZ] = p.z + p.recoil.push.z;
  for (std::size_t i = 0; i < 4; ++i) r[kLookSlots[i]] = static_cast<float>(p.look[i]);
  for (std::size_t i = 0; i < 3; ++i) r[kBendSlots[i]] = bend_words[i];
  r[kCustom + 0] = p.row_a;
  r[kCustom + 1] = p.row_b;
  r[kCustom + 2] = p.overlay_row;
  r[kCustom + 3] = static_cast<float>(weights_and_flags(p));
  return r;
}

}  // namespace people
