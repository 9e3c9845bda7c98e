// What the game session costs on the engine's main thread: one steady
// frame (300 bodies, one patch a frame, the walker's step, the move
// message, the half-second refresh now and then), the frame that joins (the
// full state, the world generator, the first refresh) at levels 1 and 7,
// and the warm spots of 5,000 buildings. The network thread is played by
// the benchmark over the session's own channels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netclient/session/buildings.hpp"
#include "netclient/session/session.hpp"
#include "netclient/views/records.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/session/fake_room.hpp"

namespace {

using namespace std::chrono_literals;
using sessiontest::Bytes;
using sessiontest::Fields;
using sessiontest::ServerState;

constexpr auto kFrame = std::chrono::nanoseconds(16666667);
constexpr uint32_t kRivers = 0x80012345u;  // the seed of the busy world at level 7

// A busy room around (4096, 4096): the local player, 100 other players,
// 100 bots, 100 animals, 4 settlements with 25 buildings each.
void populate(ServerState& s, uint32_t seed, double version, bool me = true) {
  s.root("seed", seed).root("genVersion", version);
  if (me)
  s.put("players", "me", {{"name", std::string("Ana")}, {"userId", std::string("u0")}, {"x", 4096.0},
                          {"y", 24.0}, {"z", 4096.0}, {"yaw", 0.0}, {"health", 100.0}});
  for (int i = 0; i < 100; ++i) {
    const double a = i * 0.0628;
    s.put("players", "p" + std::to_string(i),
          {{"name", "player " + std::to_string(i)}, {"userId", "u" + std::to_string(i + 1)},
           {"look", std::string("plain")}, {"weapon", std::string("axe")}, {"realm", "r" + std::to_string(i % 7)},
           {"x", 4096 + 60 * std::cos(a)}, {"y", 20.0}, {"z", 4096 + 60 * std::sin(a)}, {"yaw", a}, {"health", 90.0}});
    s.put("bots", "b" + std::to_string(i),
          {{"name", "bot " + std::to_string(i)}, {"weapon", std::string("spear")}, {"side", std::string("raiders")},
           {"x", 4000.0 + i}, {"y", 20.0}, {"z", 4200.0}, {"yaw", 0.0}, {"health", 100.0}});
    s.put("animals", "a" + std::to_string(i),
          {{"kind", std::string(i % 2 ? "deer" : "boar")}, {"x", 4200.0}, {"y", 20.0}, {"z", 4000.0 + i},
           {"yaw", 0.0}, {"health", 40.0}});
  }
  for (int k = 0; k < 4; ++k) {
    const std::string id = "s" + std::to_string(k);
    const double gx = 500 + 12 * k, gz = 505;
    s.put("settlements", id, {{"name", "town " + id}, {"x", gx * 8}, {"z", gz * 8}, {"level", 2.0}});
    for (int j = 0; j < 25; ++j) {
      const char* type = j == 0 ? "campfire" : (j % 5 == 0 ? "longhouse" : "hut");
      s.put("buildings", id + "-" + std::to_string(j),
            {{"type", std::string(type)}, {"settlement", id}, {"gx", gx + (j % 5) * 2}, {"gz", gz + (j / 5) * 2},
             {"rot", static_cast<double>(j % 4)}, {"pad", j == 0 ? 0.0 : 22.0}, {"hp", j == 7 ? 0.5 : 1.0}});
    }
  }
}

// A session joined to that room over channels the benchmark holds.
struct Harness {
  std::shared_ptr<sessiontest::FakeClock> clock = std::make_shared<sessiontest::FakeClock>();
  std::shared_ptr<sessiontest::Link> link = std::make_shared<sessiontest::Link>();
  ServerState state;
  std::optional<session::Session> s;

  Harness(uint32_t seed, double version, bool worker, bool me = true) {
    populate(state, seed, version, me);
    session::Seam seam;
    seam.clock = clock;
    seam.health = [](const std::string&, std::stop_token) { return std::optional<restart::Health>(); };
    seam.open = [l = link](conn::Config) { return conn::Connection::detached(l->out, l->in); };
    seam.world_worker = worker;
    conn::Config c = conn::Config::defaults();
    c.url = "http://bench.invalid";  // never asked: the boot note fails at once
    s.emplace(session::Session::connect(c, seam));
  }
  // Everything up to the frame that joins.
  void arrive() {
    link->in->push(conn::event::SignedIn{"tok", "Ana"});
    link->in->push(conn::event::Seat{7, "room", "me"});
    link->in->push(conn::event::Received{sessiontest::join_frame(), clock->now()});
    link->in->push(conn::event::Received{state.full(), clock->now()});
    state.sent_full();
  }
  void frame(std::optional<pilot::InputFrame> in = std::nullopt) {
    clock->advance(kFrame);
    s->update(in, 1.0f / 60);
  }
  // Frames until the world is built.
  void until_world() {
    while (!s->world) {
      std::this_thread::sleep_for(1ms);
      frame();
    }
  }
};

// The patches of a busy room: every frame the 100 players and 100 bots
// move a little.
std::vector<Bytes> patches(ServerState& state, int count) {
  std::vector<Bytes> out;
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 100; ++i) {
      const double a = i * 0.0628 + k * 0.01;
      state.put("players", "p" + std::to_string(i),
                {{"x", 4096 + 60 * std::cos(a)}, {"z", 4096 + 60 * std::sin(a)}, {"yaw", a}});
      state.put("bots", "b" + std::to_string(i), {{"x", 4000.0 + i + k * 0.05}});
    }
    out.push_back(state.patch());
  }
  return out;
}

// One steady frame: a patch of 200 moving bodies arrives, the session
// samples it, the player runs a small circle (a step, a move message every
// 100 ms), and every 30th frame the warm spots and buildings are read.
void BM_SessionUpdateSteady(benchmark::State& st) {
  Harness h(kRivers, 7, true);
  h.arrive();
  h.frame();
  h.until_world();
  const std::vector<Bytes> frames = patches(h.state, 600);
  for (int i = 0; i < 60; ++i) h.frame();  // caches warm
  std::size_t k = 0;
  float yaw = 0;
  for (auto _ : st) {
    h.link->in->push(conn::event::Received{frames[k++ % frames.size()], h.clock->now()});
    yaw += 0.05f;
    h.frame(pilot::InputFrame{1, 0, yaw, pilot::kRun});
    h.link->out->take_all();
  }
  std::vector<zelk::Body> bodies;
  h.s->bodies(bodies);
  st.counters["bodies"] = static_cast<double>(bodies.size());
  st.counters["moves"] = h.s->pilot->stats().moves;
}
BENCHMARK(BM_SessionUpdateSteady)->Unit(benchmark::kMicrosecond);

// The frame that joins: the join handshake, the full state of the busy
// room, the world generator (level 1: built in the frame; level 7: its
// drainage model handed to a worker) and the first refresh of warm spots,
// solids and pads where the world exists.
void BM_JoinFrame(benchmark::State& st) {
  const bool rivers = st.range(0) == 7;
  const bool worker = st.range(1) != 0;
  for (auto _ : st) {
    Harness h(rivers ? kRivers : 0x12345u, rivers ? 7 : 2, worker);
    h.arrive();
    const auto t0 = std::chrono::steady_clock::now();
    h.frame();
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (worker && rivers && !h.s->world) {
      h.until_world();  // not timed: the worker builds it
    }
    if (!h.s->world || !h.s->pilot) st.SkipWithError("no world or pilot after joining");
    st.counters["gen_ms"] = h.s->gen_ms;
  }
}
BENCHMARK(BM_JoinFrame)
    ->ArgsProduct({{1, 7}, {0, 1}})
    ->ArgNames({"level", "worker"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// At level 7 the frame in which the worker's generator arrives: installed,
// then the first refresh (warm spots, 100 buildings' pads and solids).
void BM_WorldArrivesFrame(benchmark::State& st) {
  for (auto _ : st) {
    Harness h(kRivers, 7, true, st.range(0) != 0);
    h.arrive();
    h.frame();
    // Wait outside the timing until the worker has handed it over.
    while (!h.s->world) {
      std::this_thread::sleep_for(1ms);
      const auto t0 = std::chrono::steady_clock::now();
      h.frame();
      if (h.s->world) {
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    st.counters["solids"] = static_cast<double>(h.s->solids->placed().size());
  }
}
BENCHMARK(BM_WorldArrivesFrame)->ArgName("player")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The warm spots of 5,000 buildings: a settlement of level 2 every 50,
// each with a campfire, a longhouse, a burning hut and 47 whole huts.
struct Town {
  schema::Decoder d;
  std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(kRivers, 7);
  Town() : d(*schema::Decoder::from_handshake(sessiontest::handshake())) {
    ServerState s;
    for (int k = 0; k < 100; ++k) {
      const std::string id = "s" + std::to_string(k);
      const double gx = 300 + (k % 10) * 40, gz = 300 + (k / 10) * 40;
      s.put("settlements", id, {{"x", gx * 8}, {"z", gz * 8}, {"level", 2.0}});
      for (int j = 0; j < 50; ++j) {
        const char* type = j == 0 ? "campfire" : (j == 1 ? "longhouse" : "hut");
        s.put("buildings", id + "-" + std::to_string(j),
              {{"type", std::string(type)}, {"settlement", id}, {"gx", gx + (j % 7) * 3}, {"gz", gz + (j / 7) * 3},
               {"hp", j == 2 ? 0.5 : 1.0}});
      }
    }
    const Bytes full = s.full();
    d.decode(std::span<const uint8_t>(full).subspan(1));
  }
};

void BM_WarmFires5000(benchmark::State& st) {
  static const Town town;
  std::size_t fires = 0;
  for (auto _ : st) {
    auto f = session::warm_fires(town.d, *town.gen);
    fires = f.size();
    benchmark::DoNotOptimize(f);
  }
  st.counters["fires"] = static_cast<double>(fires);
}
BENCHMARK(BM_WarmFires5000)->Unit(benchmark::kMicrosecond);

// For comparison: the ground under every one of the 5,000, which the warm
// spots sampled before they looked at the kind first.
void BM_GroundUnderEvery5000(benchmark::State& st) {
  static const Town town;
  const auto structures = zelk::structures(town.d);
  for (auto _ : st) {
    double sum = 0;
    for (const auto& s : structures) {
      sum += town.gen->height_at((s.rect[0] + s.rect[2]) * 0.5f, (s.rect[1] + s.rect[3]) * 0.5f);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_GroundUnderEvery5000)->Unit(benchmark::kMicrosecond);

}  // namespace
