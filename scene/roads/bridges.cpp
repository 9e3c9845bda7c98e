/*
 * Turns river crossings of a road line into deck records, and those records into meshes and a
 * surface to walk on. The line is cut into samples, runs of wet samples become stretches, and the
 * stretches that pass the river, span, drop and direction tests get a deck resting on the ground
 * at both ends. The mesh and the walkable surface both take their height from deck_height, so they
 * must keep sharing it to stay in line. In the mesh, planks and paint use one random state, so the
 * order of draws and paint calls is part of the result.
 */
#include "scene/roads/bridges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/saturate.hpp"
#include "scene/roads/geometry.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "tables/tables.hpp"

namespace roads {
namespace {

using js::math::atan2_v8;
using js::math::hypot_v8;

constexpr double kPi = 3.141592653589793;

struct Sample {
  double x = 0, z = 0;
  double water = 0;
  bool wet = false;
  bool river = false;
};

std::vector<Sample> sample_line(const scene::Terrain& terrain, std::span<const XZ> line) {
  std::vector<Sample> out;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const XZ& a = line[i];
    const XZ& b = line[i + 1];
    const double dx = b.x - a.x;
    const double dz = b.z - a.z;
    const double len = hypot_v8(dx, dz);
    if (!(len > 0)) continue;
    // A segment leaves out its own end, which the next segment samples at e = 0: a length of 1.2
    // gives samples at 0, 0.5 and 1. The last point of the line is therefore not sampled, and the
    // step across a joint can be shorter than 0.5.
    for (double e = 0; e < len; e += 0.5) {
      if (out.size() >= kMaxRoadSamples) return out;
      Sample s;
      s.x = (e * dx) / len + a.x;
      s.z = (e * dz) / len + a.z;
      const world::Surface surface = terrain.surface(s.x, s.z);
      s.water = surface.water;
      // Water 0.1 deep or less does not count, and neither does a surface at or below level 0.
      s.wet = surface.water > 0 && surface.water > surface.height + 0.1;
      s.river = s.wet && terrain.flow(s.x, s.z).strength > 0.05;
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace

// The sine is 0 at the first end and 1 at mid-span: ends at 2 and 3 with an arch of 1 give 2.5 + 1
// = 3.5 at t = 0.5.
double deck_height(const Bridge& b, double t) noexcept {
  return ((b.y1 - b.y0) * t + b.y0) + js::math::sin_v8(t * kPi) * b.arch;
}

std::vector<Bridge> road_bridges(const scene::Terrain& terrain, std::span<const XZ> line, double max_span) {
  std::vector<Bridge> decks;
  if (line.size() < 2) return decks;
  const std::vector<Sample> s = sample_line(terrain, line);
  const auto k = static_cast<int64_t>(s.size());
  const tables::Bridge& cfg = tables::tables().buildings.BRIDGE;
  // The footing in samples; more than the line holds changes nothing.
  const int64_t f = std::clamp<int64_t>(common::saturate_cast<int64_t>(js::round(2 * cfg.footing)), 0, k);

  int64_t i = 0;
  while (i < k) {
    if (!s[static_cast<std::size_t>(i)].wet) {
      ++i;
      continue;
    }
    const int64_t n = i;
    int64_t m = i;
    // Up to five dry samples in a row stay inside a stretch, so an islet does not split the deck.
    // With the last wet sample at 10, a wet one at 16 still extends the stretch, while a dry one
    // at 16 ends it.
    for (int64_t l = n + 1; l < k; ++l) {
      if (s[static_cast<std::size_t>(l)].wet) {
        m = l;
      } else if (l - m >= 6) {
        break;
      }
    }
    // Must be set before the tests below: each of them leaves with continue, and the loop would
    // otherwise find the same stretch again without end.
    i = m + 1;

    int64_t start = std::max<int64_t>(n - f, 0);
    int64_t end = std::min<int64_t>(m + f, k - 1);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool river = false;
    for (int64_t l = n; l <= m; ++l) {
      const Sample& w = s[static_cast<std::size_t>(l)];
      if (!w.wet) continue;
      river = river || w.river;
      if (std::isnan(w.water)) continue;
      lo = std::min(lo, w.water);
      hi = std::max(hi, w.water);
    }
    // One river sample is enough; a stretch of still water gets no deck.
    if (!river) continue;
    if (static_cast<double>(m - n) * 0.5 > max_span) continue;
    if (hi - lo > cfg.maxDrop) continue;

    const Sample& mid = s[static_cast<std::size_t>((n + m) / 2)];
    const world::Flow flow = terrain.flow(mid.x, mid.z);
    const double a = hypot_v8(flow.dx, flow.dz);
    const double cx = s[static_cast<std::size_t>(m)].x - s[static_cast<std::size_t>(n)].x;
    const double cz = s[static_cast<std::size_t>(m)].z - s[static_cast<std::size_t>(n)].z;
    const double d = hypot_v8(cx, cz);
    // The quotient is the cosine of the angle between the flow and the crossing, with the sign
    // dropped because either direction along the road is the same. Above 0.7, about 45 degrees or
    // less, the road runs along the river rather than over it. A flow of (1, 0) and a crossing of
    // (3, 4) give 0.6, which passes. Without a flow or a distance there is no angle, and the test
    // is skipped.
    if (a > 0 && d > 0 && std::fabs(flow.dx * cx + flow.dz * cz) / (a * d) > 0.7) continue;

    Bridge b;
    const auto heights = [&] {
      const Sample& p = s[static_cast<std::size_t>(start)];
      const Sample& q = s[static_cast<std::size_t>(end)];
      b.y0 = terrain.height(p.x, p.z) + 0.12;
      b.y1 = terrain.height(q.x, q.z) + 0.12;
      // Lifts mid-span to the clearance above the highest water: ends at 1.12, water at 1.5 and a
      // clearance of 0.8 need an arch of 1.18. Ends that are already high enough give 0.
      b.arch = js::max(cfg.clearance + hi - (b.y0 + b.y1) / 2, 0);
    };
    heights();
    // arch * pi / length is the slope of the sine at its ends, where it is steepest; an arch of 1
    // needs a length of about 9 to get down to 0.35. Each round moves both ends out by one sample,
    // held at the ends of the line, and measures again because the ground there changes the arch
    // too.
    for (int grow = 0; grow < 16 && b.arch * kPi / (static_cast<double>(end - start) * 0.5) > 0.35; ++grow) {
      start = std::max<int64_t>(start - 1, 0);
      end = std::min<int64_t>(end + 1, k - 1);
      heights();
    }
    b.x0 = s[static_cast<std::size_t>(start)].x;
    b.z0 = s[static_cast<std::size_t>(start)].z;
    b.x1 = s[static_cast<std::size_t>(end)].x;
    b.z1 = s[static_cast<std::size_t>(end)].z;
    decks.push_back(b);
  }
  return decks;
}

namespace {

// The deck's frame and random stream.
struct Frame {
  const Bridge& b;
  double dx, dz, l, ux, uz, sy, cy;
  double r;  // random state, shared with the painter

  double draw() {
    // The product stays far below 2^53 while the state is below the modulus, so the remainder is
    // exact in doubles.
    r = std::fmod(r * 16807, 2147483647);
    return r / 2147483647;
  }
  // The point on the deck line at t, moved `lat` to the right.
  double px(double t, double lat) const { return b.x0 + dx * t + uz * lat; }
  double pz(double t, double lat) const { return b.z0 + dz * t - ux * lat; }
};

void translate(std::vector<Triangle>& piece, const Vec3& t) {
  for (Triangle& tri : piece) {
    for (Vec3& v : tri) v = {v[0] + t[0], v[1] + t[1], v[2] + t[2]};
  }
}

// Parts of a deck (planks, rail segments) for a count from the deck length.
int parts(double v, double least) {
  // A NaN count passes through to the next line and becomes the least count there, as converting
  // NaN to int is undefined.
  const double n = js::max(js::round(v), least);
  return static_cast<int>(std::isnan(n) ? least : std::min(n, kMaxDeckParts));
}

}  // namespace

void footbridge(const Bridge& deck, const scene::Terrain& terrain, Tris& out) {
  const double w = tables::tables().buildings.BRIDGE.width;
  const double hw = w / 2;
  const double dx = deck.x1 - deck.x0;
  const double dz = deck.z1 - deck.z0;
  double l = hypot_v8(dx, dz);
  if (l == 0) l = 1;
  const double ux = dx / l;
  const double uz = dz / l;
  const double yaw = atan2_v8(ux, uz);
  // The seed comes from the first end alone, so the same deck gets the same planks on each build:
  // an end at (10, 20) gives 330 + 71 = 401.
  Frame fr{deck, dx, dz, l, ux, uz, std::sin(yaw), std::cos(yaw), js::round(7 * deck.x0 + 13 * deck.z0) + 71};
  const auto h = [&deck](double t) { return deck_height(deck, t); };

  // Planks.
  const int np = parts(l / 0.42, 2);
  // Runs to np inclusive, so that both ends get a plank: a 10 long deck has 24 steps and 25
  // planks.
  for (int i = 0; i <= np; ++i) {
    const double t = static_cast<double>(i) / np;
    const double u1 = fr.draw(), u2 = fr.draw(), u3 = fr.draw();
    std::vector<Triangle> plank = box_geo(0.5 * (w + 0.25 * u1), 0.05, 0.19);
    const double j = (u2 - 0.5) * 0.1;
    const double d = (u3 - 0.5) * 0.03 - 0.05;
    // The pitch is measured across a short piece of deck around the plank, cut to one side at the
    // ends so that t stays in 0..1.
    const double t1 = std::min(t + 0.01, 1.0);
    const double t0 = std::max(t - 0.01, 0.0);
    const double pitch = atan2_v8(h(t1) - h(t0), (t1 - t0) * l);
    place(plank, pitch, fr.sy, fr.cy, {fr.px(t, j), h(t) + d, fr.pz(t, j)});
    const double u4 = fr.draw();
    paint(out, plank, u4 < 0.5 ? 0x8A6A48 : 0x7E5F40, fr.r);
  }

  // Rails: a beam under each deck edge and a hand rail, per segment and side.
  struct Rail {
    double distance, height, radius;
    uint32_t colour;
  };
  const Rail rails[] = {{0.8 * hw, -0.22, 0.11, 0x5E4630}, {hw, 0.95, 0.06, 0x6A4A30}};
  const int ns = parts(l * 0.5, 2);
  for (int seg = 0; seg < ns; ++seg) {
    const double tb = static_cast<double>(seg) / ns;
    const double ta = static_cast<double>(seg + 1) / ns;
    for (const double side : {-1.0, 1.0}) {
      for (const Rail& rail : rails) {
        const double lat = side * rail.distance;
        const double bx = fr.px(tb, lat), bz = fr.pz(tb, lat), yb = h(tb);
        const double ax = fr.px(ta, lat), az = fr.pz(ta, lat), ya = h(ta);
        const double hx = ax - bx, hz = az - bz, rise = ya - yb;
        // The extra 0.06 makes neighbouring segments overlap, which hides the gaps where the pitch
        // changes.
        std::vector<Triangle> piece = cylinder_geo(5, rail.radius, rail.radius, std::sqrt(hx * hx + rise * rise + hz * hz) + 0.06);
        quarter_turn(piece);
        place(piece, atan2_v8(rise, hypot_v8(hx, hz)), fr.sy, fr.cy,
              {(bx + ax) / 2, (yb + ya) / 2 + rail.height, (bz + az) / 2});
        paint(out, piece, rail.colour, fr.r);
      }
    }
  }

  // Posts and their rings.
  for (int q = 0; q <= ns; ++q) {
    const double v = static_cast<double>(q) / ns;
    for (const double side : {-1.0, 1.0}) {
      const double lat = side * hw;
      const double x = fr.px(v, lat), z = fr.pz(v, lat);
      const double top_of_deck = h(v);
      const double top = top_of_deck + 1;
      const double ground = terrain.height(x, z);
      const double low = top_of_deck - 0.2;
      // The post goes down to the ground, or to 0.2 below the deck where the ground is higher than
      // that, so it is at least 1.2 tall. With the deck at 3, ground at 1 gives a post from 1 to
      // 4, and ground at 2.9 one from 2.8 to 4.
      const double bottom = std::isnan(low) ? ground : (ground < low ? ground : low);
      std::vector<Triangle> post = cylinder_geo(6, 0.09, 0.12, top - bottom);
      translate(post, {x, bottom + (top - bottom) / 2, z});
      paint(out, post, 0x5A4230, fr.r);
      std::vector<Triangle> ring = ring_geo();
      quarter_turn(ring);
      translate(ring, {x, top_of_deck + 0.85, z});
      paint(out, ring, 0xC8A878, fr.r);
    }
  }
}

double floor_over(std::span<const Bridge> decks, double half_width, double x, double z) noexcept {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const Bridge& b : decks) {
    const double dx = b.x1 - b.x0;
    const double dz = b.z1 - b.z0;
    double l2 = dx * dx + dz * dz;
    const bool point = l2 == 0;
    // For coinciding ends this makes t 0, so the point passes the range test and gets the height
    // of the first end. A NaN length still gives a NaN t, which the negated test rejects.
    if (point || std::isnan(l2)) l2 = 1;
    const double t = ((z - b.z0) * dz + (x - b.x0) * dx) / l2;
    if (!(t >= 0 && t <= 1)) continue;
    // Off the centre line; a deck whose ends coincide covers only the disc
    // round its point (the line distance would be 0 everywhere).
    const double off = point ? std::hypot(x - b.x0, z - b.z0)
                             : std::fabs((x - b.x0) * dz - dx * (z - b.z0)) / std::sqrt(l2);
    if (!(off <= half_width)) continue;
    const double y = deck_height(b, t);
    if (std::isnan(best) || y > best) best = y;
  }
  return best;
}

}  // namespace roads
