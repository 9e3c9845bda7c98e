// The world generator: the whole terrain of a world as a pure function of the
// server's seed and generation version, answering height, water, surface and
// climate questions exactly as the server computes them. Built once per
// world on the calling thread and then shared by reference count; every
// query may run on any thread at the same time.
//
// Units: world units, y up, x and z from 0 to 8192, sea level at height 0.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "sim/world/ground.hpp"
#include "sim/world/noise.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/shallows.hpp"

namespace world {

// The river and lake model of levels 5 and above (sim/world/drainage.hpp).
// Shared between the generators of one world.
class Drainage;
struct RiverSegment;

// Result of a terrain query.
struct Terrain {
  double height = 0;  // terrain height
  double river = 0;   // channel presence, 0..1
  double bank = 0;    // bank strength, 0..1
  double water = 0;   // water surface level, 0 where there is none
};

// A terrain query plus climate and biome.
struct TerrainSample {
  double height = 0;
  double moisture = 0;     // 0..1
  double temperature = 0;  // 0..1
  double river = 0;
  double bank = 0;
  double water = 0;
  uint8_t biome = 0;  // a Biome id
};

struct Surface {
  double height = 0;
  double water = 0;
};

// River flow at a point: unit direction downstream and the channel
// presence there; all 0 away from rivers.
struct Flow {
  double dx = 0;
  double dz = 0;
  double strength = 0;
};

// Seed bits that select the generation rules.
inline constexpr uint32_t GEN_V2 = 2147483648u;     // bit 31: versioned levels
inline constexpr uint32_t GEN_GROVES = 1073741824u;  // bit 30: groves

// Generation level 1..7: 1 when the seed's bit 31 is clear, otherwise the
// version clamped to 2..7.
uint8_t generation_level(uint32_t seed, uint8_t version) noexcept;

// While a SeedOnly scope is alive on a thread, terrain queries on that thread
// ignore building pads (scattered items never depend on buildings). Nests.
inline thread_local uint32_t SEED_ONLY = 0;
class SeedOnly {
 public:
  SeedOnly() noexcept { ++SEED_ONLY; }
  ~SeedOnly() { --SEED_ONLY; }
  SeedOnly(const SeedOnly&) = delete;
  SeedOnly& operator=(const SeedOnly&) = delete;
};

class WorldGen final : public sim::Ground {
 public:
  // The generator of (seed, version). At levels 5 to 7 this builds the
  // drainage model on the calling thread (its raw sampling split across
  // `threads` threads, 0: one per core; the model is the same for any count).
  static std::shared_ptr<WorldGen> create(uint32_t seed, uint8_t version, unsigned threads = 0);
  // As create, reusing `drainage` (the model another generator of the same
  // world built) when the level needs one; released unused otherwise. A
  // model built for another world (seed, or raw terrain of another level)
  // is not used: a fresh one is built instead.
  static std::shared_ptr<WorldGen> with_drainage(uint32_t seed, uint8_t version,
                                                 std::shared_ptr<const Drainage> drainage,
                                                 unsigned threads = 0);
  // Level, switches and noise layers only: no drainage, no pads. A full
  // terrain query at level 5 or more on a bare generator is fatal.
  static std::shared_ptr<WorldGen> bare(uint32_t seed, uint8_t version);

  WorldGen(const WorldGen&) = delete;
  WorldGen& operator=(const WorldGen&) = delete;

  const uint32_t seed;
  const uint8_t level;
  const bool groves;       // seed bit 30 and level above 1
  const bool shore_noise;  // level above 2
  const bool has_water;    // level above 3
  const bool has_drainage; // level above 4
  const bool ridged;       // level above 5
  const bool desert_rule;  // level 7

  const Noise2D& noise(int k) const noexcept { return noise_[static_cast<size_t>(k)]; }
  const std::shared_ptr<const Drainage>& drainage() const noexcept { return drainage_; }
  const Shallows& shallows() const noexcept { return shallows_; }
  // Steepness of each river segment of the drainage, in segment order.
  const std::vector<float>& steepness() const noexcept { return steepness_; }

  // Terrain before building pads. raw: only the base height (river, bank and
  // water 0), as the drainage model samples it. A non-raw query at level 5 or
  // more on a generator without drainage is fatal.
  Terrain seed_terrain(bool raw, double x, double z) const;
  // seed_terrain with the pads applied to the height, unless raw, no pads
  // are present or SEED_ONLY is raised on this thread.
  Terrain terrain(bool raw, double x, double z) const;

  double height_at(double x, double z) const { return terrain(false, x, z).height; }
  // Water surface level; 0 below level 4 (no terrain is computed then).
  double water_at(double x, double z) const;
  Surface surface_at(double x, double z) const;
  // The level a walker stands on: the water level raised by shore sheets.
  double standing_at(double x, double z) const;
  // sim::Ground: the terrain height in f64, rounded to the nearest f32.
  float height(float x, float z) const override;

  // Climate and biome at a point (pads included in the height).
  TerrainSample sample(double x, double z) const;

  // The terraced river surface for a filled height a and straightening
  // weight b: flat pools with short hashed drops every 5 units.
  double river_level(double a, double b) const noexcept;
  // The terrace step alone (the level of a filled height f, unblended).
  double terrace_step(double f) const noexcept;

  // Rivers of the drainage model (levels 5 to 7).
  // Installs `drainage` (built for this world) after computing the
  // steepness of each of its segments; releases a previous model. Called
  // by create and with_drainage before the generator is handed out; not
  // safe while other threads query the generator.
  void take_drainage(std::shared_ptr<const Drainage> drainage);
  // Steepness 0..1 of a segment from the drop of its surface over its length.
  double steepness_of(const RiverSegment& s) const noexcept;
  // Channel width along segment `index` at t in 0..1, narrowed on steep
  // stretches; (mx, mz) is the meandered query point. An index outside the
  // steepness list is fatal.
  double channel_width(size_t index, double width0, double width1, double t, double mx, double mz) const;
  // River flow at a point (below 0.05 of channel presence: none).
  Flow flow_at(double x, double z) const;
  // Waterfall strength 0..1 near a point; 0 below level 5.
  double falls_near(double x, double z) const;
  // The coarse water field of level 4 at a point: max(0, P).
  double reach_raw_at(double x, double z) const noexcept;

  // Building pads. set_pads installs a new set unless its list equals the
  // current one, then raises pads_rev; readers holding the old set keep it.
  void set_pads(std::shared_ptr<const Pads> pads);
  std::shared_ptr<const Pads> pads() const;
  uint64_t pads_rev() const noexcept { return pads_rev_.load(std::memory_order_acquire); }
  bool pads_present() const noexcept { return pads_present_.load(std::memory_order_acquire); }
  // The height change the pads make at a point (ignores SEED_ONLY).
  double pad_shift(double x, double z) const;

 private:
  WorldGen(uint32_t seed, uint8_t version);

  // The warped point, island fall-off and the first two continent octaves
  // (unweighted): everything the coarse water field needs.
  struct Coarse {
    double wx, wz, d;
    double oct0, oct1;
  };
  Coarse coarse(double x, double z) const noexcept;
  // The continent, hills and mountains before any river work.
  struct Base {
    double h, wx, wz, d, land;
    double oct0, oct1;  // the first two continent octaves, unweighted
  };
  Base base(double x, double z) const noexcept;
  double mountains(double wx, double wz) const noexcept;
  double ridged_mountains(double wx, double wz) const noexcept;
  // River-line profiles of levels 1 to 4; h in, carved h out.
  Terrain shore_lines(const Base& b) const noexcept;
  Terrain terraced_water(const Base& b) const noexcept;
  double final_detail(double x, double z, const Terrain& t) const noexcept;

  // The hashed share of each terrace band w (its sine is the costly part of
  // a river level), for the bands that heights reach; others are computed.
  static constexpr int kFirstBand = -64;
  static constexpr int kBands = 384;
  double band_share(double w) const noexcept;
  std::array<double, kBands> band_share_{};

  std::array<Noise2D, 10> noise_;
  std::shared_ptr<const Drainage> drainage_;
  std::vector<float> steepness_;  // one per river segment of the drainage
  Shallows shallows_;

  mutable std::shared_mutex pads_mutex_;
  std::shared_ptr<const Pads> pads_;
  std::atomic<bool> pads_present_{false};
  std::atomic<uint64_t> pads_rev_{0};
};

}  // namespace world
