// ZelkNet as a script calls it each frame, through the Variant call: one
// `update` and one `bodies` with 500 remote bodies (with and without a
// state patch that moves all of them in the frame), and the replicated
// state read whole (`state("")`, `state_sig("")`) on a state of about
// 5,000 objects. The session runs over the fake connections of the session
// tests, on a clock the benchmark moves by one frame per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extension/net.hpp"
#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"
#include "tests/netclient/bridge/rig.hpp"

namespace {

using engine::Variant;

// A call through the engine's Variant call entry (of the test host), as the
// scripts make it.
engine::Variant call(const engine::ObjectHandle& net, std::string_view method, const std::vector<Variant>& args) {
  return harness::call(net, method, args).value;
}

// A ZelkNet joined to a world with the fake server's state.
struct Joined {
  engine::ObjectHandle object;
  engine::Ref<extension::ZelkNet> net;
  std::unique_ptr<bridgetest::Rig> rig;

  Joined() {
    harness::load_library();
    object = harness::create("ZelkNet");
    net = harness::instance<extension::ZelkNet>(object);
    rig = std::make_unique<bridgetest::Rig>(net->core());
    rig->start();
  }
  sessiontest::ServerState& state() { return rig->fake.state; }
};

// Positions on a ring around the local player.
double ring_x(int i, double r) { return 4096 + r * std::cos(i * 0.1); }
double ring_z(int i, double r) { return 4096 + r * std::sin(i * 0.1); }

// 200 players, 150 bots, 100 animals and 50 mounts.
void put_bodies(sessiontest::ServerState& st, double r) {
  for (int i = 0; i < 500; ++i) {
    const std::string key = "k" + std::to_string(i);
    const double x = ring_x(i, r + i * 0.05), z = ring_z(i, r + i * 0.05);
    if (i < 200) {
      st.put("players", key, {{"name", "P" + key}, {"weapon", std::string("sword")}, {"realm", std::string("u1")},
                              {"x", x}, {"y", 20.0}, {"z", z}, {"yaw", i * 0.01}, {"health", 80.0}});
    } else if (i < 350) {
      st.put("bots", key, {{"name", "B" + key}, {"weapon", std::string("spear")}, {"side", std::string("u2")},
                           {"x", x}, {"y", 20.0}, {"z", z}, {"yaw", 0.0}, {"health", 50.0}});
    } else if (i < 450) {
      st.put("animals", key, {{"kind", std::string("deer")}, {"x", x}, {"y", 20.0}, {"z", z}, {"yaw", 0.0},
                              {"health", 30.0}});
    } else {
      st.put("mounts", key, {{"horse", std::string("bay")}, {"rider", std::string("")}, {"x", x}, {"y", 20.0},
                             {"z", z}, {"yaw", 0.0}});
    }
  }
}

// Frame: update (clock moved by 1/60 s first) and bodies. With range(0) set,
// every frame also brings a patch that moves all 500 bodies.
void BM_UpdateAndBodies500(benchmark::State& bm) {
  Joined j;
  put_bodies(j.state(), 40);
  j.rig->join_world();
  put_bodies(j.state(), 41);
  const sessiontest::Bytes patch = j.state().patch();
  const bool patched = bm.range(0) != 0;

  const std::string_view update = "update";
  const std::string_view bodies = "bodies";
  const std::vector<Variant> input = {Variant(1.0 / 60), Variant(0.5), Variant(0.0), Variant(0.25),
                                      Variant(int64_t{0}), Variant(false)};
  const std::vector<Variant> none;
  // A second of frames so that every body has its interpolation samples.
  for (int i = 0; i < 60; ++i) {
    j.rig->fake.clock->advance(std::chrono::nanoseconds(16666667));
    if (patched) j.rig->frame(patch);
    call(j.object, update, input);
  }
  int64_t count = 0;
  for (auto _ : bm) {
    j.rig->fake.clock->advance(std::chrono::nanoseconds(16666667));
    if (patched) j.rig->frame(patch);
    call(j.object, update, input);
    Variant d = call(j.object, bodies, none);
    benchmark::DoNotOptimize(d);
    count = j.net->core().bodies.size();
  }
  bm.counters["bodies"] = static_cast<double>(count);
}
BENCHMARK(BM_UpdateAndBodies500)->ArgName("patch")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// `bodies` alone, for the split.
void BM_Bodies500(benchmark::State& bm) {
  Joined j;
  put_bodies(j.state(), 40);
  j.rig->join_world();
  j.rig->update();
  const std::string_view bodies = "bodies";
  const std::vector<Variant> none;
  for (auto _ : bm) {
    Variant d = call(j.object, bodies, none);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Bodies500)->Unit(benchmark::kMicrosecond);

// About 5,000 objects: 1,000 players, 1,500 animals, 2,400 buildings and
// 100 settlements besides the root and its maps.
struct BigState {
  Joined j;
  BigState() {
    auto& st = j.state();
    for (int i = 0; i < 1000; ++i) {
      st.put("players", "p" + std::to_string(i),
             {{"name", std::string("Player")}, {"weapon", std::string("axe")}, {"x", ring_x(i, 900)},
              {"y", 20.0}, {"z", ring_z(i, 900)}, {"yaw", 0.5}, {"health", 99.5}, {"guard", true}});
    }
    for (int i = 0; i < 1500; ++i) {
      st.put("animals", "a" + std::to_string(i),
             {{"kind", std::string("deer")}, {"x", ring_x(i, 1200)}, {"y", 20.0}, {"z", ring_z(i, 1200)},
              {"health", 10.0}});
    }
    for (int i = 0; i < 100; ++i) {
      st.put("settlements", "s" + std::to_string(i),
             {{"name", "Town " + std::to_string(i)}, {"owner", std::string("u1")}, {"x", ring_x(i, 2000)},
              {"z", ring_z(i, 2000)}, {"level", 3.0}});
    }
    for (int i = 0; i < 2400; ++i) {
      st.put("buildings", "b" + std::to_string(i),
             {{"type", std::string("house")}, {"settlement", "s" + std::to_string(i % 100)},
              {"gx", static_cast<double>(i % 50)}, {"gz", static_cast<double>(i / 50)}, {"rot", 1.0},
              {"hp", 0.75}});
    }
    j.rig->join_world();
  }
};

void BM_StateWhole(benchmark::State& bm) {
  BigState big;
  const std::string_view m = "state";
  const std::vector<Variant> root = {Variant("")};
  for (auto _ : bm) {
    Variant v = call(big.j.object, m, root);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StateWhole)->Unit(benchmark::kMillisecond);

void BM_StateSigWhole(benchmark::State& bm) {
  BigState big;
  const std::string_view m = "state_sig";
  const std::vector<Variant> root = {Variant("")};
  for (auto _ : bm) {
    Variant v = call(big.j.object, m, root);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StateSigWhole)->Unit(benchmark::kMicrosecond);

}  // namespace
