#include "sim/world/shallows.hpp"

namespace world {

double Shallows::level_over(const WorldGen&, double, double, double water) const noexcept {
  return water;
}

}  // namespace world
