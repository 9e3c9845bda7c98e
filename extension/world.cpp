/*
 * Answers script queries on the generated world from one shared generator, with a neutral value
 * while none is held. Either generate or holding sets that generator; the point queries read it
 * directly or wrap it in a GenTerrain for the scene functions, then convert the results to engine
 * types. The two grid queries go through query_grid, which runs the cells over worker threads and
 * turns thread and memory failures into call failures.
 */
#include "extension/world.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "common/elapsed.hpp"
#include "engine/allocation.hpp"
#include "engine/load_registry.hpp"
#include "engine/math_types.hpp"
#include "extension/grid.hpp"
#include "scene/world/snow.hpp"
#include "sim/settlement/placement.hpp"
#include "sim/world/drainage.hpp"
#include "sim/world/shoals.hpp"

namespace extension {

engine::Ref<ZelkWorld> ZelkWorld::holding(Generator gen) {
  auto w = engine::make_ref<ZelkWorld>();
  // The pointer is moved in, so the object shares ownership with whoever else holds the generator;
  // a null one leaves it answering as if generate had never run.
  w->world_ = std::move(gen);
  return w;
}

namespace {

unsigned worker_count(unsigned workers) { return workers == 0 ? available_workers() : workers; }

}  // namespace

// Shared by the grids and generate, so that both report a refused thread with the same wording.
[[noreturn]] void spawn_failed(const std::system_error& e) {
  throw engine::CallFailed(std::string("failed to spawn thread: ") + e.what());
}

namespace {

// The cells of a grid the scripts wait for. A worker thread the system
// refuses is reported as every class reports it; memory that runs out, as
// the method's "out of memory"; anything else a cell throws fails the call
// as a fault. None of them leaves a partial grid behind.
template <typename Cell, typename CellFn>
std::vector<Cell> query_grid(std::size_t n, const CellFn& cell, unsigned workers) {
  try {
    return grid<Cell>(n, cell, worker_count(workers));
  } catch (const std::system_error& e) {
    spawn_failed(e);
  } catch (const std::bad_alloc&) {
    // The side appears twice because grids are square: 4097 a side is 16785409 cells, about 64 MiB
    // of floats for height_cells.
    throw engine::AllocationFailure("out of memory making a grid of " + std::to_string(n) + " x " +
                                    std::to_string(n) + " cells");
  }
}

}  // namespace

std::vector<float> height_cells(const scene::Terrain& terrain, double x0, double z0, double step,
                                std::size_t n, unsigned workers) {
  return query_grid<float>(
      n,
      [&](std::size_t c, std::size_t r) {
        // Each coordinate is worked out from the origin in double and only the height is narrowed,
        // so rounding does not build up along a row: x0 = 10, step = 0.5 and c = 3 sample x =
        // 11.5. Cells run on several threads at once, so this must only read the terrain.
        return engine::to_float32(terrain.height(x0 + static_cast<double>(c) * step,
                                                 z0 + static_cast<double>(r) * step));
      },
      workers);
}

std::vector<PatchCell> patch_cells(const scene::Terrain& terrain, const scene::PatchPlan& plan,
                                   double step, unsigned workers) {
  return query_grid<PatchCell>(
      plan.n,
      [&](std::size_t c, std::size_t r) {
        // One sample supplies height, water and colour together, so a cell costs a single terrain
        // query and its three values agree.
        const world::TerrainSample s = terrain.sample(plan.x0 + static_cast<double>(c) * step,
                                                      plan.z0 + static_cast<double>(r) * step);
        return PatchCell{engine::to_float32(s.height), engine::to_float32(s.water),
                         scene::patch_colour(s.biome)};
      },
      workers);
}

double ZelkWorld::generate(int64_t seed, int64_t version) {
  const auto started = std::chrono::steady_clock::now();
  // Truncated, not clamped: seeds modulo 2^32, versions modulo 256.
  const auto seed32 = static_cast<uint32_t>(static_cast<uint64_t>(seed));
  // For example, a seed of -1 becomes 4294967295 and a version of 257 becomes 1.
  const auto version8 = static_cast<uint8_t>(static_cast<uint64_t>(version));
  try {
    // The member is assigned only after create returns, so any exception, not just the one caught
    // here, leaves the held generator in place.
    world_ = world::WorldGen::create(seed32, version8);
  } catch (const std::system_error& e) {
    // The river model samples the world on helper threads; a refused thread
    // is reported as every class reports it, and the old generator stays.
    spawn_failed(e);
  }
  return common::elapsed_ms(started);
}

bool ZelkWorld::ready() const { return world_ != nullptr; }

double ZelkWorld::height_at(double x, double z) const {
  return world_ ? world_->height_at(x, z) : 0.0;
}

engine::PackedByteArray ZelkWorld::river_mask(int64_t size) const {
  // A generator may have no drainage, so both pointers are tested; either one null gives an empty
  // array rather than a blank mask.
  if (!world_ || !world_->drainage()) return {};
  return engine::PackedByteArray(scene::river_mask(world_->drainage()->segments(), size));
}

engine::Dictionary ZelkWorld::sample_at(double x, double z) const {
  engine::Dictionary d;
  if (!world_) return d;
  const world::TerrainSample s = world_->sample(x, z);
  put(d, "s_height", s.height);
  put(d, "s_water", s.water);
  put(d, "river", s.river);
  put(d, "bank", s.bank);
  // The enum goes out as an integer, the same number biome_at gives for the point.
  put(d, "biome", static_cast<int64_t>(s.biome));
  put(d, "moisture", s.moisture);
  put(d, "temperature", s.temperature);
  return d;
}

double ZelkWorld::snow_at(double x, double z) const {
  if (!world_) return 0.0;
  return scene::snow_at(scene::GenTerrain(*world_), x, z);
}

double ZelkWorld::water_at(double x, double z) const {
  return world_ ? world_->water_at(x, z) : 0.0;
}

double ZelkWorld::standing_at(double x, double z) const {
  return world_ ? world_->standing_at(x, z) : 0.0;
}

engine::Dictionary ZelkWorld::shallows_rule() const {
  // The walker's shallow-water rule: wet above 0.05 of water, wading above
  // 0.3, at 0.6 of the speed while wading.
  engine::Dictionary d;
  put(d, "wet", 0.05);
  put(d, "wade", 0.3);
  put(d, "pace", 0.6);
  return d;
}

engine::PackedFloat32Array ZelkWorld::dock_ends(double gx, double gz, double rot, double angle) const {
  const settlement::placement::DockEnds e =
      settlement::placement::dock_ends(settlement::BuildingType::kDock, gx, gz, rot, angle);
  return engine::PackedFloat32Array({engine::to_float32(e.inner.x), engine::to_float32(e.inner.z),
                                     engine::to_float32(e.outer.x), engine::to_float32(e.outer.z),
                                     engine::to_float32(e.centre.x), engine::to_float32(e.centre.z)});
}

engine::Variant ZelkWorld::portage_to(double x, double z, double dx, double dz) const {
  if (!world_) return {};
  const auto landing =
      scene::portage_to(scene::GenTerrain(*world_), scene::portage_depth(), x, z, dx, dz);
  // Nil, not a zero vector, marks that there is no landing, since (0, 0, 0) could be a real one.
  if (!landing) return {};
  return engine::Variant(engine::Vector3{engine::to_float32(landing->x),
                                         engine::to_float32(landing->y),
                                         engine::to_float32(landing->z)});
}

engine::PackedFloat32Array ZelkWorld::shoals_near(double x, double z, double radius) const {
  if (!world_) return {};
  const std::vector<world::shoals::Shoal> found = world::shoals::shoals_near(*world_, x, z, radius);
  std::vector<float> out;
  // Two floats per shoal, x before z: shoals at (1, 2) and (3, 4) give 1, 2, 3, 4.
  out.reserve(found.size() * 2);
  for (const auto& s : found) {
    out.push_back(engine::to_float32(s.x));
    out.push_back(engine::to_float32(s.z));
  }
  if (out.empty()) return {};
  return engine::PackedFloat32Array(std::move(out));
}

engine::PackedFloat32Array ZelkWorld::height_grid(double x0, double z0, double step, int64_t n) const {
  if (!world_) return {};
  // The side is capped before anything is allocated: n = 5000 becomes 4097 at the same step, so
  // the caller gets a smaller square than asked for, not a coarser one.
  const std::size_t side = scene::grid_side(n);
  if (side == 0 || !std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(step)) return {};
  return engine::PackedFloat32Array(
      height_cells(scene::GenTerrain(*world_), x0, z0, step, side, workers_));
}

engine::Array ZelkWorld::terrain_patch(double cx, double cz, double step, int64_t n) const {
  if (!world_) return {};
  const auto plan = scene::patch_plan(cx, cz, step, n);
  if (!plan) return {};
  // Both meshes are built from these cells, so the terrain is sampled once for the two. From here
  // on the plan's side counts, not the argument: n = 0 gives a side of 2.
  const auto cells = patch_cells(scene::GenTerrain(*world_), *plan, step, workers_);
  engine::Array out;
  out.push_back(engine::Variant(surface(cells, plan->n, false, plan->x0, plan->z0, step)));
  out.push_back(engine::Variant(surface(cells, plan->n, true, plan->x0, plan->z0, step)));
  return out;
}

namespace {

const engine::ClassRecord<ZelkWorld> kWorldClass;

// The strings are the names scripts call, and the argument names follow the member's parameter
// order, so both must be kept in step when a signature changes.
const engine::MethodBlock<ZelkWorld> kWorldLib([](engine::ClassBinder<ZelkWorld>& c) {
  c.bind("generate", &ZelkWorld::generate, "seed", "version");
  c.bind("ready", &ZelkWorld::ready);
  c.bind("height_at", &ZelkWorld::height_at, "x", "z");
  c.bind("river_mask", &ZelkWorld::river_mask, "size");
  c.bind("sample_at", &ZelkWorld::sample_at, "x", "z");
  c.bind("snow_at", &ZelkWorld::snow_at, "x", "z");
  c.bind("water_at", &ZelkWorld::water_at, "x", "z");
  c.bind("standing_at", &ZelkWorld::standing_at, "x", "z");
  c.bind("shallows_rule", &ZelkWorld::shallows_rule);
  c.bind("dock_ends", &ZelkWorld::dock_ends, "gx", "gz", "rot", "angle");
  c.bind("portage_to", &ZelkWorld::portage_to, "x", "z", "dx", "dz");
  c.bind("shoals_near", &ZelkWorld::shoals_near, "x", "z", "radius");
  c.bind("height_grid", &ZelkWorld::height_grid, "x0", "z0", "step", "n");
  c.bind("terrain_patch", &ZelkWorld::terrain_patch, "cx", "cz", "step", "n");
});

}  // namespace

}  // namespace extension
