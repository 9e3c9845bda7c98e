/*
 * Reduces terrain samples at the lattice points to far-tree kinds. The grid function decides where
 * and in what order the cells are computed, while each cell depends on its own sample alone. The
 * stop token is looked at before each sample.
 */
#include "scene/fartrees/kinds.hpp"

#include <stdexcept>

#include "common/stop.hpp"
#include "sim/world/climate.hpp"

namespace scene::fartrees {

KindCell kind_of(const world::TerrainSample& s) noexcept {
  // A water level of 0 means no water here. This return also leaves snowy false, even on the Snow
  // biome.
  if ((s.height < s.water && s.water > 0) || s.height < 0.5) return {};
  KindCell c;
  switch (s.biome) {
    case world::Biome::Grassland: c.kind = kSparseBroadleaf; break;
    case world::Biome::Forest: c.kind = kBroadleaf; break;
    case world::Biome::Savanna: c.kind = kDryBroadleaf; break;
    case world::Biome::Taiga: c.kind = kPine; break;
    case world::Biome::Tundra:
    case world::Biome::Mountain: c.kind = kSparsePine; break;
    default: c.kind = kNone; break;  // Ocean, Beach, Desert, Snow, River
  }
  // Independent of the kind: a Snow cell is kNone yet snowy, and Forest at height 160 is snowy
  // kBroadleaf.
  c.snowy = s.biome == world::Biome::Snow || s.height > 150;
  return c;
}

KindGridFn serial_kind_grid() {
  return [](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
    std::vector<KindCell> out;
    out.reserve(n * n);
    for (std::size_t row = 0; row < n; ++row)
      for (std::size_t col = 0; col < n; ++col) out.push_back(cell(col, row));
    return out;
  };
}

Kinds kinds(const Terrain& terrain, WorldTag world, const KindGridFn& grid, std::stop_token stop) {
  Kinds k;
  k.world = world;
  k.cells = grid(kSide, [&terrain, &stop](std::size_t col, std::size_t row) {
    common::stop_point(stop);
    return kind_of(terrain.sample(static_cast<double>(col) * kSpacing, static_cast<double>(row) * kSpacing));
  });
  // Kinds::at indexes without a bounds check.
  if (k.cells.size() != kSide * kSide) throw std::length_error("kind grid of the wrong size");
  return k;
}

}  // namespace scene::fartrees
