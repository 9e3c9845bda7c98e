// Riding factors of a horse from its bond with the rider.
#pragma once

namespace mounts {

struct HorseTraits {
  double wade_limit;    // lowest ground-minus-water the horse walks into
  double speed_factor;  // riding speed multiplier
  double jump_factor;   // jump multiplier while riding
  bool loyal;           // the bond reaches MOUNT.loyalBond
};

// Factors for a bond of 0..100 (values beyond are clamped; NaN stays NaN in
// the factors and is not loyal).
HorseTraits horse_traits(double bond);

}  // namespace mounts
