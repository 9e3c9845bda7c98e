// Territory tiles: the value of one hex of the territory map (land fraction,
// mean land height, dominant biome and per-minute yields), sampled from the
// world generator exactly as the server samples it, with a thread-safe cache;
// and the relation key under which two realms' relation is stored.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace world {
class WorldGen;
}

namespace map::territory {

// Number of ground samples per tile (centre, inner ring of 6, outer ring of 12).
inline constexpr int kSamples = 19;

// One hex's value. Plain data.
struct TileInfo {
  uint8_t biome = 0;    // dominant biome number (0 Ocean .. 10 River)
  double land = 0.0;    // fraction of land samples, 0..1 in steps of 1/19
  double height = 0.0;  // mean height of the land samples, 0 without land
  double food = 0.0;    // yields per minute: the biome's rate times `land`
  double wood = 0.0;
  double stone = 0.0;
  friend bool operator==(const TileInfo&, const TileInfo&) = default;
};

// What a tile reads of the ground at one point: the terrain height (with
// building pads) and the biome of the world generator's climate sample.
struct GroundSample {
  double height = 0.0;
  uint8_t biome = 0;
};

// A non-owning reference to a callable (x, z) -> GroundSample; the callable
// must outlive the call it is passed to.
class SampleFn {
 public:
  template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, SampleFn> &&
             std::is_invocable_r_v<GroundSample, const F&, double, double>)
  SampleFn(const F& f) noexcept  // NOLINT: implicit by design
      : obj_(&f), call_([](const void* o, double x, double z) -> GroundSample {
          return (*static_cast<const F*>(o))(x, z);
        }) {}

  GroundSample operator()(double x, double z) const { return call_(obj_, x, z); }

 private:
  const void* obj_;
  GroundSample (*call_)(const void*, double, double);
};

// Per-minute yield rates of a biome (zero for numbers outside 0..10).
double food_rate(uint8_t biome) noexcept;
double wood_rate(uint8_t biome) noexcept;
double stone_rate(uint8_t biome) noexcept;

// The tile of hex (q, r) over any ground sampler. The sampler is called 19
// times, in a fixed order: the centre, then the inner ring and the outer
// ring, each from angle 0 round by increasing angle.
TileInfo tile_info(SampleFn sample, double q, double r);

// The tile of hex (q, r) of a world. Pure apart from the generator's caches.
TileInfo tile_info(const world::WorldGen& gen, double q, double r);

// Which world a cached answer belongs to: the seed and the generation level
// (the rule set that the generation version selects). Two generators with
// the same key compute the same terrain; one process may meet several worlds
// (a new world joined, a version bump), so every per-hex cache keys by it.
struct WorldKey {
  uint32_t seed = 0;
  uint8_t level = 0;
  friend bool operator==(const WorldKey&, const WorldKey&) = default;
};

// The key of a generator's world.
WorldKey world_key(const world::WorldGen& gen) noexcept;

// The world's part of a per-hex cache key: the seed in unsigned decimal,
// ':', the level, ':' ("12345:7:").
std::string world_prefix(WorldKey world);

// The key under which a tile of a world is cached: the seed in unsigned
// decimal, ':', the level, ':', the hex key ("12345:7:3,-2").
std::string cache_key(WorldKey world, double q, double r);

// An unbounded cache of tiles keyed by world (seed and level) and hex, safe
// to share between threads. The lock is held only to look up or insert: a
// missing tile is computed outside it, so two threads may compute the same
// tile; the values are equal and the later insert wins.
class TileCache {
 public:
  TileCache() = default;
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // The tile of hex (q, r) of the world, computed on a miss.
  TileInfo get(const world::WorldGen& gen, double q, double r);

  // The same over a sampler that stands for the world `world`.
  TileInfo get(WorldKey world, SampleFn sample, double q, double r);

  // Number of cached tiles.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TileInfo> tiles_;
};

// The key of the relation between realms a and b: the two ids as given,
// joined by ':', the one whose number is strictly smaller first; when the
// numbers are equal or either is not a number, b comes first ("3:12" for
// 12 and 3; "7:x" for x and 7).
std::string relation_key(std::string_view a, std::string_view b);

}  // namespace map::territory
