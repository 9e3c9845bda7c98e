// One frame of the game-state views for 600 bodies: the sampling pass after
// a patch, the interpolated body list, the animal steering, and the rulers.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "netclient/views/rulers.hpp"
#include "netclient/views/steer.hpp"
#include "netclient/views/world.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

// The item counts in the benchmarks repeat these sums as literals, 600 for all bodies and 250 for
// animals plus mounts, so a change here has to be carried there too.
constexpr int kPlayers = 200, kBots = 150, kAnimals = 200, kMounts = 50;  // 600 bodies

// Field order is the contract with `state`, which addresses fields by position: in the body type 0
// is x, 15 is name, 19 is realm and 22 is kind. Inserting a field in the middle shifts every later
// index.
schema::Types types() {
  const auto num = FieldKind::primitive(Prim::Number);
  const auto text = FieldKind::primitive(Prim::String);
  const auto flag = FieldKind::primitive(Prim::Boolean);
  std::vector<schema::FieldDef> body = {{"x", num},      {"y", num},        {"z", num},      {"yaw", num},
                                        {"dead", flag},  {"guard", flag},   {"riding", flag}, {"crouching", flag},
                                        {"gliding", flag}, {"climbing", flag}, {"boating", flag}, {"laden", flag},
                                        {"inside", flag}, {"armor", flag},  {"supporter", flag}, {"name", text},
                                        {"look", text},  {"weapon", text},  {"health", num},  {"realm", text},
                                        {"cls", text},   {"side", text},    {"kind", text},   {"horse", text},
                                        {"rider", text}, {"from", text},    {"owner", text},  {"of", text}};
  schema::Types t;
  // All four body maps share type 1. Settlements use type 2 and sit at position 5, after drops,
  // which `state` leaves unset.
  t[0].fields = {{"players", FieldKind::map(ChildKind::reference(1))},
                 {"bots", FieldKind::map(ChildKind::reference(1))},
                 {"animals", FieldKind::map(ChildKind::reference(1))},
                 {"mounts", FieldKind::map(ChildKind::reference(1))},
                 {"drops", FieldKind::map(ChildKind::reference(1))},
                 {"settlements", FieldKind::map(ChildKind::reference(2))}};
  t[1].fields = body;
  t[2].fields = {{"owner", text}, {"x", num}, {"z", num}};
  return t;
}

// A full state of 600 bodies, every one at position `step` along its path,
// and 40 settlements of 12 realms.
schema::Decoder state(int step) {
  auto made = schema::Decoder::with_types(types(), 0);
  schema::Decoder d = std::move(*made);
  testwire::Stream s;
  // Refs from 10 up go to the entries, clear of the root at 0 and the maps at 1 to 4 and 6. The
  // bodies take 10 to 609, the settlements 610 to 649.
  uint32_t next = 10;
  // Both arrays follow the order of the first four root fields, since `m` indexes them as well as
  // the field and its map ref, `m + 1`.
  const int counts[] = {kPlayers, kBots, kAnimals, kMounts};
  const char* prefix[] = {"p", "b", "a", "m"};
  for (uint8_t m = 0; m < 4; ++m) s.to(0).field(128, m).num(m + 1);
  s.to(0).field(128, 5).num(6);
  for (uint8_t m = 0; m < 4; ++m) {
    for (int i = 0; i < counts[m]; ++i) {
      const uint32_t ref = next++;
      s.to(m + 1).byte(128).num(i).str(prefix[m] + std::to_string(i)).num(ref);
      // Only position and yaw depend on `step`. For i = 10 and step = 2, x is 100 + 30 + 1 = 131
      // and z is 200 + 20 + 0.5 = 220.5.
      s.to(ref)
          .field(128, 0).num(100 + i * 3 + step * 0.5)
          .field(128, 1).num(5)
          .field(128, 2).num(200 + i * 2 + step * 0.25)
          .field(128, 3).num(0.01 * step + i)
          .field(128, 15).str("name" + std::to_string(i))
          .field(128, 17).str("spear")
          .field(128, 18).num(80)
          .field(128, 19).str(std::to_string(i % 12))
          .field(128, 21).str(std::to_string(i % 5))
          .field(128, 22).str("deer");
    }
  }
  for (int i = 0; i < 40; ++i) {
    const uint32_t ref = next++;
    s.to(6).byte(128).num(i).str("s" + std::to_string(i)).num(ref);
    s.to(ref).field(128, 0).str(std::to_string(i % 12)).field(128, 1).num(i * 100).field(128, 2).num(i * 50);
  }
  d.decode(s.b);
  return d;
}

struct Frame {
  std::vector<schema::Decoder> states;
  zelk::World world{zelk::Instant{}};
  zelk::AnimalSteer steer;
  zelk::Rulers rulers;
  std::vector<zelk::Body> bodies;
  double t = 0;
  int i = 0;

  Frame() {
    // Steps 0 to 7 are decoded once up front, so no benchmark loop pays for decoding.
    for (int k = 0; k < 8; ++k) states.push_back(state(k));
    for (int k = 0; k < 40; ++k) sample();  // full rings
  }
  // Times count from the same zero instant that `world` was constructed with. The cast is needed
  // because fractional milliseconds don't convert implicitly to the clock's integer ticks.
  zelk::Instant at(double ms) const {
    return zelk::Instant{} + std::chrono::duration_cast<zelk::Clock::duration>(
                                 std::chrono::duration<double, std::milli>(ms));
  }
  // The clock moves before the sample is taken, so the first one lies at 50 ms and the constructor
  // leaves `t` at 2000. After step 7 the states start over, which puts x back by 3.5.
  void sample() {
    t += 50;
    world.sample(states[static_cast<size_t>(i++) % states.size()], "nobody", at(t));
  }
};

// A slight tilt rather than a constant: at (100, 200) the height is 0.1 + 0.4 = 0.5.
const auto kFlat = [](double x, double z) { return 0.001 * x + 0.002 * z; };

void BM_Sample(benchmark::State& st) {
  Frame f;
  for (auto _ : st) f.sample();
  st.SetItemsProcessed(st.iterations() * 600);
}
BENCHMARK(BM_Sample);

void BM_Bodies(benchmark::State& st) {
  Frame f;
  double now = f.t;
  for (auto _ : st) {
    now += 16.7;
    // Nothing is sampled in this loop, so the query time has to circle around the fixed history.
    // It runs from 1800 ms in steps of 16.7 up to 2033.8, a little past the newest sample at 2000,
    // then starts again.
    if (now > f.t + 50) now = f.t - 200;
    f.world.bodies(f.at(now), f.bodies);
    benchmark::DoNotOptimize(f.bodies.data());
  }
  st.SetItemsProcessed(st.iterations() * 600);
}
BENCHMARK(BM_Bodies);

void BM_Steer(benchmark::State& st) {
  Frame f;
  f.world.bodies(f.at(f.t), f.bodies);
  for (auto _ : st) f.steer.apply(f.bodies, kFlat, 1.0 / 60);
  st.SetItemsProcessed(st.iterations() * 250);
}
BENCHMARK(BM_Steer);

// One frame as the engine side runs it: a patch's sampling pass, the body
// list, the steering over a cheap ground, the rulers.
void BM_Frame(benchmark::State& st) {
  Frame f;
  for (auto _ : st) {
    f.sample();
    // 10 ms before the newest sample falls between the last two: in the first round the samples
    // are at 2000 and 2050 and the query is at 2040. The steering needs this list filled first.
    f.world.bodies(f.at(f.t - 10), f.bodies);
    f.steer.apply(f.bodies, kFlat, 1.0 / 60);
    // Any of the states would do here, because the settlements and their owners don't depend on
    // the step.
    f.rulers.update(f.states[0]);
    benchmark::DoNotOptimize(f.bodies.data());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

// The same frame with the animals on a real level-4 terrain.
void BM_FrameOnTerrain(benchmark::State& st) {
  const auto gen = world::WorldGen::create(0x2468ace, 4);
  // Captured by reference, so `gen` must outlive the lambda. This ground is the only difference
  // from `BM_Frame`, so the gap between the two results is the price of the terrain heights.
  const auto ground = [&gen](double x, double z) { return gen->height_at(x, z); };
  Frame f;
  for (auto _ : st) {
    f.sample();
    f.world.bodies(f.at(f.t - 10), f.bodies);
    f.steer.apply(f.bodies, ground, 1.0 / 60);
    f.rulers.update(f.states[0]);
    benchmark::DoNotOptimize(f.bodies.data());
  }
}
BENCHMARK(BM_FrameOnTerrain)->Unit(benchmark::kMicrosecond);

}  // namespace
