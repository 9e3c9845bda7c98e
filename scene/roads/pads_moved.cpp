/*
 * Finds the pads that differ between two sets by exact bit patterns and turns each into a square
 * on the ground. The same one-way search runs once in each direction, so a pad whose level alone
 * changes yields two equal squares.
 */
#include "scene/roads/pads_moved.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>

namespace roads {
namespace {

using Bits = std::array<uint64_t, 6>;

// Compared as bits, a NaN matches itself, while 0.0 and -0.0 differ.
Bits bits(const world::Pad& p) noexcept {
  return {std::bit_cast<uint64_t>(p.x),      std::bit_cast<uint64_t>(p.z),     std::bit_cast<uint64_t>(p.half_x),
          std::bit_cast<uint64_t>(p.half_z), std::bit_cast<uint64_t>(p.angle), std::bit_cast<uint64_t>(p.level)};
}

std::set<Bits> all_bits(const std::vector<world::Pad>& pads) {
  std::set<Bits> out;
  for (const world::Pad& p : pads) out.insert(bits(p));
  return out;
}

void add_missing(const std::vector<world::Pad>& from, const std::set<Bits>& other, double margin,
                 std::vector<Rect>& out) {
  for (const world::Pad& p : from) {
    if (other.contains(bits(p))) continue;
    // The half diagonal covers the pad at any angle: half extents 3 and 4 with margin 4 give 5 + 3
    // + 4 = 12.
    const double r = std::hypot(p.half_x, p.half_z) + 3 + margin;
    out.push_back({p.x - r, p.z - r, p.x + r, p.z + r});
  }
}

}  // namespace

std::vector<Rect> pads_moved(const world::Pads* old_pads, const world::Pads& new_pads, double margin) {
  static const std::vector<world::Pad> kNone;
  const std::vector<world::Pad>& before = old_pads ? old_pads->list() : kNone;
  const std::vector<world::Pad>& after = new_pads.list();
  std::vector<Rect> out;
  add_missing(before, all_bits(after), margin, out);
  add_missing(after, all_bits(before), margin, out);
  return out;
}

}  // namespace roads
