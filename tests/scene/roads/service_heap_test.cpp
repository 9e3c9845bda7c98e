// The road service when the main thread runs out of memory as it takes a
// finished build (its allocations refused there): the build is never lost,
// and the same state's roads come at a later take, though the state does
// not change and so is never built again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "scene/roads/service.hpp"
#include "tests/scene/roads/fixtures.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/refused_take.hpp"

namespace {

using namespace std::chrono_literals;
using roads::Snap;

using roads_test::settle;

// A service over a river whose one build has finished, not yet taken:
// owner "a" has homes on both banks (a road with a deck), "b" one alone.
struct Finished {
  roads_test::ManualClock clock;
  roads_test::HeldJobs jobs;
  roads::Service service;
  Snap state;

  Finished() {
    service.set_clock(clock.fn());
    service.set_spawn(jobs.fn());
    service.setup(roads::Shared::over(roads_test::river(roads_test::channel(1100))));
    state.settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "b", 3000, 3000)};
    EXPECT_TRUE(update());
    EXPECT_TRUE(jobs.run());
  }
  // A frame: 1/60 s on, the same state read (once a second), and any build
  // it started run at once.
  bool frame() {
    clock.advance(17ms);
    const bool ok = update().has_value();
    while (jobs.run()) {
    }
    return ok;
  }
  std::expected<void, common::FailureNote> update() {
    return service.update([this] { return std::optional<Snap>(state); });
  }
};

std::vector<std::string> ids(const roads::Delivery& d) {
  std::vector<std::string> out;
  for (const roads::Item& item : d.items) out.push_back(item.id);
  return out;
}

// What the scripts hold after a delivery: each item's signature and decks.
std::map<std::string, std::size_t> held(const roads::Service& s) {
  std::map<std::string, std::size_t> out;
  for (const auto& [id, sig] : s.sigs()) out[id] = s.decks_by_item().count(id) ? s.decks_by_item().at(id).size() : 0;
  return out;
}

// Whatever request of the take is refused (the k-th, for every k up to a
// take that meets none; refused once, or from there on for the rest of the
// take), the same delivery is handed over exactly once, whole, by that take
// or one of the next 600 frames (10 s) with the state unchanged, no build
// is started again for it, and the scripts end up holding what a take
// that never failed leaves them.
TEST(RoadServiceShortOfMemory, AFinishedBuildIsNeverLostToAFailedTake) {
  Finished whole;
  const std::optional<roads::Delivery> expected = whole.service.take();
  ASSERT_TRUE(expected);
  ASSERT_EQ(ids(*expected), (std::vector<std::string>{"v1", "v2", "v3", "r2"}));
  const std::map<std::string, std::size_t> expected_held = held(whole.service);

  heap_meter::sweep_refused_take<Finished>(
      [](Finished& f) { return f.service.take(); }, [](Finished& f) { return f.frame(); },
      [&](const Finished& f, const heap_meter::Handed<roads::Delivery>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(f.jobs.started, 1) << "the finished build itself, not one made again";
        ASSERT_TRUE(handed.first);
        const roads::Delivery& d = *handed.first;
        EXPECT_EQ(ids(d), ids(*expected));
        EXPECT_EQ(d.drop, expected->drop);
        EXPECT_EQ(d.bridges, expected->bridges);
        EXPECT_EQ(held(f.service), expected_held);
      });
}

// A shortage that lasts a hundred frames, every request of the main thread
// refused meanwhile (updates and takes): the frames fail or find nothing,
// nothing is built again, and once memory is back the next take hands the
// build over, whole.
TEST(RoadServiceShortOfMemory, ABuildWaitsOutAShortageThatLasts) {
  Finished f;
  int failed = 0, delivered = 0;
  {
    const heap_meter::OnThisThread refuse;
    for (int frame = 0; frame < 100; ++frame) {
      try {
        f.frame();
        if (f.service.take()) ++delivered;
      } catch (const std::bad_alloc&) {
        ++failed;
      }
    }
  }
  EXPECT_EQ(failed, 100);
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(f.service.busy()) << "the build is held";
  const std::optional<roads::Delivery> d = f.service.take();
  ASSERT_TRUE(d);
  EXPECT_EQ(ids(*d), (std::vector<std::string>{"v1", "v2", "v3", "r2"}));
  EXPECT_EQ(d->bridges, 1u);
  EXPECT_EQ(f.jobs.started, 1);
  EXPECT_EQ(f.service.sigs().size(), 4u);
}

}  // namespace
