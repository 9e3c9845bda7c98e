// A hand-built terrain for the scene's tests and tools: land of any shape
// with one climate, optionally cut by one straight river channel whose water
// level falls by a known amount at a known place. Mist emitters, portage
// landings, waterfall curtains and bridges can then be checked against
// positions that are known by construction instead of found in a generated
// world.
//
// The channel runs along +x. Across it (|z - centre| <= half_width, and
// x0 <= x <= x1) the water stands at
//     level - gradient * x - (x >= drop_x ? drop : 0)
// over a flat bed `depth` below the water, the river presence is `strength`,
// the biome is River (10) and the flow points along +x. Outside it the
// ground is `ground(x, z)`, dry, with no flow. A world without water
// surfaces (has_water false) answers water 0 everywhere but keeps the bed.
// Points of the channel for which `dry` answers true are land like the
// banks (a bar across the channel), so that one channel can show several
// wet stretches along a line.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "scene/world/terrain.hpp"

namespace scene {

class FixtureTerrain final : public Terrain {
 public:
  struct Channel {
    double centre_z = 0;    // the channel's centre line
    double half_width = 4;  // water within this distance of the centre line
    double depth = 2;       // water depth over the bed
    double level = 5;       // water level at x = 0 (before the drop)
    double drop_x = 0;      // where the level falls by `drop`
    double drop = 0;        // height of the fall (0: none)
    double gradient = 0;    // further fall of the level per unit of x
    double x0 = -std::numeric_limits<double>::infinity();  // extent along x
    double x1 = std::numeric_limits<double>::infinity();
    double strength = 1;  // river presence inside (flow below 0.05 reads 0)
  };

  struct Options {
    uint32_t seed = 1;
    bool has_water = true;
    // Land height outside the channel; flat at 10 when empty.
    std::function<double(double x, double z)> ground;
    // Biome of land points outside the channel; Grassland (2) when empty.
    std::function<uint8_t(double x, double z)> biome;
    double moisture = 0.5;
    double temperature = 0.5;
    std::optional<Channel> channel;
    double falls = 0;  // what falls_near answers everywhere
    // Dry bars: channel points for which this answers true are land.
    std::function<bool(double x, double z)> dry;
  };

  explicit FixtureTerrain(Options options) : o_(std::move(options)) {}

  // Flat land at height `ground` of one biome, no water.
  static FixtureTerrain flat(double ground, uint8_t biome = 2);
  // Flat land at height `bank` cut by `channel`.
  static FixtureTerrain channel(const Channel& channel, double bank = 10);

  uint32_t seed() const override { return o_.seed; }
  bool has_water() const override { return o_.has_water; }
  double height(double x, double z) const override;
  world::TerrainSample sample(double x, double z) const override;
  world::Surface surface(double x, double z) const override;
  double water(double x, double z) const override;
  world::Flow flow(double x, double z) const override;
  double falls_near(double, double) const override { return o_.falls; }

  const Options& options() const noexcept { return o_; }
  // True when (x, z) lies in the channel.
  bool in_channel(double x, double z) const;
  // The channel's water level at x (what water() answers inside it).
  double channel_level(double x) const;

 private:
  double land(double x, double z) const;

  Options o_;
};

}  // namespace scene
