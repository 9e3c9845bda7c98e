// What the road tests share: hand-built terrains (flat land, a river channel
// across the z axis), a build context over them, a clock the test moves, and
// a way of starting jobs that runs them only when the test says so.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "scene/roads/records.hpp"
#include "scene/roads/service.hpp"
#include "scene/world/fixture_terrain.hpp"
#include "tests/support/manual_clock.hpp"

namespace roads_test {

using scene::FixtureTerrain;

// Flat grassland at height 10.
inline std::shared_ptr<const FixtureTerrain> flat(double height = 10) {
  return std::make_shared<const FixtureTerrain>(FixtureTerrain::flat(height));
}

// A channel along x centred on z = centre: water at level 5 over a bed 2
// deep, banks at 10, flowing along +x.
inline FixtureTerrain::Channel channel(double centre = 100, double half_width = 4) {
  FixtureTerrain::Channel c;
  c.centre_z = centre;
  c.half_width = half_width;
  c.depth = 2;
  c.level = 5;
  return c;
}

inline std::shared_ptr<const FixtureTerrain> river(FixtureTerrain::Channel c = channel(), double bank = 10) {
  return std::make_shared<const FixtureTerrain>(FixtureTerrain::channel(c, bank));
}

// A settlement of the replicated state at (x, z).
inline roads::Settle settle(std::string id, std::string owner, double x, double z, double level = 1) {
  roads::Settle s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.x = x;
  s.z = z;
  s.level = level;
  return s;
}

// A clock that stands still until the test moves it.
using test_support::ManualClock;

// Keeps started jobs until the test runs them (in start order), on the
// test's own thread.
struct HeldJobs {
  std::deque<std::function<void(std::stop_token)>> jobs;
  std::stop_source stop;
  int started = 0;
  bool fail = false;  // answer the next start with the spawn error

  roads::Service::Spawn fn() {
    return [this](std::function<void(std::stop_token)> body) -> std::expected<std::stop_source, std::string> {
      if (fail) return std::unexpected(std::string("failed to spawn thread"));
      jobs.push_back(std::move(body));  // a start refused memory here counts as none
      ++started;
      return stop;
    };
  }
  // Runs the oldest held job; false when none is held.
  bool run() {
    if (jobs.empty()) return false;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job(stop.get_token());
    return true;
  }
  // Drops the oldest job without running it (a worker that died).
  void lose() { jobs.pop_front(); }
};

}  // namespace roads_test
