// ZelkNet's villagers_net, map and settle blocks as the scripts call them,
// through the Variant call path, over a session joined to a room that the
// benchmark plays (no network): 10 settlements of 10 citizens with 50
// buildings each (500 in all) round (4096, 4096) of the level 2 world.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/net.hpp"
#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"
#include "tests/netclient/session/fake_room.hpp"

namespace {

using namespace std::chrono_literals;
using engine::Variant;

constexpr double kCentre = 4096;

void populate(sessiontest::ServerState& s) {
  s.root("seed", 20240611).root("genVersion", 2);
  s.put("players", "me", {{"name", std::string("Ana")}, {"userId", std::string("u0")}, {"realm", std::string("r0")},
                          {"x", kCentre}, {"y", 24.0}, {"z", kCentre}, {"yaw", 0.0}, {"health", 100.0}});
  for (int k = 0; k < 10; ++k) {
    const std::string id = std::to_string(k + 1);
    const double gx = 2000 + 12 * (k % 5), gz = 2000 + 14 * (k / 5);
    s.put("settlements", id, {{"name", "town " + id}, {"owner", std::string("r0")}, {"x", gx * 2 + 4},
                              {"z", gz * 2 + 4}, {"level", 2.0}, {"citizens", 10.0}});
    for (int j = 0; j < 50; ++j) {
      const char* type = j == 0 ? "campfire" : (j % 7 == 0 ? "farm" : (j % 5 == 0 ? "longhouse" : "hut"));
      s.put("buildings", id + "-" + std::to_string(j),
            {{"type", std::string(type)}, {"settlement", id}, {"gx", gx + (j % 10) * 2 - 8},
             {"gz", gz + (j / 10) * 2 - 4}, {"rot", static_cast<double>(j % 4)}});
    }
  }
}

// A ZelkNet whose session runs over channels held here, joined and with
// its world built.
struct Joined {
  std::shared_ptr<sessiontest::FakeClock> clock = std::make_shared<sessiontest::FakeClock>();
  std::shared_ptr<sessiontest::Link> link = std::make_shared<sessiontest::Link>();
  sessiontest::ServerState state;
  engine::ObjectHandle object;
  engine::Ref<extension::ZelkNet> net;

  Joined() {
    harness::load_library();
    object = harness::create("ZelkNet");
    net = harness::instance<extension::ZelkNet>(object);
    populate(state);
    net->core().seam = [clock = clock, link = link] {
      session::Seam seam;
      seam.clock = clock;
      seam.health = [](const std::string&, std::stop_token) { return std::optional<restart::Health>(); };
      seam.open = [link](conn::Config) { return conn::Connection::detached(link->out, link->in); };
      return seam;
    };
    net->start("http://bench.invalid", "ana", "secret", "{}", "", "");
    link->in->push(conn::event::SignedIn{"tok", "Ana"});
    link->in->push(conn::event::Seat{7, "room", "me"});
    link->in->push(conn::event::Received{sessiontest::join_frame(), clock->now()});
    link->in->push(conn::event::Received{state.full(), clock->now()});
    state.sent_full();
    while (!net->core().world()) {
      std::this_thread::sleep_for(1ms);
      frame();
    }
    for (int i = 0; i < 30; ++i) frame();
  }
  void frame() {
    clock->advance(std::chrono::nanoseconds(16666667));
    call("update", {1.0 / 60, 0.0, 0.0, 0.0, int64_t{0}, false});
    link->out->take_all();
  }
  // A call through the engine's Variant call entry (of the test host).
  Variant call(const char* method, const std::vector<Variant>& args) { return harness::call(object, method, args).value; }
};

Joined& joined() {
  static Joined j;
  return j;
}

// One frame of the scripts: `update`, then `villagers_step` with the camera
// amid the settlements.
void BM_VillagersStepFrame(benchmark::State& st) {
  Joined& j = joined();
  const Variant camera(engine::Vector3{4060, 30, 4060});
  int64_t shown = 0;
  for (int i = 0; i < 60; ++i) {
    j.frame();
    j.call("villagers_step", {1.0 / 60, camera});
  }
  for (auto _ : st) {
    j.frame();
    const Variant v = j.call("villagers_step", {1.0 / 60, camera});
    if (const int64_t* n = v.get_if<int64_t>()) shown = *n;
  }
  st.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_VillagersStepFrame)->Unit(benchmark::kMicrosecond);

// The scripts' villagers_step alone (the session's own update excluded).
void BM_VillagersStep(benchmark::State& st) {
  Joined& j = joined();
  const Variant camera(engine::Vector3{4060, 30, 4060});
  for (auto _ : st) benchmark::DoNotOptimize(j.call("villagers_step", {1.0 / 60, camera}));
}
BENCHMARK(BM_VillagersStep)->Unit(benchmark::kMicrosecond);

// Map reads once the caches are warm: every hex of the world, one tile.
void BM_MapAllHexesWarm(benchmark::State& st) {
  Joined& j = joined();
  j.call("map_all_hexes", {});
  for (auto _ : st) benchmark::DoNotOptimize(j.call("map_all_hexes", {}));
}
BENCHMARK(BM_MapAllHexesWarm)->Unit(benchmark::kMicrosecond);

void BM_MapTileWarm(benchmark::State& st) {
  Joined& j = joined();
  const std::vector<Variant> args = {int64_t{18}, int64_t{21}};
  j.call("map_tile", args);
  for (auto _ : st) benchmark::DoNotOptimize(j.call("map_tile", args));
}
BENCHMARK(BM_MapTileWarm)->Unit(benchmark::kMicrosecond);

// A building ghost next to a settlement, as while placing (view built per
// call from 10 settlements and 500 buildings).
void BM_SettleGhostHut(benchmark::State& st) {
  Joined& j = joined();
  const std::vector<Variant> args = {Variant("hut"), 4030.0, 4030.0, int64_t{1}, 0.0};
  for (auto _ : st) benchmark::DoNotOptimize(j.call("settle_ghost", args));
}
BENCHMARK(BM_SettleGhostHut)->Unit(benchmark::kMicrosecond);

void BM_SettleDockSnapReach3(benchmark::State& st) {
  Joined& j = joined();
  const std::vector<Variant> args = {4030.0, 4030.0, int64_t{0}, 0.0, int64_t{3}};
  for (auto _ : st) benchmark::DoNotOptimize(j.call("settle_dock_snap", args));
}
BENCHMARK(BM_SettleDockSnapReach3)->Unit(benchmark::kMicrosecond);

}  // namespace
