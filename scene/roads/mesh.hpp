// The ground meshes of settlements: the ribbon of a country road (also the
// road the player is drawing), the mesh of a village (its streets, the round
// square at its centre and, from level 3 on, a ring of stones), and the
// pieces they are made of (cross-sections, square rings and rims, street
// trimming, building point texts). Flat, terrain-hugging triangle meshes
// with linear per-vertex colours, computed in doubles in a fixed order with
// the JavaScript-exact trigonometry and stored as 32-bit floats.
//
// Everything here is a pure function of its arguments and the terrain and
// may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/saturate.hpp"
#include "scene/world/terrain.hpp"
#include "sim/settlement/layout.hpp"
#include "sim/settlement/roads.hpp"

namespace roads {

// A point of a line on the ground plane, world units.
using XZ = settlement::layout::Point;

// A double rounded to the nearest 32-bit float (common::to_float32), under
// the short name the mesh code writes.
inline float f32(double d) noexcept { return common::to_float32(d); }

struct Rgb {
  double r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Vec3f {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3f&, const Vec3f&) = default;
};
struct Vec2f {
  float x = 0, y = 0;
  friend bool operator==(const Vec2f&, const Vec2f&) = default;
};
struct Rgbaf {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgbaf&, const Rgbaf&) = default;
};

// An indexed ground mesh under construction. `lift` is added (in 32 bits)
// to every vertex height and written as the vertex's first texture
// coordinate.
struct Ribbon {
  std::vector<Vec3f> vertices;
  std::vector<Rgbaf> colors;
  std::vector<Vec2f> uvs;
  std::vector<int32_t> indices;  // three per triangle
  float lift = 0;

  // Appends a vertex and returns its index.
  int32_t vert(const Rgb& c, double x, double y, double z, double alpha);
};

// Unindexed triangles (the bridges): three vertices and colours each.
struct Tris {
  std::vector<Vec3f> vertices;
  std::vector<Rgbaf> colors;
};

// ---- colours ----

// The display-to-linear conversion of a colour byte, and of 0xRRGGBB.
double lin(uint8_t b) noexcept;
Rgb lin3(uint32_t rgb) noexcept;
// lin3(0xE6EAEF) and lin3(0x6E6A62).
const Rgb& snow_colour() noexcept;
const Rgb& stone_colour() noexcept;
// The dirt colour (0xRRGGBB) of a biome number.
uint32_t dirt_colour(uint8_t biome) noexcept;
// dirt + (ground - dirt) * k of the sample's biome.
Rgb base_colour(const world::TerrainSample& sample, double k);
// The sharpened snow cover at (x, z) from the sample taken there.
double snow_cover(const scene::Terrain& terrain, const world::TerrainSample& sample, double x, double z);

// ---- cross-section profiles ----

// One row across a road: offset in half widths (positive on the side of the
// across direction), brightness, alpha before tapering.
struct Row {
  double offset, shade, alpha;
};
std::span<const Row> country_profile() noexcept;
std::span<const Row> main_street_profile() noexcept;
std::span<const Row> lane_profile() noexcept;
// How much snow a row takes: 0.95 at the edges (|offset| above 0.7), 0.35
// elsewhere.
double snow_weight(double offset) noexcept;

// ---- pieces ----

// The across direction (-dz, dx) / |d| at point i of a line, d running from
// the previous point to the next (an end uses itself; a zero or NaN length
// counts as 1).
XZ across(std::span<const XZ> line, std::size_t i) noexcept;

// Joins two consecutive cross-sections with two triangles per row gap.
void strip(Ribbon& ribbon, std::span<const int32_t> prev, std::span<const int32_t> cur);

// A village street's cross-section at p: half width hw, lateral shift s of
// the inner rows, snow factor u, inner shade q, alpha taper a and factor m.
std::vector<int32_t> street_section(std::span<const Row> profile, XZ p, XZ n, double hw, double s, double u,
                                    const Rgb& base, const Rgb& snow, double q, double a, double m,
                                    const scene::Terrain& terrain, Ribbon& ribbon);
// A country road's cross-section at p: half width hw, snow factor u, end
// taper e.
std::vector<int32_t> road_section(std::span<const Row> profile, XZ p, XZ n, double hw, double u, const Rgb& base,
                                  const Rgb& snow, double e, const scene::Terrain& terrain, Ribbon& ribbon);

// The 24 jittered spoke radii of the square of settlement number `id` with
// square radius R.
std::array<double, 24> square_radii(double id, double r);
// The ring of the square at scale c round (cx, cz).
std::array<int32_t, 24> square_ring(const std::array<double, 24>& radii, double c, double cx, double cz,
                                    const Rgb& colour, const scene::Terrain& terrain, Ribbon& ribbon);
// The fading rim 2.2 units beyond the outer ring (alpha 0).
std::array<int32_t, 24> square_rim(const std::array<double, 24>& radii, double cx, double cz, const Rgb& colour,
                                   const scene::Terrain& terrain, Ribbon& ribbon);

// The points of a street up to its built length b (cumulative length at
// most b + 2), points and lengths paired up to the shorter list.
std::vector<XZ> trim_street(std::span<const XZ> points, std::span<const double> lens, double b);

// "x,z" of each point, both written as JavaScript's toFixed(0).
std::vector<std::string> point_texts(std::span<const XZ> points);

// ---- whole meshes ----

// The ribbon of a country road along `line`; `seed` jitters its width.
Ribbon road_mesh(const scene::Terrain& terrain, std::span<const XZ> line, double seed);
// The mesh of a village: streets up to their reach (one value per street of
// the plan), the square when some street is reached, stones from level 3.
Ribbon village_mesh(const scene::Terrain& terrain, const settlement::layout::VillagePlan& plan,
                    std::span<const double> reach, double seed, double level);

// The placement draw u(a, b, c, d) = hash_int(a, b, c, d) / 2^32.
double draw(double a, double b, double c, double d) noexcept;

}  // namespace roads
