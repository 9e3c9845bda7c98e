// The terrain seam of the world scene: the few generator questions that the
// scene's algorithms ask (height, climate sample, surface, water level, river
// flow, waterfalls near a point, plus the world's seed and whether it has
// water surfaces). Scene code takes a `Terrain` instead of the generator
// itself, so that mist, portage, bakes, waterfall curtains and bridges run
// over any terrain: `GenTerrain` answers from a world generator, and
// `FixtureTerrain` (scene/world/fixture_terrain.hpp) from a hand-built world
// such as a straight river channel with a known drop.
//
// Contract for every implementation:
// - Units are world units, y up; the generated world spans x and z from 0 to
//   8192 with sea level at height 0, but any coordinate may be asked (NaN
//   included) and must give an answer, never a crash.
// - Queries are const and may be called from several threads at once (the
//   grids split their rows over worker threads); an implementation that keeps
//   caches guards them itself.
// - Queries never throw in production; a test fixture may throw to show what
//   its callers do with a failing worker.
//
// How scene modules use it:
// - An engine class holds the shared generator (`ZelkWorld::generator()`);
//   a background job takes its own copy of that shared pointer, and builds a
//   `GenTerrain` over it on the job's thread, so that replacing or dropping
//   the generator never disturbs a running job. A `GenTerrain` is a
//   reference and costs nothing to make.
// - Algorithms take `const Terrain&` and are tested on `FixtureTerrain`s
//   whose answers are known by construction; one test per module over a real
//   generator checks that they fit together.
// - What the seam does not carry (building pads, the shallow-water sheet and
//   `standing_at`, the terrain before pads, the drainage model's segments)
//   stays on `world::WorldGen`. A module that needs one of them in an
//   algorithm it wants to test on fixtures adds it here, with an answer in
//   `GenTerrain` and one in `FixtureTerrain`.
#pragma once

#include <cstdint>

#include "sim/world/world_gen.hpp"

namespace scene {

class Terrain {
 public:
  virtual ~Terrain() = default;

  // The world's seed, as the placement hashes take it.
  virtual uint32_t seed() const = 0;
  // True when rivers and lakes have water levels (generation level above 3);
  // below that every water level is 0.
  virtual bool has_water() const = 0;
  // Generation level 1..7 (with the seed it names the world for per-world
  // caches); 0 for hand-built terrains that stand for no generated world.
  virtual uint8_t level() const { return 0; }

  // Terrain height at (x, z), building pads applied.
  virtual double height(double x, double z) const = 0;
  // Height, climate and biome at (x, z) (pads applied to the height).
  virtual world::TerrainSample sample(double x, double z) const = 0;
  // Height and water level from one terrain evaluation.
  virtual world::Surface surface(double x, double z) const = 0;
  // Water surface level; 0 where there is no water.
  virtual double water(double x, double z) const = 0;
  // River flow: unit direction downstream and the channel presence; all 0
  // where the presence is below 0.05.
  virtual world::Flow flow(double x, double z) const = 0;
  // Waterfall strength 0..1 near the point; 0 where none is near.
  virtual double falls_near(double x, double z) const = 0;
};

// A view of a world generator. Holds a reference: the generator must outlive
// the view (callers keep their shared reference alive for the view's life).
// As thread-safe as the generator: any thread.
class GenTerrain final : public Terrain {
 public:
  explicit GenTerrain(const world::WorldGen& gen) noexcept : gen_(gen) {}

  uint32_t seed() const override { return gen_.seed; }
  bool has_water() const override { return gen_.has_water; }
  uint8_t level() const override { return gen_.level; }
  double height(double x, double z) const override { return gen_.height_at(x, z); }
  world::TerrainSample sample(double x, double z) const override { return gen_.sample(x, z); }
  world::Surface surface(double x, double z) const override { return gen_.surface_at(x, z); }
  double water(double x, double z) const override { return gen_.water_at(x, z); }
  world::Flow flow(double x, double z) const override { return gen_.flow_at(x, z); }
  double falls_near(double x, double z) const override { return gen_.falls_near(x, z); }

  const world::WorldGen& generator() const noexcept { return gen_; }

 private:
  const world::WorldGen& gen_;
};

}  // namespace scene
