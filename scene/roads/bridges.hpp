// Footbridges where roads cross rivers: where along a road's line the decks
// go and how high they run (`road_bridges`), the mesh of one deck
// (`footbridge`), and the walkable surface of a set of decks (`floor_over`).
// The deck record is what the walker stands on and what the scripts get.
// Pure functions of the terrain and their arguments; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "scene/roads/mesh.hpp"
#include "scene/world/terrain.hpp"

namespace roads {

// One straight deck, seven doubles in this order.
struct Bridge {
  double x0 = 0, z0 = 0;  // first end, on the road line
  double x1 = 0, z1 = 0;  // second end
  double y0 = 0, y1 = 0;  // deck height at the ends
  double arch = 0;        // extra rise at mid-span, never negative
  friend bool operator==(const Bridge&, const Bridge&) = default;
};

// The deck surface at t (0 at the first end, 1 at the second):
// ((y1 - y0) t + y0) + sin(t pi) arch, with the V8-exact sine.
double deck_height(const Bridge& b, double t) noexcept;

// The most road samples (0.5 apart) one line is cut into: a road across the
// whole world needs about 23,000; longer lines (bad input) are sampled up to
// this many and no further.
inline constexpr std::size_t kMaxRoadSamples = std::size_t{1} << 18;

// The decks along a road line, in line order. `max_span` is the longest wet
// stretch bridged, in metres (BRIDGE maxSpan for country roads and
// previews, streetSpan for village streets).
std::vector<Bridge> road_bridges(const scene::Terrain& terrain, std::span<const XZ> line, double max_span);

// Most planks and rail segments of one deck (a legal deck needs under a
// hundred of each); a longer deck is drawn with this many.
inline constexpr double kMaxDeckParts = 4096;

// Appends the planks, rails, posts and rings of one deck to `out`.
void footbridge(const Bridge& deck, const scene::Terrain& terrain, Tris& out);

// The highest deck surface over (x, z) among `decks`, or NaN when no deck
// covers the point: a deck counts where 0 <= t <= 1 along it and the point
// lies at most `half_width` from its centre line (a deck whose ends
// coincide: from its point).
double floor_over(std::span<const Bridge> decks, double half_width, double x, double z) noexcept;

}  // namespace roads
