/*
 * Builds boxes, cylinders and post rings as triangles round the origin, moves them into position
 * and appends them, coloured, to a mesh. The builders leave the winding to outward, which must run
 * while a piece still lies round its own centre. quarter_turn and place then rotate the points
 * where they are stored, which keeps the winding, and paint comes last, narrowing the doubles to
 * floats.
 */
#include "scene/roads/geometry.hpp"

#include <cmath>

namespace roads {
namespace {

constexpr double kPi = 3.141592653589793;
// The double nearest cos(pi / 2).
constexpr double kQuarterCos = 6.123233995736766e-17;

// Bits 0, 1 and 2 of k choose the positive side on x, y and z: k = 5 gives (hx, -hy, hz).
Vec3 corner(int k, double hx, double hy, double hz) noexcept {
  return {(k & 1) ? hx : -hx, (k & 2) ? hy : -hy, (k & 4) ? hz : -hz};
}

// A point of a cylinder: radius r at angle a on level y.
Vec3 rim(double r, double a, double y) noexcept { return {r * std::sin(a), y, r * std::cos(a)}; }

}  // namespace

Triangle outward(const Triangle& t, const Vec3& centre) noexcept {
  const Vec3& p = t[0];
  const Vec3& q = t[1];
  const Vec3& r = t[2];
  const double ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
  const double vx = r[0] - p[0], vy = r[1] - p[1], vz = r[2] - p[2];
  const double nx = uy * vz - uz * vy;
  const double ny = uz * vx - ux * vz;
  const double nz = ux * vy - uy * vx;
  const double mx = ((p[0] + q[0]) + r[0]) / 3 - centre[0];
  const double my = ((p[1] + q[1]) + r[1]) / 3 - centre[1];
  const double mz = ((p[2] + q[2]) + r[2]) / 3 - centre[2];
  // A dot product of exactly 0, as from a triangle with no area, keeps the order given.
  if ((nx * mx + ny * my) + nz * mz < 0) return {p, r, q};
  return t;
}

std::vector<Triangle> box_geo(double hx, double hy, double hz) {
  static constexpr int kFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                       {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  std::vector<Triangle> out;
  out.reserve(12);
  for (const auto& f : kFaces) {
    const Vec3 a = corner(f[0], hx, hy, hz), b = corner(f[1], hx, hy, hz);
    const Vec3 c = corner(f[2], hx, hy, hz), d = corner(f[3], hx, hy, hz);
    out.push_back(outward({a, b, c}));
    out.push_back(outward({a, c, d}));
  }
  return out;
}

std::vector<Triangle> cylinder_geo(int sides, double r_top, double r_bottom, double height) {
  std::vector<Triangle> out;
  if (sides <= 0) return out;
  // Two triangles a side for the wall and one for each cap.
  out.reserve(static_cast<std::size_t>(sides) * 4);
  const double top = height / 2;
  const double bottom = -height / 2;
  const auto angle = [sides](int i) { return 2 * kPi * i / sides; };
  for (int i = 0; i < sides; ++i) {
    const double a0 = angle(i), a1 = angle(i + 1);
    out.push_back({rim(r_top, a0, top), rim(r_bottom, a0, bottom), rim(r_top, a1, top)});
    out.push_back({rim(r_bottom, a0, bottom), rim(r_bottom, a1, bottom), rim(r_top, a1, top)});
  }
  for (int i = 0; i < sides; ++i) {
    out.push_back({Vec3{0, top, 0}, rim(r_top, angle(i), top), rim(r_top, angle(i + 1), top)});
  }
  for (int i = 0; i < sides; ++i) {
    out.push_back({Vec3{0, bottom, 0}, rim(r_bottom, angle(i + 1), bottom), rim(r_bottom, angle(i), bottom)});
  }
  for (Triangle& t : out) t = outward(t);
  return out;
}

std::vector<Triangle> ring_geo() {
  constexpr int kAround = 8;
  constexpr int kTube = 4;
  constexpr double kRadius = 0.11;
  constexpr double kTubeRadius = 0.025;
  const auto point = [](int i, int j) -> Vec3 {
    const double phi = 2 * kPi * i / kAround;
    const double theta = 2 * kPi * j / kTube;
    const double d = kRadius + kTubeRadius * std::cos(theta);
    return {d * std::cos(phi), d * std::sin(phi), kTubeRadius * std::sin(theta)};
  };
  std::vector<Triangle> out;
  out.reserve(kAround * kTube * 2);
  for (int i = 0; i < kAround; ++i) {
    for (int j = 0; j < kTube; ++j) {
      const Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      for (const Triangle& t : {Triangle{a, b, c}, Triangle{a, c, d}}) {
        // Outward from the point of the centre circle nearest the triangle.
        const double mx = (t[0][0] + t[1][0] + t[2][0]) / 3;
        const double my = (t[0][1] + t[1][1] + t[2][1]) / 3;
        const double l = std::hypot(mx, my);
        // The centre has to lie inside the tube: measured from the origin, triangles on the tube's
        // inner side would be wound the wrong way.
        const Vec3 centre = l > 0 ? Vec3{kRadius * mx / l, kRadius * my / l, 0} : Vec3{0, 0, 0};
        out.push_back(outward(t, centre));
      }
    }
  }
  return out;
}

void quarter_turn(std::vector<Triangle>& piece) noexcept {
  for (Triangle& t : piece) {
    for (Vec3& v : t) {
      // Both results are worked out before either is stored, as each needs the old y and z. The
      // sine is taken as 1, so (0, 1, 0) goes to z = 1.
      const double y = v[1] * kQuarterCos - v[2];
      const double z = v[2] * kQuarterCos + v[1];
      v[1] = y;
      v[2] = z;
    }
  }
}

// A positive pitch lifts the +z end. The yaw then sends +z toward (sy, cy) in x and z, so sy and
// cy must be the sine and cosine of one angle, or the piece is stretched.
void place(std::vector<Triangle>& piece, double pitch, double sy, double cy, const Vec3& t) noexcept {
  const double sp = std::sin(pitch);
  const double cp = std::cos(pitch);
  for (Triangle& tri : piece) {
    for (Vec3& v : tri) {
      const double y1 = v[1] * cp + v[2] * sp;
      const double z1 = v[2] * cp - v[1] * sp;
      const double x2 = v[0] * cy + z1 * sy;
      const double z2 = z1 * cy - v[0] * sy;
      v = {x2 + t[0], y1 + t[1], z2 + t[2]};
    }
  }
}

void paint(Tris& out, std::span<const Triangle> triangles, uint32_t colour, double& seed) {
  if (triangles.empty()) return;
  const Rgb base = lin3(colour);
  for (const Triangle& t : triangles) {
    // For a whole seed below 2147483647 the product stays under 2^53, so the remainder is exact. A
    // seed of 1 becomes 16807, while 0 stays 0 and gives every triangle brightness 0.94.
    seed = std::fmod(seed * 16807, 2147483647);
    const double l = seed / 2147483647 * 0.12 + 0.94;
    const Rgbaf c{f32(base.r * l), f32(base.g * l), f32(base.b * l), 1.0f};
    // Swaps the last two corners, which turns the outward winding round for the mesh.
    for (int k : {0, 2, 1}) {
      const Vec3& v = t[static_cast<std::size_t>(k)];
      out.vertices.push_back({f32(v[0]), f32(v[1]), f32(v[2])});
      out.colors.push_back(c);
    }
  }
}

}  // namespace roads
