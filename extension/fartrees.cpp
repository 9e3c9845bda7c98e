/*
 * Forwards the scripts' calls to `field_` and turns its outcomes into engine values and errors.
 * `update` asks for a build and `take` packs a finished one; both also collect the failure of an
 * earlier build, so whichever runs first reports it. A finished build stays in `field_` until
 * `take` has packed it.
 */
#include "extension/fartrees.hpp"

#include <utility>

#include "engine/allocation.hpp"
#include "engine/load_registry.hpp"
#include "engine/packed.hpp"
#include "extension/grid.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"

namespace extension {

scene::fartrees::KindGridFn kind_grid(unsigned workers) {
  using scene::fartrees::KindCell;
  // `workers` is captured by value because the returned function outlives this call. A 0 is
  // resolved at each grid, not once here.
  return [workers](std::size_t n, const std::function<KindCell(std::size_t, std::size_t)>& cell) {
    return grid<KindCell>(n, cell, workers == 0 ? available_workers() : workers);
  };
}

ZelkFarTrees::ZelkFarTrees() : field_(kind_grid(0), common::background::named_spawn("zelk-fartrees")) {}

void ZelkFarTrees::set_workers(unsigned workers) { field_.set_grid(kind_grid(workers)); }

void ZelkFarTrees::setup(const engine::Ref<ZelkWorld>& world) {
  // A null world counts as one without a generator: both hand `Field::of` a null pointer.
  field_.setup(scene::fartrees::Field::of(world ? world->generator() : nullptr));
}

void ZelkFarTrees::set_impostors(double inner, double move_by) { field_.set_impostors(inner, move_by); }

namespace {
constexpr const char* kFarTreesStartedBy = "ZelkFarTrees.update";
}  // namespace

void ZelkFarTrees::update(double x, double z) {
  auto started = field_.update(x, z);
  report_job_failure(kFarTreesStartedBy, field_.take_failure());  // the previous build's, noticed by this update
  // Last because it may throw; the previous build's failure is printed by then.
  if (!started) fail_spawn(started.error(), false);
}

engine::Dictionary ZelkFarTrees::take() {
  const scene::fartrees::Built* built = field_.ready();
  report_job_failure(kFarTreesStartedBy, field_.take_failure());
  // Leaves before `hand_over_`, so a take with nothing ready neither ends nor lengthens its run of
  // failures.
  if (!built) return {};
  // Packed first and let go of after: when the engine has no room for a
  // buffer, the throw leaves the build held for the next take.
  return hand_over_([&] {
    engine::Dictionary d;
    put(d, "pines", engine::PackedFloat32Array(built->pines));
    put(d, "leafy", engine::PackedFloat32Array(built->leafy));
    put(d, "ms", built->ms);
    field_.release();
    return d;
  });
}

namespace {

const engine::ClassRecord<ZelkFarTrees> kFarTreesClass;

const engine::MethodBlock<ZelkFarTrees> kFarTreesMethods([](engine::ClassBinder<ZelkFarTrees>& c) {
  c.bind("setup", &ZelkFarTrees::setup, "world");
  c.bind("set_impostors", &ZelkFarTrees::set_impostors, "inner", "move_by");
  c.bind("update", &ZelkFarTrees::update, "x", "z");
  c.bind("take", &ZelkFarTrees::take);
});

}  // namespace

}  // namespace extension
