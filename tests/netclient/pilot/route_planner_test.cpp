// The route planner's worker: the plan it hands back is the plan of the
// calling thread; a newer request replaces an older one; stopping is prompt.
#include "netclient/pilot/route_planner.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sim/world/world_gen.hpp"
#include "tests/sim/walker/fake_place.hpp"

namespace {

using namespace std::chrono_literals;
using pilot::Autopilot;
using pilot::RoutePlanner;
using pilot::Target;
using walker::test::FakePlace;

// Polls like the engine's frame loop until the plan arrives (at most 60 s).
std::optional<Autopilot> wait_for(RoutePlanner& planner) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto plan = planner.take()) return plan;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

void expect_same(const Autopilot& a, const Autopilot& b) {
  EXPECT_EQ(a.texts, b.texts);
  ASSERT_EQ(a.waypoints.size(), b.waypoints.size());
  for (size_t i = 0; i < a.waypoints.size(); ++i) {
    EXPECT_EQ(a.waypoints[i].leg, b.waypoints[i].leg) << i;
    EXPECT_EQ(a.waypoints[i].x, b.waypoints[i].x) << i;
    EXPECT_EQ(a.waypoints[i].z, b.waypoints[i].z) << i;
  }
  EXPECT_EQ(a.rng, b.rng);
  EXPECT_EQ(a.anchor_x, b.anchor_x);
  EXPECT_EQ(a.anchor_z, b.anchor_z);
}

TEST(RoutePlanner, TheWorkersPlanOverRealTerrainIsTheCallersPlan) {
  // A level-1 world where a settlement's round, deep water and a cliff are
  // all found near the player. (Plans use the platform's trigonometry and
  // are compared here on one platform only.)
  const std::shared_ptr<const world::WorldGen> gen = world::WorldGen::create(0x00012345u, 1);
  const std::vector<Target> targets{{4700, 3150}, {6000, 6000}};
  const Autopilot here = Autopilot::plan(*gen, targets, 77, 4637, 3185);
  ASSERT_EQ(here.texts.size(), 3u);
  EXPECT_EQ(here.texts[0], "settlement at (4700, 3150)");
  EXPECT_EQ(here.texts[1].rfind("deep water at (", 0), 0u);
  EXPECT_EQ(here.texts[2].rfind("a cliff at (", 0), 0u);
  EXPECT_GE(here.waypoints.size(), 10u + 3 + 6);
  expect_same(here, Autopilot::plan(*gen, targets, 77, 4637, 3185));

  RoutePlanner planner;
  EXPECT_FALSE(planner.busy());
  EXPECT_FALSE(planner.take());
  planner.start(gen, targets, 77, 4637, 3185);
  EXPECT_TRUE(planner.busy());
  auto there = wait_for(planner);
  ASSERT_TRUE(there);
  expect_same(here, *there);
  EXPECT_FALSE(planner.busy());
  EXPECT_FALSE(planner.take());  // handed over once

  // Another seed: the same route, another random stream.
  planner.start(gen, targets, 78, 4637, 3185);
  auto other = wait_for(planner);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->texts, here.texts);
  EXPECT_EQ(other->waypoints.size(), here.waypoints.size());
  EXPECT_EQ(other->rng, 78u);
}

// A place that answers slowly, for searches that are still running when
// they are replaced or stopped. It counts its answers.
std::shared_ptr<FakePlace> slow_place(std::atomic<int>& calls) {
  auto p = std::make_shared<FakePlace>();
  p->ground = [&calls](double, double) {
    ++calls;
    std::this_thread::sleep_for(100us);
    return 1.0;
  };
  return p;
}

TEST(RoutePlanner, ANewRequestReplacesARunningOne) {
  std::atomic<int> calls{0};
  RoutePlanner planner;
  const Target far_away[] = {{900, 900}};
  planner.start(slow_place(calls), {far_away[0]}, 1, 100, 100);
  while (calls.load() == 0) std::this_thread::sleep_for(100us);
  // The quick one is the one delivered; the slow one never is.
  planner.start(std::make_shared<FakePlace>(), {}, 2, 400, 400);
  auto plan = wait_for(planner);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->rng, 2u);
  EXPECT_TRUE(plan->waypoints.empty());
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(planner.take());
}

TEST(RoutePlanner, CancellingAndDroppingStopTheSearchPromptly) {
  std::atomic<int> calls{0};
  {
    RoutePlanner planner;
    planner.start(slow_place(calls), {}, 1, 100, 100);
    while (calls.load() == 0) std::this_thread::sleep_for(100us);
    const auto t0 = std::chrono::steady_clock::now();
    planner.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(planner.busy());
    EXPECT_FALSE(planner.take());
    planner.cancel();  // nothing running: nothing to do
  }
  const int before = calls.load();
  {
    RoutePlanner planner;
    planner.start(slow_place(calls), {}, 1, 100, 100);
    while (calls.load() == before) std::this_thread::sleep_for(100us);
  }  // dropped while searching: the worker is stopped and joined
  const int after = calls.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls.load(), after);
  // Without a world or a place nothing starts.
  RoutePlanner planner;
  planner.start(std::shared_ptr<const world::WorldGen>(), {}, 1, 0, 0);
  planner.start(std::shared_ptr<const walker::Place>(), {}, 1, 0, 0);
  EXPECT_FALSE(planner.busy());
}

}  // namespace
