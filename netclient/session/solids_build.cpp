#include "netclient/session/solids_build.hpp"

#include <utility>

#include "common/failure.hpp"
#include "sim/world/world_gen.hpp"

namespace session {

BuiltSolids build_solids(const world::WorldGen& world, const std::vector<walker::Building>& list,
                         zelk::BaseHeights bases) {
  const auto ground = [&world](double x, double z) { return world.height_at(x, z); };
  BuiltSolids out;
  auto pairs = bases.with_bases(list, ground);
  out.solids = std::make_shared<const walker::Solids>(walker::Solids::with_bases(std::move(pairs), ground));
  out.bases = std::move(bases);
  return out;
}

SolidsBuild SolidsBuild::start(std::shared_ptr<const world::WorldGen> world, std::vector<walker::Building> list,
                               zelk::BaseHeights bases) {
  SolidsBuild b;
  b.world_ = world.get();
  // The inputs go to the thread through a holder that the failure path can
  // still use: a body that was never started has not consumed them.
  struct Inputs {
    std::shared_ptr<const world::WorldGen> world;
    std::vector<walker::Building> list;
    zelk::BaseHeights bases;
  };
  std::shared_ptr<Inputs> inputs;
  try {
    inputs = std::make_shared<Inputs>(Inputs{std::move(world), std::move(list), std::move(bases)});
  } catch (...) {
    b.result_.fail(common::current_failure());
    return b;
  }
  const auto make = [inputs] {
    common::fault_point("solids build");
    return build_solids(*inputs->world, inputs->list, std::move(inputs->bases));
  };
  if (b.result_.start("zelk-solids", make)) return b;
  // Built here when the system refuses the worker, or there is no memory to
  // start it with (the build here says so, or manages after all): the
  // ground queries' helper threads run as many as the system gives. What
  // fails here is handed back as a worker's failure would be.
  b.result_.make_here(make);
  return b;
}

std::optional<BuiltSolids> SolidsBuild::take() { return result_.take(); }

}  // namespace session
