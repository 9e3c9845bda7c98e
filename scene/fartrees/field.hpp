// The far-tree field behind ZelkFarTrees: it keeps the world it is bound to,
// starts one far-tree build at a time on a background thread when the camera
// has moved far enough, and keeps the kind grid that came back with a build
// so that later builds of the same world reuse it.
//
// Rules of `update` (x, z): nothing without a world or while a build runs or
// waits to be let go of (the point is not recorded either), nor when the last
// build's point lies nearer than move_by (220 at first); otherwise a build
// starts, and once it has started the point becomes the last one.
// `set_impostors` sets the inner radius (switching the records to their
// impostor form), sets move_by and forgets the last point, so the next
// `update` starts a build at once.
//
// The kind grid is tagged with its world (seed and level). A build is handed
// the kept grid only when that grid belongs to the world bound now; after
// `setup` binds another world, the next build makes that world's grid.
//
// A build that fails (memory that runs out, a worker that cannot start) is
// dropped by the poll that notices it (`ready`, `take` or `update`), which
// keeps its reason for `take_failure` and forgets the last point, so that
// an `update` starts a build again: the next one after a first failure,
// later ones only once the delay of a failure that lasts has passed
// (common/retry.hpp; a build thread that cannot be started, and an update
// that runs out of memory making the job, count among those failures). A
// finished build ends the run of failures.
//
// Destroying a Field asks its running build to stop and never waits for it;
// the library's end of its threads stops it too (common/job.hpp). A stopped
// build delivers nothing, so no blank kind grid is ever kept, and leaves no
// reason.
//
// Thread safety: a Field belongs to one thread (the engine's main thread);
// builds run elsewhere on their own references to the terrain and the grid.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/job.hpp"
#include "common/retry.hpp"
#include "scene/fartrees/build.hpp"
#include "scene/fartrees/kinds.hpp"
#include "scene/world/terrain.hpp"
#include "sim/world/world_gen.hpp"

namespace scene::fartrees {

class Field {
 public:
  // What a build hands back: the kind grid it used and its trees.
  struct Result {
    std::shared_ptr<const Kinds> kinds;
    Built built;
  };
  using Job = common::Job<Result>;

  // A world the field can be bound to: a terrain shared with the builds
  // and the tag its kind grids carry.
  struct World {
    std::shared_ptr<const Terrain> terrain;
    WorldTag tag;
  };
  // The world of a generator (tagged with its seed and level); none for
  // none. The terrain keeps the generator alive.
  static std::optional<World> of(std::shared_ptr<const world::WorldGen> gen);

  inline static constexpr double kDefaultMoveBy = 220;

  Field() : Field(serial_kind_grid(), common::background::named_spawn("zelk-fartrees")) {}
  // `grid` fills kind grids (on the build's thread); `spawn` starts builds.
  Field(KindGridFn grid, Job::Spawn spawn) : grid_(std::move(grid)), job_(std::move(spawn)) {}

  // The kind grid function of later builds (a running one keeps its own).
  void set_grid(KindGridFn grid) { grid_ = std::move(grid); }

  // Binds the field to `world` (none: unbound). A running build, the kept
  // grid and the last point stay as they are.
  void setup(std::optional<World> world) { world_ = std::move(world); }
  void set_impostors(double inner, double move_by);
  // True when it started a build (after a poll, as `ready`; none while the
  // retry holds builds back, and the point is not recorded then). Error,
  // with its count among the failures in a row: the spawn's, by default
  // "failed to spawn thread: " and the system's text, or "out of memory"
  // when this thread ran short making the job (no build runs, and no point
  // is recorded: a later update builds once the retry allows, wherever the
  // camera is).
  std::expected<bool, common::FailureNote> update(double x, double z);
  // The finished build, held until `release`: null while it runs, without
  // one, and when it ended without a result (then it is dropped). A
  // finished build's kind grid is kept at once. While a finished build is
  // held, the field counts as busy and `update` starts none, so that an
  // owner that could not hand it on finds it again.
  const Built* ready();
  // Lets go of the build `ready` found (nothing without one).
  void release() noexcept { finished_.reset(); }
  // The finished build, once: `ready`, then moved out and let go of.
  std::optional<Built> take();
  // Why the last build a poll dropped ended without a result, with its
  // count among the failures in a row, once; an empty reason when none
  // failed since the last call, or it was stopped.
  common::FailureNote take_failure() { return std::exchange(failure_, {}); }
  // The run of failures and the delay before the next build (tests set its
  // clock).
  common::Retry& retry() noexcept { return retry_; }

  bool busy() const noexcept { return job_.busy() || finished_.has_value(); }
  const std::optional<std::pair<double, double>>& last() const noexcept { return last_; }
  const std::optional<double>& inner() const noexcept { return inner_; }
  double move_by() const noexcept { return move_by_; }
  const std::optional<World>& world() const noexcept { return world_; }
  const std::shared_ptr<const Kinds>& kinds() const noexcept { return kinds_; }

 private:
  KindGridFn grid_;
  Job job_;
  std::optional<std::pair<double, double>> last_;
  std::optional<double> inner_;
  std::optional<World> world_;
  std::shared_ptr<const Kinds> kinds_;
  std::optional<Built> finished_;  // collected, not yet let go of
  common::FailureNote failure_;
  common::Retry retry_;
  double move_by_ = kDefaultMoveBy;
};

}  // namespace scene::fartrees
