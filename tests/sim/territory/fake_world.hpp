// A cheap analytic world for the map base image: a round island (sea all
// round it, deeper than 3 m far out), warm enough for no snow, and trees on
// a handful of chunks, including the two corner chunks of the world so that
// their canopies and shadows cross the picture's edge. Counts the calls it
// answers. Thread-safe.
#pragma once

#include <atomic>
#include <cmath>
#include <vector>

#include "sim/territory/base_image.hpp"

namespace territorytest {

class FakeWorld : public territory::BaseSource {
 public:
  explicit FakeWorld(bool trees = true) : trees_(trees) {}

  static double ground(double x, double z) {
    const double d = std::hypot(x - 4096.0, z - 4096.0);
    return 40.0 - d / 60.0 + 3.0 * std::sin(x / 300.0) * std::cos(z / 410.0);
  }
  double height(double x, double z) const override {
    ++calls;
    return ground(x, z);
  }
  world::TerrainSample sample(double x, double z) const override {
    ++calls;
    world::TerrainSample s;
    s.height = ground(x, z);
    s.temperature = 0.8;
    s.moisture = 0.5;
    s.biome = s.height <= 0 ? 0 : s.height < 2 ? 1 : s.height < 20 ? 2 : 3;
    return s;
  }
  std::vector<world::ScatterItem> chunk(double cx, double cz) const override {
    std::vector<world::ScatterItem> out;
    if (!trees_) return out;
    const bool corner = (cx == 0 && cz == 0) || (cx == 127 && cz == 127);
    const bool grove = static_cast<int>(cx) % 20 == 3 && static_cast<int>(cz) % 20 == 5;
    if (!corner && !grove) return out;
    for (uint32_t i = 0; i < 6; ++i) {
      world::ScatterItem it;
      // Corner chunks put a tree right on the world's edge.
      it.x = corner ? (cx == 0 ? 0.5 + i * 7 : 8191.5 - i * 7) : cx * 64 + 5 + i * 9;
      it.z = corner ? (cz == 0 ? 1.0 + i * 3 : 8191.0 - i * 3) : cz * 64 + 7 + i * 8;
      it.scale = 0.8 + 0.1 * i;
      it.id = i;
      it.kind = i % 3 == 0 ? world::ScatterKind::Pine
                : i % 3 == 1 ? world::ScatterKind::Broadleaf
                             : (i == 2 ? world::ScatterKind::Fruit : world::ScatterKind::Rock);
      out.push_back(it);
    }
    return out;
  }
  double seed() const override { return 12345.0; }

  mutable std::atomic<uint64_t> calls{0};

 private:
  bool trees_;
};

}  // namespace territorytest
