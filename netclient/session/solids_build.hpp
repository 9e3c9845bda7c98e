// The buildings' collision solids when the ground under new buildings has
// to be sampled: each building's base height takes up to thousands of
// terrain queries (every metre of its footprint), so a settlement or two of
// new bases (after joining, or after the pads changed the ground) costs
// tens of milliseconds at the higher levels. Those are built on a worker
// thread ("zelk-solids") and collected by polling; the walker keeps the
// previous solids meanwhile.
//
// A SolidsBuild is owned and polled by one thread (the engine's main
// thread); the worker sees only its inputs: the shared world generator
// (safe to query from any thread), a copy of the building list and of the
// remembered base heights. Dropping a build lets go of its worker without
// waiting; its result is then released unused.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netclient/session/worker_result.hpp"
#include "netclient/views/records.hpp"
#include "sim/walker/solids.hpp"

namespace world {
class WorldGen;
}

namespace session {

// At most this many unknown base heights are sampled on the calling thread.
inline constexpr std::size_t kInlineBases = 4;

struct BuiltSolids {
  std::shared_ptr<const walker::Solids> solids;
  zelk::BaseHeights bases;  // the given ones and those sampled
};

// The solids of `list` over `world`'s ground, taking known base heights
// from `bases` and sampling the others.
BuiltSolids build_solids(const world::WorldGen& world, const std::vector<walker::Building>& list,
                         zelk::BaseHeights bases);

class SolidsBuild {
 public:
  // Starts building on a worker; when no thread can be started, builds at
  // once. Never throws: a build at once that fails hands back why as a
  // worker's failure does (`take` finds nothing, `failure` says why).
  static SolidsBuild start(std::shared_ptr<const world::WorldGen> world, std::vector<walker::Building> list,
                           zelk::BaseHeights bases);

  SolidsBuild(SolidsBuild&&) noexcept = default;
  SolidsBuild& operator=(SolidsBuild&&) noexcept = default;
  ~SolidsBuild() = default;

  // The finished solids, once; none while they are being built, and after
  // the worker failed (see `failure`). Never blocks.
  std::optional<BuiltSolids> take();
  // Why the worker ended without solids, once `take` found that it did, or
  // why the build at once failed; empty otherwise.
  const std::string& failure() const noexcept { return result_.failure(); }
  // The generator they are built over.
  const world::WorldGen* world() const noexcept { return world_; }

 private:
  SolidsBuild() = default;
  const world::WorldGen* world_ = nullptr;
  WorkerResult<BuiltSolids> result_;
};

}  // namespace session
