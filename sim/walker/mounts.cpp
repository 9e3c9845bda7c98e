/*
 * Turns bond into riding factors, linear over 0..100: bond 50 gives jump 1.125 and a wading limit
 * 0.25 lower.
 */
#include "sim/walker/mounts.hpp"

#include "tables/tables.hpp"

namespace mounts {

HorseTraits horse_traits(double bond) {
  const auto& m = tables::tables().mounts.MOUNT;
  const double clamped = bond < 0 ? 0 : (bond > 100 ? 100 : bond);
  const double a = clamped / 100;
  return {m.wadeDepth - 0.5 * a, (1 + 0.12 * a) * m.rideSpeed, 1 + 0.25 * a, bond >= m.loyalBond};
}

}  // namespace mounts
