// The route planner's worker: one thread per job, one channel per job.
#include "netclient/pilot/route_planner.hpp"

#include <utility>

#include "common/fatal.hpp"
#include "sim/world/world_gen.hpp"

namespace pilot {

RoutePlanner::~RoutePlanner() { cancel(); }

void RoutePlanner::cancel() { job_.reset(); }

template <typename Plan>
void RoutePlanner::launch(Plan plan) {
  cancel();
  auto job = std::make_unique<Job>();
  auto thread = common::Thread::start({}, [out = job->out, plan = std::move(plan)](std::stop_token stop) {
    Autopilot a = plan(stop);
    // A stopped search is incomplete: its plan is never delivered.
    if (!stop.stop_requested()) out->push(std::move(a));
  });
  if (!thread) common::fatal("route planner: cannot start a thread: " + thread.error());
  job->thread = std::move(*thread);
  job_ = std::move(job);
}

void RoutePlanner::start(std::shared_ptr<const world::WorldGen> world, std::vector<Target> targets, int64_t seed,
                         double x, double z) {
  if (!world) return;
  launch([world = std::move(world), targets = std::move(targets), seed, x, z](std::stop_token stop) {
    return Autopilot::plan(*world, targets, seed, x, z, stop);
  });
}

void RoutePlanner::start(std::shared_ptr<const ::walker::Place> ground, std::vector<Target> targets, int64_t seed,
                         double x, double z) {
  if (!ground) return;
  launch([ground = std::move(ground), targets = std::move(targets), seed, x, z](std::stop_token stop) {
    return Autopilot::plan(*ground, targets, seed, x, z, stop);
  });
}

std::optional<Autopilot> RoutePlanner::take() {
  if (!job_) return std::nullopt;
  std::optional<Autopilot> plan = job_->out->try_pop();
  if (!plan) return std::nullopt;
  job_.reset();  // the worker has finished: it pushed as its last act
  return plan;
}

}  // namespace pilot
