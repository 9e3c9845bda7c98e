// The session's walker world with shared ownership of its parts: the world
// generator, the rocks and the building solids by reference count, the warm
// spots and bridge decks copied. A worker thread may read it while the
// session goes on and replaces its own parts (the autopilot tries its
// sidesteps on one). Immutable once made; any thread may read it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "sim/walker/place.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/scene.hpp"
#include "sim/walker/solids.hpp"
#include "sim/world/world_gen.hpp"

namespace session {

class SharedScene final : public walker::Place {
 public:
  SharedScene(std::shared_ptr<const world::WorldGen> world, std::vector<walker::Fire> fires,
              std::vector<walker::Deck> decks, std::shared_ptr<const walker::Solids> solids,
              std::shared_ptr<const walker::Rocks> rocks);
  // The scene points into the members: it stays where it was made.
  SharedScene(const SharedScene&) = delete;
  SharedScene& operator=(const SharedScene&) = delete;

  double height(double x, double z) const override { return scene_.height(x, z); }
  double water(double x, double z) const override { return scene_.water(x, z); }
  double standing(double x, double z) const override { return scene_.standing(x, z); }
  walker::Flow flow(double x, double z) const override { return scene_.flow(x, z); }
  std::optional<double> floor(double x, double z) const override { return scene_.floor(x, z); }
  std::optional<double> ladder(double x, double z) const override { return scene_.ladder(x, z); }
  void collide(walker::Vec3& p) const override { scene_.collide(p); }
  void collide_mount(walker::Vec3& p, double yaw) const override { scene_.collide_mount(p, yaw); }
  double warm(double x, double y, double z) const override { return scene_.warm(x, y, z); }

 private:
  std::shared_ptr<const world::WorldGen> world_;
  std::vector<walker::Fire> fires_;
  std::vector<walker::Deck> decks_;
  std::shared_ptr<const walker::Solids> solids_;
  std::shared_ptr<const walker::Rocks> rocks_;
  walker::Scene scene_;  // last: over the members above
};

}  // namespace session
