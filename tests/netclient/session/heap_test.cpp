// The session when the main thread runs out of memory in the update that
// should act on a change (its allocations refused there): buildings that
// moved still get their pads and solids, and a full state that names
// another world still gets that world, once memory is back, though nothing
// changes again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "netclient/session/world_build.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/heap_meter.hpp"
#include "tests/support/refused_take.hpp"

namespace {

using namespace std::chrono_literals;
using sessiontest::Fixture;

// A session joined in a level-1 world with a settlement's buildings, whose
// padded hut has since moved: the patch is decoded and the refresh that
// acts on it is due at the next update.
struct Moved : Fixture {
  Moved() {
    state.root("seed", 1234).root("genVersion", 3);
    sessiontest::eastwick(state);
    me_at(4096, 20, 4096);
    join();
    state.put("buildings", "k2", {{"gx", 530.0}});
    patch();
    update();
    clock->advance(500ms);
  }
};

// The buildings' corners as the solids place them, and the pads' centres.
std::vector<std::pair<double, double>> corners(const session::Session& s) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : s.solids->placed()) out.emplace_back(p.gx, p.gz);
  return out;
}
std::vector<std::pair<double, double>> pads(const session::Session& s) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : s.world->pads()->list()) out.emplace_back(p.x, p.z);
  return out;
}

// A frame of engine time, until `arrived` holds (the frames after it are
// spared: the fixtures are costly enough under the sanitizers).
template <typename Arrived>
bool frame(Fixture& f, Arrived arrived) {
  if (arrived()) return true;
  f.clock->advance(16ms);
  f.update();
  return true;
}

// Whatever request of that update is refused (the k-th, for every k up to
// an update that meets none; refused once, or from there on for the rest
// of the update), the solids and pads of the moved buildings come within
// the next 600 frames (10 s): the buildings' hashes are kept only once
// their pads are set and their solids built.
TEST(SessionShortOfMemory, BuildingsThatMovedGetTheirSolidsAndPads) {
  Moved reference;
  reference.update();
  const auto want_corners = corners(reference.s);
  const auto want_pads = pads(reference.s);
  ASSERT_EQ(reference.s.pads_rev, 2u) << "the padded hut moved";

  heap_meter::sweep_refused_take<Moved>(
      [](Moved& f) {
        f.update();
        return std::optional<bool>();
      },
      [&](Moved& f) {
        return frame(f, [&] { return f.s.world && corners(f.s) == want_corners && pads(f.s) == want_pads; });
      },
      [&](const Moved& f, const heap_meter::Handed<bool>&) {
        ASSERT_TRUE(f.s.world);
        EXPECT_EQ(corners(f.s), want_corners);
        EXPECT_EQ(pads(f.s), want_pads);
        EXPECT_EQ(f.s.pads_rev, 2u);
      });
}

// A session joined in a level-1 world to which the server sends a full
// state naming another generation version, not yet received.
struct Renamed : Fixture {
  std::shared_ptr<world::WorldGen> old;
  Renamed() {
    state.root("seed", 1234).root("genVersion", 3);
    me_at(4096, 20, 4096);
    join();
    old = s.world;
    state.root("genVersion", 2);
    frame(state.full_again());
  }
};

// Whatever request of the update that receives that state is refused, the
// session ends up in the world it names: a shortage before or while the
// session looks at the state's world leaves the next update to look,
// rather than the old world standing until another full state comes.
TEST(SessionShortOfMemory, AFullStateNamingAnotherWorldGetsIt) {
  heap_meter::sweep_refused_take<Renamed>(
      [](Renamed& f) {
        f.update();
        return std::optional<bool>();
      },
      [](Renamed& f) { return frame(f, [&] { return f.s.world && f.s.world != f.old; }); },
      [](const Renamed& f, const heap_meter::Handed<bool>&) {
        const session::WorldKey renamed{1234, 2};
        ASSERT_TRUE(f.s.room.decoder);
        EXPECT_EQ(session::world_key(*f.s.room.decoder), renamed) << "the state itself is whole";
        EXPECT_EQ(f.s.world_key, renamed);
        ASSERT_TRUE(f.s.world);
        EXPECT_NE(f.s.world, f.old);
      });
}

}  // namespace
