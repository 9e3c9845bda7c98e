/*
 * Turns the replicated building list into hashes the session compares with its stored ones before
 * rebuilding, and finds the warm spots using the generator's ground heights.
 */
#include "netclient/session/buildings.hpp"

#include <bit>

#include "netclient/views/records.hpp"
#include "sim/world/world_gen.hpp"

namespace session {

namespace {

constexpr uint64_t kOffset = 1469598103934665603ull;
constexpr uint64_t kPrime = 1099511628211ull;

uint64_t fold(uint64_t h, uint64_t w) noexcept { return (h ^ w) * kPrime; }

}  // namespace

uint64_t building_hash(const walker::Building& b) noexcept {
  const double words[] = {static_cast<double>(b.kind.byte()), b.gx, b.gz, b.rot, b.angle, b.len, b.y, b.pad,
                          static_cast<double>(b.level)};
  uint64_t h = kOffset;
  // Bits are hashed, not values: 0.0 and -0.0 differ, while a NaN with unchanged bits hashes the
  // same again.
  for (double w : words) h = fold(h, std::bit_cast<uint64_t>(w));
  return h;
}

uint64_t buildings_hash(std::span<const walker::Building> list) noexcept {
  // `start_world` stores 0 beside empty solids, so an empty list matches and nothing is rebuilt.
  uint64_t h = list.size();
  for (const auto& b : list) h = fold(h, building_hash(b));
  return h;
}

uint64_t pads_hash(std::span<const walker::Building> list) noexcept {
  // A building with pad 0 changes only the other hash, so the pads and known bases stay.
  uint64_t h = 0;
  for (const auto& b : list) {
    if (b.pad == 0) continue;  // a NaN pad counts, as it does for the pads
    h = fold(h, building_hash(b));
  }
  return h;
}

std::vector<walker::Fire> warm_fires(const schema::Decoder& d, const world::WorldGen& world) {
  return zelk::warm_fires(d, [&](double x, double z) { return world.height_at(x, z); });
}

}  // namespace session
