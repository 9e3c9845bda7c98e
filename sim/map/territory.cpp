/*
 * Condenses ground samples taken across a hex into one TileInfo: land share, dominant biome, mean
 * land height and resource rates. TileCache wraps tile_info, storing results under a text key of
 * seed, level and hex, with a mutex guarding the map. relation_key is separate and builds one key
 * for a pair of numeric ids.
 */
#include "sim/map/territory.hpp"

#include <array>

#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/map/hex.hpp"

namespace map::territory {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kBiomes = 11;

constexpr std::array<double, kBiomes> kFood = {0, 0.25, 0.6, 0.2, 0.45, 0, 0.1, 0.1, 0, 0, 0};
constexpr std::array<double, kBiomes> kWood = {0, 0, 0.1, 0.6, 0.05, 0, 0.5, 0, 0.05, 0, 0};
constexpr std::array<double, kBiomes> kStone = {0, 0.05, 0, 0, 0.05, 0.25, 0.05, 0.15, 0.6, 0.25, 0};

// A biome number past the end of the table yields 0 instead of reading out of bounds.
double rate(const std::array<double, kBiomes>& table, uint8_t biome) noexcept {
  return biome < kBiomes ? table[biome] : 0.0;
}

// Rings of samples round the centre: (count, fraction of the hex size).
struct Ring {
  int count;
  double fraction;
};
// The counts add up to 19 and must match kSamples, which sizes the biome tally and divides the
// land count. The outer ring reaches 0.8 * 128 = 102.4 units, inside the 110.9 from centre to
// edge, so no sample leaves the hex.
constexpr std::array<Ring, 3> kRings = {{{1, 0.0}, {6, 0.45}, {12, 0.8}}};

}  // namespace

double food_rate(uint8_t biome) noexcept { return rate(kFood, biome); }
double wood_rate(uint8_t biome) noexcept { return rate(kWood, biome); }
double stone_rate(uint8_t biome) noexcept { return rate(kStone, biome); }

TileInfo tile_info(SampleFn sample, double q, double r) {
  const hex::Point c = hex::hex_center(q, r);

  // Biome counts in order of first appearance (ties go to the earliest).
  struct Count {
    uint8_t biome;
    int count;
  };
  // Has room for a different biome at every sample, so distinct cannot run past the end.
  std::array<Count, kSamples> counts{};
  std::size_t distinct = 0;
  int land_count = 0;
  double land_sum = 0.0;

  for (const Ring& ring : kRings) {
    const double n = ring.count;
    for (int i = 0; i < ring.count; ++i) {
      const double a = (static_cast<double>(i) / n) * kPi * 2.0;
      const double x = js::math::cos_v8(a) * hex::kSize * ring.fraction + c.x;
      const double z = js::math::sin_v8(a) * hex::kSize * ring.fraction + c.z;
      const GroundSample s = sample(x, z);
      // A height of exactly 0 counts as water and stays out of the mean.
      if (s.height > 0.0) {
        ++land_count;
        land_sum += s.height;
      }
      std::size_t k = 0;
      while (k < distinct && counts[k].biome != s.biome) ++k;
      if (k == distinct) counts[distinct++] = {s.biome, 0};
      ++counts[k].count;
    }
  }

  TileInfo t;
  t.land = static_cast<double>(land_count) / static_cast<double>(kSamples);

  // On a mostly-land tile, water samples (Ocean, River: anything outside
  // 1..9) weigh half, so a coastal hex takes its land biome.
  double best = -1.0;
  for (std::size_t k = 0; k < distinct; ++k) {
    double weight = counts[k].count;
    const bool land_biome = counts[k].biome >= 1 && counts[k].biome <= 9;
    // With 9 ocean samples, 6 of biome 3 and 4 of biome 4, land is 10/19, so ocean drops to 4.5
    // and biome 3 wins with 6.
    if (t.land > 0.5 && !land_biome) weight /= 2.0;
    if (weight > best) {
      best = weight;
      t.biome = counts[k].biome;
    }
  }

  // The mean covers land samples only; the test avoids 0/0, which would give NaN on open water.
  t.height = land_count != 0 ? land_sum / static_cast<double>(land_count) : 0.0;
  t.food = food_rate(t.biome) * t.land;
  t.wood = wood_rate(t.biome) * t.land;
  t.stone = stone_rate(t.biome) * t.land;
  return t;
}

// The closing colon keeps level 1 from matching level 12: "7:1:" is no prefix of "7:12:0,0".
std::string world_prefix(WorldKey world) {
  std::string key = std::to_string(world.seed);
  key.push_back(':');
  key.append(std::to_string(world.level));
  key.push_back(':');
  return key;
}

std::string cache_key(WorldKey world, double q, double r) {
  std::string key = world_prefix(world);
  hex::append_hex_key(key, q, r);
  return key;
}

// The key does not include the sampler, so a given world must be used with one sampler throughout.
// Two threads that miss together both compute the tile and the later insert replaces the earlier,
// which is harmless while sampling is deterministic.
TileInfo TileCache::get(WorldKey world, SampleFn sample, double q, double r) {
  std::string key = cache_key(world, q, r);
  {
    std::lock_guard lock(mutex_);
    if (auto it = tiles_.find(key); it != tiles_.end()) return it->second;
  }
  // Sampling takes 19 climate samples: never under the lock.
  const TileInfo t = tile_info(sample, q, r);
  {
    std::lock_guard lock(mutex_);
    tiles_.insert_or_assign(std::move(key), t);
  }
  return t;
}

std::size_t TileCache::size() const {
  std::lock_guard lock(mutex_);
  return tiles_.size();
}

std::string relation_key(std::string_view a, std::string_view b) {
  const double na = js::str_to_num(a);
  const double nb = js::str_to_num(b);
  // The smaller number leads, so ("12", "5") and ("5", "12") both give "5:12", where text order
  // would put 12 first. When the values are equal or either is NaN the comparison is false and b
  // leads.
  const std::string_view first = nb > na ? a : b;
  const std::string_view second = nb > na ? b : a;
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back(':');
  key.append(second);
  return key;
}

}  // namespace map::territory
