/*
 * Builds world generators and answers their height, water and building pad queries. create and
 * with_drainage start from a bare generator and, at levels 5 to 7, install a drainage model before
 * handing it out. Height queries pass through terrain, which takes the seed's terrain and lays the
 * pads over it. Pads can be replaced while other threads query: a shared mutex guards the pointer,
 * an atomic flag lets readers skip the lock when there are none, and a revision counter announces
 * each change.
 */
#include "sim/world/world_gen.hpp"

#include <mutex>

#include "common/fatal.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/random.hpp"

namespace world {

uint8_t generation_level(uint32_t seed, uint8_t version) noexcept {
  if ((seed & GEN_V2) == 0) return 1;
  if (version < 2) return 2;
  if (version > 7) return 7;
  return version;
}

// The switches read level, so level has to stay declared ahead of them: members are initialised in
// declaration order.
WorldGen::WorldGen(uint32_t s, uint8_t version)
    : seed(s),
      level(generation_level(s, version)),
      groves((s & GEN_GROVES) != 0 && level > 1),
      shore_noise(level > 2),
      has_water(level > 3),
      has_drainage(level > 4),
      ridged(level > 5),
      desert_rule(level == 7),
      pads_(Pads::empty()) {
  // One stream orders all ten layers, layer 0 first, 255 draws each.
  random::Mulberry32 stream(seed);
  for (auto& layer : noise_) layer = Noise2D::make(stream);
  for (int k = 0; k < kBands; ++k) band_share_[k] = band_share(static_cast<double>(k + kFirstBand));
}

std::shared_ptr<WorldGen> WorldGen::bare(uint32_t seed, uint8_t version) {
  return std::shared_ptr<WorldGen>(new WorldGen(seed, version));
}

std::shared_ptr<WorldGen> WorldGen::create(uint32_t seed, uint8_t version, unsigned threads) {
  return with_drainage(seed, version, nullptr, threads);
}

std::shared_ptr<WorldGen> WorldGen::with_drainage(uint32_t seed, uint8_t version,
                                                  std::shared_ptr<const Drainage> drainage, unsigned threads) {
  auto gen = bare(seed, version);
  // Below level 5 a given model is released unused.
  if (!gen->has_drainage) return gen;
  // A model sampled from another world's raw terrain would carve rivers
  // that are not there; build this world's own instead.
  if (!drainage || !drainage->serves(gen->seed, gen->level)) drainage = Drainage::build(*gen, threads);
  gen->take_drainage(std::move(drainage));
  return gen;
}

Terrain WorldGen::terrain(bool raw, double x, double z) const {
  Terrain t = seed_terrain(raw, x, z);
  if (raw || SEED_ONLY != 0 || !pads_present_.load(std::memory_order_acquire)) return t;
  std::shared_lock lock(pads_mutex_);
  t.height = pads_->apply(x, z, t.height);
  return t;
}

double WorldGen::water_at(double x, double z) const {
  if (level < 4) return 0.0;
  return terrain(false, x, z).water;
}

// One terrain query serves both values, so height and water come from the same pad set.
Surface WorldGen::surface_at(double x, double z) const {
  const Terrain t = terrain(false, x, z);
  return {t.height, level < 4 ? 0.0 : t.water};
}

double WorldGen::standing_at(double x, double z) const {
  const double water = level < 4 ? 0.0 : terrain(false, x, z).water;
  return shallows_.level_over(*this, x, z, water);
}

float WorldGen::height(float x, float z) const {
  return static_cast<float>(terrain(false, static_cast<double>(x), static_cast<double>(z)).height);
}

void WorldGen::set_pads(std::shared_ptr<const Pads> next) {
  if (!next) next = Pads::empty();
  {
    std::shared_lock lock(pads_mutex_);
    if (same_pads(pads_->list(), next->list())) return;
  }
  // Read from next before the move below empties it. A reader that sees the flag early still gets
  // a whole set, the old one, under the lock.
  pads_present_.store(!next->is_empty(), std::memory_order_release);
  {
    std::unique_lock lock(pads_mutex_);
    pads_ = std::move(next);
  }
  // Raised after the swap, so a reader that sees the new revision does not find the old set.
  pads_rev_.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<const Pads> WorldGen::pads() const {
  std::shared_lock lock(pads_mutex_);
  return pads_;
}

// The touches test comes first to spare points away from any pad a full terrain computation.
double WorldGen::pad_shift(double x, double z) const {
  if (!pads_present_.load(std::memory_order_acquire)) return 0.0;
  std::shared_lock lock(pads_mutex_);
  if (!pads_->touches(x, z)) return 0.0;
  const double h = seed_terrain(false, x, z).height;
  return pads_->apply(x, z, h) - h;
}

}  // namespace world
