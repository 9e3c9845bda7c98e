/*
 * Answers the villagers' push-out and object checks by combining the borrowed solids, generator
 * height, depleted rocks and built-over ground.
 */
#include "netclient/villagers/world.hpp"

namespace villagers_net {

void World::collide(villagers::Vec3& pos) const {
  const auto ground = [this](double x, double z) { return gen_.height_at(x, z); };
  solids_.collide(pos, ground);
}

bool World::standing(std::string_view key, double x, double z) const {
  if (rocks_ && rocks_->is_depleted(key)) return false;
  return !blocked_.built_over(x, z);
}

}  // namespace villagers_net
