// The water and shore passes of a terrain bake: small passes over the whole
// window that tell the scripts how steep the water surface is (water tip),
// how close low ground lies to the sea (wet band), which vertices are open
// sea and how much sea surrounds them (openness), and from these one surface
// term per vertex for the fourth byte of the bake's flow list. The water tip
// also picks the waterfall candidates.
//
// Every grid is n x n values, row-major (index row * n + column). A
// neighbour exists only inside the window: these passes never clamp to the
// edge. Pure functions of their inputs; any thread. Grids of another size
// than n * n give empty results.
//
// The whole-window passes take the bake's stop token and look at it once a
// row: once it is stopped they give up and return an empty result, which the
// bake discards (a window of 2049 a side takes these passes a good part of a
// second each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace scene::land {

// Steepness of the water surface at each wet vertex, from the levels of its
// wet neighbours (central difference where both neighbours on an axis are
// wet, one-sided where only one is); 0 on dry vertices and on wet vertices
// without a wet neighbour. Single precision; s is the step narrowed to f32.
std::vector<float> water_tip(std::span<const uint8_t> wet, std::span<const float> water,
                             std::size_t n, float s, std::stop_token stop = {});

// A soft band along the sea shore: 1 up to 0.5 units from the nearest sea
// vertex (height below 0, no water level above 0), fading to 0 at 4.5 units,
// on ground strictly between -0.3 and 2.5 high; 0 elsewhere. The search
// reaches ceil(4.5 / step) vertices each way.
std::vector<float> wet_band(std::span<const float> heights, std::span<const float> ground_water,
                            std::size_t n, double step, std::stop_token stop = {});

// Open sea: a dry vertex below height 0 without a water level above 0.
std::vector<uint8_t> sea_flags(std::span<const uint8_t> wet, std::span<const float> heights,
                               std::span<const float> ground_water);

// The share of sea among the vertices of the square of reach round(40 /
// step) (at least 1) around each sea vertex, cut by the window's edges; 0 on
// other vertices. Cost independent of the reach (summed-area table).
std::vector<float> openness(std::span<const uint8_t> sea, std::size_t n, double step,
                            std::stop_token stop = {});

// The surface term of one vertex: the openness on sea, on wet vertices 0
// where the level is below 0.3 and half the tip elsewhere, the wet band on
// dry land.
float surface_term(bool sea, float open, bool wet, float water, float tip, float band);

// A value in 0..1 as a byte: round(255 * v) in f32, halves away from zero,
// limited to 0..255; NaN gives 0.
uint8_t unit_byte(float v);

}  // namespace scene::land
