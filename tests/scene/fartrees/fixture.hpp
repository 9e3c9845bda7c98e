// What the far-tree field tests share: a world with trees on a square at its
// corner and none elsewhere, and a kind grid that samples that square alone,
// so that builds around (1000, 1000) stay small.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "scene/fartrees/field.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "sim/world/climate.hpp"

namespace fartrees_test {

using scene::fartrees::Field;
using scene::fartrees::KindCell;

// Trees of `biome` on a 1600-unit square at the world's corner, none
// elsewhere (Desert).
inline Field::World flat_world(uint8_t biome, scene::fartrees::WorldTag tag) {
  scene::FixtureTerrain::Options o;
  o.biome = [biome](double x, double z) { return x < 1600 && z < 1600 ? biome : uint8_t{world::Biome::Desert}; };
  return {std::make_shared<const scene::FixtureTerrain>(std::move(o)), tag};
}

// A kind grid that samples only the lattice over the corner square (the
// rest is Desert, kind none, either way), counting the grids it makes.
inline scene::fartrees::KindGridFn corner_grid(std::shared_ptr<std::atomic<int>> made) {
  return [made = std::move(made)](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
    ++*made;
    std::vector<KindCell> out(n * n);
    for (std::size_t row = 0; row <= 100; ++row)
      for (std::size_t col = 0; col <= 100; ++col) out[row * n + col] = cell(col, row);
    return out;
  };
}

}  // namespace fartrees_test
