// ZelkNet's villagers_net block: the villagers of the settlements, simulated
// on this client alone. `villagers_step` advances those near the camera once
// a frame, `villagers_off` switches them off, `villagers_count` tells how
// many there are and how many are drawn, and `villager_strikeable` which one
// the local player can hit. Bridges over villagers_net::VillagersNet, kept in
// the record; `bodies` writes the drawn villagers into the snapshot.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"
#include "extension/net.hpp"

namespace extension {

int64_t ZelkNet::villagers_step(double dt, engine::Vector3 camera) {
  if (!net_.session) return 0;
  const auto world = net_.world();
  const session::Session& s = *net_.session;
  const villagers_net::Sources sources{net_.decoder(), world.get(), s.solids.get(), s.rocks.get(), net_.bodies};
  const std::size_t shown = net_.villagers.step(sources, dt, villagers::Vec3{camera.x, camera.y, camera.z});
  return static_cast<int64_t>(std::min<std::size_t>(shown, std::numeric_limits<int64_t>::max()));
}

void ZelkNet::villagers_off(bool off) { net_.villagers.set_off(off); }

engine::Vector2i ZelkNet::villagers_count() const {
  const villagers_net::Count c = net_.villagers.count();
  return engine::Vector2i{c.total, c.shown};
}

engine::Dictionary ZelkNet::villager_strikeable(double x, double z, double yaw, double range,
                                                const engine::PackedStringArray& settlements) const {
  engine::Dictionary d;
  std::vector<std::string> names;
  names.reserve(settlements.size());
  for (const engine::String& s : settlements) names.push_back(s.utf8());
  const auto strike = net_.villagers.strikeable(x, z, yaw, range, names);
  if (!strike) return d;
  put(d, "settlement", strike->settlement);
  put(d, "i", strike->index);
  put(d, "x", strike->x);
  put(d, "z", strike->z);
  return d;
}

namespace {

const engine::MethodBlock<ZelkNet> kNetVillagers([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("villagers_step", &ZelkNet::villagers_step, "dt", "camera");
  c.bind("villagers_off", &ZelkNet::villagers_off, "off");
  c.bind("villagers_count", &ZelkNet::villagers_count);
  c.bind("villager_strikeable", &ZelkNet::villager_strikeable, "x", "z", "yaw", "range", "settlements");
});

}  // namespace

}  // namespace extension
