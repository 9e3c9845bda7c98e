// The road service when the main thread runs out of memory as it starts a
// build or takes a finished one (its allocations refused there): the build
// is never lost, and the same state's roads come at a later take, though
// the state does not change and so is never built again; a take that fails
// part way leaves the decks whole, the old ones or the new; and a worn-ground
// window refused memory comes with a later call.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "scene/roads/bare.hpp"
#include "scene/roads/service.hpp"
#include "tests/scene/roads/fixtures.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/refused_take.hpp"

namespace {

using namespace std::chrono_literals;
using roads::Snap;

using roads_test::settle;

// A service over a river whose first build is due, not yet started: owner
// "a" has homes on both banks (a road with a deck), "b" one alone.
struct Due {
  roads_test::ManualClock clock;
  roads_test::HeldJobs jobs;
  roads::Service service;
  Snap state;

  Due() {
    service.set_clock(clock.fn());
    service.set_spawn(jobs.fn());
    service.setup(roads::Shared::over(roads_test::river(roads_test::channel(1100))));
    state.settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "b", 3000, 3000)};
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

// The same service whose one build has finished, not yet taken.
struct Finished : Due {
  Finished() {
    EXPECT_TRUE(update());
    EXPECT_TRUE(jobs.run());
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

// Whatever request of the update that reads the state and starts its build
// is refused (the k-th, for every k up to an update that meets none;
// refused once, or from there on for the rest of the update), the build is
// started once and handed over once, whole, within the next 600 frames
// (10 s) with the state unchanged: the state's hash is kept only once its
// build has started.
TEST(RoadServiceShortOfMemory, ABuildRefusedMemoryAsItStartsStillComes) {
  heap_meter::sweep_refused_take<Due>(
      [](Due& f) {
        (void)f.update();  // fails or starts; the frames tell
        return f.service.take();
      },
      [](Due& f) { return f.frame(); },
      [](const Due& f, const heap_meter::Handed<roads::Delivery>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(f.jobs.started, 1) << "started once it could be, and not again";
        ASSERT_TRUE(handed.first);
        EXPECT_EQ(ids(*handed.first), (std::vector<std::string>{"v1", "v2", "v3", "r2"}));
        EXPECT_EQ(handed.first->bridges, 1u);
      });
}

// One road over the river with its deck, taken; then its home across the
// water moved and a second owner's home built across from its first, so
// that the next build, finished and not yet taken, moves that deck and adds
// another road with a deck of its own.
struct Moved : Due {
  Moved() {
    state.settles = {settle("1", "a", 1000, 1000), settle("2", "a", 1000, 1200), settle("3", "c", 3000, 1000)};
    EXPECT_TRUE(update());
    EXPECT_TRUE(jobs.run());
    EXPECT_TRUE(service.take());
    state.settles[1].x = 1040;
    state.settles.push_back(settle("4", "c", 3000, 1200));
    clock.advance(1s);
    EXPECT_TRUE(update());
    EXPECT_TRUE(jobs.run());
  }
};

// What a walker can learn of the decks: the list, and the floor over the
// middle of each deck of either set (NaN as a number of its own, so that
// views compare).
struct DeckView {
  std::vector<double> decks;
  std::vector<double> floors;
  friend bool operator==(const DeckView&, const DeckView&) = default;
};

DeckView view(const roads::Service& s, const std::vector<double>& a, const std::vector<double>& b) {
  DeckView v{s.decks(), {}};
  for (const std::vector<double>* set : {&a, &b}) {
    for (std::size_t i = 0; i + 7 <= set->size(); i += 7) {
      const double y = s.floor_at(((*set)[i] + (*set)[i + 2]) / 2, ((*set)[i + 1] + (*set)[i + 3]) / 2);
      v.floors.push_back(std::isnan(y) ? -1e300 : y);
    }
  }
  return v;
}

// Whatever request of the take is refused, the decks (and the floors over
// them) between that take and the next are the old set whole or the new set
// whole, never a mix; the take that succeeds leaves the new set.
TEST(RoadServiceShortOfMemory, DecksAreWholeOldOrNewBetweenTakes) {
  Moved reference;
  const std::vector<double> old_decks = reference.service.decks();
  ASSERT_TRUE(reference.service.take());
  const std::vector<double> new_decks = reference.service.decks();
  ASSERT_EQ(old_decks.size(), 7u) << "one deck before";
  ASSERT_EQ(new_decks.size(), 14u) << "two decks after";
  EXPECT_NE(old_decks[0], new_decks[0]) << "the first moved";
  Moved before;
  const DeckView old_view = view(before.service, old_decks, new_decks);
  const DeckView new_view = view(reference.service, old_decks, new_decks);
  ASSERT_NE(old_view, new_view);

  heap_meter::sweep_refused_take<Moved>(
      [](Moved& f) { return f.service.take(); },
      [&](Moved& f) {
        const DeckView now = view(f.service, old_decks, new_decks);
        EXPECT_TRUE(now == old_view || now == new_view) << now.decks.size() / 7 << " decks held";
        return f.frame();
      },
      [&](const Moved& f, const heap_meter::Handed<roads::Delivery>& handed) {
        EXPECT_EQ(handed.times, 1);
        EXPECT_EQ(view(f.service, old_decks, new_decks), new_view);
      });
}

// A service and a published grid, worn at cell (5, 5), that it has not
// seen yet.
struct Unseen {
  roads::Service service;
  Unseen() {
    roads::Bare grid;
    grid.mark(5, 5, 255);
    roads::publish(std::make_shared<const roads::Bare>(std::move(grid)));
  }
};

// Whatever request of a window is refused, that grid's window is answered
// once, by that call or by one of the next calls without `force`, though
// no grid is published meanwhile: the grid counts as seen only once its
// window is made.
TEST(RoadServiceShortOfMemory, AWindowRefusedMemoryIsAnsweredByALaterCall) {
  heap_meter::sweep_refused_take<Unseen>(
      [](Unseen& f) { return f.service.bare_window(0, 0, 32, false); }, [](Unseen&) { return true; },
      [](const Unseen&, const heap_meter::Handed<roads::BareWindow>& handed) {
        EXPECT_EQ(handed.times, 1);
        ASSERT_TRUE(handed.first);
        const roads::BareWindow& w = *handed.first;
        ASSERT_EQ(w.data.size(), 32u * 32);
        EXPECT_EQ(w.data[static_cast<std::size_t>((5 - w.z0) * w.n + (5 - w.x0))], 255);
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
