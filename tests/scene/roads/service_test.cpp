// The road service with a clock the test moves and jobs the test runs: the
// once-a-second read, when builds start, what `take` hands over and keeps,
// moved pads, a world replaced while a build runs, failed workers (and their
// reasons), the bare
// window and the deck queries, and the preview.
#include "scene/roads/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/job_fault.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace service_test_unit {

namespace {

using namespace std::chrono_literals;
using roads::Bridge;
using roads::Settle;
using roads::Snap;
using roads::XZ;
using roads_test::HeldJobs;
using roads_test::ManualClock;

using roads_test::settle;

// A service over a terrain, with the test's clock and jobs.
struct Rig {
  ManualClock clock;
  HeldJobs jobs;
  roads::Service service;
  std::optional<Snap> state;  // what the replicated state holds (none: no decoded state)
  int reads = 0;

  explicit Rig(std::shared_ptr<const scene::Terrain> terrain = roads_test::flat(),
               std::shared_ptr<const world::WorldGen> world = nullptr) {
    service.set_clock(clock.fn());
    service.set_spawn(jobs.fn());
    service.setup(roads::Shared::over(std::move(terrain), std::move(world)));
  }
  std::expected<void, common::FailureNote> update() {
    return service.update([this]() -> std::optional<Snap> {
      ++reads;
      return state;
    });
  }
  // Update, run the job, take the result.
  std::optional<roads::Delivery> cycle() {
    EXPECT_TRUE(update());
    if (!jobs.run()) return std::nullopt;
    return service.take();
  }
};

Snap two_villages() {
  Snap s;
  s.settles = {settle("1", "a", 1000, 1000), settle("2", "b", 3000, 3000)};
  return s;
}

TEST(RoadService, NothingWithoutAWorld) {
  roads::Service s;
  int reads = 0;
  EXPECT_TRUE(s.update([&] {
    ++reads;
    return std::optional<Snap>(two_villages());
  }));
  EXPECT_EQ(reads, 0);
  EXPECT_FALSE(s.take());
  EXPECT_FALSE(s.preview(std::vector<XZ>{{0, 0}, {10, 0}}));
  s.setup(std::shared_ptr<const world::WorldGen>());  // a world without a generator changes nothing
  EXPECT_FALSE(s.shared());
  EXPECT_TRUE(std::isnan(s.floor_at(0, 0)));
  roads::publish(nullptr);  // the process-wide grid as before any build
  EXPECT_EQ(s.bare_at(0, 0), 0);
  EXPECT_FALSE(s.bare_window(0, 0, 32, true));
  EXPECT_TRUE(s.decks().empty());
  EXPECT_TRUE(s.bridge_list().empty());
}

TEST(RoadService, ReadsAtMostOnceASecond) {
  Rig rig;
  rig.state = two_villages();
  ASSERT_TRUE(rig.update());
  EXPECT_EQ(rig.reads, 1);
  EXPECT_EQ(rig.jobs.started, 1);
  rig.jobs.run();
  ASSERT_TRUE(rig.service.take());
  rig.clock.advance(999ms);
  rig.update();
  EXPECT_EQ(rig.reads, 1);
  rig.clock.advance(1ms);
  rig.update();
  EXPECT_EQ(rig.reads, 2);  // read again, but nothing changed: no build
  EXPECT_EQ(rig.jobs.started, 1);
  EXPECT_FALSE(rig.service.busy());
}

TEST(RoadService, NoDecodedStateStillWaitsASecond) {
  Rig rig;
  rig.update();  // no state yet
  EXPECT_EQ(rig.reads, 1);
  rig.state = two_villages();
  rig.clock.advance(500ms);
  rig.update();
  EXPECT_EQ(rig.reads, 1);
  rig.clock.advance(500ms);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 1);
}

TEST(RoadService, WhatStartsABuild) {
  Rig rig;
  // No settlements: no build, whatever else the state holds.
  rig.state = Snap{};
  rig.state->tiles = {{"0,0", "a"}};
  rig.update();
  EXPECT_EQ(rig.jobs.started, 0);
  EXPECT_EQ(rig.service.last_hash(), 0u);

  rig.state = two_villages();
  roads::Bld hut;
  hut.kind = 0;
  hut.settlement = "1";
  hut.gx = 500;
  hut.gz = 500;
  rig.state->blds = {hut};
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.cycle());
  EXPECT_EQ(rig.jobs.started, 1);

  // A change of "form" alone is not part of the snapshot's hash.
  rig.state->blds[0].form = 3;
  rig.clock.advance(1s);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 1);
  // A moved building is.
  rig.state->blds[0].gx = 501;
  rig.clock.advance(1s);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 2);
}

TEST(RoadService, TakeHandsOverOnceAndKeepsSignaturesAndDecks) {
  Rig rig(roads_test::river(roads_test::channel(1100)));
  // Owner "a": home "1" south of the river, "2" north of it (a road with a
  // deck); owner "b" alone.
  rig.state = Snap{};
  rig.state->settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "b", 3000, 3000)};
  ASSERT_TRUE(rig.update());
  EXPECT_FALSE(rig.service.take());  // still running
  EXPECT_TRUE(rig.service.busy());
  rig.jobs.run();
  const auto d = rig.service.take();
  ASSERT_TRUE(d);
  EXPECT_FALSE(rig.service.take());  // never twice
  EXPECT_FALSE(rig.service.busy());
  std::vector<std::string> ids;
  for (const auto& item : d->items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"v1", "v2", "v3", "r2"}));
  EXPECT_TRUE(d->drop.empty());
  EXPECT_EQ(d->villages, 3u);
  EXPECT_EQ(d->roads, 1u);
  EXPECT_EQ(d->bridges, 1u);
  EXPECT_EQ(rig.service.sigs().size(), 4u);
  EXPECT_EQ(rig.service.decks_by_item().at("r2").size(), 1u);

  // "2" goes: its village and road are dropped, and its deck stops counting.
  const Bridge deck = rig.service.decks_by_item().at("r2")[0];
  const double mid_x = (deck.x0 + deck.x1) / 2, mid_z = (deck.z0 + deck.z1) / 2;
  EXPECT_FALSE(std::isnan(rig.service.floor_at(mid_x, mid_z)));
  rig.state->settles.erase(rig.state->settles.begin() + 1);
  rig.clock.advance(1s);
  const auto d2 = rig.cycle();
  ASSERT_TRUE(d2);
  EXPECT_TRUE(d2->items.empty());
  EXPECT_EQ(d2->drop, (std::vector<std::string>{"r2", "v2"}));
  EXPECT_EQ(d2->bridges, 0u);
  EXPECT_TRUE(std::isnan(rig.service.floor_at(mid_x, mid_z)));
  EXPECT_TRUE(rig.service.decks().empty());
}

// A delivery looked at in place stays held, and the service busy, until the
// owner lets go of it after handing it on; only then do its items count as
// the scripts' own. Its deck count follows a preview made meanwhile, and a
// setup meanwhile drops it with everything else the scripts held.
TEST(RoadService, ADeliveryIsHeldUntilReleased) {
  Rig rig(roads_test::river(roads_test::channel(1100)));
  rig.state = Snap{};
  rig.state->settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "b", 3000, 3000)};
  ASSERT_TRUE(rig.update());
  EXPECT_EQ(rig.service.ready(), nullptr);  // still running
  rig.jobs.run();
  const roads::Delivery* held = rig.service.ready();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->items.size(), 4u);
  EXPECT_EQ(held->bridges, 1u);
  EXPECT_TRUE(rig.service.sigs().empty()) << "not the scripts' yet";
  EXPECT_TRUE(rig.service.busy());
  // A change meanwhile starts nothing until the delivery is let go of.
  rig.state->settles[2].x += 1;
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.update());
  EXPECT_EQ(rig.jobs.started, 1);
  ASSERT_TRUE(rig.service.preview(std::vector<XZ>{{5000, 1080}, {5000, 1120}}));
  ASSERT_EQ(rig.service.ready(), held);
  EXPECT_EQ(held->bridges, 2u) << "the preview's deck counts as it is now";
  rig.service.release();
  EXPECT_FALSE(rig.service.busy());
  EXPECT_EQ(rig.service.ready(), nullptr);
  EXPECT_EQ(rig.service.sigs().size(), 4u);
  EXPECT_EQ(rig.service.decks_by_item().at("r2").size(), 1u);
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.update());
  EXPECT_EQ(rig.jobs.started, 2);

  // "2" goes; the delivery that drops it is held when another world comes.
  rig.jobs.run();
  ASSERT_TRUE(rig.service.take());
  rig.state->settles.erase(rig.state->settles.begin() + 1);
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.update());
  rig.jobs.run();
  held = rig.service.ready();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->drop, (std::vector<std::string>{"r2", "v2"}));
  rig.service.setup(roads::Shared::over(roads_test::flat(20)));
  EXPECT_FALSE(rig.service.busy());
  EXPECT_EQ(rig.service.ready(), nullptr);
  EXPECT_TRUE(rig.service.sigs().empty());
}

TEST(RoadService, AWorkerThatEndsWithoutAResultIsDropped) {
  Rig rig;
  rig.state = two_villages();
  rig.update();
  rig.jobs.lose();
  EXPECT_FALSE(rig.service.take());
  EXPECT_FALSE(rig.service.busy());
  // The same state starts no new build; a change does.
  rig.clock.advance(1s);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 1);
  rig.state->settles[0].x += 1;
  rig.clock.advance(1s);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 2);
}

// A build that fails says why, once, to the poll that notices it (here the
// next update), and the same state builds again at the next read; a build
// stopped as it failed says nothing.
TEST(RoadService, AFailedBuildSaysWhyAndTheSameStateBuildsAgain) {
  Rig rig;
  rig.state = two_villages();
  std::optional<test_support::JobFault> fault(std::in_place, "roads");
  rig.update();
  ASSERT_TRUE(rig.jobs.run());
  EXPECT_EQ(rig.service.ready(), nullptr) << "nothing to take";
  EXPECT_EQ(rig.service.take_failure().why, "out of memory");
  EXPECT_EQ(rig.service.take_failure().why, "") << "once";
  EXPECT_FALSE(rig.service.busy());
  rig.clock.advance(1s);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 2) << "the same state, built again";
  ASSERT_TRUE(rig.jobs.run());
  rig.clock.advance(1s);
  rig.update();  // notices the second failure in a row, which holds the third build back a little
  EXPECT_EQ(rig.service.take_failure().why, "out of memory");
  EXPECT_EQ(rig.jobs.started, 2);
  rig.clock.advance(125ms);
  rig.update();
  EXPECT_EQ(rig.jobs.started, 3);
  fault.reset();
  const auto d = [&] {
    EXPECT_TRUE(rig.jobs.run());
    return rig.service.take();
  }();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->items.size(), 2u);

  fault.emplace("roads");
  rig.state->settles[0].x += 1;
  rig.clock.advance(1s);
  rig.update();
  rig.jobs.stop.request_stop();  // as the library's end does
  ASSERT_TRUE(rig.jobs.run());
  fault.reset();
  EXPECT_FALSE(rig.service.take());
  EXPECT_EQ(rig.service.take_failure().why, "");
  EXPECT_FALSE(rig.service.busy());
}

// Builds that keep failing: once the delay after the failures in a row
// outgrows the once-a-second read, the reads wait for it (4 s at the most),
// so that far fewer builds start than reads would; a worker thread that
// cannot start counts among the failures; a finished build ends the run.
TEST(RoadService, BuildsThatKeepFailingAreReadLessOften) {
  Rig rig;
  rig.state = two_villages();
  test_support::JobFault fault("roads");
  std::vector<int> started_at;  // seconds
  for (int second = 0; second < 30; ++second) {
    const auto r = rig.update();
    ASSERT_TRUE(r);
    if (rig.jobs.run()) started_at.push_back(second);
    rig.clock.advance(1s);
  }
  // Each failure is noticed at the read after it; the next build waits
  // for its delay from there (0, 125 ms, ..., 4 s).
  EXPECT_EQ(started_at, (std::vector<int>{0, 1, 3, 5, 7, 9, 12, 17, 22, 27}));
  EXPECT_EQ(rig.service.take_failure().times, 10u) << "the latest failure noticed, at 28 s";
  EXPECT_EQ(rig.service.retry().failures(), 10u);

  rig.clock.advance(2s);  // 32 s: the delay of the tenth has passed
  rig.jobs.fail = true;
  const auto refused = rig.update();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().times, 11u) << "a refused thread counts";
  rig.jobs.fail = false;
  fault.heal();
  rig.state->settles[0].x += 1;
  rig.clock.advance(1s);
  EXPECT_TRUE(rig.update());
  EXPECT_EQ(rig.jobs.jobs.size(), 0u) << "still within the delay";
  rig.clock.advance(3s);
  ASSERT_TRUE(rig.cycle());
  EXPECT_EQ(rig.service.retry().failures(), 0u) << "a finished build ends the run";
}

TEST(RoadService, AWorkerThatCannotStartIsAnError) {
  Rig rig;
  rig.state = two_villages();
  rig.jobs.fail = true;
  const auto r = rig.update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().why, "failed to spawn thread");
  EXPECT_FALSE(rig.service.busy());
  // The same state is built at a later read once the thread comes: the
  // roads do not wait for the villages to change.
  rig.jobs.fail = false;
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.cycle());
  EXPECT_EQ(rig.service.retry().failures(), 0u);
}

// Another world set up while the build runs, or once it has finished and
// an update has noticed it (held, not yet delivered): it is never applied.
TEST(RoadService, ABuildForAReplacedWorldIsNotApplied) {
  for (const bool noticed : {false, true}) {
    SCOPED_TRACE(noticed ? "finished and noticed before the setup" : "running at the setup");
    Rig rig;
    rig.state = two_villages();
    rig.update();
    if (noticed) {
      rig.jobs.run();
      rig.clock.advance(1s);
      ASSERT_TRUE(rig.update());
      EXPECT_TRUE(rig.service.busy()) << "held for the take";
      EXPECT_EQ(rig.jobs.started, 1);
    }
    rig.service.setup(roads::Shared::over(roads_test::flat(20)));
    if (!noticed) {
      EXPECT_TRUE(rig.service.busy());
      rig.jobs.run();
    }
    EXPECT_FALSE(rig.service.take());
    EXPECT_FALSE(rig.service.busy());
    EXPECT_TRUE(rig.service.sigs().empty());
    // The next read builds for the new world and delivers everything again.
    rig.clock.advance(1s);
    const auto d = rig.cycle();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->items.size(), 2u);
  }
}

TEST(RoadService, SetupForgetsWhatTheScriptsHold) {
  Rig rig;
  rig.state = two_villages();
  ASSERT_TRUE(rig.cycle());
  rig.service.preview(std::vector<XZ>{{0, 0}, {5, 0}});
  rig.service.setup(roads::Shared::over(roads_test::flat(20)));
  EXPECT_TRUE(rig.service.sigs().empty());
  EXPECT_TRUE(rig.service.decks_by_item().empty());
  EXPECT_EQ(rig.service.last_hash(), 0u);
  rig.clock.advance(1s);
  const auto d = rig.cycle();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->items.size(), 2u);
}

TEST(RoadService, MovedPadsNearABridgeEndRereadAtOnce) {
  // Geometry from the river fixture, building pads from a small real world.
  const auto world = world::WorldGen::create(12345, 1);
  Rig rig(roads_test::river(roads_test::channel(1100)), world);
  rig.state = Snap{};
  rig.state->settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "a", 3000, 1000)};
  ASSERT_TRUE(rig.cycle());
  const Bridge deck = rig.service.decks_by_item().at("r2")[0];
  ASSERT_TRUE(rig.service.sigs().contains("r3"));
  // A preview deck far away.
  const std::vector<XZ> far_line = {{5000, 1080}, {5000, 1120}};
  ASSERT_TRUE(rig.service.preview(far_line));
  ASSERT_EQ(rig.service.decks_by_item().at("preview").size(), 1u);

  // Within the second: nothing is read.
  rig.clock.advance(100ms);
  rig.update();
  EXPECT_EQ(rig.reads, 1);
  // A pad appears 3 m from the deck's first end: the next update reads at
  // once, and the build it starts no longer knows the road.
  world->set_pads(world::Pads::make({world::Pad{deck.x0 + 3, deck.z0, 2, 2, 0, 12}}));
  rig.update();
  EXPECT_EQ(rig.reads, 2);
  EXPECT_EQ(rig.jobs.started, 2);
  EXPECT_FALSE(rig.service.sigs().contains("r2"));
  EXPECT_TRUE(rig.service.sigs().contains("r3"));
  EXPECT_TRUE(rig.service.decks_by_item().contains("r2"));  // still drawn until replaced
  rig.jobs.run();
  const auto d = rig.service.take();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->items.size(), 1u);
  EXPECT_EQ(d->items[0].id, "r2");
  EXPECT_EQ(d->bridges, 2u);  // the road's deck and the preview's

  // A pad far from every deck end changes nothing.
  world->set_pads(world::Pads::make({world::Pad{deck.x0 + 3, deck.z0, 2, 2, 0, 12}, world::Pad{200, 200, 2, 2, 0, 5}}));
  rig.clock.advance(100ms);
  rig.update();
  EXPECT_EQ(rig.reads, 2);
  EXPECT_TRUE(rig.service.sigs().contains("r2"));
}

TEST(RoadService, BareWindowAnswersNewGridsOrWhenForced) {
  roads::publish(nullptr);  // the process-wide grid as before any build
  Rig rig;
  EXPECT_FALSE(rig.service.bare_window(0, 0, 32, true));  // no grid yet
  EXPECT_EQ(rig.service.bare_at(0, 0), 0);
  rig.state = Snap{};
  rig.state->settles = {settle("1", "a", 1000, 1000)};
  roads::Bld hut;
  hut.kind = 0;
  hut.settlement = "1";
  hut.gx = 50;
  hut.gz = -1;
  rig.state->blds = {hut};
  ASSERT_TRUE(rig.cycle());
  const auto w = rig.service.bare_window(100.9, -0.5, 32, false);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x0, 80);
  EXPECT_EQ(w->z0, -16);
  EXPECT_EQ(w->n, 32);
  EXPECT_EQ(w->data[static_cast<std::size_t>((0 - w->z0) * 32 + (101 - w->x0))], 255);
  EXPECT_FALSE(rig.service.bare_window(100.9, -0.5, 32, false));
  EXPECT_TRUE(rig.service.bare_window(100.9, -0.5, 32, true));
  EXPECT_EQ(rig.service.bare_at(101.5, 0.5), 1.0);
  EXPECT_EQ(rig.service.bare_at(99.5, 0.5), 180 / 255.0);  // first ring
  EXPECT_EQ(rig.service.bare_at(98.5, 0.5), 96 / 255.0);   // second ring
  // A new publication (even of an equal grid) answers again.
  rig.state->settles[0].x += 1;
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.cycle());
  EXPECT_TRUE(rig.service.bare_window(100.9, -0.5, 32, false));
}

TEST(RoadService, DeckQueriesAndThePreview) {
  Rig rig(roads_test::river(roads_test::channel(100)));
  EXPECT_FALSE(rig.service.preview(std::vector<XZ>{{50, 80}}));  // one point
  const auto item = rig.service.preview(std::vector<XZ>{{50, 80}, {50, 120}});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "preview");
  EXPECT_TRUE(item->road);
  EXPECT_TRUE(item->sig.empty());
  ASSERT_EQ(item->bridges.size(), 1u);
  EXPECT_FALSE(item->bridge.vertices.empty());
  EXPECT_EQ(item->ground.vertices.size(), 14u);
  const Bridge b = item->bridges[0];
  EXPECT_EQ(rig.service.decks(), (std::vector<double>{b.x0, b.z0, b.x1, b.z1, b.y0, b.y1, b.arch}));
  EXPECT_EQ(rig.service.bridge_list(),
            (std::vector<float>{static_cast<float>(b.x0), static_cast<float>(b.z0), static_cast<float>(b.x1),
                                static_cast<float>(b.z1)}));
  EXPECT_EQ(rig.service.floor_at(b.x0, b.z0), b.y0);
  EXPECT_DOUBLE_EQ(rig.service.floor_at(b.x1, b.z1), roads::deck_height(b, 1));
  EXPECT_TRUE(std::isnan(rig.service.floor_at(b.x1, b.z1 + 0.01)));
  EXPECT_TRUE(std::isnan(rig.service.floor_at(0, 0)));

  // One point keeps the previous preview's decks; a dry line removes them.
  EXPECT_FALSE(rig.service.preview(std::vector<XZ>{{0, 0}}));
  EXPECT_EQ(rig.service.decks().size(), 7u);
  const auto dry = rig.service.preview(std::vector<XZ>{{0, 0}, {0, 50}});
  ASSERT_TRUE(dry);
  EXPECT_TRUE(dry->bridge.vertices.empty());
  EXPECT_TRUE(rig.service.decks().empty());
  EXPECT_TRUE(rig.service.bridge_list().empty());
}

}  // namespace

}  // namespace service_test_unit
