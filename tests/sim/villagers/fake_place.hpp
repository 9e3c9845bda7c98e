// A synthetic world for villager scenarios: every answer is a plain callable
// or container the test sets, defaulting to open dry ground at height 1 with
// nothing built and nothing scattered.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/villagers/place.hpp"
#include "sim/villagers/villagers.hpp"

namespace villagers::test {

inline constexpr double kDt = 1.0 / 60.0;

struct FakePlace : Place {
  std::function<double(double, double)> ground = [](double, double) { return 1.0; };
  std::function<std::optional<double>(double, double)> floors = [](double, double) { return std::nullopt; };
  std::function<void(Vec3&)> pushes = [](Vec3&) {};
  std::function<bool(double, double)> blocked = [](double, double) { return false; };
  std::set<std::string> gone;  // keys that no longer stand
  std::map<std::pair<double, double>, std::vector<world::ScatterItem>> chunks;
  mutable int height_calls = 0;

  // Adds an object to the chunk it lies in, numbered after the chunk's
  // earlier ones; returns its key.
  std::string add(uint8_t kind, double x, double z, double scale = 1.0) {
    const double cx = std::floor(x / 64), cz = std::floor(z / 64);
    auto& list = chunks[{cx, cz}];
    world::ScatterItem it;
    it.x = x;
    it.z = z;
    it.scale = scale;
    it.kind = kind;
    it.id = static_cast<uint32_t>(list.size());
    list.push_back(it);
    return world::scatter::scatter_key(cx, cz, it.id);
  }

  double height(double x, double z) const override {
    ++height_calls;
    return ground(x, z);
  }
  std::optional<double> floor(double x, double z) const override { return floors(x, z); }
  void collide(Vec3& pos) const override { pushes(pos); }
  bool at(double x, double z) const override { return blocked(x, z); }
  bool standing(std::string_view key, double, double) const override { return !gone.contains(std::string(key)); }
  world::ScatterCache::List scatter(double cx, double cz) const override {
    const auto it = chunks.find({cx, cz});
    if (it == chunks.end()) return nullptr;
    return std::make_shared<const std::vector<world::ScatterItem>>(it->second);
  }
  XZ via(double, double, double tx, double tz) const override { return {tx, tz}; }
};

// Horizontal distance, correctly rounded on every platform (a golden trace
// depends on it).
inline double hdist(double ax, double az, double bx, double bz) {
  const double dx = bx - ax, dz = bz - az;
  return std::sqrt(dx * dx + dz * dz);
}

// One settlement of `citizens` villagers at (x, z) and the world around it,
// advanced frame by frame with the camera over the home point.
struct Sim {
  FakePlace place;
  Villagers vs;
  std::vector<Home> homes;
  std::vector<XZ> dangers;
  bool night = false;
  Vec3 camera;
  std::map<std::pair<std::string, uint32_t>, Twin> twins;
  Frame last;

  explicit Sim(double citizens = 1, double x = 100, double z = 100, uint64_t seed = Rng::kSeed) {
    vs.rng = seed;
    Home h;
    h.id = "s";
    h.x = x;
    h.z = z;
    h.citizens = citizens;
    homes.push_back(h);
    camera = {x, 0, z};
    vs.sync(homes);
  }

  Home& home() { return homes[0]; }
  Villager& v(size_t i = 0) { return vs.groups.at("s")[i]; }

  const Frame& step(double dt = kDt) {
    const TwinLookup lookup = [this](std::string_view id, uint32_t i) -> std::optional<Twin> {
      const auto it = twins.find({std::string(id), i});
      if (it == twins.end()) return std::nullopt;
      return it->second;
    };
    last = vs.update(homes, place, dt, camera, night, dangers, lookup);
    return last;
  }

  // The shown record of villager i in the last frame, if it was shown.
  const Shown* shown(uint32_t i = 0) const {
    const std::string key = villager_key("s", i);
    for (const Shown& s : last.shown)
      if (s.key == key) return &s;
    return nullptr;
  }

  // Makes villager i choose its next errand in the coming frame.
  void choose_next(size_t i = 0) {
    Villager& x = v(i);
    x.errand.reset();
    x.pos = {x.home.x, 0, x.home.z};
    x.target = {x.home.x, x.home.z};
    x.wait = 1e-9;
  }
};

}  // namespace villagers::test
