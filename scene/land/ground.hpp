// How the bare ground of a terrain bake looks at one vertex: its colour and
// eight blend weights for the ground layers the scripts paint with. Both start
// from the biome, bend it near shores and under water, and break it up with
// value noise that depends only on the world seed and the position, so that
// neighbouring bakes agree at their seams. Pure; any thread.
#pragma once

#include <array>

#include "sim/world/world_gen.hpp"

namespace scene::land {

// A colour as linear values (not display-encoded), not limited to 0..1.
struct Linear {
  double r = 0;
  double g = 0;
  double b = 0;
};

// A display byte as a linear value: (c / 255)^2.2.
double lin(double c);
// The linear colour of 0xRRGGBB.
Linear lin_rgb(uint32_t rgb);

// Value noise in [0, 1]: the four hashed corners of the `cell`-unit square
// around (x, z) (salt 31), blended with smoothstep weights.
double value_noise(double seed, double cell, double x, double z);

// The ground colour of a vertex: the biome's ground colour, pulled toward
// shore soil just above the water line and toward the river or lake bed under
// water, darkened where Beach sand is wet, tinted by noise elsewhere (Desert
// and Snow keep their colour). seed is the world's seed as a double.
Linear ground(double seed, const world::TerrainSample& s, double x, double z);

// The eight ground layer weights of a vertex, summing to 1: the biome's own
// layer(s), plus the wet shore layer (6) on low and wet ground.
std::array<double, 8> layers(double seed, const world::TerrainSample& s, double x, double z);

}  // namespace scene::land
