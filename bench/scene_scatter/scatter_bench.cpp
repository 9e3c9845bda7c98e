// The scatter streaming over the level 7 world 0xC0FFEE11, around a cold
// forest with a river (chunk (75, 35)): a cold rebuild of the whole window,
// a warm one after the camera moved one chunk, a warm one with nothing to
// build, ZelkScatter's take through the Variant call (the main-thread part
// of a rebuild), and nearby on a cold cache (chunks built on the main
// thread).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"
#include "extension/scatter.hpp"
#include "extension/world.hpp"
#include "scene/scatter/queries.hpp"
#include "scene/scatter/rebuild.hpp"
#include "scene/scatter/streamer.hpp"

namespace {

namespace sc = scene::scatter;

constexpr double kX = 75 * 64 + 32, kZ = 35 * 64 + 32;

void load() { harness::load_library(); }

const std::shared_ptr<const world::WorldGen>& gen() {
  static const std::shared_ptr<const world::WorldGen> g = world::WorldGen::create(0xC0FFEE11u, 7);
  return g;
}

std::shared_ptr<const sc::Source> source() {
  static const auto s = std::make_shared<sc::GenSource>(gen());
  return s;
}

// The window's lists at (x, z), built once.
const std::vector<sc::CachedChunk>& window_lists(double x, double z) {
  static std::vector<sc::CachedChunk> lists;
  if (lists.empty()) {
    auto cache = std::make_shared<sc::ChunkCache>();
    sc::Job job{source(), cache, nullptr, nullptr, x, z, {}, 0};
    (void)sc::rebuild(job);
    lists = cache->window(-2, 130, -2, 130);
  }
  return lists;
}

std::shared_ptr<sc::ChunkCache> cache_of(const std::vector<sc::CachedChunk>& lists) {
  auto cache = std::make_shared<sc::ChunkCache>();
  for (const auto& [k, l] : lists) cache->insert(k, l);
  return cache;
}

void BM_ColdRebuild(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  int64_t chunks = 0, items = 0;
  for (auto _ : state) {
    sc::Job job{source(), std::make_shared<sc::ChunkCache>(), nullptr, nullptr, kX, kZ, {}, workers};
    const auto b = sc::rebuild(job);
    chunks = b->chunks;
    items = b->items;
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ColdRebuild)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmRebuildAfterOneChunkMove(benchmark::State& state) {
  const auto& lists = window_lists(kX, kZ);
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = cache_of(lists);
    state.ResumeTiming();
    sc::Job job{source(), cache, nullptr, nullptr, kX + 64, kZ, {}, 0};
    benchmark::DoNotOptimize(sc::rebuild(job));
  }
}
BENCHMARK(BM_WarmRebuildAfterOneChunkMove)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmRebuildNothingToBuild(benchmark::State& state) {
  const auto cache = cache_of(window_lists(kX, kZ));
  for (auto _ : state) {
    sc::Job job{source(), cache, nullptr, nullptr, kX, kZ, {}, 0};
    benchmark::DoNotOptimize(sc::rebuild(job));
  }
}
BENCHMARK(BM_WarmRebuildNothingToBuild)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// take on the main thread: the result packed into engine values (the
// rebuild itself runs, untimed, before each call).
void BM_Take(benchmark::State& state) {
  load();
  auto world = harness::instance<extension::ZelkWorld>(harness::create("ZelkWorld"));
  auto scatter = harness::instance<extension::ZelkScatter>(harness::create("ZelkScatter"));
  world->generate(0xC0FFEE11, 7);
  scatter->setup(world);
  scatter->streamer().set_spawn([](std::function<void(std::stop_token)> body) {
    body(std::stop_token{});
    return std::expected<common::Thread, std::string>(common::Thread());
  });
  const std::string_view take = "take";
  std::size_t pieces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scatter->set_cast_reach(0);
    scatter->update(kX, kZ);
    state.ResumeTiming();
    const engine::Variant d = harness::call(harness::handle(scatter), take, {}).value;
    pieces = d.get_if<engine::Dictionary>()->size();
  }
  state.counters["keys"] = static_cast<double>(pieces);
}
BENCHMARK(BM_Take)->Iterations(20)->Unit(benchmark::kMicrosecond);

// nearby with nothing cached: reach 8 at a chunk's middle (one chunk) and
// at a chunk corner (four chunks), built on the calling thread.
void BM_NearbyColdCache(benchmark::State& state) {
  const double off = state.range(0) == 1 ? 32 : 0;
  const std::vector<std::string> kinds{"broadleaf", "pine", "rock", "bush"};
  const sc::KeySet none;
  std::size_t hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sc::ChunkCache cache;
    state.ResumeTiming();
    hits = sc::nearby({source().get(), &cache, &none}, 75 * 64 + off, 35 * 64 + off, 8, kinds).size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_NearbyColdCache)->Arg(1)->Arg(4)->Iterations(10)->Unit(benchmark::kMillisecond);

// nearby once its chunks are cached: the usual case while aiming.
void BM_NearbyWarm(benchmark::State& state) {
  sc::ChunkCache cache;
  const sc::KeySet none;
  const std::vector<std::string> kinds{"broadleaf", "pine", "rock", "bush"};
  for (auto _ : state)
    benchmark::DoNotOptimize(sc::nearby({source().get(), &cache, &none}, kX, kZ, 8, kinds));
}
BENCHMARK(BM_NearbyWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
