// Plans autopilot routes on a worker thread, so that the engine's main
// thread never waits for the search (thousands of trial walker steps in the
// worst case). The owner starts a job and polls for the plan; the plan is the
// one `Autopilot::plan` gives on the calling thread for the same inputs.
//
// Owned and used by one thread (the engine's main thread); the worker sees
// only the inputs it was given: the shared world generator (its queries may
// run on any thread) or a place that is safe to read from another thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/channel.hpp"
#include "common/thread.hpp"
#include "netclient/pilot/autopilot.hpp"

namespace pilot {

class RoutePlanner {
 public:
  RoutePlanner() = default;
  RoutePlanner(const RoutePlanner&) = delete;
  RoutePlanner& operator=(const RoutePlanner&) = delete;
  // Asks a running job to stop and waits for it: the search checks for the
  // request between terrain samples and walker steps.
  ~RoutePlanner();

  // Starts planning a route from (x, z) around the nearest of `targets` over
  // `world` (see Autopilot::plan). A job still running is stopped first and
  // its plan never delivered. Without a world nothing happens.
  void start(std::shared_ptr<const world::WorldGen> world, std::vector<Target> targets, int64_t seed, double x,
             double z);
  // The same over a place that may be read from the worker thread while the
  // owner holds it.
  void start(std::shared_ptr<const ::walker::Place> ground, std::vector<Target> targets, int64_t seed, double x,
             double z);

  // A job was started and its plan has not been taken yet (it may be ready).
  bool busy() const { return job_ != nullptr; }
  // The plan is finished and waits to be taken.
  bool ready() const { return job_ != nullptr && !job_->out->empty(); }
  // The finished plan, once; none while the job runs or when none was
  // started. Never blocks.
  std::optional<Autopilot> take();
  // Stops a running job and drops its plan; waits only until the worker
  // notices (one terrain sample or walker step).
  void cancel();

 private:
  struct Job {
    std::shared_ptr<common::Channel<Autopilot>> out = std::make_shared<common::Channel<Autopilot>>();
    common::Thread thread;
    // The planner waits for its worker (one terrain sample or walker step
    // once asked to stop).
    ~Job() { thread.stop_and_join(); }
  };
  template <typename Plan>
  void launch(Plan plan);

  std::unique_ptr<Job> job_;
};

}  // namespace pilot
