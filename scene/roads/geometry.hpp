// The solid pieces of a footbridge (plank boxes, rail and post cylinders,
// post rings) as triangle lists around their own centre, every triangle
// wound so that its normal points away from the piece's centre; the
// painter that colours triangles into a bridge mesh; and the placing of a
// piece on a deck. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/roads/mesh.hpp"

namespace roads {

using Vec3 = std::array<double, 3>;
using Triangle = std::array<Vec3, 3>;

// Orders (a, b, c) so that (b - a) x (c - a) points away from `centre`
// (b and c swapped when the dot product with the centroid's offset from
// the centre is below 0).
Triangle outward(const Triangle& t, const Vec3& centre = {0, 0, 0}) noexcept;

// The 12 triangles of the box with half extents (hx, hy, hz) centred on the
// origin, faces +x, -x, +y, -y, +z, -z in that order, two triangles each.
std::vector<Triangle> box_geo(double hx, double hy, double hz);

// A closed cylinder (or truncated cone) on the y axis, centred on the
// origin: 4 * sides triangles (side quads, top cap, bottom cap).
std::vector<Triangle> cylinder_geo(int sides, double r_top, double r_bottom, double height);

// The ring round a post: a torus about the z axis, centre circle of radius
// 0.11, tube radius 0.025, 8 steps round and 4 round the tube (64
// triangles), each wound away from the centre circle.
std::vector<Triangle> ring_geo();

// Turns a piece a quarter turn about x, so that its y axis runs along z.
void quarter_turn(std::vector<Triangle>& piece) noexcept;

// Places a piece: pitch p about x, then yaw (sine sy, cosine cy) about y,
// then the translation t.
void place(std::vector<Triangle>& piece, double pitch, double sy, double cy, const Vec3& t) noexcept;

// Appends the triangles to `out` in the order first, third, second, each
// coloured lin3(colour) times a brightness drawn from `seed` (one draw per
// triangle: seed = fmod(seed * 16807, 2147483647), brightness seed /
// 2147483647 * 0.12 + 0.94). The caller's seed keeps the last value.
void paint(Tris& out, std::span<const Triangle> triangles, uint32_t colour, double& seed);

}  // namespace roads
